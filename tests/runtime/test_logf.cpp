//
// test_logf.cpp
//
// The file logger: set-up and closing, the line format, the level filter,
// categories, the console path and the last-error record.
//

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <regex>
#include <string>
#include <unistd.h>

#include "qx_logf.h"
#include "qx_logf_in.h"
#include "qx_trasko_log.h"
#include "test_logf_support.h"

namespace {

// Most tests use this mode. The line format test shows it writes the date, process id, thread id,
// level and category, and it rolls, so its first file is test.000.log.
constexpr uint64_t SYSTEM_MODE = QX_TRASKO_LOG_MODE;

// Creates nested directories below base until the path is length characters long.
std::string make_deep_directory(std::string path, size_t length)
{
	while (path.size() < length)
	{
		// Each step adds "/" plus a name of at most 200 characters, so left - 1 is the room for
		// the name.
		const size_t left = length - path.size(); // "/" and a name
		size_t name = std::min<size_t>(200, left - 1);
		// If a full-length name would leave exactly one character, the next step could only add a
		// "/" with an empty name. The name is therefore shortened by one: with 202 left, the name
		// takes 199 and the last step adds "/d".
		if (left - 1 - name == 1)
			--name; // never leave room for a "/" alone
		path += "/" + std::string(name, 'd');
		std::filesystem::create_directory(path);
	}
	return path;
}

class LogfTest : public ::testing::Test
{
protected:
	// Closing an already closed record returns OK, so tests that close the logger themselves do
	// not clash with TearDown.
	void TearDown() override { qx_logf_close(logf.get()); }

	// Opens the logger on dir / "test.000.log" (or "test.log" without rolling).
	_qx_result_type open(uint64_t mode, _qx_logg_level_type min_level = QX_LOGG_LEVEL_DEBUG,
		_qx_logg_level_type max_level = QX_LOGG_LEVEL_FATAL, uint32_t max_size = 1048576,
		uint32_t files_num = 10)
	{
		// The defaults open every level from DEBUG to FATAL, with 1048576-byte files and 10
		// indexes; the rolling bit in mode decides between numbered names and the plain name.
		return qx_logf_init_file(logf.get(), mode, min_level, max_level, dir.path().c_str(), "test", "log",
			max_size, files_num);
	}

	// This reads only the index-0 file, so it suits only modes that roll.
	std::string current_file() const { return readFile(dir / "test.000.log"); }

	TempDir dir;
	// make_unique value-initialises the record, so each test starts with a zeroed record whose
	// m_mode is 0, the "not open" state that several tests rely on.
	std::unique_ptr<_qx_logf_type> logf = std::make_unique<_qx_logf_type>();
	_qx_logf_category_type category = {};
};

} // namespace

//
// Set-up and closing
//

TEST_F(LogfTest, InitFileOpensIndexZeroOrThePlainName)
{
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	EXPECT_EQ(std::string(logf->m_curr_path), dir / "test.000.log");
	EXPECT_NE(logf->m_file_stream, nullptr);
	// A rolling open starts at index 0 and, without the console bit, has no console stream.
	EXPECT_EQ(logf->m_file_index, 0);
	EXPECT_EQ(logf->m_console_stream, nullptr);
	EXPECT_EQ(qx_logf_close(logf.get()), QX_RESULT_OK);

	ASSERT_EQ(open(QX_LOGF_MODE_FILE), QX_RESULT_OK);
	EXPECT_EQ(std::string(logf->m_curr_path), dir / "test.log");
	// Without rolling, the size and file-count arguments passed by open are not kept.
	EXPECT_EQ(logf->m_max_size, 0u); // stored only with rolling
	EXPECT_EQ(logf->m_files_num, 0u);
	EXPECT_TRUE(std::filesystem::exists(dir / "test.log"));
}

TEST_F(LogfTest, InitFileRefusesBadArguments)
{
	const char* d = dir.path().c_str();
	struct Case { const char* what; _qx_logf_type* record; uint64_t mode; const char* directory;
		const char* base; const char* extension; uint32_t max_size; uint32_t files_num; };
	// Each case breaks one rule: a null record, mode 0, no file bit, a null name part, or rolling
	// with a size or file count of 0.
	const Case cases[] = {
		{ "null record", nullptr, SYSTEM_MODE, d, "b", "e", 100, 10 },
		{ "mode 0", logf.get(), 0, d, "b", "e", 100, 10 },
		{ "no file bit", logf.get(), QX_LOGF_MODE_CONSOLE, d, "b", "e", 100, 10 },
		{ "null directory", logf.get(), SYSTEM_MODE, nullptr, "b", "e", 100, 10 },
		{ "null base name", logf.get(), SYSTEM_MODE, d, nullptr, "e", 100, 10 },
		{ "null extension", logf.get(), SYSTEM_MODE, d, "b", nullptr, 100, 10 },
		{ "roll without size", logf.get(), SYSTEM_MODE, d, "b", "e", 0, 10 },
		{ "roll without files", logf.get(), SYSTEM_MODE, d, "b", "e", 100, 0 },
	};
	for (const Case& c : cases)
	{
		EXPECT_TRUE(failed(qx_logf_init_file(c.record, c.mode, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL, c.directory,
			c.base, c.extension, c.max_size, c.files_num))) << c.what;
		// m_mode still 0 shows that the refused call did not touch the record, and the empty
		// directory shows that no file was created.
		EXPECT_EQ(logf->m_mode, 0u) << c.what << ": the record must stay untouched";
	}
	EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogfTest, InitFileFailuresAfterTheChecks)
{
	// A base name of 64 characters does not fit its field.
	EXPECT_TRUE(failed(qx_logf_init_file(logf.get(), SYSTEM_MODE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
		dir.path().c_str(), std::string(64, 'b').c_str(), "log", 100, 10)));
	// Each attempt starts from a closed record, so one failure cannot leak into the next.
	qx_logf_close(logf.get());
	// A directory that does not exist: the open fails, logging reports it.
	EXPECT_TRUE(failed(qx_logf_init_file(logf.get(), SYSTEM_MODE, QX_LOGG_LEVEL_DEBUG,
		QX_LOGG_LEVEL_FATAL, (dir / "missing").c_str(), "test", "log", 100, 10)));
	EXPECT_EQ(logf->m_file_stream, nullptr);
	// After the open failed there is no stream, so logging fails instead of being skipped.
	EXPECT_TRUE(failed(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", "dropped")));
	qx_logf_close(logf.get());
	// A level that is not in the table: the file is prepared, but nothing is logged.
	EXPECT_TRUE(failed(qx_logf_init_file(logf.get(), SYSTEM_MODE, QX_LOGG_LEVEL_DEBUG,
		static_cast<_qx_logg_level_type>(6), dir.path().c_str(), "test", "log", 100, 10)));
	EXPECT_NE(logf->m_file_stream, nullptr);
	EXPECT_TRUE(failed(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", "dropped")));
	// The file exists but stays empty, because the broken level table lets nothing through.
	EXPECT_EQ(current_file(), "");
}

TEST_F(LogfTest, InitFileRefusesACurrentPathThatDoesNotFit)
{
	// A real directory whose path leaves room for the base name only: cut at
	// the buffer's end, the current path and every numbered name would be
	// the same text "<deep>/<base>", naming a file in it.
	const std::string base(44, 'b');
	// The directory is 4095 - 1 - 44 = 4050 characters long, so "/" plus the 44-character base
	// fills 4095 characters exactly and leaves nothing for ".000.log".
	const std::string deep = make_deep_directory(dir.path(), 4095 - 1 - base.size());
	EXPECT_TRUE(failed(qx_logf_init_file(logf.get(), SYSTEM_MODE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
		deep.c_str(), base.c_str(), "log", 100, 10)));
	EXPECT_EQ(logf->m_file_stream, nullptr);
	EXPECT_TRUE(std::filesystem::is_empty(deep));

	// Without rolling a short name fits the same directory.
	qx_logf_close(logf.get());
	// Without rolling, "<deep>/b.log" needs 4050 + 6 = 4056 characters, so it fits.
	EXPECT_EQ(qx_logf_init_file(logf.get(), QX_LOGF_MODE_FILE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
		deep.c_str(), "b", "log", 100, 10), QX_RESULT_OK);
}

TEST_F(LogfTest, InitFileRefusesWhenTheHighestIndexNameDoesNotFit)
{
	// "<deep>/b.000.log" takes exactly 4095 characters; index 1000 needs one more.
	const std::string deep = make_deep_directory(dir.path(), 4095 - std::strlen("/b.000.log"));
	// With 1000 files the highest index is 999, three digits like "000", so the longest name fits.
	// With 1001 files, index 1000 needs a fourth digit, one character too many.
	EXPECT_EQ(qx_logf_init_file(logf.get(), SYSTEM_MODE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
		deep.c_str(), "b", "log", 100, 1000), QX_RESULT_OK);
	qx_logf_close(logf.get());
	EXPECT_TRUE(failed(qx_logf_init_file(logf.get(), SYSTEM_MODE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
		deep.c_str(), "b", "log", 100, 1001)));
}

TEST_F(LogfTest, RecordThatIsNotOpenLogsNothing)
{
	// Never initialised: a zeroed record.
	EXPECT_TRUE(failed(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", "x")));
	EXPECT_TRUE(failed(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, "x")));
	EXPECT_TRUE(failed(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, L"%ls", L"x")));
	EXPECT_TRUE(failed(qx_logf_print_w(logf.get(), QX_LOGG_LEVEL_INFO, L"x")));
	EXPECT_TRUE(failed(qx_logf_printf_a(nullptr, QX_LOGG_LEVEL_INFO, nullptr, "%s", "x")));

	// Closed after use; closing again finds nothing to do.
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_close(logf.get()), QX_RESULT_OK);
	// Close resets m_mode and drops the level table, which is what makes later prints fail.
	EXPECT_EQ(logf->m_mode, 0u);
	EXPECT_EQ(logf->m_levels, nullptr);
	EXPECT_TRUE(failed(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", "x")));
	EXPECT_EQ(qx_logf_close(logf.get()), QX_RESULT_OK);
	EXPECT_TRUE(failed(qx_logf_close(nullptr)));
	EXPECT_EQ(current_file(), "");
}

//
// Line format
//

TEST_F(LogfTest, LineCarriesDateProcessThreadLevelAndCategory)
{
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	ASSERT_EQ(qx_logf_set_category(logf.get(), "QXTest::run()", &category), QX_RESULT_OK);
	// The clock is read before and after the call, so the date in the line can be checked against
	// both readings.
	const time_t before = time(nullptr);
	ASSERT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, &category, "value = %d", 42), QX_RESULT_OK);
	const time_t after = time(nullptr);

	const std::string content = current_file();
	ASSERT_FALSE(content.empty());
	EXPECT_EQ(content.back(), '\n');
	// The groups are: day, month, year; hours, minutes, seconds and milliseconds; the process id
	// in brackets; the thread id in angle brackets, which may be negative; then the level padded
	// to five characters, the category in parentheses and the message.
	const std::regex format(R"(^(\d{2})/(\d{2})/(\d{4}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) )"
		R"(\[(\d+)\] <(-?\d+)> INFO  \(QXTest::run\(\)\) value = 42\n$)");
	std::smatch match;
	ASSERT_TRUE(std::regex_match(content, match, format)) << content;
	EXPECT_EQ(std::stoi(match[8]), getpid());
	// The thread id is compared as the numeric value of pthread_self.
	EXPECT_EQ(std::stoll(match[9]), static_cast<long long>(pthread_self()));
	// m_curr_size counts every byte written, the newline included.
	EXPECT_EQ(logf->m_curr_size, content.size());

	// Day, month counted from 01, full year: compare with the clock when the
	// date did not change during the call.
	struct tm first;
	struct tm last;
	localtime_r(&before, &first);
	localtime_r(&after, &last);
	if (first.tm_mday == last.tm_mday)
	{
		EXPECT_EQ(std::stoi(match[1]), first.tm_mday);
		EXPECT_EQ(std::stoi(match[2]), first.tm_mon + 1);
		EXPECT_EQ(std::stoi(match[3]), first.tm_year + 1900);
	}
	// Hours and minutes are only range-checked, because they may change between the two clock
	// readings.
	EXPECT_LT(std::stoi(match[4]), 24);
	EXPECT_LT(std::stoi(match[5]), 60);
}

TEST_F(LogfTest, ModeBitsChooseThePartsInAFixedOrder)
{
	// A category can be set without any logger record.
	ASSERT_EQ(qx_logf_set_category(nullptr, "cat", &category), QX_RESULT_OK);
	// A zeroed category still prints its empty column "() ", while a null category leaves the
	// column out, as the cases below show.
	const _qx_logf_category_type unnamed = {};
	struct Case { uint64_t mode; const _qx_logf_category_type* category; const char* pattern; };
	// Whatever bits are set, the parts always come in the same order: date, [process], <thread>,
	// level, (category), message.
	const Case cases[] = {
		{ QX_LOGF_MODE_FILE, nullptr, R"(msg)" },
		{ QX_LOGF_MODE_FILE, &category, R"(\(cat\) msg)" },
		{ QX_LOGF_MODE_FILE, &unnamed, R"(\(\) msg)" },
		{ QX_LOGF_MODE_FILE | QX_LOGF_MODE_LEVEL, &unnamed, R"(WARN  \(\) msg)" },
		{ QX_LOGF_MODE_FILE | QX_LOGF_MODE_LEVEL, nullptr, R"(WARN  msg)" },
		{ QX_LOGF_MODE_FILE | QX_LOGF_MODE_THREAD_ID | QX_LOGF_MODE_LEVEL, &category, R"(<-?\d+> WARN  \(cat\) msg)" },
		{ QX_LOGF_MODE_FILE | QX_LOGF_MODE_PROCESS_ID | QX_LOGF_MODE_THREAD_ID, nullptr, R"(\[\d+\] <-?\d+> msg)" },
		{ QX_LOGF_MODE_FILE | QX_LOGF_MODE_DATETIME, nullptr, R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} msg)" },
	};
	for (const Case& c : cases)
	{
		// Each case removes test.log first, so the file read back holds only the line of that
		// case.
		std::remove((dir / "test.log").c_str());
		ASSERT_EQ(open(c.mode), QX_RESULT_OK);
		EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_WARN, c.category, "%s", "msg"), QX_RESULT_OK);
		qx_logf_close(logf.get());
		const std::string content = readFile(dir / "test.log");
		EXPECT_TRUE(std::regex_match(content, std::regex(std::string(c.pattern) + "\n"))) << content;
	}
}

TEST_F(LogfTest, WideFormsWriteTheSameLinesAsNarrowOnes)
{
	ASSERT_EQ(qx_logf_set_category(nullptr, "QXTest::run()", &category), QX_RESULT_OK);
	struct Case { uint64_t mode; const _qx_logf_category_type* category; const char* pattern; };
	const Case cases[] = {
		{ QX_LOGF_MODE_FILE, nullptr, R"(v = 7 msg)" },
		{ QX_LOGF_MODE_FILE | QX_LOGF_MODE_LEVEL, &category, R"(ERROR \(QXTest::run\(\)\) v = 7 msg)" },
		{ SYSTEM_MODE & ~QX_LOGF_MODE_ROLL, &category,
			R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[\d+\] <-?\d+> ERROR \(QXTest::run\(\)\) v = 7 msg)" },
	};
	for (const Case& c : cases)
	{
		std::remove((dir / "test.log").c_str());
		ASSERT_EQ(open(c.mode), QX_RESULT_OK);
		EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_ERROR, c.category, "v = %d %s", 7, "msg"),
			QX_RESULT_OK);
		EXPECT_EQ(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_ERROR, c.category, L"v = %d %ls", 7, L"msg"),
			QX_RESULT_OK);
		qx_logf_close(logf.get());
		const std::string line = std::string(c.pattern) + "\n";
		const std::string content = readFile(dir / "test.log");
		// The narrow call and the wide call must produce identical lines, one after the other.
		EXPECT_TRUE(std::regex_match(content, std::regex(line + line))) << content;
	}

	// Text without prefix is cut to the same 2047 characters.
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, std::string(3000, 'm').c_str()), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_print_w(logf.get(), QX_LOGG_LEVEL_INFO, std::wstring(3000, L'm').c_str()), QX_RESULT_OK);
	const std::string cut(2047, 'm');
	EXPECT_EQ(current_file(), cut + "\n" + cut + "\n");
}

TEST_F(LogfTest, PaddedLevelNames)
{
	// The minimum is lowered to TRACE so that all six levels pass the filter.
	ASSERT_EQ(open(QX_LOGF_MODE_FILE | QX_LOGF_MODE_ROLL | QX_LOGF_MODE_LEVEL, QX_LOGG_LEVEL_TRACE), QX_RESULT_OK);
	// Stepping through the level values from TRACE to FATAL one by one expects them to be
	// consecutive. The names are padded to five characters, so "INFO" and "WARN" get a trailing
	// space.
	for (uint32_t level = QX_LOGG_LEVEL_TRACE; level <= QX_LOGG_LEVEL_FATAL; ++level)
		EXPECT_EQ(qx_logf_printf_a(logf.get(), static_cast<_qx_logg_level_type>(level), nullptr, "%s", "m"),
			QX_RESULT_OK);
	EXPECT_EQ(current_file(), "TRACE m\nDEBUG m\nINFO  m\nWARN  m\nERROR m\nFATAL m\n");
}

TEST_F(LogfTest, LevelFilterSkipsLevelsOutsideTheBounds)
{
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	// A level below the minimum answers QX_RESULT_SKIPPED, which is not a failure, and nothing is
	// written.
	EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_TRACE, nullptr, "%s", "trace"), QX_RESULT_SKIPPED);
	EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_TRACE, "trace"), QX_RESULT_SKIPPED);
	EXPECT_EQ(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_TRACE, nullptr, L"%ls", L"trace"), QX_RESULT_SKIPPED);
	EXPECT_EQ(qx_logf_print_w(logf.get(), QX_LOGG_LEVEL_TRACE, L"trace"), QX_RESULT_SKIPPED);
	EXPECT_EQ(current_file(), "");
	qx_logf_close(logf.get());

	ASSERT_EQ(open(QX_LOGF_MODE_FILE | QX_LOGF_MODE_ROLL, QX_LOGG_LEVEL_INFO, QX_LOGG_LEVEL_WARN), QX_RESULT_OK);
	struct Case { _qx_logg_level_type level; _qx_result_type result; };
	const Case cases[] = {
		{ QX_LOGG_LEVEL_DEBUG, QX_RESULT_SKIPPED },
		{ QX_LOGG_LEVEL_INFO, QX_RESULT_OK },
		{ QX_LOGG_LEVEL_WARN, QX_RESULT_OK },
		{ QX_LOGG_LEVEL_ERROR, QX_RESULT_SKIPPED },
	};
	for (const Case& c : cases)
		EXPECT_EQ(qx_logf_printf_a(logf.get(), c.level, nullptr, "level %u", static_cast<unsigned>(c.level)),
			c.result);
	// The messages print the numeric level values, so INFO shows as 2 and WARN as 3.
	EXPECT_EQ(current_file(), "level 2\nlevel 3\n");
}

TEST_F(LogfTest, LevelCheckAgreesWithTheFilter)
{
	const _qx_logg_level_type levels[] = {QX_LOGG_LEVEL_TRACE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_INFO,
		QX_LOGG_LEVEL_WARN, QX_LOGG_LEVEL_ERROR, QX_LOGG_LEVEL_FATAL};
	for (_qx_logg_level_type level : levels)
	{
		// A null record and a zeroed record both report every level as disabled.
		EXPECT_FALSE(qx_logf_is_enabled(nullptr, level));
		EXPECT_FALSE(qx_logf_is_enabled(logf.get(), level)) << "a record that is not open";
	}
	ASSERT_EQ(open(QX_LOGF_MODE_FILE | QX_LOGF_MODE_ROLL, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_ERROR), QX_RESULT_OK);
	for (_qx_logg_level_type level : levels)
	{
		const bool expected = level >= QX_LOGG_LEVEL_DEBUG && level <= QX_LOGG_LEVEL_ERROR;
		// is_enabled must give exactly the answer that decides between OK and SKIPPED in printf.
		EXPECT_EQ(qx_logf_is_enabled(logf.get(), level), expected) << level;
		EXPECT_EQ(qx_logf_printf_a(logf.get(), level, nullptr, "level %u", static_cast<unsigned>(level)),
			expected ? QX_RESULT_OK : QX_RESULT_SKIPPED) << level;
	}
	EXPECT_EQ(current_file(), "level 1\nlevel 2\nlevel 3\nlevel 4\n");
	qx_logf_close(logf.get());
	EXPECT_FALSE(qx_logf_is_enabled(logf.get(), QX_LOGG_LEVEL_ERROR)) << "a closed record";
}

TEST_F(LogfTest, EmptyMessageIsNotLogged)
{
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	// An empty formatted message counts as a failure, not a skip, and leaves the file empty.
	EXPECT_TRUE(failed(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", "")));
	EXPECT_TRUE(failed(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, L"%ls", L"")));
	EXPECT_EQ(current_file(), "");
}

TEST_F(LogfTest, LongLinesAreCutTo2047Bytes)
{
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	const std::string message(3000, 'm');
	// The prefix and the message together are cut to 2047 bytes, so the first line still ends in
	// 'm'. Each line then takes 2047 + 1 newline = 2048 bytes, which makes m_curr_size 4096.
	EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", message.c_str()), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, message.c_str()), QX_RESULT_OK);
	const std::vector<std::string> lines = splitLines(current_file());
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].size(), 2047u);
	EXPECT_EQ(lines[0].back(), 'm');
	EXPECT_EQ(lines[1], message.substr(0, 2047));
	EXPECT_EQ(logf->m_curr_size, 2u * 2048u);
}

TEST_F(LogfTest, PrintWritesTheTextWithoutPrefix)
{
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	// The print forms write the bare text even in a mode with a full prefix; a null text fails.
	EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, "plain text"), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_print_w(logf.get(), QX_LOGG_LEVEL_INFO, L"wide text"), QX_RESULT_OK);
	EXPECT_TRUE(failed(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr)));
	EXPECT_EQ(current_file(), "plain text\nwide text\n");
}

TEST_F(LogfTest, WideFormatInNarrowMode)
{
	ASSERT_EQ(open(QX_LOGF_MODE_FILE | QX_LOGF_MODE_ROLL | QX_LOGF_MODE_LEVEL), QX_RESULT_OK);
	ASSERT_EQ(qx_logf_set_category(logf.get(), "wide", &category), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_ERROR, &category, L"n = %d %ls", 7, L"ok"), QX_RESULT_OK);
	// A wide line that does not fit is refused whole.
	const std::wstring long_text(3000, L'w');
	// Unlike the narrow forms, which cut the line, a wide line that is too long is refused whole,
	// so only the first line reaches the file.
	EXPECT_TRUE(failed(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_ERROR, nullptr, L"%ls", long_text.c_str())));
	EXPECT_EQ(current_file(), "ERROR (wide) n = 7 ok\n");
}

//
// Categories
//

TEST_F(LogfTest, CategoryNamesUpTo127Characters)
{
	const std::string longest(127, 'c');
	// A 127-character name is accepted in both the narrow and the wide field.
	ASSERT_EQ(qx_logf_set_category(nullptr, longest.c_str(), &category), QX_RESULT_OK);
	EXPECT_EQ(std::string(category.m_name), longest);
	EXPECT_EQ(std::wstring(category.m_name_w), std::wstring(127, L'c'));

	// A failed set leaves both fields empty; a caller that goes on still
	// passes a category, so its line carries the empty column "() ".
	const std::string too_long(128, 'x');
	// A 128-character name is refused, and both name fields are left empty.
	EXPECT_TRUE(failed(qx_logf_set_category(nullptr, too_long.c_str(), &category)));
	EXPECT_STREQ(category.m_name, "");
	EXPECT_STREQ(category.m_name_w, L"");
	// A null name or a null category is also refused.
	EXPECT_TRUE(failed(qx_logf_set_category(nullptr, nullptr, &category)));
	EXPECT_TRUE(failed(qx_logf_set_category(nullptr, "x", nullptr)));

	ASSERT_EQ(open(QX_LOGF_MODE_FILE | QX_LOGF_MODE_ROLL | QX_LOGF_MODE_LEVEL), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, &category, "%s", "after a failed set"),
		QX_RESULT_OK);
	EXPECT_EQ(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_INFO, &category, L"%ls", L"wide after it"),
		QX_RESULT_OK);
	EXPECT_EQ(current_file(), "INFO  () after a failed set\nINFO  () wide after it\n");
}

TEST_F(LogfTest, CreatedCategories)
{
	_qx_logf_category_type* created = nullptr;
	// create_category allocates a category that delete_category frees; the pointer is then set to
	// nullptr, so a second delete fails.
	ASSERT_EQ(qx_logf_create_category(logf.get(), "made", &created), QX_RESULT_OK);
	ASSERT_NE(created, nullptr);
	EXPECT_STREQ(created->m_name, "made");
	EXPECT_STREQ(created->m_name_w, L"made");
	EXPECT_EQ(qx_logf_delete_category(&created), QX_RESULT_OK);
	EXPECT_EQ(created, nullptr);
	EXPECT_TRUE(failed(qx_logf_delete_category(&created)));
	EXPECT_TRUE(failed(qx_logf_delete_category(nullptr)));

	// The preset 0x1 shows that a failed create writes nullptr; the 200-character name exceeds the
	// 127-character limit.
	created = reinterpret_cast<_qx_logf_category_type*>(0x1);
	EXPECT_TRUE(failed(qx_logf_create_category(logf.get(), std::string(200, 'x').c_str(), &created)));
	EXPECT_EQ(created, nullptr);
	EXPECT_TRUE(failed(qx_logf_create_category(logf.get(), "x", nullptr)));
}

//
// Level table
//

TEST_F(LogfTest, LevelTableMustHoldEveryLevelOnce)
{
	// The record is marked with the file bit by hand, without any file being opened.
	logf->m_mode = QX_LOGF_MODE_FILE;
	const _qx_logg_level_descr_type good[] = { { 1, "ONE", L"ONE" }, { 0, "ZERO", L"ZERO" } };
	// The table is given out of order, but m_levels is indexed by level value, so m_levels[0] ends
	// up holding ZERO.
	EXPECT_EQ(qx_logf_levels_init(logf.get(), good, 2), QX_RESULT_OK);
	EXPECT_STREQ(logf->m_levels[0].m_name, "ZERO");
	EXPECT_STREQ(logf->m_levels[1].m_name_w, L"ONE");
	_qx_logf_level_type* entry = nullptr;
	EXPECT_EQ(qx_logf_level_by_logg_level(logf.get(), 1, &entry), QX_RESULT_OK);
	EXPECT_EQ(entry, &logf->m_levels[1]);
	// Level 2 is not in the two-entry table, so the lookup fails.
	EXPECT_TRUE(failed(qx_logf_level_by_logg_level(logf.get(), 2, &entry)));

	// A level beyond the entry count, a level given twice, and an empty narrow name are each
	// refused.
	const _qx_logg_level_descr_type beyond[] = { { 0, "ZERO", L"ZERO" }, { 2, "TWO", L"TWO" } };
	EXPECT_TRUE(failed(qx_logf_levels_init(logf.get(), beyond, 2)));
	const _qx_logg_level_descr_type twice[] = { { 0, "ZERO", L"ZERO" }, { 0, "ZERO", L"ZERO" } };
	EXPECT_TRUE(failed(qx_logf_levels_init(logf.get(), twice, 2)));
	const _qx_logg_level_descr_type unnamed[] = { { 0, "ZERO", L"ZERO" }, { 1, "", L"ONE" } };
	EXPECT_TRUE(failed(qx_logf_levels_init(logf.get(), unnamed, 2)));
	qx_logf_close(logf.get());
	// After close, even level 0 cannot be looked up.
	EXPECT_TRUE(failed(qx_logf_level_by_logg_level(logf.get(), 0, &entry)));
}

//
// Console output
//

TEST(LogfConsole, ConsoleOnlyLogger)
{
	// The logger runs in a child process whose output is captured in child.output. The lambda's
	// return value tells which step failed, with 0 meaning every step passed.
	LogfChildResult child = run_in_child([] {
		_qx_logf_type* logf = new _qx_logf_type();
		if (qx_logf_init(logf, QX_LOGF_MODE_CONSOLE | QX_LOGF_MODE_SYNC | QX_LOGF_MODE_LEVEL,
				QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL) != QX_RESULT_OK)
			return 1;
		if (qx_logf_printf_a(logf, QX_LOGG_LEVEL_WARN, nullptr, "to the %s", "console") != QX_RESULT_OK)
			return 2;
		if (qx_logf_printf_a(logf, QX_LOGG_LEVEL_TRACE, nullptr, "%s", "filtered") != QX_RESULT_SKIPPED)
			return 3;
		qx_logf_close(logf);
		delete logf;
		return 0;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
	// The mode has the level bit only, so the console line holds just the padded level and the
	// message.
	EXPECT_EQ(child.output, "WARN  to the console\n");
}

TEST(LogfConsole, ConsoleAndFileTogether)
{
	TempDir dir;
	const std::string directory = dir.path();
	LogfChildResult child = run_in_child([&directory] {
		_qx_logf_type* logf = new _qx_logf_type();
		if (qx_logf_init_file(logf, SYSTEM_MODE | QX_LOGF_MODE_CONSOLE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
				directory.c_str(), "both", "log", 1000, 2) != QX_RESULT_OK)
			return 1;
		_qx_logf_category_type category;
		qx_logf_set_category(logf, "both()", &category);
		int result = qx_logf_printf_a(logf, QX_LOGG_LEVEL_ERROR, &category, "%s", "twice") == QX_RESULT_OK ? 0 : 2;
		qx_logf_close(logf);
		delete logf;
		return result;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
	// With both the file and console bits set, the console receives exactly what was written to
	// the file.
	EXPECT_EQ(child.output, readFile(dir / "both.000.log"));
	EXPECT_NE(child.output.find("ERROR (both()) twice\n"), std::string::npos);
}

TEST(LogfConsole, ConsoleInitRefusesFileModes)
{
	auto logf = std::make_unique<_qx_logf_type>();
	// The console-only init refuses a mode with the file bit, a mode without the console bit, a
	// null record, and a level that is not in the table.
	EXPECT_TRUE(failed(qx_logf_init(logf.get(), QX_LOGF_MODE_CONSOLE | QX_LOGF_MODE_FILE, QX_LOGG_LEVEL_DEBUG,
		QX_LOGG_LEVEL_FATAL)));
	EXPECT_TRUE(failed(qx_logf_init(logf.get(), QX_LOGF_MODE_LEVEL, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL)));
	EXPECT_TRUE(failed(qx_logf_init(nullptr, QX_LOGF_MODE_CONSOLE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL)));
	EXPECT_TRUE(failed(qx_logf_init(logf.get(), QX_LOGF_MODE_CONSOLE, QX_LOGG_LEVEL_DEBUG,
		static_cast<_qx_logg_level_type>(9))));
	qx_logf_close(logf.get());
}

//
// Last error
//

TEST_F(LogfTest, LastErrorRecord)
{
	ASSERT_EQ(open(SYSTEM_MODE), QX_RESULT_OK);
	// errno is set before the call, so the saving flag has a known value to record.
	errno = ENOENT;
	EXPECT_EQ(qx_logf_set_last_error(logf.get(), 17, "it failed", true), QX_RESULT_OK);
	_qx_logf_last_error_type* copy = nullptr;
	// get_last_error hands back a separate copy that the caller must free with delete_last_error;
	// delete_last_error then sets the pointer to nullptr.
	ASSERT_EQ(qx_logf_get_last_error(logf.get(), &copy), QX_RESULT_OK);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->m_code, 17);
	EXPECT_STREQ(copy->m_message, "it failed");
	EXPECT_STREQ(copy->m_message_w, L"it failed");
	EXPECT_EQ(copy->m_errno, ENOENT);
	EXPECT_EQ(qx_logf_delete_last_error(&copy), QX_RESULT_OK);
	EXPECT_EQ(copy, nullptr);
	EXPECT_TRUE(failed(qx_logf_delete_last_error(&copy)));

	const std::string long_message(3000, 'e');
	// With the flag false, the errno saved earlier is kept, and the message is cut to 2047
	// characters in both the narrow and wide fields.
	EXPECT_EQ(qx_logf_set_last_error(logf.get(), 2, long_message.c_str(), false), QX_RESULT_OK);
	EXPECT_EQ(std::string(logf->m_last_error.m_message), long_message.substr(0, 2047));
	EXPECT_EQ(std::wcslen(logf->m_last_error.m_message_w), 2047u);
	EXPECT_EQ(logf->m_last_error.m_errno, ENOENT); // not saved this time

	EXPECT_EQ(qx_logf_clear_last_error(logf.get()), QX_RESULT_OK);
	EXPECT_EQ(logf->m_last_error.m_code, 0);
	EXPECT_EQ(logf->m_last_error.m_errno, 0);
	EXPECT_STREQ(logf->m_last_error.m_message, "");
	EXPECT_STREQ(logf->m_last_error.m_message_w, L"");
	// A null message is refused and leaves the cleared record as it was.
	EXPECT_TRUE(failed(qx_logf_set_last_error(logf.get(), 1, nullptr, true)));
	EXPECT_EQ(logf->m_last_error.m_errno, 0);
	EXPECT_TRUE(failed(qx_logf_get_last_error(nullptr, &copy)));
}
