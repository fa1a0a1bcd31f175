//
// test_trasko_paths.cpp
//
// Path joining and splitting, numbered backups, renames of numbered copies,
// tree sizes, where a backup directory lies, and bounded formatting.
//

#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "qx_trasko_lib.h"
#include "support/fault_files.h"
#include "test_transfer_support.h"

using qx_test::FaultFiles;
using qx_transfer_test::TempDir;
using qx_transfer_test::UmaskScope;
using qx_transfer_test::numbered;
using qx_transfer_test::pathExists;
using qx_transfer_test::readFile;
using qx_transfer_test::statOf;
using qx_transfer_test::writeFile;

namespace {

// Counts the numbered copies of base (000 to 099) that exist.
int countNumbered(const std::string& base)
{
	int count = 0;
	// The loop probes each of the 100 names numbered(base, 0) to numbered(base, 99) one by one, so
	// a copy numbered 100 or above is never counted, and a result of 100 means every slot is
	// taken.
	for (int n = 0; n < 100; ++n)
		count += pathExists(numbered(base, n)) ? 1 : 0;
	return count;
}

// A source file below a temporary directory and a backup directory beside
// it. The backups' console lines go to the test's own (narrow) output.
class TraskoBackup: public ::testing::Test
{
protected:
	// Every call writes the same path, in/sub/report.txt below the temporary directory, so a
	// second call replaces the first content instead of making a second source.
	std::string source(const std::string& content)
	{
		const std::string path = m_dir / "in/sub/report.txt";
		writeFile(path, content);
		return path;
	}

	// The directory is not made here; qx_backup_file makes it on demand, as FirstThenSecondBackup
	// shows by reading backupDir()/sub/report.txt without creating anything first.
	std::string backupDir() const
	{
		return m_dir / "backup";
	}

	// m_dir.dir() ends with a separator, as the expected messages show: "file: " + m_dir.dir() +
	// "in/sub/ not found...".
	TempDir m_dir;
};

} // namespace

TEST(TraskoPaths, GeneratePathTable)
{
	// Only one separator is kept at the join, whether it is '/' or '\\'. Doubled separators inside
	// base stay, as in "a//" + "b" giving "a//b". An empty extra returns base unchanged, while an
	// empty base with "b" still gives "/b".
	const struct
	{
		const char* base;
		const char* extra;
		const char* result;
	} cases[] = {
		{"a", "b", "a/b"},
		{"a/", "b", "a/b"},
		{"a", "/b", "a/b"},
		{"a/", "/b", "a/b"},
		{"a\\", "\\b", "a\\b"},
		{"a\\", "b", "a\\b"},
		{"a", "", "a"},
		{"", "", ""},
		{"", "b", "/b"},
		{"", "/b", "/b"},
		{"a//", "b", "a//b"},
		{"/in/", "x/y", "/in/x/y"},
	};
	// The failure text names both inputs, so a failing row can be found in the table.
	for (const auto& c : cases)
		EXPECT_EQ(c.result, qx_generate_path(c.base, c.extra)) << c.base << " + " << c.extra;
}

TEST(TraskoPaths, GetSubDirTable)
{
	// The match is a plain text prefix, not one by path components. "/a/b" against "/a/bc/d" gives
	// "c/d", and separators at both ends of the remainder are dropped. A dir outside or shorter
	// than base gives "".
	const struct
	{
		const char* base;
		const char* dir;
		const char* result;
	} cases[] = {
		{"/out", "/out/x/y/", "x/y"},
		{"/out", "/out/x/y", "x/y"},
		{"/out/", "/out/x", "x"},
		{"/out", "/other/x", ""},
		{"/out/", "/out/", ""},
		{"/out", "/out", ""},
		{"/a/b", "/a/bc/d", "c/d"},
		{"/out", "/ou", ""},
		{"C:\\out", "C:\\out\\x\\", "x"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.result, qx_get_sub_dir(c.base, c.dir)) << c.base << " | " << c.dir;
}

// The working directory lies beside the data directory, with or without the
// data directory's trailing separator.
TEST(TraskoPaths, WorkDirectoryBesideTheDataDirectory)
{
	// The last component is swapped for qx_trasko_w, and the result ends with '/'. For example,
	// "/opt/tree/data/appl" becomes "/opt/tree/data/qx_trasko_w/".
	EXPECT_EQ("/opt/tree/data/qx_trasko_w/", qx_work_directory("/opt/tree/data/appl"));
	EXPECT_EQ("/opt/tree/data/qx_trasko_w/", qx_work_directory("/opt/tree/data/appl/"));
}

TEST(TraskoPaths, FixPathInPlace)
{
	std::string path = "a\\b\\c";
	// The result is a reference to the argument itself, so the caller's string is changed and no
	// new string is returned.
	std::string& result = qx_fix_path(path);
	EXPECT_EQ("a/b/c", path);
	EXPECT_EQ(&path, &result);
}

TEST_F(TraskoBackup, FirstThenSecondBackup)
{
	const std::string file = source("first");
	// With no earlier copy, the backup is the plain name in the sub-directory and no numbered copy
	// is made.
	qx_backup_file(file, backupDir(), "sub", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
	const std::string copy = backupDir() + "/sub/report.txt";
	EXPECT_EQ("first", readFile(copy));
	EXPECT_EQ(0, countNumbered(copy));
	EXPECT_EQ("first", readFile(file)) << "the source stays";

	writeFile(file, "second");
	// A second backup first moves the earlier copy to number 000, then writes the new content
	// under the plain name.
	qx_backup_file(file, backupDir(), "sub", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
	EXPECT_EQ("second", readFile(copy));
	EXPECT_EQ("first", readFile(numbered(copy, 0)));
	EXPECT_EQ(1, countNumbered(copy));
}

TEST_F(TraskoBackup, EmptySubDirGoesIntoBackupDir)
{
	// An empty sub-directory together with a backup directory that ends in '/' places the copy
	// directly in the directory, with no empty component added.
	qx_backup_file(source("x"), backupDir() + "/", "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
	EXPECT_EQ("x", readFile(backupDir() + "/report.txt"));
}

TEST_F(TraskoBackup, FullSetPlusOneShiftsEveryCopy)
{
	const std::string copy = backupDir() + "/report.txt";
	writeFile(copy, "latest");
	for (int n = 0; n < 100; ++n)
		writeFile(numbered(copy, n), "copy " + std::to_string(n));

	// All 100 slots are full, so every copy moves up by one. The old 099 ("copy 99") is dropped,
	// 098 becomes 099, "latest" becomes 000, and "new" takes the plain name.
	qx_backup_file(source("new"), backupDir(), "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());

	EXPECT_EQ("new", readFile(copy));
	EXPECT_EQ(100, countNumbered(copy));
	EXPECT_EQ("latest", readFile(numbered(copy, 0)));
	for (int n = 1; n < 100; ++n)
		EXPECT_EQ("copy " + std::to_string(n - 1), readFile(numbered(copy, n))) << n;
	// The numbering stops at 099: no 100th copy is made even when every slot was full.
	EXPECT_FALSE(pathExists(numbered(copy, 100)));
}

TEST_F(TraskoBackup, GapsStayGaps)
{
	const std::string copy = backupDir() + "/report.txt";
	writeFile(copy, "latest");
	writeFile(numbered(copy, 0), "zero");
	writeFile(numbered(copy, 5), "five");

	// Only existing copies move up by one, and each keeps its own gap. "latest" goes to 000, 000
	// to 001, and 005 to 006, while 002 to 005 stay empty, which gives a count of 3.
	qx_backup_file(source("new"), backupDir(), "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());

	EXPECT_EQ("latest", readFile(numbered(copy, 0)));
	EXPECT_EQ("zero", readFile(numbered(copy, 1)));
	EXPECT_EQ("five", readFile(numbered(copy, 6)));
	EXPECT_EQ(3, countNumbered(copy));
}

TEST_F(TraskoBackup, DirectoryInPlaceOfTheCopyMovesLikeAFile)
{
	const std::string copy = backupDir() + "/report.txt";
	// writeFile makes report.txt a directory holding inner, so the backup has to move a directory
	// out of the way.
	writeFile(copy + "/inner", "inside");
	qx_backup_file(source("new"), backupDir(), "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
	EXPECT_EQ("new", readFile(copy));
	// The whole directory, with its contents, moved to number 000 in the same way a file would.
	EXPECT_EQ("inside", readFile(numbered(copy, 0) + "/inner"));
}

TEST_F(TraskoBackup, Refusals)
{
	const std::string file = source("keep");

	try
	{
		// The source path ends in a separator and so names no file, which raises
		// PathNotFoundException rather than the FileNotFoundException of a missing file.
		qx_backup_file(m_dir / "in/sub/", backupDir(), "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
		FAIL() << "no exception for a path without a file name";
	}
	catch (const Poco::PathNotFoundException& e)
	{
		EXPECT_EQ("file: " + m_dir.dir() + "in/sub/ not found...", e.message());
	}

	writeFile(m_dir / "plain", "a file");
	try
	{
		// The backup directory argument is a regular file, so it cannot be created, and
		// IOException is raised with the path as given.
		qx_backup_file(file, m_dir / "plain", "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
		FAIL() << "no exception for a backup directory that is a file";
	}
	catch (const Poco::IOException& e)
	{
		EXPECT_EQ("Directory: " + m_dir.dir() + "plain exists as file and cann't be created",
			e.message());
	}
	// Neither refusal touched the source.
	EXPECT_EQ("keep", readFile(file));
}

TEST_F(TraskoBackup, RefusesToBackUpAFileOntoItself)
{
	// A backup directory equal to the file's own directory, spelled in
	// several ways: nothing is moved and the source stays.
	const std::string file = source("precious");
	// The last spelling splits the directory between the backup directory argument and the
	// sub-directory argument, so the refusal has to judge the joined target, not the first
	// argument alone.
	const std::pair<std::string, std::string> targets[] = {
		{m_dir / "in/sub", ""},
		{m_dir / "in/sub/", ""},
		{m_dir / "in/./sub", ""},
		{m_dir / "in", "sub"},
	};
	for (const auto& target : targets)
	{
		try
		{
			qx_backup_file(file, target.first, target.second, QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
			ADD_FAILURE() << "no exception for " << target.first << " + " << target.second;
		}
		catch (const Poco::IOException& e)
		{
			// Only the prefix with the file name is checked, since the text after it may differ
			// from one spelling to the next.
			EXPECT_NE(std::string::npos, e.message().find("Error of backuping of the file: " + file));
		}
		EXPECT_EQ("precious", readFile(file));
		// No numbered copy appeared beside the source either.
		EXPECT_EQ(0, countNumbered(file));
	}
}

TEST_F(TraskoBackup, MissingSourceFailsAtTheCopy)
{
	// The directory checks pass, so the missing source shows up when it is copied, as
	// FileNotFoundException.
	EXPECT_THROW(qx_backup_file(m_dir / "in/none.txt", backupDir(), "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles()), Poco::FileNotFoundException);
}

TEST(TraskoPaths, RenameNumberedCopy)
{
	TempDir dir;
	writeFile(dir / "n.txt.003.bak", "three");
	// The numbers are written with three digits between the name and ".bak", so 3 becomes .003.bak
	// and 12 becomes .012.bak.
	qx_rename_file(dir.dir(), "n.txt", 3, 12, QXTraskoFiles::defaultFiles());
	EXPECT_FALSE(pathExists(dir / "n.txt.003.bak"));
	EXPECT_EQ("three", readFile(dir / "n.txt.012.bak"));

	try
	{
		// .003.bak was moved away by the call above, so this rename has nothing to take, and its
		// IOException names the missing path.
		qx_rename_file(dir.dir(), "n.txt", 3, 4, QXTraskoFiles::defaultFiles());
		FAIL() << "no exception";
	}
	catch (const Poco::IOException& e)
	{
		EXPECT_EQ("file: " + dir.dir() + "n.txt.003.bak hasn't been found...", e.message());
	}
}

TEST(TraskoPaths, FileAndTreeSizes)
{
	TempDir dir;
	writeFile(dir / "tree/a", "12345");
	writeFile(dir / "tree/sub/b", "123");
	writeFile(dir / "tree/sub/deeper/c", "1");
	Poco::File(dir / "tree/empty").createDirectories();
	writeFile(dir / "zeros/x", "");
	writeFile(dir / "zeros/y/z", "");
	Poco::File(dir / "none").createDirectories();

	EXPECT_EQ(5u, qx_tree_size(dir / "tree/a", QXTraskoFiles::defaultFiles()));
	// Only file bytes are summed, through every level: 5 from a, 3 from sub/b and 1 from
	// sub/deeper/c make 9. The empty directory adds nothing.
	EXPECT_EQ(9u, qx_tree_size(dir / "tree", QXTraskoFiles::defaultFiles()));
	EXPECT_EQ(9u, qx_tree_size(dir / "tree/", QXTraskoFiles::defaultFiles()));
	// Empty files and empty directories give 0 and raise nothing; only a path that does not exist,
	// the empty one included, raises.
	EXPECT_EQ(0u, qx_tree_size(dir / "zeros", QXTraskoFiles::defaultFiles()));
	EXPECT_EQ(0u, qx_tree_size(dir / "none", QXTraskoFiles::defaultFiles()));
	EXPECT_THROW(qx_tree_size(dir / "missing", QXTraskoFiles::defaultFiles()), Poco::FileNotFoundException);
	EXPECT_THROW(qx_tree_size("", QXTraskoFiles::defaultFiles()), Poco::FileNotFoundException);

	// A link back into the tree and a dangling link: the sum still ends.
	ASSERT_EQ(0, ::symlink((dir / "tree").c_str(), (dir / "tree/sub/loop").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "gone").c_str(), (dir / "tree/dangling").c_str()));
	// Neither the link back to tree nor the dangling link adds bytes, so the sum is still 9.
	EXPECT_EQ(9u, qx_tree_size(dir / "tree", QXTraskoFiles::defaultFiles()));
}

TEST(TraskoPaths, BackupDirPlaceOnCanonicalPaths)
{
	TempDir dir;
	for (const char* sub: {"out/bk", "out/a/b", "out2", "other"})
		Poco::File(dir / sub).createDirectories();
	// link is a second name for out, for the cases that reach out through a link.
	ASSERT_EQ(0, ::symlink((dir / "out").c_str(), (dir / "link").c_str()));

	struct Case
	{
		const char* what;
		std::string back_dir;
		std::string dir;
		bool sub_dirs;
		_QXBackupDirPlace place;
	};
	// Places are judged on resolved paths, so links, "." and ".." change nothing. A backup
	// directory below dir counts as below only when sub_dirs is true and is apart otherwise, while
	// above holds either way. Names that share only a text prefix, such as out and out2, are
	// apart. A path that does not exist is apart, even one below out.
	const Case cases[] = {
		{"equal", dir / "out", dir / "out", false, QX_BACKUP_DIR_SAME},
		{"equal, sub-directories", dir / "out", dir / "out", true, QX_BACKUP_DIR_SAME},
		{"equal, trailing separator", dir / "out/", dir / "out", false, QX_BACKUP_DIR_SAME},
		{"equal through a link", dir / "link", dir / "out", false, QX_BACKUP_DIR_SAME},
		{"equal as x/../x", dir / "out/../out", dir / "out", false, QX_BACKUP_DIR_SAME},
		{"equal as ./x", dir / "./out/.", dir / "link/", false, QX_BACKUP_DIR_SAME},
		{"below, no sub-directories", dir / "out/bk", dir / "out", false, QX_BACKUP_DIR_APART},
		{"below, sub-directories", dir / "out/bk", dir / "out", true, QX_BACKUP_DIR_BELOW},
		{"deep below", dir / "out/a/b", dir / "out", true, QX_BACKUP_DIR_BELOW},
		{"below through a link", dir / "link/bk", dir / "out", true, QX_BACKUP_DIR_BELOW},
		{"below as x/../x", dir / "out2/../out/a", dir / "out", true, QX_BACKUP_DIR_BELOW},
		{"below the root", dir / "out", "/", true, QX_BACKUP_DIR_BELOW},
		{"above", dir / "out", dir / "out/bk", true, QX_BACKUP_DIR_ABOVE},
		{"above, no sub-directories", dir / "out", dir / "out/bk", false, QX_BACKUP_DIR_ABOVE},
		{"deep above", dir / "out", dir / "out/a/b", false, QX_BACKUP_DIR_ABOVE},
		{"above through a link", dir / "link", dir / "out/bk/", false, QX_BACKUP_DIR_ABOVE},
		{"above as x/../x", dir / "out2/../out", dir / "link/a/../bk", false, QX_BACKUP_DIR_ABOVE},
		{"the root above", "/", dir / "out", false, QX_BACKUP_DIR_ABOVE},
		{"sibling with a common prefix", dir / "out2", dir / "out", true, QX_BACKUP_DIR_APART},
		{"sibling with a common prefix, other way", dir / "out", dir / "out2", true, QX_BACKUP_DIR_APART},
		{"unrelated", dir / "other", dir / "out", true, QX_BACKUP_DIR_APART},
		{"missing", dir / "missing", dir / "out", true, QX_BACKUP_DIR_APART},
		{"missing below", dir / "out/missing", dir / "out", true, QX_BACKUP_DIR_APART},
	};
	for (const Case& c: cases)
		EXPECT_EQ(c.place, qx_backup_dir_place(c.back_dir, c.dir, c.sub_dirs, QXTraskoFiles::defaultFiles()))
			<< c.what;

	// The paths are resolved by the window given: one that resolves none
	// leaves every pair apart.
	FaultFiles unresolving;
	unresolving.fail(FaultFiles::Op::look, EACCES);
	EXPECT_EQ(QX_BACKUP_DIR_APART, qx_backup_dir_place(dir / "out", dir / "out", false, unresolving));
	// Exactly two resolutions were asked for, one per argument, and each failed, so nothing else
	// was consulted before the answer of apart.
	EXPECT_EQ(std::vector<std::string>({"canonicalPath " + (dir / "out"), "canonicalPath " + (dir / "out")}),
		unresolving.callNames());
	// Since the pair is judged apart, the check raises nothing even though both arguments name the
	// same directory.
	EXPECT_NO_THROW(qx_check_backup_dir_apart(dir / "out", dir / "out", "in directory: ", QX_SUB_DIRS_RECEIVED,
		unresolving));
}

// Each placement against what becomes of the directory's sub-directories:
// the text raised, or none.
TEST(TraskoPaths, BackupDirApartCheckTexts)
{
	TempDir dir;
	Poco::File(dir / "in/bk").createDirectories();
	Poco::File(dir / "back/in").createDirectories();
	Poco::File(dir / "in2").createDirectories();
	ASSERT_EQ(0, ::symlink((dir / "in").c_str(), (dir / "in_link").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "back").c_str(), (dir / "back_link").c_str()));
	const std::string in = dir / "in";
	// in/bk is the backup directory below in, back/in is the directory below back, and in2 is a
	// sibling of in that shares the prefix "in".
	const std::string back = dir / "back";

	struct Case
	{
		const char* what;
		std::string back_dir;
		std::string dir;
		const char* title;
		_QXSubDirsUse sub_dirs;
		// An empty message means the check must raise nothing.
		std::string message; // empty: no exception
	};
	const std::string same = " is the same as ";
	const std::string sent = ", whose sub-directories are sent...";
	const std::string received = ", whose sub-directories are received...";
	// The texts repeat each path as it was given, links, ".." and a trailing '/' included, not in
	// its resolved form. When the backup lies below the directory, only received or sent
	// sub-directories raise, and the text ends in "received..." or "sent...". When it lies above,
	// every use raises.
	const Case cases[] = {
		{"apart, receiver", dir / "in2", in, "in directory: ", QX_SUB_DIRS_RECEIVED, ""},
		{"apart, sender", dir / "in2", in, "out directory: ", QX_SUB_DIRS_SENT, ""},
		{"same, receiver", in, in, "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + in + same + "in directory: " + in + "..."},
		{"same, sender alone", in, in, "out directory: ", QX_SUB_DIRS_LEFT,
			"Backup directory: " + in + same + "out directory: " + in + "..."},
		{"same through a link", dir / "in_link", in, "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + (dir / "in_link") + same + "in directory: " + in + "..."},
		{"back below in, receiver", in + "/bk", in, "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + in + "/bk lies below in directory: " + in + received},
		{"back below in through a link", dir / "in_link/bk", in, "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + (dir / "in_link/bk") + " lies below in directory: " + in + received},
		{"back below in as x/../x", dir / "in2/../in/bk", in, "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + (dir / "in2/../in/bk") + " lies below in directory: " + in + received},
		{"back below out, sub-directories sent", in + "/bk", in, "out directory: ", QX_SUB_DIRS_SENT,
			"Backup directory: " + in + "/bk lies below out directory: " + in + sent},
		{"back below out, walked alone", in + "/bk", in, "out directory: ", QX_SUB_DIRS_LEFT, ""},
		{"in below back, receiver", back, back + "/in", "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + back + " lies above in directory: " + back + "/in..."},
		{"in below back through a link", dir / "back_link", back + "/in", "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + (dir / "back_link") + " lies above in directory: " + back + "/in..."},
		{"in below back as x/../x", back, dir / "in2/../back/in", "in directory: ", QX_SUB_DIRS_RECEIVED,
			"Backup directory: " + back + " lies above in directory: " + (dir / "in2/../back/in") + "..."},
		{"out below back, walked alone", back, back + "/in", "out directory: ", QX_SUB_DIRS_LEFT,
			"Backup directory: " + back + " lies above out directory: " + back + "/in..."},
		{"out below back, sub-directories sent", back + "/", back + "/in", "out directory: ", QX_SUB_DIRS_SENT,
			"Backup directory: " + back + "/ lies above out directory: " + back + "/in..."},
	};
	for (const Case& c: cases)
	{
		try
		{
			qx_check_backup_dir_apart(c.back_dir, c.dir, c.title, c.sub_dirs, QXTraskoFiles::defaultFiles());
			// An exception of another type is not caught here and fails the test on its own.
			EXPECT_EQ("", c.message) << c.what;
		}
		catch (const Poco::FileExistsException& e)
		{
			EXPECT_EQ(c.message, e.message()) << c.what;
			// Every refusal carries code 0, so callers cannot tell the cases apart by code, only
			// by text.
			EXPECT_EQ(0, e.code()) << c.what;
		}
	}
}

TEST(TraskoPaths, FormatStringBounds)
{
	EXPECT_EQ("a=1 b=two", format_string("a=%d b=%s", 1, "two"));
	EXPECT_EQ("a=1", format_string(std::string("a=%d"), 1));

	// The buffer holds 1024 chars including the terminator, so 1023 characters are the most that
	// fit.
	const std::string fits(1023, 'x');
	EXPECT_EQ(fits, format_string("%s", fits.c_str()));
	const std::string too_long(1024, 'x');
	// With 1024 characters, the text no longer fits. The result is then the report, and curr_size
	// is the length the formatting asked for: 1024 here, and 5000 for "%5000d".
	EXPECT_EQ("Overrsizing of the buffer: max_size = 1024, curr_size = 1024",
		format_string("%s", too_long.c_str()));
	EXPECT_EQ("Overrsizing of the buffer: max_size = 1024, curr_size = 5000",
		format_string(std::string("%5000d"), 1));

	// A formatting failure (a wide character no encoding holds) is treated
	// like an oversize text.
	const wchar_t invalid[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};
	// A negative result from the formatting shows up as curr_size = -1 in the same report.
	EXPECT_EQ("Overrsizing of the buffer: max_size = 1024, curr_size = -1",
		format_string("%ls", invalid));
}

TEST(TraskoPaths, FormatStringWideBounds)
{
	EXPECT_EQ(L"a=1 b=two", format_string(L"a=%d b=%ls", 1, L"two"));
	EXPECT_EQ(L"a=1", format_string(std::wstring(L"a=%d"), 1));

	const std::wstring fits(1023, L'x');
	EXPECT_EQ(fits, format_string(L"%ls", fits.c_str()));
	const std::wstring too_long(1024, L'x');
	// The wide form cannot learn the needed length: vswprintf returns a negative value when the
	// output does not fit, so 1024 wide characters report -1 rather than 1024.
	EXPECT_EQ(L"Overrsizing of the buffer: max_size = 1024, curr_size = -1",
		format_string(L"%ls", too_long.c_str()));
}

TEST(TraskoPaths, OfferedForms)
{
	// Nothing in this test process sets the module path, so it reads as empty.
	EXPECT_EQ("", qx_base_module_path_a());
	// Each getter returns a reference to its global itself, as the equal addresses show, so a
	// write through the reference changes the global.
	EXPECT_EQ(&qxg_appl_data_dpath, &qx_get_appl_data_dpath());
	EXPECT_EQ(&qxg_appl_data_home_dpath, &qx_get_appl_data_home_dpath());
	EXPECT_EQ(&qxg_appl_keys_dpath, &qx_get_appl_keys_dpath());
	EXPECT_EQ(&qxg_appl_log_dpath, &qx_get_appl_log_dpath());
	EXPECT_EQ(&qxg_appl_conf_fpath, &qx_get_appl_conf_fpath());
	EXPECT_EQ("", qx_get_appl_data_dpath());
}

// The path the framework's file queries ask: one trailing '/' dropped, the
// root kept.
TEST(TraskoPaths, FrameworkFilePathDropsOneTrailingSeparator)
{
	const struct
	{
		const char* path;
		// Only one '/' is dropped, so "a//" asks for "a/". A path made of separators alone keeps
		// one, so "//" asks for "/". The empty path asks for "".
		const char* asked;
	} cases[] = {
		{"", ""}, {"/", "/"}, {"//", "/"}, {"a", "a"}, {"a/", "a"}, {"a//", "a/"}, {"/x/y/", "/x/y"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.asked, qx_framework_file_path(c.path)) << c.path;
}

// Every query of the path family over every kind of thing at a path: a link
// counts as itself for the "entry" queries and is followed by the "leads to"
// ones; a trailing '/' is dropped first; the empty path holds nothing.
TEST(TraskoPaths, PathQueriesByTheirLinkRule)
{
	TempDir dir;
	writeFile(dir / "file", "x");
	Poco::File(dir / "dir").createDirectories();
	ASSERT_EQ(0, ::symlink((dir / "file").c_str(), (dir / "link_file").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "dir").c_str(), (dir / "link_dir").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "none").c_str(), (dir / "dangling").c_str()));

	const struct
	{
		const char* name;      // below dir; null for the empty path
		bool entry_exists;
		bool absent_or_file;
		bool leads_to_entry;
		bool leads_to_file;
		bool leads_to_directory;
	} cases[] = {
		{"missing",    false, true,  false, false, false},
		{"file",       true,  true,  true,  true,  false},
		{"file/",      false, true,  false, false, false},
		{"dir",        true,  false, true,  false, true},
		{"dir/",       true,  false, true,  false, true},
		{"link_file",  true,  false, true,  true,  false},
		{"link_dir",   true,  false, true,  false, true},
		{"link_dir/",  true,  false, true,  false, true},
		{"dangling",   true,  false, false, false, false},
		{nullptr,      false, true,  false, false, false},
	};
	for (const auto& c : cases)
	{
		// A null name stands for the empty path itself, not for the directory.
		const std::string path = c.name ? dir / c.name : std::string();
		SCOPED_TRACE(c.name ? c.name : "(empty)");
		// The rows show each rule. A dangling link exists as an entry but leads to nothing.
		// link_file is not "absent or file", because the link itself is neither. "file/" counts as
		// nothing, while "dir/" and "link_dir/" count as the directory.
		EXPECT_EQ(c.entry_exists, qx_entry_exists(path, QXTraskoFiles::defaultFiles()));
		EXPECT_EQ(c.absent_or_file, qx_entry_absent_or_file(path, QXTraskoFiles::defaultFiles()));
		EXPECT_EQ(c.leads_to_entry, qx_leads_to_entry(path, QXTraskoFiles::defaultFiles()));
		EXPECT_EQ(c.leads_to_file, qx_leads_to_file(path, QXTraskoFiles::defaultFiles()));
		EXPECT_EQ(c.leads_to_directory, qx_leads_to_directory(path, QXTraskoFiles::defaultFiles()));
		// A path leads to the same entry as itself only when it leads to an entry at all, so
		// missing and dangling paths are not the same as themselves.
		EXPECT_EQ(c.leads_to_entry, qx_lead_to_same_entry(path, path, QXTraskoFiles::defaultFiles()));
		// The 7 shows whether the size was written: it stays 7 when the path leads to no file, and
		// it becomes 1 for the one byte "x" of file and of link_file's target.
		uint64_t size = 7;
		EXPECT_EQ(c.leads_to_file, qx_leads_to_file(path, size, QXTraskoFiles::defaultFiles()));
		EXPECT_EQ(c.leads_to_file ? 1u : 7u, size);
	}

	EXPECT_TRUE(qx_lead_to_same_entry(dir / "file", dir / "link_file", QXTraskoFiles::defaultFiles()));
	// Both sides are resolved before they are compared, so the trailing '/' on one side and the
	// link on the other still match.
	EXPECT_TRUE(qx_lead_to_same_entry(dir / "dir/", dir / "link_dir", QXTraskoFiles::defaultFiles()));
	EXPECT_FALSE(qx_lead_to_same_entry(dir / "file", dir / "dir", QXTraskoFiles::defaultFiles()));

	// A path below a file cannot be examined: the entry query says so as the
	// framework does, the others say there is nothing.
	EXPECT_THROW(qx_entry_absent_or_file(dir / "file/below", QXTraskoFiles::defaultFiles()), Poco::FileException);
	// Only qx_entry_absent_or_file raises for a component that is a file, while the two checks
	// below answer false.
	EXPECT_FALSE(qx_entry_exists(dir / "file/below", QXTraskoFiles::defaultFiles()));
	EXPECT_FALSE(qx_leads_to_entry(dir / "file/below", QXTraskoFiles::defaultFiles()));
}

namespace {

// A directory for the sources of one case: dir itself when given (made
// here), else a new directory in /dev/shm removed with the object; empty
// when it cannot be made.
class OtherPlace
{
public:
	// A given directory is only borrowed, so m_own is false and the destructor leaves it in place;
	// an empty argument asks for a directory of its own.
	explicit OtherPlace(const std::string& dir): m_dir(dir), m_own(dir.empty())
	{
		if (!m_own)
		{
			Poco::File(m_dir).createDirectories();
			return;
		}
		char name[] = "/dev/shm/qx_backup_test_XXXXXX";
		// mkdtemp fills in the X's in place. If it fails, m_dir stays empty, which the caller
		// reads as "no directory" and skips.
		if (::mkdtemp(name) != nullptr)
			m_dir = name;
	}
	~OtherPlace()
	{
		// The removal is recursive and happens only for a directory this object made.
		if (m_own && !m_dir.empty())
			Poco::File(m_dir).remove(true);
	}
	const std::string& dir() const { return m_dir; }

private:
	std::string m_dir;
	bool        m_own;
};

} // namespace

// One way of a backup: how the source is placed, what the caller does with
// it, and what the backup is expected to be.
struct BackupWay
{
	const char*         title;      // also the backup's sub-directory
	_QXBackupSourceFate fate;
	const char*         next;       // the caller's step right after: "remove", "replace" or "keep"
	// The permission bits are applied with chmod after writing, so the umask of the write does not
	// cut them.
	mode_t              mode;       // of the source
	bool                other_name; // the source has a second name
	bool                other_fs;   // the source lies in /dev/shm, the backup below the test directory
	// linked means the backup is expected to be a second name of the source rather than a copy.
	bool                linked;     // expected
	// These are the expected permission bits of the backup, compared after masking with 07777.
	mode_t              backup_mode;
};

// gtest prints a parameter with this instead of its raw bytes, so a failure names the row by its
// title.
void PrintTo(const BackupWay& way, std::ostream* out)
{
	*out << way.title;
}

class TraskoBackupWays: public TraskoBackup, public ::testing::WithParamInterface<BackupWay>
{
};

// A backup is a file of its own whichever way it is made: a second name of a
// source that goes right after (one name, one file system, the owner and mode
// a copy would get), else a copy with the copy's mode. What the caller does
// next (remove, replace or keep the source), and any later write to the
// source or its other name, never changes the backup.
TEST_P(TraskoBackupWays, BackupIsAFileOfItsOwn)
{
	const BackupWay& c = GetParam();
	// A fixed umask makes a copy's mode certain: a 0666 source copies as 0644, which differs from
	// the source, so no link is made.
	const UmaskScope mask(022);
	// A row on the test's file system gets the directory named by its title below the temporary
	// directory; an other_fs row gets one in /dev/shm.
	const OtherPlace place(c.other_fs ? std::string() : m_dir / c.title);
	if (place.dir().empty())
		GTEST_SKIP() << "no directory can be made in /dev/shm";
	Poco::File(backupDir()).createDirectories();
	// A source on the same device as the backup could be linked, so the row would not test a copy
	// across file systems.
	if (c.other_fs && statOf(place.dir()).st_dev == statOf(backupDir()).st_dev)
		GTEST_SKIP() << "/dev/shm lies on the test directory's file system";

	const std::string file = place.dir() + "/report.txt";
	const std::string second = place.dir() + "/second.txt";
	writeFile(file, "original");
	ASSERT_EQ(0, ::chmod(file.c_str(), c.mode));
	// A second name raises the link count to 2, which rules out linking the backup.
	if (c.other_name)
	{
		ASSERT_EQ(0, ::link(file.c_str(), second.c_str()));
	}

	// The sub-directory of the backup is the row's title, so every row writes to its own place.
	const QXBackupMade backup = qx_backup_file(file, backupDir(), c.title, c.fate, QXTraskoFiles::defaultFiles());
	EXPECT_EQ(backupDir() + "/" + c.title + "/report.txt", backup.path());
	EXPECT_EQ(c.linked, backup.linked());
	EXPECT_EQ("original", readFile(backup.path()));
	EXPECT_EQ(c.backup_mode, statOf(backup.path()).st_mode & 07777);

	const std::string next = c.next;
	if (next == "remove")
	{
		ASSERT_EQ(0, ::unlink(file.c_str()));
	}
	else if (next == "replace")
	{
		writeFile(file + ".new", "delivered");
		ASSERT_EQ(0, ::rename((file + ".new").c_str(), file.c_str()));
	}
	// After removal or replacement of the source, a linked backup is left as the only name of its
	// file; a copy has one name from the start.
	EXPECT_EQ(1u, statOf(backup.path()).st_nlink);
	// After removal, this write makes a new file; otherwise it writes to the source in place.
	// Either way, the backup has to keep "original".
	writeFile(file, "rewritten in place");
	if (c.other_name)
		writeFile(second, "through the other name");
	EXPECT_EQ("original", readFile(backup.path()));
}

// A link is made only when the fate is GOES, the source has one name, both lie on one file system,
// and the mode survives the umask. Thus 0640 & ~022 = 0640 and 0444 stays 0444, while 0666 becomes
// 0644 and forces a copy.
INSTANTIATE_TEST_SUITE_P(Table, TraskoBackupWays, ::testing::Values(
	BackupWay{"removed",         QX_BACKUP_SOURCE_GOES,  "remove",  0640, false, false, true,  0640},
	BackupWay{"replaced",        QX_BACKUP_SOURCE_GOES,  "replace", 0640, false, false, true,  0640},
	BackupWay{"read-only",       QX_BACKUP_SOURCE_GOES,  "remove",  0444, false, false, true,  0444},
	BackupWay{"stays",           QX_BACKUP_SOURCE_STAYS, "keep",    0640, false, false, false, 0640},
	BackupWay{"other_name",      QX_BACKUP_SOURCE_GOES,  "remove",  0640, true,  false, false, 0640},
	BackupWay{"umask_cuts_mode", QX_BACKUP_SOURCE_GOES,  "replace", 0666, false, false, false, 0644},
	BackupWay{"other_fs",        QX_BACKUP_SOURCE_GOES,  "remove",  0640, false, true,  false, 0640}),
	[](const ::testing::TestParamInfo<BackupWay>& info) {
		// Test names may hold only letters, digits and '_', so "read-only" becomes read_only.
		std::string name = info.param.title;
		for (char& ch : name)
			if (ch == '-')
				ch = '_';
		return name;
	});

// A backup directory that exists already judges a link by the same rule as
// one made for the backup.
TEST_F(TraskoBackup, ExistingBackupDirectoryLinksByTheSameRule)
{
	const UmaskScope mask(022);
	// The sub-directory exists before any backup, so every case meets an existing directory rather
	// than one made for it.
	Poco::File(backupDir() + "/sub").createDirectories();
	const struct
	{
		const char* name;
		mode_t      mode;
		bool        other_name;
		bool        linked;
		mode_t      backup_mode;
	} cases[] = {
		{"one_name.txt",     0640, false, true,  0640},
		{"umask_cuts.txt",   0666, false, false, 0644},
		{"other_name.txt",   0640, true,  false, 0640},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The sources lie in in/, beside the sub-directory that source() would use, and each case
		// has a file of its own.
		const std::string file = m_dir / (std::string("in/") + c.name);
		writeFile(file, c.name);
		ASSERT_EQ(0, ::chmod(file.c_str(), c.mode));
		if (c.other_name)
		{
			ASSERT_EQ(0, ::link(file.c_str(), (file + ".second").c_str()));
		}
		// The expected linked values match the rows of the same names in the BackupWays table.
		const QXBackupMade backup = qx_backup_file(file, backupDir(), "sub", QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
		EXPECT_EQ(backupDir() + "/sub/" + c.name, backup.path());
		EXPECT_EQ(c.linked, backup.linked());
		EXPECT_EQ(c.name, readFile(backup.path()));
		EXPECT_EQ(c.backup_mode, statOf(backup.path()).st_mode & 07777);
	}
}

// A source that stays after all (it changed while it was sent) has its
// linked backup made a copy of its own, with the same bytes and mode; a
// second call and a backup that is a copy already are left alone.
TEST_F(TraskoBackup, LinkedBackupOfASourceThatStaysIsSeparated)
{
	const UmaskScope mask(022);
	const std::string file = source("sent");
	ASSERT_EQ(0, ::chmod(file.c_str(), 0600));
	const QXBackupMade backup = qx_backup_file(file, backupDir(), "", QX_BACKUP_SOURCE_GOES, QXTraskoFiles::defaultFiles());
	ASSERT_TRUE(backup.linked());
	// A link count of 2 on the source shows that the backup is its second name.
	EXPECT_EQ(2u, statOf(file).st_nlink);

	backup.separate();
	// The second call finds nothing left to separate and changes nothing.
	backup.separate();
	EXPECT_EQ(1u, statOf(file).st_nlink);
	EXPECT_EQ(1u, statOf(backup.path()).st_nlink);
	EXPECT_EQ(0600u, statOf(backup.path()).st_mode & 07777);
	// The separation leaves no file behind under the ".qxcopy" name.
	EXPECT_FALSE(pathExists(backup.path() + ".qxcopy"));
	writeFile(file, "changed and kept");
	// The backup now holds its own bytes, so the later write to the source does not reach it.
	EXPECT_EQ("sent", readFile(backup.path()));
	EXPECT_EQ("changed and kept", readFile(file));

	// This backup is a copy from the start, so separate() has nothing to do. The earlier separated
	// backup was moved to 000 by the new backup.
	const QXBackupMade copy = qx_backup_file(file, backupDir(), "", QX_BACKUP_SOURCE_STAYS, QXTraskoFiles::defaultFiles());
	copy.separate();
	EXPECT_EQ("changed and kept", readFile(copy.path()));
	EXPECT_EQ("sent", readFile(numbered(copy.path(), 0)));
}
