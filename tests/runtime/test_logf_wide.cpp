//
// test_logf_wide.cpp
//
// The file logger with the wide-text switch on: UTF-8 log files, lines cut
// inside a multibyte character, the size count of text beyond ASCII and
// wide console output.
//

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "qx_logf.h"
#include "qx_trasko_log.h"
#include "test_logf_support.h"

namespace fs = std::filesystem;

namespace {

// "é" in UTF-8, repeated.
std::string e_acute(size_t count)
{
	// Each repetition adds two bytes, so e_acute(n) is 2n bytes long: e_acute(1023) is 2046.
	std::string text;
	for (size_t i = 0; i < count; ++i)
		text += "\xC3\xA9";
	return text;
}

// Every test gets its own temporary directory and logger object, with a UTF-8 locale and the wide
// switch on; TearDown closes the logger and puts the switch and the locale back, so later tests in
// the same process start narrow.
class LogfWideTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Copied into a std::string because the text setlocale returns may be overwritten by the
		// next setlocale call.
		_saved_locale = std::setlocale(LC_ALL, nullptr);
		if (!install_utf8_locale())
			GTEST_SKIP() << "no UTF-8 locale installed";
		set_wide(true);
	}

	void TearDown() override
	{
		qx_logf_close(logf.get());
		set_wide(false);
		std::setlocale(LC_ALL, _saved_locale.c_str());
	}

	// The switch alone: the standard output of the test runner stays narrow.
	static void set_wide(bool wide)
	{
		if (wide)
			qx_set_unicode(false);
		else
			qxg_is_unicode = false;
	}

	// Opens the logger on the fixture's directory with base name "wide" and extension "log", every
	// level from debug to fatal, and by default a 1048576-byte file limit and ten files; the
	// current file is then wide.000.log.
	_qx_result_type open(uint64_t mode, uint32_t max_size = 1048576, uint32_t files_num = 10)
	{
		return qx_logf_init_file(logf.get(), mode, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
			dir.path().c_str(), "wide", "log", max_size, files_num);
	}

	std::string current_file() const { return readFile(dir / "wide.000.log"); }

	TempDir dir;
	// make_unique value-initializes the logger struct before any init call sees it.
	std::unique_ptr<_qx_logf_type> logf = std::make_unique<_qx_logf_type>();

private:
	std::string _saved_locale;
};

// With no mode beyond file, sync and roll, a line in the file is just its text and the line end,
// which the exact byte counts below rely on.
constexpr uint64_t PLAIN_ROLL_MODE = QX_LOGF_MODE_FILE | QX_LOGF_MODE_SYNC | QX_LOGF_MODE_ROLL;

} // namespace

TEST_F(LogfWideTest, LogFileIsUtf8AndItsSizeCountsBytes)
{
	ASSERT_EQ(open(QX_TRASKO_LOG_MODE), QX_RESULT_OK);
	_qx_logf_category_type category;
	// The UTF-8 name is also stored converted to wide characters in m_name_w.
	ASSERT_EQ(qx_logf_set_category(logf.get(), "Caf\xC3\xA9::run()", &category), QX_RESULT_OK);
	EXPECT_STREQ(category.m_name_w, L"Caf\u00E9::run()");
	EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, &category, "h%sllo \xE2\x9C\x93", "\xC3\xA9"),
		QX_RESULT_OK);
	EXPECT_EQ(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_WARN, &category, L"wide %ls", L"\u00FC"), QX_RESULT_OK);
	// A character beyond the 16-bit range: it must come out as its four UTF-8 bytes.
	EXPECT_EQ(qx_logf_print_w(logf.get(), QX_LOGG_LEVEL_WARN, L"\U0001F600"), QX_RESULT_OK);

	const std::vector<std::string> lines = splitLines(current_file());
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_NE(lines[0].find("INFO  (Caf\xC3\xA9::run()) h\xC3\xA9llo \xE2\x9C\x93"), std::string::npos);
	EXPECT_NE(lines[1].find("WARN  (Caf\xC3\xA9::run()) wide \xC3\xBC"), std::string::npos);
	// Print calls carry no prefix: the line is exactly the character's encoding.
	EXPECT_EQ(lines[2], "\xF0\x9F\x98\x80");
	// m_curr_size counts bytes written, so each é adds 2 and the last line adds 5 with its line
	// end.
	EXPECT_EQ(logf->m_curr_size, fs::file_size(dir / "wide.000.log"));

	// A restart appends and goes on counting from the size on disk.
	qx_logf_close(logf.get());
	// Reopening the same file must neither truncate it nor restart the count from zero, so the
	// roll limit keeps applying to the bytes already there.
	ASSERT_EQ(open(QX_TRASKO_LOG_MODE), QX_RESULT_OK);
	EXPECT_EQ(logf->m_curr_size, fs::file_size(dir / "wide.000.log"));
	EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, "\xC3\xA9"), QX_RESULT_OK);
	// Four lines: the earlier three were kept and one was appended.
	EXPECT_EQ(splitLines(current_file()).size(), 4u);
	EXPECT_EQ(logf->m_curr_size, fs::file_size(dir / "wide.000.log"));
}

TEST_F(LogfWideTest, AsciiLinesAreTheBytesOfTheirWideForm)
{
	ASSERT_EQ(open(QX_TRASKO_LOG_MODE), QX_RESULT_OK);
	_qx_logf_category_type category;
	ASSERT_EQ(qx_logf_set_category(logf.get(), "QXTest::run()", &category), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, &category, "plain %d %s", 7, "text"), QX_RESULT_OK);
	EXPECT_EQ(qx_logf_printf_w(logf.get(), QX_LOGG_LEVEL_INFO, &category, L"plain %d %ls", 7, L"text"),
		QX_RESULT_OK);
	EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, "bare"), QX_RESULT_OK);

	const std::vector<std::string> lines = splitLines(current_file());
	ASSERT_EQ(lines.size(), 3u);
	// Date and time take 24 characters (ten, a space, twelve, a space), so the comparison below
	// starts at offset 24 and covers the bracketed numbers, level, category and text.
	const std::string prefix = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[\d+\] <-?\d+> )";
	for (size_t i = 0; i < 2; ++i)
		EXPECT_TRUE(std::regex_match(lines[i], std::regex(prefix + R"(INFO  \(QXTest::run\(\)\) plain 7 text)")))
			<< lines[i];
	// The same moment to the millisecond is likely, not certain: compare
	// what follows the date and time.
	EXPECT_EQ(lines[0].substr(24), lines[1].substr(24));
	EXPECT_EQ(lines[2], "bare");
	EXPECT_EQ(logf->m_curr_size, fs::file_size(dir / "wide.000.log"));
}

TEST_F(LogfWideTest, LineCutInsideACharacterKeepsTheCompleteOnes)
{
	// 1100 two-byte characters: the cut at 2047 bytes falls inside the 1024th.
	const std::string message = e_acute(1100);
	// Both switch settings write the same file name in turn; the remove below clears the previous
	// round's file so only this round's two lines are compared.
	for (bool wide : { true, false })
	{
		SCOPED_TRACE(wide ? "wide" : "narrow");
		set_wide(wide);
		fs::remove(dir / "wide.000.log");
		ASSERT_EQ(open(PLAIN_ROLL_MODE), QX_RESULT_OK);
		EXPECT_EQ(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "%s", message.c_str()), QX_RESULT_OK);
		EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, message.c_str()), QX_RESULT_OK);
		// Each message loses its last 77 characters: 1023 whole ones (2046 bytes) plus a line end,
		// 4094 bytes for the two lines.
		EXPECT_EQ(current_file(), e_acute(1023) + "\n" + e_acute(1023) + "\n");
		qx_logf_close(logf.get());
	}
}

TEST_F(LogfWideTest, InvalidTextIsDroppedWhole)
{
	ASSERT_EQ(open(PLAIN_ROLL_MODE), QX_RESULT_OK);
	// Neither argument is well-formed UTF-8: 0xFF never occurs in UTF-8, and 0xC3 alone is a lead
	// byte with nothing after it. The whole line is refused, not cut.
	EXPECT_TRUE(failed(qx_logf_printf_a(logf.get(), QX_LOGG_LEVEL_INFO, nullptr, "bad %s byte", "\xFF")));
	EXPECT_TRUE(failed(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, "\xC3")));
	EXPECT_EQ(current_file(), "");
	// A refused line adds nothing to the size count either.
	EXPECT_EQ(logf->m_curr_size, 0u);
}

// With a 100-byte limit a second 61-byte line would make 122, so each print starts a new file and
// four prints fill wide.000 to wide.003; counted as characters, 31 each, two lines would have
// fitted in one file.
TEST_F(LogfWideTest, RollLimitHoldsForTextBeyondAscii)
{
	// 30 two-byte characters: 61 bytes with the line end, one line per file.
	ASSERT_EQ(open(PLAIN_ROLL_MODE, 100, 5), QX_RESULT_OK);
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(qx_logf_print_a(logf.get(), QX_LOGG_LEVEL_INFO, e_acute(30).c_str()), QX_RESULT_OK);
	for (int i = 0; i < 4; ++i)
	{
		char name[32];
		std::snprintf(name, sizeof(name), "wide.%03d.log", i);
		EXPECT_EQ(fs::file_size(dir / name), 61u) << name;
	}
}

TEST(LogfWideConsole, ConsoleLinesGoOutThroughTheWideStream)
{
	// A child process, because only there may standard output be made wide: a stream's
	// orientation, once set, cannot be changed back.
	LogfChildResult child = run_in_child([] {
		// Exit status 10 tells the parent the child had no UTF-8 locale or the switch was refused;
		// the test is then skipped, not failed.
		if (!install_utf8_locale() || qx_set_unicode(true) != QX_RESULT_TRUE)
			return 10;
		_qx_logf_type* logf = new _qx_logf_type();
		if (qx_logf_init(logf, QX_LOGF_MODE_CONSOLE | QX_LOGF_MODE_SYNC | QX_LOGF_MODE_LEVEL,
				QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL) != QX_RESULT_OK)
			return 1;
		// Each failed call leaves its own code, 2 to 4; a later failure replaces an earlier one.
		int result = 0;
		if (qx_logf_printf_a(logf, QX_LOGG_LEVEL_INFO, nullptr, "h%sllo", "\xC3\xA9") != QX_RESULT_OK)
			result = 2;
		if (qx_logf_printf_w(logf, QX_LOGG_LEVEL_ERROR, nullptr, L"w%lsde", L"\u00EF") != QX_RESULT_OK)
			result = 3;
		if (qx_logf_printf_a(logf, QX_LOGG_LEVEL_WARN, nullptr, "plain %d", 7) != QX_RESULT_OK)
			result = 4;
		qx_logf_close(logf);
		delete logf;
		return result;
	});
	ASSERT_TRUE(child.exited);
	if (child.status == 10)
		GTEST_SKIP() << "no UTF-8 locale installed";
	EXPECT_EQ(child.status, 0);
	// Console lines carry only the level, padded to six characters, and the text. The literal is
	// split after \xAF because d and e are hex digits and would otherwise extend the escape.
	EXPECT_EQ(child.output, "INFO  h\xC3\xA9llo\nERROR w\xC3\xAF" "de\nWARN  plain 7\n");
}
