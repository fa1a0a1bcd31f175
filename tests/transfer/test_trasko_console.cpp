//
// test_trasko_console.cpp
//
// Console printers (narrow and wide), the console lock, escaping of peer
// texts, and the catch-site reporting of exceptions. Every printing test runs
// in a forked child with its standard output on a temporary file.
//

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/Net/NetException.h"

#include "qx_common.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_lib.h"
#include "support/test_log.h"
#include "test_transfer_support.h"

using qx_transfer_test::captureStdout;
using qx_transfer_test::splitLines;

namespace {

// In the child: a UTF-8 locale and a wide standard output, as the programs
// set them up at start.
void goWide()
{
	// The UTF-8 locale is set before switching to wide output, as the programs do at start; if the
	// switch fails, the child exits with status 5 rather than going on to print in narrow mode.
	qx_transfer_test::setUtf8Locale();
	if (!qx_check_flags(qx_set_unicode(true), QX_RESULT_TRUE))
		::_exit(5);
}

// Two threads print lines of 5000 'a' and 'b' at the same time.
void printConcurrently()
{
	// Long lines written from two threads at once make interleaving likely if the console lock is
	// missing.
	auto printer = [](char c) {
		const std::string line(5000, c);
		for (int i = 0; i < 100; ++i)
			qx_logcxx_print_a(line, true);
	};
	std::thread first(printer, 'a');
	std::thread second(printer, 'b');
	first.join();
	second.join();
}

// Two threads of 100 lines each give 200 lines; each must be 5000 copies of its own first
// character, so any mixing of 'a' and 'b' within a line fails.
void expectWholeLines(const std::string& output)
{
	const std::vector<std::string> lines = splitLines(output);
	ASSERT_EQ(200u, lines.size());
	for (const std::string& line : lines)
	{
		ASSERT_EQ(5000u, line.size());
		EXPECT_EQ(std::string(5000, line[0]), line);
	}
}

const char* const UTF8_TEXT = "h\xC3\xA9llo w\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC";

} // namespace

// Newline, carriage return and tab get letter escapes, backslash is doubled, and other control
// bytes, NUL included, become \x with two upper-case hex digits. Sequences the table keeps pass
// unchanged, while for a refused sequence every byte is escaped, not only the first.
TEST(TraskoConsole, EscapeTextTable)
{
	const struct
	{
		std::string in;
		std::string out;
	} cases[] = {
		{"plain name.txt", "plain name.txt"},
		{"a\nb", "a\\nb"},
		{"\r\t", "\\r\\t"},
		{"\x1B[2J", "\\x1B[2J"},
		{"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
		{std::string("a\0b", 3), "a\\x00b"},
		{"back\\slash", "back\\\\slash"},
		{"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
		{"\xC2\x9B" "31m", "\\xC2\\x9B31m"},
		{"bad\xFF", "bad\\xFF"},
		{"cut\xE2\x82", "cut\\xE2\\x82"},
		{"\xC0\xAF", "\\xC0\\xAF"},
		{"\xED\xA0\x80", "\\xED\\xA0\\x80"},
		{"", ""},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.out, qx_escape_text(c.in)) << c.out;
}

// In narrow mode bytes are written exactly as given, invalid ones included, and the wide printers
// turn their text into UTF-8; a false second argument leaves the line open, so the next print
// continues it.
TEST(TraskoConsole, NarrowModeWritesBytesUnchanged)
{
	const std::string output = captureStdout([] {
		qx_logcxx_print_a(UTF8_TEXT, true);
		qx_logcxx_print_a("raw\xFF", true);
		qx_logcxx_print_a("part one, ", false);
		qx_logcxx_print_a("part two", true);
		qx_logcxx_print_w(L"wide \u00E9", true);
		qx_logcxx_print_w2a(L"w2a \u65E5", true);
	});
	EXPECT_EQ(std::string(UTF8_TEXT) + "\nraw\xFF\npart one, part two\nwide \xC3\xA9\n"
		"w2a \xE6\x97\xA5\n", output);
}

// After switching to wide output the captured bytes equal what narrow mode writes for the same
// calls.
TEST(TraskoConsole, WideModeShowsTheSameCharacters)
{
	const std::string output = captureStdout([] {
		goWide();
		qx_logcxx_print_a(UTF8_TEXT, true);
		qx_logcxx_print_a("part one, ", false);
		qx_logcxx_print_a("part two", true);
		qx_logcxx_print_w(L"wide \u00E9", true);
		qx_logcxx_print_a2w("a2w", true);
	});
	EXPECT_EQ(std::string(UTF8_TEXT) + "\npart one, part two\nwide \xC3\xA9\na2w\n", output);
}

// In wide mode an invalid byte is replaced by the three bytes expected here instead of failing the
// stream, so the line that follows still appears.
TEST(TraskoConsole, InvalidUtf8NeverSilencesLaterLines)
{
	const std::string output = captureStdout([] {
		goWide();
		qx_logcxx_print_a("bad\xFFname", true);
		qx_logcxx_print_a("next line", true);
	});
	EXPECT_EQ("bad\xEF\xBF\xBDname\nnext line\n", output);
}

TEST(TraskoConsole, FailedStreamIsRepairedBeforeTheNextLine)
{
	// A stream left failed by any earlier writer still shows the next line.
	const std::string wide = captureStdout([] {
		goWide();
		std::wcout.setstate(std::ios::badbit);
		qx_logcxx_print_a("wide visible", true);
		// Each print shows its line whether the stream was left with badbit or with failbit, so
		// either flag set by another writer is cleared before writing.
		std::wcout.setstate(std::ios::failbit);
		qx_logcxx_print_w(L"wide again", true);
	});
	EXPECT_EQ("wide visible\nwide again\n", wide);

	// The narrow stream gets the same repair as the wide one.
	const std::string narrow = captureStdout([] {
		std::cout.setstate(std::ios::badbit);
		qx_logcxx_print_a("narrow visible", true);
	});
	EXPECT_EQ("narrow visible\n", narrow);
}

TEST(TraskoConsole, LockKeepsLinesWholeNarrow)
{
	expectWholeLines(captureStdout(printConcurrently));
}

TEST(TraskoConsole, LockKeepsLinesWholeWide)
{
	expectWholeLines(captureStdout([] {
		goWide();
		printConcurrently();
	}));
}

// Each report goes both to standard output and to the log as an ERROR line tagged with the
// category name; it gives the class name, the exception's name and message, and control bytes in
// the message are escaped in both places.
TEST(TraskoConsole, ExceptionReports)
{
	qx_transfer_test::TempDir log_dir;
	const std::string output = captureStdout([&log_dir] {
		goWide();
		qx_test::openTestLog(log_dir.dir(), "qx_test");
		_qx_logf_category_type category;
		qx_logf_set_category(get_logf(), "Test::run()", &category);
		try
		{
			throw FileIsReceivingAlready("QX_TRASKO_FHEADER: File = /in/a\x1B[2J is receiving already");
		}
		catch (const Poco::Exception& e)
		{
			qx_print_exception(&category, e);
		}
		qx_print_exception(&category, Poco::Net::ConnectionRefusedException("127.0.0.1:1"));
		// qx_print_unknown_exception needs no exception object and prints only a fixed text.
		qx_print_unknown_exception(&category);
		// The log is closed inside the child, before it exits, so the file read below is complete.
		qx_close_log();
	});
	const std::string first = "Exception: ClassName = FileIsReceivingAlready Message = File is "
		"Receiving Already: QX_TRASKO_FHEADER: File = /in/a\\x1B[2J is receiving already";
	const std::string second = "Exception: ClassName = Poco::Net::ConnectionRefusedException "
		"Message = Connection refused: 127.0.0.1:1";
	EXPECT_EQ(first + "\n" + second + "\nSome Exception happened...\n", output);

	// The log file name carries the number 000, and that first numbered file is the one searched
	// for all three lines.
	const std::string log = qx_transfer_test::readFile(log_dir / "qx_test.000.log");
	EXPECT_NE(std::string::npos, log.find("ERROR (Test::run()) " + first + "\n")) << log;
	EXPECT_NE(std::string::npos, log.find("ERROR (Test::run()) " + second + "\n")) << log;
	EXPECT_NE(std::string::npos, log.find("ERROR (Test::run()) Some Exception happened...\n"));
}
