//
// test_trasko_posix_files.cpp
//
// The window on the file system on the POSIX calls: what an entry is by its
// own look, exclusive creation, the renames and removals that never touch
// another entry, a copy that meets a short source, the identity of a file
// read, and no descriptor left open on any path, failed or not.
//

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "qx_trasko_posix_files.h"
#include "test_transfer_support.h"

using qx_transfer_test::TempDir;
using qx_transfer_test::pathExists;
using qx_transfer_test::readFile;
using qx_transfer_test::statOf;
using qx_transfer_test::writeFile;

namespace {

// The descriptors open in this process.
size_t openDescriptors()
{
	size_t count = 0;
	if (DIR* listing = ::opendir("/proc/self/fd"))
	{
		while (::readdir(listing) != nullptr)
			++count;
		::closedir(listing);
	}
	return count;
}

class TraskoPosixFiles: public ::testing::Test
{
protected:
	void SetUp() override
	{
		writeFile(m_dir / "file", "text");
		Poco::File(m_dir / "dir").createDirectories();
		writeFile(m_dir / "dir/inner", "x");
		ASSERT_EQ(0, ::symlink("file", (m_dir / "link").c_str()));
		ASSERT_EQ(0, ::symlink("nowhere", (m_dir / "dangling").c_str()));
		ASSERT_EQ(0, ::mkfifo((m_dir / "fifo").c_str(), 0600));
		m_descriptors = openDescriptors();
	}

	void TearDown() override
	{
		EXPECT_EQ(m_descriptors, openDescriptors()) << "a descriptor was left open";
	}

	TempDir            m_dir;
	QXTraskoPosixFiles m_files;
	size_t             m_descriptors = 0;
};

struct KindCase
{
	const char* name;
	QXEntryKind kind;
};

TEST_F(TraskoPosixFiles, ClassifiesByTheEntrysOwnLook)
{
	const KindCase cases[] = {
		{"file", QXEntryKind::file}, {"dir", QXEntryKind::directory}, {"link", QXEntryKind::link},
		{"dangling", QXEntryKind::link}, {"fifo", QXEntryKind::other}, {"missing", QXEntryKind::absent},
		{"dir/missing", QXEntryKind::absent},
	};
	const std::unique_ptr<QXDirectory> dir = m_files.openDirectory(m_dir.dir(), true).m_value;
	ASSERT_TRUE(dir);
	for (const KindCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.kind, m_files.classify(m_dir / c.name));
		if (std::string(c.name).find('/') == std::string::npos)
		{
			EXPECT_EQ(c.kind, dir->classify(c.name));
		}
	}
	EXPECT_EQ(QXEntryKind::absent, m_files.classify(""));
	// A component that is no directory is no "nothing there".
	EXPECT_THROW(m_files.classify(m_dir / "file/below"), Poco::Exception);
	EXPECT_THROW(dir->classify("file/below"), Poco::Exception);
}

// A path's look, with or without following a link, and its error when
// nothing can be examined there.
TEST_F(TraskoPosixFiles, LooksAtAPathWithOrWithoutItsLink)
{
	struct LookCase
	{
		const char* name;
		int         followed_error;
		QXEntryKind followed;
		QXEntryKind own;
	};
	const LookCase cases[] = {
		{"file", 0, QXEntryKind::file, QXEntryKind::file},
		{"dir", 0, QXEntryKind::directory, QXEntryKind::directory},
		{"dir/", 0, QXEntryKind::directory, QXEntryKind::directory},
		{"link", 0, QXEntryKind::file, QXEntryKind::link},
		{"dangling", ENOENT, QXEntryKind::absent, QXEntryKind::link},
		{"fifo", 0, QXEntryKind::other, QXEntryKind::other},
		{"missing", ENOENT, QXEntryKind::absent, QXEntryKind::absent},
		{"file/below", ENOTDIR, QXEntryKind::absent, QXEntryKind::absent},
	};
	for (const LookCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		QXFileLook look;
		EXPECT_EQ(c.followed_error, m_files.lookAt(m_dir / c.name, true, look).m_error);
		if (c.followed_error == 0)
		{
			EXPECT_EQ(c.followed, look.m_kind);
		}
		QXFileLook own;
		const QXFsResult own_result = m_files.lookAt(m_dir / c.name, false, own);
		EXPECT_EQ(c.own != QXEntryKind::absent, own_result.ok());
		if (own_result.ok())
		{
			EXPECT_EQ(c.own, own.m_kind);
		}
	}
	QXFileLook look;
	EXPECT_EQ(ENOENT, m_files.lookAt("", true, look).m_error);
	ASSERT_TRUE(m_files.lookAt(m_dir / "link", true, look).ok());
	EXPECT_EQ(4u, look.m_identity.m_size);
	EXPECT_EQ(statOf(m_dir / "file").st_ino, look.m_identity.m_inode);
}

// A path resolves to its absolute form without links, "." or "..";
// nothing resolves where a component is missing.
TEST_F(TraskoPosixFiles, ResolvesACanonicalPath)
{
	const QXFsValue<std::string> file = m_files.canonicalPath(m_dir / "dir/../link");
	ASSERT_TRUE(file.ok());
	const QXFsValue<std::string> direct = m_files.canonicalPath(m_dir / "file");
	ASSERT_TRUE(direct.ok());
	EXPECT_EQ(direct.m_value, file.m_value);
	EXPECT_EQ('/', file.m_value.front());
	EXPECT_EQ(ENOENT, m_files.canonicalPath(m_dir / "dangling").m_error);
	EXPECT_EQ(ENOENT, m_files.canonicalPath(m_dir / "missing/x").m_error);
	EXPECT_EQ(ENOENT, m_files.canonicalPath("").m_error);
}

// Directories are made with their parents; one that is there is fine, a
// file in the way raises the framework's exception.
TEST_F(TraskoPosixFiles, MakesDirectoriesWithTheirParents)
{
	m_files.makeDirectories(m_dir / "made/a/b");
	EXPECT_EQ(QXEntryKind::directory, m_files.classify(m_dir / "made/a/b"));
	EXPECT_NO_THROW(m_files.makeDirectories(m_dir / "made/a"));
	EXPECT_THROW(m_files.makeDirectories(m_dir / "file/sub"), Poco::FileException);
}

TEST_F(TraskoPosixFiles, ListsNamesAndRaisesForWhatIsNoDirectory)
{
	std::vector<std::string> names = m_files.list(m_dir.dir());
	std::sort(names.begin(), names.end());
	EXPECT_EQ((std::vector<std::string>{"dangling", "dir", "fifo", "file", "link"}), names);
	EXPECT_EQ(std::vector<std::string>{"inner"}, m_files.openDirectory(m_dir / "dir", false).m_value->list());
	// Every listing of one open directory lists it whole, not only the first.
	std::unique_ptr<QXDirectory> dir = m_files.openDirectory(m_dir / "dir", false).m_value;
	EXPECT_EQ(std::vector<std::string>{"inner"}, dir->list());
	EXPECT_EQ(std::vector<std::string>{"inner"}, dir->list());
	EXPECT_THROW(m_files.list(m_dir / "file"), Poco::Exception);
	EXPECT_THROW(m_files.list(m_dir / "missing"), Poco::FileNotFoundException);
}

TEST_F(TraskoPosixFiles, DirectoryIsOpenedThroughALinkOnlyWhenAsked)
{
	ASSERT_EQ(0, ::symlink("dir", (m_dir / "dir_link").c_str()));
	EXPECT_TRUE(m_files.openDirectory(m_dir / "dir_link", true).ok());
	EXPECT_EQ(ENOTDIR, m_files.openDirectory(m_dir / "dir_link", false).m_error); // as open(2) tells a link met with O_DIRECTORY
	EXPECT_EQ(ENOTDIR, m_files.openDirectory(m_dir / "file", true).m_error);
	const std::unique_ptr<QXDirectory> top = m_files.openDirectory(m_dir.dir(), true).m_value;
	EXPECT_TRUE(top->openDirectory("dir").ok());
	EXPECT_FALSE(top->openDirectory("dir_link").ok());
	EXPECT_EQ(ENOENT, top->openDirectory("missing").m_error);
}

// The parent of an open directory is the directory above it, opened by
// "..", and named for what it raises by its own path: a walk down and up
// again leaves the path as it was.
TEST_F(TraskoPosixFiles, ParentIsTheDirectoryAboveUnderItsOwnPath)
{
	const std::unique_ptr<QXDirectory> top = m_files.openDirectory(m_dir.dir(), true).m_value;
	const std::unique_ptr<QXDirectory> dir = m_files.openDirectory(m_dir / "dir/", false).m_value;
	ASSERT_TRUE(top && dir);
	const std::unique_ptr<QXDirectory> parent = dir->openParent().m_value;
	ASSERT_TRUE(parent);
	EXPECT_EQ(top->look().m_identity.m_inode, parent->look().m_identity.m_inode);
	EXPECT_EQ(top->look().m_identity.m_device, parent->look().m_identity.m_device);
	std::unique_ptr<QXDirectory> again = parent->openDirectory("dir").m_value;
	ASSERT_TRUE(again);
	again = again->openParent().m_value;
	ASSERT_TRUE(again);
	try
	{
		again->classify("file/below");
		ADD_FAILURE() << "a component that is no directory was examined";
	}
	catch (const Poco::Exception& e)
	{
		const std::string shown = m_dir / "file/below";
		ASSERT_GE(e.message().size(), shown.size());
		EXPECT_EQ(shown, e.message().substr(e.message().size() - shown.size())) << e.message();
	}
}

TEST_F(TraskoPosixFiles, CreatesExclusivelyAndNeverThroughALink)
{
	{
		std::unique_ptr<QXWritableFile> made = m_files.createExclusive(m_dir / "new", 0600);
		made->append("abc", 3);
		made->sync();
		made->close();
		made->close();
	}
	EXPECT_EQ("abc", readFile(m_dir / "new"));
	EXPECT_THROW(m_files.createExclusive(m_dir / "new", 0600), Poco::FileExistsException);
	EXPECT_THROW(m_files.createExclusive(m_dir / "dangling", 0600), Poco::FileExistsException);
	EXPECT_FALSE(pathExists(m_dir / "nowhere")) << "the link's target was created";
	EXPECT_THROW(m_files.createExclusive(m_dir / "missing/new", 0600), Poco::FileNotFoundException);
	const std::unique_ptr<QXDirectory> dir = m_files.openDirectory(m_dir / "dir", false).m_value;
	EXPECT_THROW(dir->createExclusive("inner", 0600, m_dir / "dir/inner"), Poco::FileExistsException);
	EXPECT_EQ("x", readFile(m_dir / "dir/inner"));
	dir->createExclusive("second", 0600, m_dir / "dir/second")->append("y", 1);
	EXPECT_EQ("y", readFile(m_dir / "dir/second"));
}

TEST_F(TraskoPosixFiles, RenamesThatNeverReplaceAndRemovalsThatTouchNothingElse)
{
	writeFile(m_dir / "other", "other");
	EXPECT_EQ(EEXIST, m_files.renameNoReplace(m_dir / "other", m_dir / "file").m_error);
	EXPECT_EQ("other", readFile(m_dir / "other"));
	EXPECT_EQ("text", readFile(m_dir / "file"));
	EXPECT_EQ(EEXIST, m_files.link(m_dir / "other", m_dir / "file").m_error);

	m_files.renameOver(m_dir / "other", m_dir / "file");
	EXPECT_EQ("other", readFile(m_dir / "file"));
	EXPECT_FALSE(pathExists(m_dir / "other"));
	EXPECT_THROW(m_files.renameOver(m_dir / "missing", m_dir / "file"), Poco::FileNotFoundException);

	// A link goes by its own name; a directory only when it is empty.
	m_files.remove(m_dir / "link");
	EXPECT_EQ("other", readFile(m_dir / "file"));
	EXPECT_THROW(m_files.remove(m_dir / "dir"), Poco::Exception);
	EXPECT_EQ("x", readFile(m_dir / "dir/inner"));
	EXPECT_THROW(m_files.remove(m_dir / "missing"), Poco::FileNotFoundException);
	const std::unique_ptr<QXDirectory> dir = m_files.openDirectory(m_dir / "dir", false).m_value;
	EXPECT_TRUE(dir->removeFile("inner").ok());
	EXPECT_EQ(ENOENT, dir->removeFile("inner").m_error);
	m_files.remove(m_dir / "dir");
	EXPECT_FALSE(pathExists(m_dir / "dir"));
}

TEST_F(TraskoPosixFiles, ReadsWithTheIdentityOfTheFileOpen)
{
	const std::unique_ptr<QXReadableFile> file = m_files.openForReading(m_dir / "link");
	const struct stat info = statOf(m_dir / "file");
	// The file is renamed away meanwhile: what is read and its identity stay its own.
	writeFile(m_dir / "other", "replacement");
	m_files.renameOver(m_dir / "other", m_dir / "file");
	const QXFileIdentity identity = file->identity();
	EXPECT_EQ(static_cast<uint64_t>(info.st_dev), identity.m_device);
	EXPECT_EQ(static_cast<uint64_t>(info.st_ino), identity.m_inode);
	EXPECT_EQ(4u, identity.m_size);
	EXPECT_EQ(info.st_mtim.tv_sec, identity.m_mtime_sec);
	EXPECT_EQ(info.st_mtim.tv_nsec, identity.m_mtime_nsec);
	char buffer[16];
	EXPECT_EQ(4u, file->read(buffer, sizeof(buffer)));
	EXPECT_EQ("text", std::string(buffer, 4));
	EXPECT_EQ(0u, file->read(buffer, sizeof(buffer)));
	EXPECT_THROW(m_files.openForReading(m_dir / "dangling"), Poco::FileNotFoundException);
}

// A FIFO without a writer opens at once and shows what it is on its own
// descriptor; a regular file opened the same way reads as it always does.
// The opens run in a child that an alarm ends should one of them wait.
TEST_F(TraskoPosixFiles, OpensForReadingWithoutWaiting)
{
	const std::string fifo = m_dir / "fifo";
	const std::string file = m_dir / "file";
	const qx_test::ChildResult child = qx_test::runInChild([&] {
		::alarm(10);
		const std::unique_ptr<QXReadableFile> piped = m_files.openForReading(fifo);
		if (piped->look().m_kind != QXEntryKind::other)
			return 2;
		const std::unique_ptr<QXReadableFile> regular = m_files.openForReading(file);
		const int flags = ::fcntl(dynamic_cast<QXPosixReadableFile&>(*regular).descriptor(), F_GETFL);
		if (flags == -1 || (flags & O_NONBLOCK) != 0 || regular->look().m_kind != QXEntryKind::file)
			return 3;
		char buffer[8];
		return regular->read(buffer, sizeof(buffer)) == 4 ? 0 : 4;
	});
	EXPECT_TRUE(child.exited) << "an open waited";
	EXPECT_EQ(child.status, 0);
}

// A read lease is refused with EAGAIN while a descriptor (of this process
// too) has the file open for writing, and held once it is closed; the base
// form gives none and says so.
TEST_F(TraskoPosixFiles, ReadLeaseTellsAWriterByItsRefusal)
{
	const std::string path = m_dir / "file";
	const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_GE(writer, 0);
	{
		const std::unique_ptr<QXReadableFile> file = m_files.openForReading(path);
		EXPECT_EQ(EAGAIN, file->takeReadLease().m_error);
		EXPECT_FALSE(file->holdsReadLease());
	}
	::close(writer);
	const std::unique_ptr<QXReadableFile> file = m_files.openForReading(path);
	EXPECT_TRUE(file->takeReadLease().ok());
	EXPECT_TRUE(file->holdsReadLease());
	file->dropReadLease();
	EXPECT_FALSE(file->holdsReadLease());

	class NoLeases: public QXReadableFile
	{
	public:
		std::size_t read(char*, std::size_t) override
		{
			return 0;
		}
		QXFileIdentity identity() const override
		{
			return QXFileIdentity();
		}
	} plain;
	EXPECT_EQ(ENOSYS, plain.takeReadLease().m_error);
}

TEST_F(TraskoPosixFiles, CopyOfAShortSourceFailsAndCopiesAWholeOne)
{
	writeFile(m_dir / "big", std::string(300 * 1024, 'b'));
	{
		const std::unique_ptr<QXReadableFile> from = m_files.openForReading(m_dir / "big");
		const std::unique_ptr<QXWritableFile> to = m_files.createExclusive(m_dir / "copy", 0600);
		to->appendFrom(*from, 300 * 1024);
		to->close();
	}
	EXPECT_EQ(readFile(m_dir / "big"), readFile(m_dir / "copy"));
	const std::unique_ptr<QXReadableFile> from = m_files.openForReading(m_dir / "file");
	const std::unique_ptr<QXWritableFile> to = m_files.createExclusive(m_dir / "short", 0600);
	try
	{
		to->appendFrom(*from, 5);
		ADD_FAILURE() << "a short source was copied";
	}
	catch (const Poco::Exception& e)
	{
		EXPECT_EQ(EIO, e.code()) << e.displayText();
	}
}

TEST_F(TraskoPosixFiles, MakesDirectoriesBelowARootButNotThroughALink)
{
	std::string at;
	const QXFsValue<QXDirsMade> made = m_files.makeDirsBelow(m_dir / "root", "a/b", at);
	EXPECT_EQ(QXDirsMade::made, made.m_value);
	EXPECT_TRUE(made.ok());
	EXPECT_EQ(m_dir / "root/a/b", at);
	EXPECT_TRUE(Poco::File(m_dir / "root/a/b").isDirectory());
	ASSERT_EQ(0, ::symlink("../dir", (m_dir / "root/a/hop").c_str()));
	const QXFsValue<QXDirsMade> through_link = m_files.makeDirsBelow(m_dir / "root", "a/hop/c", at);
	EXPECT_EQ(QXDirsMade::link, through_link.m_value);
	EXPECT_EQ(ENOTDIR, through_link.m_error);
	EXPECT_EQ(m_dir / "root/a/hop", at);
	EXPECT_FALSE(pathExists(m_dir / "dir/c"));
	const QXFsValue<QXDirsMade> below_file = m_files.makeDirsBelow(m_dir.dir(), "file/c", at);
	EXPECT_EQ(QXDirsMade::not_directory, below_file.m_value);
	EXPECT_EQ(ENOTDIR, below_file.m_error);
}

TEST_F(TraskoPosixFiles, SystemRootsAndWritability)
{
	std::string root;
	EXPECT_TRUE(m_files.programDataRoot(root));
	EXPECT_EQ("/var/lib/", root);
	EXPECT_TRUE(m_files.commonLogRoot(root));
	EXPECT_EQ("/var/log/", root);
	EXPECT_TRUE(m_files.isWritableDirectory(m_dir.dir()));
	EXPECT_FALSE(m_files.isWritableDirectory(m_dir / "file"));
	EXPECT_THROW(m_files.isWritableDirectory(m_dir / "missing"), Poco::FileNotFoundException);
	EXPECT_EQ(&QXTraskoFiles::defaultFiles(), &QXTraskoFiles::defaultFiles());
}

} // namespace
