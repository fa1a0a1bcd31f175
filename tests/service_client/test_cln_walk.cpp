//
// test_cln_walk.cpp
//
// The walk of the outgoing tree on its own, under both programs' policies:
// which files it hands over and in which order, which walked directories go,
// what it never follows, what it passes over because it cannot be examined,
// and the lines each order logs.
//

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Path.h"

#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_cln_walk.h"
#include "service_client/test_cln_faulty_files.h"
#include "service_client/test_senders_support.h"

using namespace qx_senders_test;

namespace {

const _QXClnWalkPolicy QX_LIST_POLICY = {QX_CLN_LIST_FIRST, QX_CLN_REMOVE_WITHOUT_FILES, true};
const _QXClnWalkPolicy QX_SEND_POLICY = {QX_CLN_SEND_WHILE_WALKING, QX_CLN_REMOVE_WITHOUT_CONTENT, true};

// One tree with every kind of entry a walk meets: files at two depths, an
// empty file, a directory without entries, one with only a pipe, one behind
// a link, and a file left under its reserved taken-away name.
class WalkTest: public ::testing::Test
{
protected:
	WalkTest()
	{
		writeFile(out("top"), "t");
		writeFile(out("s1/inner"), "i");
		writeFile(out("s1/s2/deep"), "d");
		writeFile(out("s1/hollow"), "");
		Poco::File(out("empty")).createDirectories();
		Poco::File(out("piped")).createDirectories();
		EXPECT_EQ(0, ::mkfifo(out("piped/fifo").c_str(), 0600));
		writeFile(root / "elsewhere/far", "f");
		EXPECT_EQ(0, ::symlink((root / "elsewhere").c_str(), out("linked").c_str()));
		writeFile(leftover, "l");
		writeFile(out("s3/.qx_trasko_taken_e.sent"), "e");
	}

	std::string out(const std::string& relative) const
	{
		return root / ("out/" + relative);
	}

	// Walks the tree under policy with take; returns the paths handed over,
	// relative to the outgoing directory.
	std::vector<std::string> walk(const _QXClnWalkPolicy& policy, const QXClnWalkTake& take = QXClnWalkTake())
	{
		std::vector<std::string> taken;
		const std::string base = root / "out/";
		count = qx_cln_walk(root / "out", policy, QXLogCategory("WalkTest::walk()"), [&](const std::string& path) {
			taken.push_back(path.substr(0, base.size()) == base ? path.substr(base.size()) : path);
			if (take)
				take(path);
		}, QXTraskoFiles::defaultFiles());
		return taken;
	}

	TempDir root;
	const std::string leftover = out("s3/" + qx_cln_taken_name("left")); // a confirmed file a removal left
	int count = 0;
};

// The position of name among taken; taken.size() when it is not there.
size_t position(const std::vector<std::string>& taken, const std::string& name)
{
	return static_cast<size_t>(std::find(taken.begin(), taken.end(), name) - taken.begin());
}

// Both orders hand over the same files, each once, a directory's files
// before the walk goes on after it, and never a file behind a link or a
// pipe; a leftover under its reserved name is removed and never handed
// over, a producer's file named like the reserved form is handed over.
TEST_F(WalkTest, BothOrdersHandOverEveryFileOnceDepthFirst)
{
	for (const _QXClnWalkPolicy& policy : {QX_LIST_POLICY, QX_SEND_POLICY})
	{
		SCOPED_TRACE(policy.m_order);
		std::vector<std::string> taken = walk(policy);
		EXPECT_EQ(count, static_cast<int>(taken.size()));
		// A directory's files are contiguous, those below it inside its run.
		const size_t first = std::min(position(taken, "s1/inner"), std::min(position(taken, "s1/hollow"),
			position(taken, "s1/s2/deep")));
		ASSERT_LT(first + 2, taken.size());
		for (size_t i = first; i < first + 3; ++i)
			EXPECT_EQ(taken[i].compare(0, 3, "s1/"), 0) << taken[i];
		std::sort(taken.begin(), taken.end());
		EXPECT_EQ(taken, (std::vector<std::string>{"s1/hollow", "s1/inner", "s1/s2/deep", "s3/.qx_trasko_taken_e.sent",
			"top"}));
		EXPECT_FALSE(pathExists(leftover));
		EXPECT_FALSE(pathExists(out("s3/left")));
		EXPECT_TRUE(pathExists(root / "elsewhere/far"));
	}
}

// Without sub-directories only the top level is handed over and no
// directory is touched, whichever order.
TEST_F(WalkTest, WithoutSubDirectoriesOnlyTheTopLevelGoesAndEveryDirectoryStays)
{
	for (_QXClnWalkPolicy policy : {QX_LIST_POLICY, QX_SEND_POLICY})
	{
		policy.m_sub_dirs = false;
		EXPECT_EQ(walk(policy), std::vector<std::string>{"top"});
		for (const char* dir : {"s1", "s1/s2", "empty", "piped", "s3"})
			EXPECT_TRUE(pathExists(out(dir))) << dir;
	}
}

// The list-first walk removes only what held no file when it was listed,
// and only when it is empty: a directory with a pipe stays with an ERROR
// line; nothing is removed below a link. It tells no entry it meets but
// the leftover it removes.
TEST_F(WalkTest, ListingRemovesTheDirectoriesWithoutFilesWhenEmpty)
{
	::testing::internal::CaptureStdout();
	walk(QX_LIST_POLICY);
	const std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(console, "File: " + leftover + " has been sent. Removing.\nFile: " + leftover + " has been removed.\n");
	EXPECT_FALSE(pathExists(leftover));
	EXPECT_FALSE(pathExists(out("empty")));
	EXPECT_TRUE(pathExists(out("piped/fifo")));
	EXPECT_TRUE(pathExists(out("s1/s2/deep")));
	EXPECT_TRUE(pathExists(out("s3/.qx_trasko_taken_e.sent")));
	EXPECT_NE(logLine("Error deleting of the empty directory: " + out("piped")), "");
	const std::string log = logText();
	EXPECT_EQ(countOf(log, "Delete empty directory: " + out("empty") + "\n"), 1u);
	EXPECT_EQ(countOf(log, "Delete empty directory: " + out("piped") + "\n"), 1u);
	// What held a file when it was listed is never asked to go.
	for (const char* dir : {"s1", "s1/s2", "s3"})
		EXPECT_EQ(countOf(log, "Delete empty directory: " + out(dir) + "\n"), 0u) << dir;
	EXPECT_EQ(logLine("Sending files from the directory: dir_path = " + out("s1")), "");
}

// The walk that sends as it goes removes, once its files went, every
// walked directory with nothing of size above zero left, with what is no
// regular file in it; an empty file that stayed keeps its directory. It
// tells every directory it lists on the console.
TEST_F(WalkTest, SendingRemovesWhatHoldsNothingOfSizeOnceItsFilesWent)
{
	::testing::internal::CaptureStdout();
	walk(QX_SEND_POLICY, [](const std::string& path) {
		// As a delivery does: an empty file is not sent and stays.
		if (qx_test::fileSize(path) != 0)
			::unlink(path.c_str());
	});
	const std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(console.find("Sending files from the directory: " + root / "out\n"), std::string::npos);
	for (const char* dir : {"s1", "s1/s2", "empty", "piped", "s3"})
		EXPECT_NE(console.find("Sending files from the directory: " + out(dir) + "\n"), std::string::npos) << dir;
	for (const char* dir : {"s1/s2", "empty", "piped", "s3"})
	{
		EXPECT_FALSE(pathExists(out(dir))) << dir;
		EXPECT_NE(console.find("Directory: " + out(dir) + " is empty. Removing..."), std::string::npos) << dir;
	}
	EXPECT_TRUE(pathExists(out("s1/hollow")));
	EXPECT_NE(logLine("Directory: " + out("s1") + " holds a file that arrived during the walk. Keeping..."), "");
	EXPECT_TRUE(pathExists(root / "elsewhere/far"));
	EXPECT_EQ(console.find(out("linked")), std::string::npos);
}

// A failure of take ends the walk where it was: nothing after it is handed
// over and no directory it was in is removed.
TEST_F(WalkTest, AFailureOfTakeEndsTheWalkAndKeepsItsDirectories)
{
	for (const _QXClnWalkPolicy& policy : {QX_LIST_POLICY, QX_SEND_POLICY})
	{
		std::vector<std::string> seen;
		::testing::internal::CaptureStdout();
		EXPECT_THROW(walk(policy, [&](const std::string& path) {
			seen.push_back(path);
			if (path == out("s1/s2/deep"))
				throw Poco::IOException("take failed");
		}), Poco::IOException);
		::testing::internal::GetCapturedStdout();
		EXPECT_EQ(seen.back(), out("s1/s2/deep"));
		EXPECT_TRUE(pathExists(out("s1/s2")));
	}
}

// A directory that cannot be removed is no failure of the walk that lists
// first: an ERROR line says so and every file is still handed over. The walk
// that sends as it goes fails at it, since its contract is that what it
// found emptied goes; everything it had not reached stays.
TEST_F(WalkTest, ADirectoryThatCannotBeRemovedStaysWithItsOrdersOutcome)
{
	qx_test::FaultyFiles files;
	files.m_dir_removal_error = EBUSY;
	std::vector<std::string> taken;
	const QXClnWalkTake take = [&](const std::string& path) { taken.push_back(path); };
	const int listed = qx_cln_walk(root / "out", QX_LIST_POLICY, QXLogCategory("WalkTest::faulty()"), take, files);
	EXPECT_EQ(listed, 5);
	EXPECT_EQ(taken.size(), 5u);
	EXPECT_TRUE(pathExists(out("empty")));
	EXPECT_NE(logLine("Error deleting of the empty directory: " + out("empty")), "");

	taken.clear();
	::testing::internal::CaptureStdout();
	EXPECT_THROW(qx_cln_walk(root / "out", QX_SEND_POLICY, QXLogCategory("WalkTest::faulty()"), take, files),
		Poco::IOException);
	::testing::internal::GetCapturedStdout();
	EXPECT_TRUE(pathExists(out("empty")));
	EXPECT_LE(taken.size(), 5u);
	EXPECT_TRUE(pathExists(out("top")));
	EXPECT_TRUE(pathExists(out("s1/inner")));
}

// An entry that a walk cannot examine, where it lies and why.
struct UnexaminedCase
{
	const char* name;
	const char* entry;          // below the outgoing directory
	const char* reason;         // the system's, as the WARN line gives it
	const char* link_to;        // the entry is a link to this (below the temporary root); null: a directory
	int         list_error;     // the directory's listing fails with it
	int         classify_error; // what the entry is cannot be told: it fails with it
};

const UnexaminedCase UNEXAMINED_CASES[] = {
	{"dangling link at the top", "latest.txt", "No such file or directory", "nowhere", 0, 0},
	{"dangling link below", "odd/latest.txt", "No such file or directory", "nowhere", 0, 0},
	{"link loop", "odd/loop", "Too many levels of symbolic links", "out/odd/loop", 0, 0},
	{"directory that cannot be listed", "odd/locked", "Permission denied", nullptr, EACCES, 0},
	{"entry that cannot be looked at", "odd/locked", "Permission denied", nullptr, 0, EACCES},
};

// One dangling link, one link loop, or one sub-directory that cannot be
// listed or looked at, anywhere in the tree, whichever order: the walk
// passes it over with a WARN line that names it and the system's reason
// (on the console too), counts it, hands over every other file, and keeps
// the entry and the directories it lies in; it does not end there.
TEST(WalkUnexaminedTest, AnEntryThatCannotBeExaminedIsPassedOverAndTheRestGoes)
{
	for (const UnexaminedCase& odd : UNEXAMINED_CASES)
	{
		for (const _QXClnWalkPolicy& policy : {QX_LIST_POLICY, QX_SEND_POLICY})
		{
			SCOPED_TRACE(std::string(odd.name) + (policy.m_order == QX_CLN_LIST_FIRST ? ", listing" : ", sending"));
			TempDir root;
			writeFile(root / "out/top", "t");
			writeFile(root / "out/sub/inner", "i");
			const std::string entry = root / ("out/" + std::string(odd.entry));
			if (odd.link_to != nullptr)
			{
				Poco::File(Poco::Path(entry).parent()).createDirectories();
				ASSERT_EQ(0, ::symlink((root / odd.link_to).c_str(), entry.c_str()));
			}
			else
				writeFile(entry + "/kept", "k");
			qx_test::FaultyFiles files;
			files.m_list_path = files.m_classify_path = entry;
			files.m_list_error = odd.list_error;
			files.m_classify_error = odd.classify_error;

			std::vector<std::string> taken;
			int passed = -1;
			int count = -1;
			::testing::internal::CaptureStdout();
			try
			{
				count = qx_cln_walk(root / "out", policy, QXLogCategory("WalkUnexaminedTest"),
					[&](const std::string& path) {
						taken.push_back(path);
						::unlink(path.c_str()); // as a delivery does
					}, files, &passed);
			}
			catch (Poco::Exception& e)
			{
				ADD_FAILURE() << "the walk stopped at it: " << e.displayText();
			}
			const std::string console = ::testing::internal::GetCapturedStdout();

			std::sort(taken.begin(), taken.end());
			EXPECT_EQ(taken, (std::vector<std::string>{root / "out/sub/inner", root / "out/top"}));
			EXPECT_EQ(count, 2);
			EXPECT_EQ(passed, 1);
			const std::string warning = "Entry: " + entry + " cannot be examined and is passed over: " + odd.reason;
			EXPECT_EQ(countOf(console, warning + "\n"), 1u) << console;
			EXPECT_NE(logLine(warning), "");
			EXPECT_NE(logLine(warning).find("WARN"), std::string::npos) << logLine(warning);
			EXPECT_TRUE(pathExists(entry));
			if (odd.link_to == nullptr)
			{
				EXPECT_EQ(readFile(entry + "/kept"), "k");
			}
			// Nothing asks to remove the directory the entry lies in; sub,
			// emptied, goes as ever (with the next listing, when listed
			// first).
			const std::string odd_dir = Poco::Path(entry).parent().toString();
			EXPECT_TRUE(Poco::File(odd_dir).isDirectory());
			EXPECT_EQ(console.find("Directory: " + root / "out/odd is empty"), std::string::npos) << console;
			EXPECT_EQ(logLine("Delete empty directory: " + root / "out/odd"), "");
			EXPECT_EQ(pathExists(root / "out/sub"), policy.m_order == QX_CLN_LIST_FIRST);
		}
	}
}

// An entry that goes between the listing and the look at it was never
// there for the walk: it is passed over without a line and not counted.
TEST(WalkUnexaminedTest, AnEntryGoneMeanwhileIsPassedOverQuietly)
{
	class Vanishing: public qx_test::FaultFiles
	{
	public:
		std::vector<std::string> list(const std::string& dir) override
		{
			std::vector<std::string> names = FaultFiles::list(dir);
			names.push_back("gone");
			return names;
		}
	};
	TempDir root;
	writeFile(root / "out/top", "t");
	Vanishing files;
	for (const _QXClnWalkPolicy& policy : {QX_LIST_POLICY, QX_SEND_POLICY})
	{
		int taken = 0;
		int passed = -1;
		::testing::internal::CaptureStdout();
		try
		{
			EXPECT_EQ(qx_cln_walk(root / "out", policy, QXLogCategory("WalkUnexaminedTest"),
				[&](const std::string&) { ++taken; }, files, &passed), 1);
		}
		catch (Poco::Exception& e)
		{
			ADD_FAILURE() << "the walk stopped at it: " << e.displayText();
		}
		const std::string console = ::testing::internal::GetCapturedStdout();
		EXPECT_EQ(taken, 1);
		EXPECT_EQ(passed, 0);
		EXPECT_EQ(console.find("cannot be examined"), std::string::npos) << console;
	}
}

// The system's files answer the walk's and the settling's questions by
// their contracts: what a path leads to, its identity, and the removals by
// name that never reach what a link leads to and never raise.
TEST(WalkSystemFilesTest, TargetsIdentitiesAndRemovalsByName)
{
	QXTraskoFiles& files = QXTraskoFiles::defaultFiles();
	TempDir dir;
	writeFile(dir / "file", "abc");
	writeFile(dir / "full/inner", "i");
	Poco::File(dir / "empty").createDirectories();
	ASSERT_EQ(0, ::symlink((dir / "file").c_str(), (dir / "link_file").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "empty").c_str(), (dir / "link_dir").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "none").c_str(), (dir / "dangling").c_str()));
	ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));

	EXPECT_EQ(files.classifyTarget(dir / "file"), QXEntryKind::file);
	EXPECT_EQ(files.classifyTarget(dir / "link_file"), QXEntryKind::file);
	EXPECT_EQ(files.classifyTarget(dir / "link_dir"), QXEntryKind::directory);
	EXPECT_EQ(files.classifyTarget(dir / "fifo"), QXEntryKind::other);
	EXPECT_THROW(files.classifyTarget(dir / "dangling"), Poco::FileNotFoundException);
	EXPECT_THROW(files.classifyTarget(dir / "file/below"), Poco::FileException);

	QXFileIdentity own, linked;
	ASSERT_TRUE(files.identityAt(dir / "file", own).ok());
	ASSERT_TRUE(files.identityAt(dir / "link_file", linked).ok());
	EXPECT_EQ(own.m_size, 3u);
	EXPECT_EQ(linked.m_inode, own.m_inode);
	EXPECT_EQ(files.identityAt(dir / "dangling", linked).m_error, ENOENT);

	EXPECT_TRUE(files.removeFile(dir / "link_file").ok());
	EXPECT_TRUE(pathExists(dir / "file"));
	EXPECT_FALSE(files.removeFile(dir / "empty").ok());
	EXPECT_TRUE(pathExists(dir / "empty"));
	EXPECT_EQ(files.removeFile(dir / "missing").m_error, ENOENT);
	EXPECT_TRUE(files.removeFile(dir / "fifo").ok());

	EXPECT_FALSE(files.removeEmptyDirectory(dir / "link_dir").ok());
	EXPECT_TRUE(pathExists(dir / "empty"));
	EXPECT_EQ(files.removeEmptyDirectory(dir / "full").m_error, ENOTEMPTY);
	EXPECT_TRUE(pathExists(dir / "full/inner"));
	EXPECT_FALSE(files.removeEmptyDirectory(dir / "file").ok());
	EXPECT_TRUE(files.removeEmptyDirectory(dir / "empty").ok());
	EXPECT_FALSE(pathExists(dir / "empty"));
}

// The permission questions answer as the framework's own: a file without
// any write bit gets its owner's, and nothing else changes.
TEST(WalkSystemFilesTest, WriteableAsTheFrameworkSays)
{
	QXTraskoFiles& files = QXTraskoFiles::defaultFiles();
	TempDir dir;
	writeFile(dir / "file", "x");
	ASSERT_EQ(0, ::chmod((dir / "file").c_str(), 0444));
	EXPECT_EQ(files.canWrite(dir / "file"), Poco::File(dir / "file").canWrite());
	files.setWriteable(dir / "file");
	struct stat info;
	ASSERT_EQ(0, ::stat((dir / "file").c_str(), &info));
	EXPECT_EQ(info.st_mode & 07777, 0644u);
	EXPECT_TRUE(files.canWrite(dir / "file"));
	EXPECT_THROW(files.canWrite(dir / "missing"), Poco::FileNotFoundException);
	EXPECT_THROW(files.setWriteable(dir / "missing"), Poco::FileNotFoundException);
}

// An empty path and a path that is no directory fail before anything is
// handed over, as the senders report them.
TEST(WalkFailureTest, WhatCannotBeListedFailsTheWalk)
{
	TempDir root;
	writeFile(root / "file", "x");
	for (const _QXClnWalkPolicy& policy : {QX_LIST_POLICY, QX_SEND_POLICY})
	{
		int taken = 0;
		const QXClnWalkTake take = [&](const std::string&) { ++taken; };
		::testing::internal::CaptureStdout();
		EXPECT_THROW(qx_cln_walk("", policy, QXLogCategory("WalkFailureTest"), take, QXTraskoFiles::defaultFiles()), Poco::FileNotFoundException);
		EXPECT_THROW(qx_cln_walk(root / "file", policy, QXLogCategory("WalkFailureTest"), take, QXTraskoFiles::defaultFiles()), Poco::IOException);
		EXPECT_THROW(qx_cln_walk(root / "missing", policy, QXLogCategory("WalkFailureTest"), take, QXTraskoFiles::defaultFiles()), Poco::IOException);
		::testing::internal::GetCapturedStdout();
		EXPECT_EQ(taken, 0);
	}
}

} // namespace
