//
// test_trasko_backup_seams.cpp
//
// Numbered backups at their seams with the system: a backup that cannot be
// made whole (a full file system, a rename that the system refuses) leaves
// the backup directory exactly as it was; a backup name that already is the
// source counts as its backup; a linked backup is made only of a file that
// no other process can still write. Mounts need root: without them the cases
// that use one skip.
//

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "qx_trasko_lib.h"
#include "test_transfer_support.h"
#include "test_tree_snapshot.h"

using qx_transfer_test::TempDir;
using qx_transfer_test::UmaskScope;
using qx_transfer_test::numbered;
using qx_transfer_test::pathExists;
using qx_transfer_test::readFile;
using qx_transfer_test::shown;
using qx_transfer_test::snapshot;
using qx_transfer_test::statOf;
using qx_transfer_test::writeFile;

namespace {

bool sameFile(const std::string& path_a, const std::string& path_b)
{
	const struct stat a = statOf(path_a);
	const struct stat b = statOf(path_b);
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A mount for the life of the object, detached when it goes.
class ScopedMount
{
public:
	ScopedMount(const std::string& source, const std::string& target, const char* type,
		unsigned long flags, const char* data):
		m_target(target),
		m_mounted(::mount(source.c_str(), target.c_str(), type, flags, data) == 0)
	{
	}

	~ScopedMount()
	{
		release();
	}

	ScopedMount(const ScopedMount&) = delete;
	ScopedMount& operator = (const ScopedMount&) = delete;

	bool mounted() const
	{
		return m_mounted;
	}

	void release()
	{
		if (m_mounted)
			::umount2(m_target.c_str(), MNT_DETACH);
		m_mounted = false;
	}

private:
	std::string m_target;
	bool        m_mounted;
};

// A bind mount of the file source over the file target.
struct BindMount: ScopedMount
{
	BindMount(const std::string& source, const std::string& target):
		ScopedMount(source, target, nullptr, MS_BIND, nullptr)
	{
	}
};

// A forked child that holds path open with flags until the object goes;
// rewrite() has it truncate and rewrite the file through that descriptor.
class HeldOpen
{
public:
	HeldOpen(const std::string& path, int flags)
	{
		int orders[2];
		int answers[2];
		if (::pipe(orders) != 0 || ::pipe(answers) != 0)
			return;
		m_pid = ::fork();
		if (m_pid == 0)
		{
			::close(orders[1]);
			::close(answers[0]);
			const int fd = ::open(path.c_str(), flags);
			char order = fd >= 0 ? 'o' : 'f';
			if (::write(answers[1], &order, 1) != 1 || fd < 0)
				::_exit(1);
			while (::read(orders[0], &order, 1) == 1)
			{
				static const char text[] = "rewritten";
				const bool done = ::ftruncate(fd, 0) == 0
					&& ::pwrite(fd, text, sizeof(text) - 1, 0) == static_cast<ssize_t>(sizeof(text) - 1);
				order = done ? 'w' : 'f';
				if (::write(answers[1], &order, 1) != 1)
					::_exit(1);
			}
			::_exit(0);
		}
		::close(orders[0]);
		::close(answers[1]);
		m_orders = orders[1];
		m_answers = answers[0];
		m_open = m_pid > 0 && answer() == 'o';
	}

	~HeldOpen()
	{
		if (m_orders >= 0)
			::close(m_orders);
		if (m_answers >= 0)
			::close(m_answers);
		if (m_pid > 0)
			::waitpid(m_pid, nullptr, 0);
	}

	HeldOpen(const HeldOpen&) = delete;
	HeldOpen& operator = (const HeldOpen&) = delete;

	// True when the child holds the file open.
	bool open() const
	{
		return m_open;
	}

	// True when the child rewrote the file.
	bool rewrite()
	{
		const char order = 'w';
		return ::write(m_orders, &order, 1) == 1 && answer() == 'w';
	}

private:
	// The child's next answer, or 0 when none comes within 10 s.
	char answer()
	{
		struct pollfd ready = {m_answers, POLLIN, 0};
		char got = 0;
		if (::poll(&ready, 1, 10000) != 1 || ::read(m_answers, &got, 1) != 1)
			return 0;
		return got;
	}

	pid_t m_pid = -1;
	int   m_orders = -1;
	int   m_answers = -1;
	bool  m_open = false;
};

// A source file and a backup directory below one temporary directory.
class TraskoBackupSeams: public ::testing::Test
{
protected:
	std::string source(const std::string& content)
	{
		writeFile(sourcePath(), content);
		return sourcePath();
	}

	std::string sourcePath() const
	{
		return m_dir / "in/report.txt";
	}

	std::string backupDir() const
	{
		return m_dir / "backup";
	}

	std::string backupOf(const std::string& sub_dir) const
	{
		return backupDir() + "/" + sub_dir + "/report.txt";
	}

	// Backs the source up with content, as a sender does.
	QXBackupMade backUp(const std::string& content, const std::string& sub_dir)
	{
		return qx_backup_file(source(content), backupDir(), sub_dir, QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
	}

	TempDir m_dir;
};

} // namespace

// A backup directory on a small file system: a backup that does not fit
// fails at every attempt and leaves the directory byte for byte as it was,
// with nothing partial in it; once space comes back the next backup makes a
// correct history.
TEST_F(TraskoBackupSeams, BackupThatDoesNotFitLeavesTheDirectoryAsItWas)
{
	Poco::File(backupDir()).createDirectories();
	ScopedMount small("tmpfs", backupDir(), "tmpfs", 0, "size=1m");
	if (!small.mounted())
		GTEST_SKIP() << "a tmpfs cannot be mounted here";
	const std::string filler = backupDir() + "/filler";
	writeFile(filler, std::string(400 * 1024, 'f'));
	const std::string versions[] = {
		std::string(150 * 1024, '1'), std::string(150 * 1024, '2'), std::string(150 * 1024, '3'),
		std::string(250 * 1024, '4')};
	for (int v = 0; v < 3; ++v)
		backUp(versions[v], "sub");
	const std::map<std::string, std::string> before = snapshot(backupDir());
	ASSERT_EQ(5u, before.size());

	for (int attempt = 0; attempt < 3; ++attempt)
	{
		SCOPED_TRACE(attempt);
		EXPECT_THROW(backUp(versions[3], "sub"), Poco::Exception);
		EXPECT_EQ(before, snapshot(backupDir()));
		EXPECT_EQ(1u, snapshot(m_dir / "in").size()) << "nothing beside the source";
	}

	ASSERT_EQ(0, ::unlink(filler.c_str()));
	const QXBackupMade made = backUp(versions[3], "sub");
	EXPECT_EQ(backupOf("sub"), made.path());
	EXPECT_FALSE(made.linked());
	std::map<std::string, std::string> expected = before;
	expected.erase("filler");
	expected["sub/report.txt"] = shown(versions[3]);
	expected["sub/report.txt.000.bak"] = shown(versions[2]);
	expected["sub/report.txt.001.bak"] = shown(versions[1]);
	expected["sub/report.txt.002.bak"] = shown(versions[0]);
	EXPECT_EQ(expected, snapshot(backupDir()));
}

// One rename that the system refuses in the middle of the shift.
struct RefusedRename
{
	const char* title;    // also the backup's sub-directory
	int         numbered; // numbered entries before the backup: 000 up
	int         blocked;  // the entry made a mount point; -1: the name itself
};

void PrintTo(const RefusedRename& way, std::ostream* out)
{
	*out << way.title;
}

class TraskoBackupRefusedRename: public TraskoBackupSeams, public ::testing::WithParamInterface<RefusedRename>
{
};

// A rename of the shift that fails half-way (a mount point cannot be
// renamed) undoes the renames made before it, the oldest entry included, so
// the backup directory is as it was; once the cause is gone the next backup
// shifts every entry by one.
TEST_P(TraskoBackupRefusedRename, FailedShiftIsUndone)
{
	const RefusedRename& c = GetParam();
	const std::string copy = backupOf(c.title);
	writeFile(copy, "latest");
	for (int n = 0; n < c.numbered; ++n)
		writeFile(numbered(copy, n), "copy " + std::to_string(n));
	const std::string blocker = m_dir / "blocker";
	writeFile(blocker, "blocker");
	const std::string blocked = c.blocked < 0 ? copy : numbered(copy, c.blocked);
	BindMount mount(blocker, blocked);
	if (!mount.mounted())
		GTEST_SKIP() << "a file cannot be bind-mounted here";
	const std::map<std::string, std::string> before = snapshot(backupDir());

	EXPECT_THROW(backUp("new", c.title), Poco::Exception);
	EXPECT_EQ(before, snapshot(backupDir()));
	EXPECT_EQ(1u, snapshot(m_dir / "in").size()) << "nothing beside the source";

	mount.release();
	backUp("new", c.title);
	EXPECT_EQ("new", readFile(copy));
	EXPECT_EQ("latest", readFile(numbered(copy, 0)));
	const int kept = c.numbered < 100 ? c.numbered : 99;
	for (int n = 0; n < kept; ++n)
		EXPECT_EQ("copy " + std::to_string(n), readFile(numbered(copy, n + 1))) << n;
	EXPECT_EQ(kept + 2u, snapshot(backupDir() + "/" + c.title).size());
}

INSTANTIATE_TEST_SUITE_P(Table, TraskoBackupRefusedRename, ::testing::Values(
	RefusedRename{"middle_entry", 10, 3},
	RefusedRename{"full_set", 100, 50},
	RefusedRename{"newest_entry", 5, 0},
	RefusedRename{"the_name", 5, -1}),
	[](const ::testing::TestParamInfo<RefusedRename>& info) {
		return std::string(info.param.title);
	});

// separate() copies through a name that no delivered file can have: when
// its final rename fails, the backup of a delivered file named like that
// copy in other programs ("report.txt.qxcopy") stays untouched and nothing
// is left behind; once the cause is gone it separates the backup.
TEST_F(TraskoBackupSeams, FailedSeparateLeavesEveryOtherBackup)
{
	const UmaskScope mask(022);
	writeFile(backupDir() + "/report.txt.qxcopy", "the backup of report.txt.qxcopy");
	const std::string file = source("sent");
	ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
	const QXBackupMade backup = qx_backup_file(file, backupDir(), "", QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
	ASSERT_TRUE(backup.linked());
	BindMount mount(file, backup.path());
	if (!mount.mounted())
		GTEST_SKIP() << "a file cannot be bind-mounted here";
	const std::map<std::string, std::string> before = snapshot(backupDir());

	EXPECT_THROW(backup.separate(), Poco::Exception);
	EXPECT_EQ(before, snapshot(backupDir()));

	mount.release();
	backup.separate();
	EXPECT_EQ(1u, statOf(file).st_nlink);
	EXPECT_EQ(1u, statOf(backup.path()).st_nlink);
	EXPECT_EQ("sent", readFile(backup.path()));
	EXPECT_EQ("the backup of report.txt.qxcopy", readFile(backupDir() + "/report.txt.qxcopy"));
	EXPECT_EQ(2u, snapshot(backupDir()).size());
}

// A backup name that already is the source (a link that a run killed
// before its removal left) is the finished backup: nothing is shifted, the
// call succeeds, and the removal that follows leaves the backup its own. A
// removal that fails right after a link is undone by separate(), which
// leaves the state a copy leaves: the next backup shifts as usual.
TEST_F(TraskoBackupSeams, BackupNameThatIsTheSourceIsTheBackup)
{
	const UmaskScope mask(022);
	const std::string copy = backupOf("sub");
	writeFile(numbered(copy, 0), "older");
	const std::string file = source("sent");
	ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
	ASSERT_EQ(0, ::link(file.c_str(), copy.c_str()));

	for (int attempt = 0; attempt < 2; ++attempt)
	{
		SCOPED_TRACE(attempt);
		const QXBackupMade backup = qx_backup_file(file, backupDir(), "sub", QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
		EXPECT_EQ(copy, backup.path());
		EXPECT_TRUE(backup.linked());
		EXPECT_TRUE(sameFile(file, copy));
		EXPECT_EQ("older", readFile(numbered(copy, 0)));
		EXPECT_EQ(2u, snapshot(backupDir() + "/sub").size());
	}

	// The removal failed: the backup is made a copy, the source stays.
	const QXBackupMade again = qx_backup_file(file, backupDir(), "sub", QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
	again.separate();
	EXPECT_FALSE(sameFile(file, copy));
	EXPECT_EQ(1u, statOf(file).st_nlink);
	EXPECT_EQ("sent", readFile(copy));
	EXPECT_EQ(0640u, statOf(copy).st_mode & 07777);

	const QXBackupMade next = qx_backup_file(file, backupDir(), "sub", QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
	EXPECT_TRUE(next.linked());
	ASSERT_EQ(0, ::unlink(file.c_str()));
	EXPECT_EQ("sent", readFile(copy));
	EXPECT_EQ("sent", readFile(numbered(copy, 0)));
	EXPECT_EQ("older", readFile(numbered(copy, 1)));
	EXPECT_EQ(3u, snapshot(backupDir() + "/sub").size());
}

// Who else holds the source open while it is backed up.
struct OtherOpener
{
	const char* title;     // also the backup's sub-directory
	int         flags;     // of the other process's descriptor; -1: none
	bool        left_link; // the backup's name is a second name of the source already
	bool        linked;
};

void PrintTo(const OtherOpener& way, std::ostream* out)
{
	*out << way.title;
}

class TraskoBackupOtherOpener: public TraskoBackupSeams, public ::testing::WithParamInterface<OtherOpener>
{
};

// A source that another process can still write is copied, so what that
// process writes later never reaches the backup; one that no process can
// write (no other opener, or only readers) is linked. A second name of the
// source left at the backup's name is kept as the backup by the same rule,
// made a copy of its own when a writer is there; nothing is shifted.
TEST_P(TraskoBackupOtherOpener, LinkedOnlyWhenNoOneCanWrite)
{
	const OtherOpener& c = GetParam();
	const UmaskScope mask(022);
	const std::string file = source("original");
	ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
	if (c.left_link)
	{
		Poco::File(backupDir() + "/" + c.title).createDirectories();
		ASSERT_EQ(0, ::link(file.c_str(), backupOf(c.title).c_str()));
	}
	std::unique_ptr<HeldOpen> other;
	if (c.flags >= 0)
	{
		other.reset(new HeldOpen(file, c.flags));
		ASSERT_TRUE(other->open());
	}

	const QXBackupMade backup = qx_backup_file(file, backupDir(), c.title, QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
	EXPECT_EQ(c.linked, backup.linked());
	EXPECT_EQ(c.linked, sameFile(file, backup.path()));
	EXPECT_EQ("original", readFile(backup.path()));
	EXPECT_EQ(0640u, statOf(backup.path()).st_mode & 07777);
	EXPECT_EQ(1u, snapshot(backupDir() + "/" + c.title).size());

	if (!c.linked)
	{
		ASSERT_TRUE(other->rewrite());
		EXPECT_EQ("rewritten", readFile(file));
		EXPECT_EQ("original", readFile(backup.path()));
	}
}

INSTANTIATE_TEST_SUITE_P(Table, TraskoBackupOtherOpener, ::testing::Values(
	OtherOpener{"no_other", -1, false, true},
	OtherOpener{"a_reader", O_RDONLY, false, true},
	OtherOpener{"a_writer", O_WRONLY, false, false},
	OtherOpener{"a_reader_and_writer", O_RDWR, false, false},
	OtherOpener{"left_link_no_other", -1, true, true},
	OtherOpener{"left_link_a_writer", O_WRONLY, true, false}),
	[](const ::testing::TestParamInfo<OtherOpener>& info) {
		return std::string(info.param.title);
	});
