//
// test_files_tools.cpp
//
// The directory iterator, the deleting tools, the replacing rename, the
// existence tests and the system paths.
//

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qx_files_tools_a.h"
#include "qx_string_a.h"
#include "test_logf_support.h"

namespace fs = std::filesystem;

namespace {

// Every name the iterator yields for mask, in sorted order.
std::vector<std::string> list_names(const std::string& directory, const char* mask)
{
	std::vector<std::string> names;
	_qx_dir_iterator_type iterator;
	// init_a answers QX_RESULT_TRUE when a first matching entry is current and QX_RESULT_FALSE
	// when nothing matches, so the loop reads the current name before next_a moves on, and an
	// empty match list never enters the loop.
	_qx_result_type step = qx_dir_iterator_init_a(&iterator, directory.c_str(), mask);
	while (step == QX_RESULT_TRUE)
	{
		char name[QX_PATH_BUFFER_SIZE];
		EXPECT_EQ(qx_dir_iterator_get_file_name_a(&iterator, name, sizeof(name)), QX_RESULT_OK);
		names.push_back(name);
		step = qx_dir_iterator_next_a(&iterator);
	}
	// The walk must end on QX_RESULT_FALSE and not QX_RESULT_ERROR, so a failure partway through
	// fails the test instead of passing as a shorter listing.
	EXPECT_EQ(step, QX_RESULT_FALSE);
	// The iterator stays open after it reaches its end, so close is still expected to succeed
	// here.
	EXPECT_EQ(qx_dir_iterator_close_a(&iterator), QX_RESULT_OK);
	// The names are sorted so that the callers can compare against a fixed list, whatever order
	// the directory hands the entries out in.
	std::sort(names.begin(), names.end());
	return names;
}

// Each test gets its own TempDir, so the trees built by the helpers below start from an empty
// directory.
class FilesToolsTest : public ::testing::Test
{
protected:
	// a.log, b.txt, .hidden and the directory c holding c/d.log
	void make_listing_tree()
	{
		writeFile(dir / "a.log", "a");
		writeFile(dir / "b.txt", "b");
		writeFile(dir / ".hidden", "h");
		fs::create_directory(dir / "c");
		// d.log sits one level down, so a "*.log" mask at the top shows whether matching or
		// deleting reaches into a subdirectory whose own name does not match.
		writeFile(dir / "c/d.log", "d");
	}

	// A tree of files and nested directories below dir / "top".
	std::string make_nested_tree()
	{
		const std::string top = dir / "top";
		// The tree mixes files at every depth with an empty directory, so a recursive delete has
		// to empty and remove directories of both kinds.
		fs::create_directories(top + "/one/two/three");
		fs::create_directories(top + "/empty");
		writeFile(top + "/f1", "1");
		writeFile(top + "/one/f2", "2");
		writeFile(top + "/one/two/f3", "3");
		writeFile(top + "/one/two/three/f4", "4");
		return top;
	}

	TempDir dir;
};

} // namespace

//
// Directory iterator
//

TEST_F(FilesToolsTest, IteratorYieldsOnlyMatchingNamesAndNeverTheDotEntries)
{
	// The "*" case lists .hidden, so a leading dot is matched like any other character. The ".*"
	// case yields no "." or ".." even though they fit the text. A mask that matches nothing gives
	// an empty list, which means init_a returned QX_RESULT_FALSE.
	make_listing_tree();
	struct Case { const char* mask; std::vector<std::string> names; };
	const Case cases[] = {
		{ "*.log", { "a.log" } },
		{ "*", { ".hidden", "a.log", "b.txt", "c" } },
		{ ".*", { ".hidden" } },
		{ "?.txt", { "b.txt" } },
		{ "[ab]*", { "a.log", "b.txt" } },
		{ "nothing*", {} },
	};
	for (const Case& c : cases)
		EXPECT_EQ(list_names(dir.path(), c.mask), c.names) << "mask " << c.mask;
}

TEST_F(FilesToolsTest, IteratorStartFailures)
{
	_qx_dir_iterator_type iterator;
	// Each of these is refused by init_a itself: a missing directory, an empty directory text, a
	// null mask, and a directory text one character too long for a QX_PATH_BUFFER_SIZE buffer once
	// its terminator is counted.
	EXPECT_EQ(qx_dir_iterator_init_a(&iterator, (dir / "missing").c_str(), "*"), QX_RESULT_ERROR);
	EXPECT_EQ(qx_dir_iterator_init_a(&iterator, "", "*"), QX_RESULT_ERROR);
	EXPECT_EQ(qx_dir_iterator_init_a(&iterator, dir.path().c_str(), nullptr), QX_RESULT_ERROR);
	const std::string too_long(QX_PATH_BUFFER_SIZE, 'x');
	EXPECT_EQ(qx_dir_iterator_init_a(&iterator, too_long.c_str(), "*"), QX_RESULT_ERROR);
	// None of the inits above succeeded, so nothing is open and close reports an error.
	EXPECT_EQ(qx_dir_iterator_close_a(&iterator), QX_RESULT_ERROR); // nothing open

	// An empty directory yields QX_RESULT_FALSE, yet the iterator is still open: next_a stays at
	// FALSE and the first close succeeds.
	EXPECT_EQ(qx_dir_iterator_init_a(&iterator, dir.path().c_str(), "*"), QX_RESULT_FALSE); // empty
	EXPECT_EQ(qx_dir_iterator_next_a(&iterator), QX_RESULT_FALSE);
	EXPECT_EQ(qx_dir_iterator_close_a(&iterator), QX_RESULT_OK);
	// A second close, or a next_a after close, is an error, so the record remembers that it was
	// closed.
	EXPECT_EQ(qx_dir_iterator_close_a(&iterator), QX_RESULT_ERROR);
	EXPECT_EQ(qx_dir_iterator_next_a(&iterator), QX_RESULT_ERROR);
}

TEST_F(FilesToolsTest, IteratorDescribesTheCurrentEntry)
{
	make_listing_tree();
	// The directory is tried with and without a trailing slash, and both spellings must give the
	// same full path, with no doubled slash.
	for (const std::string& directory : { dir.path(), dir.path() + "/" })
	{
		_qx_dir_iterator_type iterator;
		// The mask "c" is an exact name, so the directory c is the only match and becomes current
		// at once.
		ASSERT_EQ(qx_dir_iterator_init_a(&iterator, directory.c_str(), "c"), QX_RESULT_TRUE);
		char path[QX_PATH_BUFFER_SIZE];
		ASSERT_EQ(qx_dir_iterator_get_full_path_a(&iterator, path, sizeof(path)), QX_RESULT_OK);
		EXPECT_EQ(std::string(path), dir / "c");
		EXPECT_EQ(qx_dir_iterator_is_curr_directory_a(&iterator), QX_RESULT_TRUE);
		char small[4];
		// A 4-byte buffer cannot hold the full path, so the call fails instead of cutting the path
		// short.
		EXPECT_EQ(qx_dir_iterator_get_full_path_a(&iterator, small, sizeof(small)), QX_RESULT_ERROR);
		EXPECT_EQ(qx_dir_iterator_next_a(&iterator), QX_RESULT_FALSE);
		// At the end there is no current entry.
		EXPECT_EQ(qx_dir_iterator_is_curr_directory_a(&iterator), QX_RESULT_ERROR);
		EXPECT_EQ(qx_dir_iterator_get_file_name_a(&iterator, path, sizeof(path)), QX_RESULT_ERROR);
		EXPECT_EQ(qx_dir_iterator_get_full_path_a(&iterator, path, sizeof(path)), QX_RESULT_ERROR);
		qx_dir_iterator_close_a(&iterator);
	}

	_qx_dir_iterator_type iterator;
	ASSERT_EQ(qx_dir_iterator_init_a(&iterator, dir.path().c_str(), "a.log"), QX_RESULT_TRUE);
	// a.log is a file, so the directory check answers FALSE, not ERROR.
	EXPECT_EQ(qx_dir_iterator_is_curr_directory_a(&iterator), QX_RESULT_FALSE);
	char name[5]; // "a.log" needs 6
	EXPECT_EQ(qx_dir_iterator_get_file_name_a(&iterator, name, sizeof(name)), QX_RESULT_ERROR);
	qx_dir_iterator_close_a(&iterator);
}

TEST_F(FilesToolsTest, IteratorOnTheEmptyDirectoryTextUsesTheWorkingDirectory)
{
	// An empty directory text cannot be opened, but a full path built from
	// it starts with ".": check through a record filled by hand.
	_qx_dir_iterator_type iterator;
	writeFile(dir / "x", "");
	ASSERT_EQ(qx_dir_iterator_init_a(&iterator, dir.path().c_str(), "x"), QX_RESULT_TRUE);
	// Blanking m_directory after a successful init keeps the open listing and the current entry
	// "x", so only the joining of the path sees an empty directory text.
	iterator.m_directory[0] = '\0';
	char path[QX_PATH_BUFFER_SIZE];
	ASSERT_EQ(qx_dir_iterator_get_full_path_a(&iterator, path, sizeof(path)), QX_RESULT_OK);
	// The empty directory text is replaced by "." before the slash and the name are joined.
	EXPECT_STREQ(path, "./x");
	qx_dir_iterator_close_a(&iterator);
}

TEST(FilesToolsSlash, AddSlash)
{
	struct Case { std::string text; std::string expected; };
	const Case cases[] = {
		{ "", "./" },
		{ "abc", "abc/" },
		{ "abc/", "abc/" },
		{ "abc\\", "abc\\" },
		{ std::string(3000, 'd'), std::string(3000, 'd') + "/" },
	};
	for (const Case& c : cases)
	{
		char buffer[QX_PATH_BUFFER_SIZE];
		// strcpy relies on every case text fitting the buffer, including the 3000-character one.
		std::strcpy(buffer, c.text.c_str());
		// An empty text becomes "./". A text that already ends in '/' or '\\' is left as it is, so
		// a backslash also counts as a separator.
		EXPECT_EQ(qx_dir_add_slash_a(buffer, sizeof(buffer)), QX_RESULT_OK) << c.text;
		EXPECT_EQ(std::string(buffer), c.expected);
	}
	char full[4] = "abc"; // no room for the slash
	EXPECT_EQ(qx_dir_add_slash_a(full, sizeof(full)), QX_RESULT_ERROR);
	char empty_small[2] = ""; // no room for "./"
	EXPECT_EQ(qx_dir_add_slash_a(empty_small, sizeof(empty_small)), QX_RESULT_ERROR);
	EXPECT_EQ(qx_dir_add_slash_a(nullptr, 10), QX_RESULT_ERROR);
}

//
// Deleting tools
//

TEST_F(FilesToolsTest, RecursiveDeleteEmptiesTheTopDirectoryAndKeepsIt)
{
	const std::string top = make_nested_tree();
	// A recursive "*" delete answers QX_RESULT_TRUE and removes everything below top, but top
	// itself survives as an empty directory.
	EXPECT_EQ(qx_delete_files_tool_a(top.c_str(), "*", true), QX_RESULT_TRUE);
	ASSERT_TRUE(fs::is_directory(top));
	EXPECT_TRUE(fs::is_empty(top));
}

TEST_F(FilesToolsTest, DeleteWithoutRecursionStopsAtANonEmptyDirectory)
{
	const std::string top = dir / "top";
	fs::create_directories(top + "/full");
	writeFile(top + "/full/f", "f");
	// Without recursion, a matching directory that still holds a file stops the whole call with an
	// error, and the file stays.
	EXPECT_EQ(qx_delete_files_tool_a(top.c_str(), "*", false), QX_RESULT_ERROR);
	EXPECT_TRUE(fs::exists(top + "/full/f"));

	fs::remove(top + "/full/f");
	// Once full is empty, the same non-recursive call removes it, so non-recursive deletion still
	// removes empty directories.
	EXPECT_EQ(qx_delete_files_tool_a(top.c_str(), "*", false), QX_RESULT_TRUE);
	EXPECT_TRUE(fs::is_empty(top));
}

TEST_F(FilesToolsTest, DeleteKeepsWhatTheMaskDoesNotMatch)
{
	make_listing_tree();
	// The *.log mask removes a.log only. c does not match, so nothing below it is visited.
	EXPECT_EQ(qx_delete_files_tool_a(dir.path().c_str(), "*.log", true), QX_RESULT_TRUE);
	EXPECT_EQ(list_names(dir.path(), "*"), (std::vector<std::string>{ ".hidden", "b.txt", "c" }));
	EXPECT_TRUE(fs::exists(dir / "c/d.log")); // not a match itself, and not below a match
	// A mask that matches nothing still answers QX_RESULT_TRUE, unlike the iterator's FALSE. A
	// missing or null directory is an error.
	EXPECT_EQ(qx_delete_files_tool_a(dir.path().c_str(), "none*", true), QX_RESULT_TRUE);
	EXPECT_EQ(qx_delete_files_tool_a((dir / "missing").c_str(), "*", true), QX_RESULT_ERROR);
	EXPECT_EQ(qx_delete_files_tool_a(nullptr, "*", true), QX_RESULT_ERROR);
}

TEST_F(FilesToolsTest, DeleteRemovesLinksAndNeverWhatTheyLeadTo)
{
	const std::string outside = dir / "outside";
	fs::create_directories(outside + "/inner");
	writeFile(outside + "/keep", "keep");
	writeFile(outside + "/inner/keep", "keep");
	const std::string top = dir / "top";
	fs::create_directories(top + "/sub");
	// The links cover a directory link at the top, a directory link one level down, a file link
	// and a dangling link. Every one must be removed as an entry, and the files they lead to must
	// survive.
	fs::create_directory_symlink(outside, top + "/dir_link");
	fs::create_directory_symlink(outside, top + "/sub/dir_link");
	fs::create_symlink(outside + "/keep", top + "/file_link");
	fs::create_symlink(dir / "nowhere", top + "/dangling_link");

	EXPECT_EQ(qx_delete_files_tool_a(top.c_str(), "*", true), QX_RESULT_TRUE);
	EXPECT_TRUE(fs::is_empty(top));
	EXPECT_EQ(readFile(outside + "/keep"), "keep");
	EXPECT_EQ(readFile(outside + "/inner/keep"), "keep");
}

TEST_F(FilesToolsTest, DeleteRefusesATopDirectoryThatIsALink)
{
	const std::string outside = dir / "outside";
	fs::create_directory(outside);
	writeFile(outside + "/keep", "keep");
	fs::create_directory_symlink(outside, dir / "link");
	// With a trailing slash the system resolves the link to its target, so both spellings must be
	// refused and the file behind the link must remain.
	for (const std::string& top : { dir / "link", dir / "link/" })
	{
		EXPECT_EQ(qx_delete_files_tool_a(top.c_str(), "*", true), QX_RESULT_ERROR) << top;
		EXPECT_EQ(readFile(outside + "/keep"), "keep");
	}
}

TEST_F(FilesToolsTest, DeleteStopsAtAnEntryOfAnotherKind)
{
	const std::string top = dir / "top";
	fs::create_directory(top);
	// A FIFO is neither a file nor a directory. Meeting one stops the delete with an error and
	// leaves it in place.
	ASSERT_EQ(mkfifo((top + "/pipe").c_str(), 0600), 0);
	EXPECT_EQ(qx_delete_files_tool_a(top.c_str(), "*", true), QX_RESULT_ERROR);
	EXPECT_TRUE(fs::exists(top + "/pipe"));
}

TEST_F(FilesToolsTest, DeleteOneFileOrOneEmptyDirectory)
{
	writeFile(dir / "file", "x");
	fs::create_directory(dir / "empty");
	fs::create_directory(dir / "full");
	writeFile(dir / "full/x", "x");
	fs::create_directory_symlink(dir / "empty", dir / "empty_link");

	// delete_file_tool refuses a directory and a missing path, and removes a plain file.
	EXPECT_EQ(qx_delete_file_tool_a((dir / "empty").c_str()), QX_RESULT_ERROR);
	EXPECT_EQ(qx_delete_file_tool_a((dir / "missing").c_str()), QX_RESULT_ERROR);
	EXPECT_EQ(qx_delete_file_tool_a((dir / "file").c_str()), QX_RESULT_TRUE);
	EXPECT_FALSE(fs::exists(dir / "file"));

	EXPECT_EQ(qx_delete_directory_tool_a((dir / "full").c_str()), QX_RESULT_ERROR);
	EXPECT_TRUE(fs::exists(dir / "full/x"));
	// A link to a directory is refused with and without a trailing slash, and the directory it
	// leads to stays.
	EXPECT_EQ(qx_delete_directory_tool_a((dir / "empty_link").c_str()), QX_RESULT_ERROR);
	EXPECT_EQ(qx_delete_directory_tool_a((dir / "empty_link/").c_str()), QX_RESULT_ERROR);
	EXPECT_TRUE(fs::is_directory(dir / "empty"));
	// delete_directory_tool refuses a plain file and a missing path, and removes an empty
	// directory.
	EXPECT_EQ(qx_delete_directory_tool_a((dir / "full/x").c_str()), QX_RESULT_ERROR);
	EXPECT_EQ(qx_delete_directory_tool_a((dir / "missing").c_str()), QX_RESULT_ERROR);
	EXPECT_EQ(qx_delete_directory_tool_a((dir / "empty").c_str()), QX_RESULT_TRUE);
	EXPECT_FALSE(fs::exists(dir / "empty"));
}

//
// Rename
//

TEST_F(FilesToolsTest, RenameReplacesWhateverHoldsTheTarget)
{
	// A file renamed onto an existing file replaces it, so the target then holds the new content
	// and the source name is gone.
	writeFile(dir / "source", "new");
	writeFile(dir / "target", "old");
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "source").c_str(), (dir / "target").c_str()),
		QX_RESULT_OK);
	EXPECT_FALSE(fs::exists(dir / "source"));
	EXPECT_EQ(readFile(dir / "target"), "new");

	writeFile(dir / "source", "file over directory");
	fs::create_directories(dir / "tree/sub");
	writeFile(dir / "tree/sub/x", "x");
	// A file also replaces a directory that still holds a subtree, so the whole tree under "tree"
	// goes.
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "source").c_str(), (dir / "tree").c_str()),
		QX_RESULT_OK);
	EXPECT_EQ(readFile(dir / "tree"), "file over directory");

	fs::create_directories(dir / "moving/inner");
	writeFile(dir / "moving/inner/y", "y");
	// Renaming a directory to a free name moves its contents with it.
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "moving").c_str(), (dir / "moved").c_str()),
		QX_RESULT_OK);
	EXPECT_EQ(readFile(dir / "moved/inner/y"), "y");
}

TEST_F(FilesToolsTest, RenameOntoALinkReplacesTheLinkOnly)
{
	const std::string outside = dir / "outside";
	fs::create_directory(outside);
	writeFile(outside + "/keep", "keep");
	fs::create_directory_symlink(outside, dir / "link");
	writeFile(dir / "source", "s");
	// The link itself is replaced by the regular file; the directory it pointed to and the file
	// inside it stay as they were.
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "source").c_str(), (dir / "link").c_str()),
		QX_RESULT_OK);
	EXPECT_EQ(readFile(dir / "link"), "s");
	EXPECT_FALSE(fs::is_symlink(dir / "link"));
	EXPECT_EQ(readFile(outside + "/keep"), "keep");
}

TEST_F(FilesToolsTest, RenameFailuresTouchNothing)
{
	writeFile(dir / "target", "old");
	// A missing source is an error and leaves the target untouched.
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "missing").c_str(), (dir / "target").c_str()),
		QX_RESULT_ERROR);
	EXPECT_EQ(readFile(dir / "target"), "old");

	// An entry renamed onto itself stays as it is.
	fs::create_directory(dir / "self");
	writeFile(dir / "self/x", "x");
	// "self" and "self/" name the same entry, so the rename is accepted and changes nothing.
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "self").c_str(), (dir / "self/").c_str()),
		QX_RESULT_OK);
	EXPECT_EQ(readFile(dir / "self/x"), "x");
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "target").c_str(), (dir / "target").c_str()),
		QX_RESULT_OK);
	EXPECT_EQ(readFile(dir / "target"), "old");

	// A target of another kind is refused and the source stays.
	ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
	// A FIFO as the target is refused, and the source file keeps its name and content.
	EXPECT_EQ(qx_rename_file_directory_tool_a((dir / "target").c_str(), (dir / "pipe").c_str()),
		QX_RESULT_ERROR);
	EXPECT_EQ(readFile(dir / "target"), "old");
}

//
// Existence tests, size, open
//

TEST_F(FilesToolsTest, ExistenceTestsFollowLinks)
{
	writeFile(dir / "file", "12345");
	fs::create_directory(dir / "directory");
	fs::create_symlink(dir / "file", dir / "file_link");
	fs::create_directory_symlink(dir / "directory", dir / "directory_link");
	ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

	// Links are followed: a file link counts as a file and a directory link as a directory. A FIFO
	// answers FALSE to both checks, while a missing name answers ERROR, so callers can tell
	// "absent" from "of another kind".
	struct Case { const char* name; _qx_result_type file; _qx_result_type directory; };
	const Case cases[] = {
		{ "file", QX_RESULT_TRUE, QX_RESULT_FALSE },
		{ "directory", QX_RESULT_FALSE, QX_RESULT_TRUE },
		{ "file_link", QX_RESULT_TRUE, QX_RESULT_FALSE },
		{ "directory_link", QX_RESULT_FALSE, QX_RESULT_TRUE },
		{ "pipe", QX_RESULT_FALSE, QX_RESULT_FALSE },
		{ "missing", QX_RESULT_ERROR, QX_RESULT_ERROR },
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(qx_is_file_found_a((dir / c.name).c_str()), c.file) << c.name;
		EXPECT_EQ(qx_is_directory_found_a((dir / c.name).c_str()), c.directory) << c.name;
	}
	EXPECT_EQ(qx_is_file_found_a(nullptr), QX_RESULT_ERROR);
}

TEST_F(FilesToolsTest, FileSize)
{
	writeFile(dir / "file", "12345");
	// The value 77 is preset so the test can see that a failed call leaves the output untouched.
	uint64_t size = 77;
	EXPECT_EQ(qx_file_size_a((dir / "file").c_str(), &size), QX_RESULT_OK);
	EXPECT_EQ(size, 5u);
	size = 77;
	EXPECT_EQ(qx_file_size_a((dir / "missing").c_str(), &size), QX_RESULT_ERROR);
	EXPECT_EQ(size, 77u);
}

TEST_F(FilesToolsTest, CheckedOpen)
{
	// The pointer 0x1 is never dereferenced; it only shows whether the out-parameter was written.
	FILE* untouched = reinterpret_cast<FILE*>(0x1);
	FILE* stream = untouched;
	EXPECT_EQ(qx_fopen_s_a(&stream, nullptr, "r"), QX_RESULT_ERROR);
	EXPECT_EQ(qx_fopen_s_a(&stream, (dir / "x").c_str(), nullptr), QX_RESULT_ERROR);
	// Argument errors leave *stream as it was.
	EXPECT_EQ(stream, untouched);
	EXPECT_EQ(qx_fopen_s_a(&stream, (dir / "missing").c_str(), "r"), QX_RESULT_ERROR);
	// A failed open sets *stream to nullptr.
	EXPECT_EQ(stream, nullptr);
	// Mode "at+" creates the missing file, and the written text reaches it after fclose.
	ASSERT_EQ(qx_fopen_s_a(&stream, (dir / "new").c_str(), "at+"), QX_RESULT_OK);
	ASSERT_NE(stream, nullptr);
	std::fputs("text", stream);
	std::fclose(stream);
	EXPECT_EQ(readFile(dir / "new"), "text");
}

//
// Program and system paths
//

TEST(FilesToolsPaths, BaseModulePathIsTheRunningProgram)
{
	char path[QX_PATH_BUFFER_SIZE];
	// The buffer is pre-filled with 'x' so that a missing terminator would show up as a wrong
	// string.
	std::memset(path, 'x', sizeof(path));
	ASSERT_EQ(qx_base_module_path_a(path, sizeof(path)), QX_RESULT_OK);
	// The result must equal the target of /proc/self/exe, that is, the absolute path of the
	// running test binary.
	EXPECT_EQ(std::string(path), fs::read_symlink("/proc/self/exe").string());
	EXPECT_EQ(fs::path(path).filename(), "qx_runtime_files_tools_tests");

	char small[8];
	// An 8-byte buffer cannot hold the program path, so the call fails; a null buffer fails too.
	EXPECT_EQ(qx_base_module_path_a(small, sizeof(small)), QX_RESULT_ERROR);
	EXPECT_EQ(qx_base_module_path_a(nullptr, 0), QX_RESULT_ERROR);
}

TEST(FilesToolsPaths, SystemDirectories)
{
	char buffer[QX_PATH_BUFFER_SIZE];
	ASSERT_EQ(qx_get_program_data_path_a(buffer, sizeof(buffer)), QX_RESULT_OK);
	EXPECT_STREQ(buffer, "/var/lib/");
	ASSERT_EQ(qx_get_common_log_path_a(buffer, sizeof(buffer)), QX_RESULT_OK);
	EXPECT_STREQ(buffer, "/var/log/");

	char exact[10]; // "/var/lib/" and its terminator
	EXPECT_EQ(qx_get_program_data_path_a(exact, sizeof(exact)), QX_RESULT_OK);
	char small[9];
	// Nine bytes leave no room for the terminator of "/var/lib/", so both calls refuse to cut the
	// path short.
	EXPECT_EQ(qx_get_program_data_path_a(small, sizeof(small)), QX_RESULT_ERROR);
	EXPECT_EQ(qx_get_common_log_path_a(small, sizeof(small)), QX_RESULT_ERROR);
}
