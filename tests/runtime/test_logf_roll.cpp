//
// test_logf_roll.cpp
//
// Rolling of the log file through its numbered files, appending after a
// restart, and several threads logging through one record.
//

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "qx_logf.h"
#include "qx_logf_in.h"
#include "qx_trasko_log.h"
#include "test_logf_support.h"

namespace fs = std::filesystem;

namespace {

// Roll mode without prefix fields: the tests expect each line in the file to be just the message
// and a newline, so a line costs its length plus one byte.
constexpr uint64_t PLAIN_ROLL_MODE = QX_LOGF_MODE_FILE | QX_LOGF_MODE_SYNC | QX_LOGF_MODE_ROLL;

// Each test gets a fresh temporary directory and a zeroed record, and TearDown closes the record
// whether or not the test already closed it.
class LogfRollTest : public ::testing::Test
{
protected:
	void TearDown() override { qx_logf_close(logf.get()); }

	// Opens the current file app.000.log in the temporary directory at levels DEBUG to FATAL,
	// rolling at max_size bytes through files_num numbered files.
	_qx_result_type open(uint32_t max_size, uint32_t files_num, uint64_t mode = PLAIN_ROLL_MODE)
	{
		return qx_logf_init_file(logf.get(), mode, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
			dir.path().c_str(), "app", "log", max_size, files_num);
	}

	// Logs at INFO with no category; under PLAIN_ROLL_MODE the file gains the message and a
	// newline.
	_qx_result_type log(const std::string& message)
	{
		return qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", message.c_str());
	}

	// Index 5 gives "app.005.log"; index 0 is the file being written, and higher indexes hold
	// older content.
	std::string name(int index) const
	{
		char text[32];
		std::snprintf(text, sizeof(text), "app.%03d.log", index);
		return dir / text;
	}

	// Fills indexes 000 to count - 1 with "content <index>\n".
	void fill_indexes(int count)
	{
		for (int i = 0; i < count; ++i)
			writeFile(name(i), "content " + std::to_string(i) + "\n");
	}

	static std::string content(int index) { return "content " + std::to_string(index) + "\n"; }

	TempDir dir;
	std::unique_ptr<_qx_logf_type> logf = std::make_unique<_qx_logf_type>();
};

} // namespace

TEST_F(LogfRollTest, RollHappensBeforeTheLineThatWouldOverflow)
{
	struct Case { size_t existing; bool rolls; };
	const Case cases[] = {
		{ 90, true },   // 90 + 21 is above 100
		{ 80, true },   // 80 + 21 is above 100
		{ 79, false },  // 79 + 21 is exactly the limit
		{ 0, false },
	};
	// Twenty characters plus the newline make 21 bytes: 79 + 21 = 100 stays within the limit,
	// while 80 + 21 = 101 rolls.
	const std::string line(20, 'L');
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.existing);
		// Clears the previous case's files so each case starts from only what it writes.
		fs::remove(name(0));
		fs::remove(name(1));
		const std::string old_content(c.existing, 'o');
		if (c.existing > 0)
			writeFile(name(0), old_content);
		ASSERT_EQ(open(100, 10), QX_RESULT_OK);
		// Opening appends, so the size count starts from the bytes already in 000.
		EXPECT_EQ(logf->m_curr_size, c.existing);
		EXPECT_EQ(log(line), QX_RESULT_OK);
		if (c.rolls)
		{
			EXPECT_EQ(readFile(name(1)), old_content);
			EXPECT_EQ(readFile(name(0)), line + "\n");
			EXPECT_EQ(logf->m_curr_size, 21u);
		}
		else
		{
			EXPECT_FALSE(fs::exists(name(1)));
			EXPECT_EQ(readFile(name(0)), old_content + line + "\n");
			EXPECT_EQ(logf->m_curr_size, c.existing + 21);
		}
		qx_logf_close(logf.get());
	}
}

TEST_F(LogfRollTest, LineLongerThanTheLimitIsWrittenWithoutRoll)
{
	writeFile(name(0), "old\n");
	ASSERT_EQ(open(100, 10), QX_RESULT_OK);
	const std::string line(150, 'X');
	// The 151-byte line exceeds the 100-byte limit on its own, so logging reports failure yet
	// still appends the line to 000, and nothing rolls.
	EXPECT_TRUE(failed(log(line)));
	EXPECT_EQ(readFile(name(0)), "old\n" + line + "\n");
	EXPECT_FALSE(fs::exists(name(1)));
	// Asking room for more than the limit fails; asking for exactly 100 rolls since 155 + 100
	// exceeds 100, moving 000 to 001 and resetting the count to 0.
	EXPECT_TRUE(failed(qx_logf_rollfile_check(logf.get(), 101)));
	EXPECT_EQ(qx_logf_rollfile_check(logf.get(), 100), QX_RESULT_OK); // rolls: 155 + 100 is above
	EXPECT_EQ(readFile(name(1)), "old\n" + line + "\n");
	EXPECT_EQ(logf->m_curr_size, 0u);
}

TEST_F(LogfRollTest, TenFileRotation)
{
	fill_indexes(10);
	ASSERT_EQ(open(1000, 10), QX_RESULT_OK);
	// Each index moves up by one, the content of 009 is dropped because no 010 is made, and 000
	// starts empty.
	EXPECT_EQ(qx_logf_rollfile_update(logf.get()), QX_RESULT_OK);
	EXPECT_EQ(readFile(name(0)), "");
	for (int i = 1; i < 10; ++i)
		EXPECT_EQ(readFile(name(i)), content(i - 1)) << i;
	EXPECT_FALSE(fs::exists(name(10)));
	EXPECT_EQ(log("after the roll"), QX_RESULT_OK);
	EXPECT_EQ(readFile(name(0)), "after the roll\n");
}

TEST_F(LogfRollTest, LoggingKeepsTheNewestLinesInOrder)
{
	// Lines of 10 characters (11 bytes): two per file of at most 30 bytes.
	ASSERT_EQ(open(30, 10), QX_RESULT_OK);
	std::vector<std::string> lines;
	for (int i = 0; i < 45; ++i)
	{
		char text[16];
		std::snprintf(text, sizeof(text), "line %05d", i);
		lines.push_back(text);
		ASSERT_EQ(log(text), QX_RESULT_OK);
	}
	std::string kept;
	// Reading from 009 down to 000 runs from oldest to newest content.
	for (int i = 9; i >= 0; --i)
	{
		ASSERT_TRUE(fs::exists(name(i))) << i;
		EXPECT_LE(fs::file_size(name(i)), 30u);
		kept += readFile(name(i));
	}
	EXPECT_FALSE(fs::exists(name(10)));
	// 45 lines: the current file holds the last one, nine full files the 18 before.
	std::string expected;
	for (size_t i = lines.size() - 19; i < lines.size(); ++i)
		expected += lines[i] + "\n";
	EXPECT_EQ(kept, expected);
}

TEST_F(LogfRollTest, OneFileStartsAgainEmpty)
{
	// 25 + 11 = 36 exceeds 30, so the roll runs, but with one file the old content has nowhere to
	// go and 000 begins again empty.
	writeFile(name(0), std::string(25, 'o'));
	ASSERT_EQ(open(30, 1), QX_RESULT_OK);
	EXPECT_EQ(log("0123456789"), QX_RESULT_OK);
	EXPECT_EQ(readFile(name(0)), "0123456789\n");
	EXPECT_FALSE(fs::exists(name(1)));
}

TEST_F(LogfRollTest, DirectoryInTheWayIsEmptiedAndReplaced)
{
	fill_indexes(10);
	fs::remove(name(5));
	// A directory with nested content stands where 005 would be.
	fs::create_directories(name(5) + "/nested");
	writeFile(name(5) + "/nested/file", "x");
	ASSERT_EQ(open(1000, 10), QX_RESULT_OK);
	// The roll succeeds: 004 ends up in 005 and the other indexes shift as usual.
	EXPECT_EQ(qx_logf_rollfile_update(logf.get()), QX_RESULT_OK);
	EXPECT_EQ(readFile(name(5)), content(4));
	EXPECT_FALSE(fs::exists(name(6))); // the directory moved nothing into 006
	EXPECT_EQ(readFile(name(7)), content(6));
	EXPECT_EQ(readFile(name(9)), content(8));
	EXPECT_EQ(readFile(name(1)), content(0));
	EXPECT_EQ(readFile(name(0)), "");
}

TEST_F(LogfRollTest, HighestIndexDirectoryIsEmptiedAndReplaced)
{
	fill_indexes(9);
	// The directory sits at 009, the index whose content a roll drops.
	fs::create_directories(name(9) + "/nested");
	writeFile(name(9) + "/nested/file", "x");
	ASSERT_EQ(open(1000, 10), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_rollfile_update(logf.get()), QX_RESULT_OK);
	EXPECT_EQ(readFile(name(9)), content(8));
	EXPECT_EQ(readFile(name(1)), content(0));
}

TEST_F(LogfRollTest, BlockedChainDeletesNothingAndLoggingGoesOn)
{
	struct Case { const char* what; int index; bool directory; };
	const Case cases[] = {
		{ "a pipe at 005", 5, false },
		{ "a directory at 005 that cannot be emptied", 5, true },
		{ "a directory at the highest index that cannot be emptied", 9, true },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Starts each case from an empty directory, since the previous case leaves a FIFO behind.
		fs::remove_all(dir.path());
		fs::create_directory(dir.path());
		fill_indexes(10);
		fs::remove(name(c.index));
		std::string pipe = name(c.index);
		if (c.directory)
		{
			fs::create_directory(name(c.index));
			pipe += "/pipe";
		}
		// The FIFO stands at the index itself or inside a directory there, and in each case the
		// roll is expected to fail.
		ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

		writeFile(name(0), std::string(95, 'o') + "\n");
		ASSERT_EQ(open(100, 10), QX_RESULT_OK);
		// 96 + 6 exceeds 100, so each call tries to roll, fails, reports failure and still appends
		// its line: 96 + 6 + 7 = 109 bytes.
		EXPECT_TRUE(failed(log("first")));
		EXPECT_TRUE(failed(log("second")));
		EXPECT_EQ(readFile(name(0)), std::string(95, 'o') + "\nfirst\nsecond\n");
		// A failed roll leaves every other index with its own content.
		for (int i = 1; i < 10; ++i)
		{
			if (i != c.index)
			{
				EXPECT_EQ(readFile(name(i)), content(i)) << i;
			}
		}
		EXPECT_TRUE(fs::exists(fs::symlink_status(pipe)));
		EXPECT_EQ(logf->m_curr_size, 96u + 6u + 7u);
		qx_logf_close(logf.get());
	}
}

TEST_F(LogfRollTest, LinkAtAnIndexIsMovedAndNeverFollowed)
{
	TempDir outside;
	writeFile(outside / "keep", "keep");
	fill_indexes(10);
	fs::remove(name(5));
	// Links to an outside directory stand at 005 and 009; the test expects the 005 link to arrive
	// at 006 still a link and the outside file untouched.
	fs::create_directory_symlink(outside.path(), name(5));
	fs::remove(name(9));
	fs::create_directory_symlink(outside.path(), name(9));
	ASSERT_EQ(open(1000, 10), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_rollfile_update(logf.get()), QX_RESULT_OK);
	EXPECT_TRUE(fs::is_symlink(name(6)));
	EXPECT_EQ(readFile(name(9)), content(8));
	EXPECT_EQ(readFile(outside / "keep"), "keep");
}

TEST_F(LogfRollTest, RestartAppendsAndContinuesTheSizeCount)
{
	ASSERT_EQ(open(100, 10), QX_RESULT_OK);
	ASSERT_EQ(log(std::string(39, 'a')), QX_RESULT_OK);
	ASSERT_EQ(log(std::string(39, 'b')), QX_RESULT_OK);
	qx_logf_close(logf.get());

	// Two 39-character lines made 80 bytes, which the reopened record counts again.
	ASSERT_EQ(open(100, 10), QX_RESULT_OK);
	EXPECT_EQ(logf->m_curr_size, 80u);
	ASSERT_EQ(log(std::string(19, 'c')), QX_RESULT_OK); // 80 + 20 is the limit: no roll
	EXPECT_EQ(readFile(name(0)), std::string(39, 'a') + "\n" + std::string(39, 'b') + "\n"
		+ std::string(19, 'c') + "\n");
	// "d" costs 2 bytes and 102 exceeds 100, so the full 100-byte file moves to 001.
	ASSERT_EQ(log("d"), QX_RESULT_OK);
	EXPECT_EQ(readFile(name(0)), "d\n");
	EXPECT_EQ(fs::file_size(name(1)), 100u);
}

TEST_F(LogfRollTest, ThreadsWriteWholeLinesAndNoFileExceedsTheLimit)
{
	constexpr int THREADS = 8;
	constexpr int LINES = 300;
	constexpr uint32_t MAX_SIZE = 4096;
	constexpr int FILES = 200; // enough to keep every line
	// This mode adds the date, process, thread, level and category prefix that line_format
	// matches.
	ASSERT_EQ(open(MAX_SIZE, FILES, QX_TRASKO_LOG_MODE), QX_RESULT_OK);

	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; ++t)
		threads.emplace_back([this, t] {
			// Each thread registers its own category named for its index, which the check below
			// pairs with t.
			_qx_logf_category_type category;
			qx_logf_set_category(logf.get(), ("worker " + std::to_string(t)).c_str(), &category);
			for (int n = 0; n < LINES; ++n)
				EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_DEBUG, &category, "t=%d n=%d %s", t, n,
					std::string(static_cast<size_t>(n % 40), '.').c_str()), QX_RESULT_OK);
		});
	for (std::thread& thread : threads)
		thread.join();

	const std::regex line_format(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[\d+\] <-?\d+> DEBUG )"
		R"(\(worker (\d)\) t=(\d) n=(\d+) (\.*))");
	std::vector<int> next(THREADS, 0);
	int files = 0;
	// Going from the highest index down to 000 reads oldest to newest; unused indexes are skipped.
	for (int i = FILES - 1; i >= 0; --i)
	{
		if (!fs::exists(name(i)))
			continue;
		++files;
		EXPECT_LE(fs::file_size(name(i)), MAX_SIZE) << i;
		for (const std::string& line : splitLines(readFile(name(i))))
		{
			std::smatch match;
			ASSERT_TRUE(std::regex_match(line, match, line_format)) << line;
			const int t = std::stoi(match[2]);
			const int n = std::stoi(match[3]);
			EXPECT_EQ(std::stoi(match[1]), t);
			EXPECT_EQ(match[4].length(), static_cast<size_t>(n % 40));
			// Each thread's lines appear once each, in the order it wrote them.
			EXPECT_EQ(n, next[t]);
			next[t] = n + 1;
		}
	}
	// More than ten files shows the lines spread across many rolls.
	EXPECT_GT(files, 10);
	for (int t = 0; t < THREADS; ++t)
		EXPECT_EQ(next[t], LINES) << t;
}
