//
// test_trasko_log.cpp
//
// Opening and closing the process-wide file log, and the frames around a
// file's lines.
//

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qx_trasko_lib.h"
#include "test_transfer_support.h"

using qx_transfer_test::TempDir;
using qx_transfer_test::captureStdout;
using qx_transfer_test::TestLog;
using qx_transfer_test::pathExists;
using qx_transfer_test::readFile;
using qx_transfer_test::splitLines;

namespace {

bool endsWith(const std::string& text, const std::string& tail)
{
	// Returns false when tail is longer than text, before any comparison.
	return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(TraskoLog, OpeningWritesTheNineSetUpLines)
{
	TestLog log;
	ASSERT_TRUE(log.opened());
	const std::vector<std::string> lines = splitLines(log.content());
	// Each set-up line ends with ") " and one of these texts. log.dir() is the directory the log
	// was opened in.
	const std::vector<std::string> expected = {
		"Log has been initialized:",
		"mode                 = 00003C62",
		"min_level            = 1",
		"max_level            = 5",
		"log_path           \t= " + log.dir(),
		"base_fname         \t= qx_test",
		"ext_fname          \t= log",
		"max_file_size        = 104857600",
		"max_files_num        = 10",
	};
	ASSERT_EQ(expected.size(), lines.size()) << log.content();
	for (size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_NE(std::string::npos, lines[i].find(" DEBUG (init_log()) ")) << lines[i];
		EXPECT_TRUE(endsWith(lines[i], ") " + expected[i])) << lines[i];
	}
	// get_logf() returns the address of the process-wide record qxg_logf.
	EXPECT_EQ(get_logf(), &qxg_logf);
}

TEST(TraskoLog, ClosingWritesTheLastLine)
{
	TempDir dir;
	ASSERT_TRUE(qx_init_log(QX_TRASKO_LOG_MODE, dir.dir(), "qx_test", "log", QX_LOGG_LEVEL_DEBUG,
		QX_LOGG_LEVEL_FATAL, 104857600, 10));
	// Closing must not set QX_RESULT_ERROR.
	EXPECT_FALSE(qx_check_flags(qx_close_log(), QX_RESULT_ERROR));
	const std::vector<std::string> lines = splitLines(readFile(dir / "qx_test.000.log"));
	ASSERT_FALSE(lines.empty());
	EXPECT_TRUE(endsWith(lines.back(), " DEBUG (close_log()) Closing of the Log...")) << lines.back();
	// The record is zeroed after closing the log.
	EXPECT_EQ(0u, qxg_logf.m_mode) << "the record is zeroed";
}

TEST(TraskoLog, UnusableDirectoryFailsWithoutALine)
{
	TempDir dir;
	qx_transfer_test::writeFile(dir / "plain", "");
	// A directory that does not exist and a path that is a plain file must both be refused.
	const std::string unusable[] = {dir / "missing/", dir / "plain"};
	for (const std::string& path : unusable)
	{
		EXPECT_FALSE(qx_init_log(QX_TRASKO_LOG_MODE, path, "qx_test", "log", QX_LOGG_LEVEL_DEBUG,
			QX_LOGG_LEVEL_FATAL, 104857600, 10)) << path;
		// The log is closed after each failed open, so the next case starts with no log open.
		qx_close_log();
	}
	// A failed open creates neither the missing directory nor any content in the plain file.
	EXPECT_FALSE(pathExists(dir / "missing"));
	EXPECT_EQ("", readFile(dir / "plain"));
}

TEST(TraskoLog, OpeningAgainMovesToTheNewDirectory)
{
	TempDir first;
	TempDir second;
	ASSERT_TRUE(qx_init_log(QX_TRASKO_LOG_MODE, first.dir(), "qx_test", "log", QX_LOGG_LEVEL_DEBUG,
		QX_LOGG_LEVEL_FATAL, 104857600, 10));
	ASSERT_TRUE(qx_init_log(QX_TRASKO_LOG_MODE, second.dir(), "qx_test", "log", QX_LOGG_LEVEL_DEBUG,
		QX_LOGG_LEVEL_FATAL, 104857600, 10));
	// The first file is read before closing. It holds only its nine set-up lines, so reopening
	// wrote no closing line there.
	const std::string first_log = readFile(first / "qx_test.000.log");
	qx_close_log();
	EXPECT_EQ(9u, splitLines(first_log).size());
	// The closing line goes to the directory the log was last opened in.
	EXPECT_NE(std::string::npos, readFile(second / "qx_test.000.log").find("Closing of the Log..."));
}

namespace {

// How a case leaves its frame.
enum class FrameEnd
{
	normally,           // the scope ends
	by_exception,       // an exception passes through the scope
	abandoned,          // abandon(), then the scope ends
	closed,             // close(), then the scope ends
	closed_then_thrown, // close(), then an exception passes
	during_unwinding    // made and left inside a destructor that an exception runs
};

struct FrameCase
{
	const char* name;
	FrameEnd    end;
	// True when the closing lines are written, and written exactly once.
	bool        closes; // the closing lines are written, once
};

const FrameCase kFrameCases[] = {
	{"Normally", FrameEnd::normally, true},
	{"ByException", FrameEnd::by_exception, false},
	{"Abandoned", FrameEnd::abandoned, false},
	{"Closed", FrameEnd::closed, true},
	{"ClosedThenThrown", FrameEnd::closed_then_thrown, true},
	{"DuringUnwinding", FrameEnd::during_unwinding, true},
};

void runFrame(FrameEnd end)
{
	const QXLogCategory category("frame()");
	switch (end)
	{
	case FrameEnd::normally:
	{
		// The frame writes its opening lines to the log and the console as soon as it is
		// constructed.
		QXLogFrame frame(category, "log line", "console line");
		break;
	}
	case FrameEnd::by_exception:
		try
		{
			QXLogFrame frame(category, "log line", "console line");
			throw std::runtime_error("cut");
		}
		catch (const std::runtime_error&)
		{
		}
		break;
	case FrameEnd::abandoned:
	{
		QXLogFrame frame(category, "log line", "console line");
		// After abandon(), close() and the end of the scope add no closing lines.
		frame.abandon();
		frame.close();
		break;
	}
	case FrameEnd::closed:
	{
		QXLogFrame frame(category, "log line", "console line");
		frame.close();
		// The second close() adds nothing, because the closing lines are written only once.
		frame.close();
		break;
	}
	case FrameEnd::closed_then_thrown:
		try
		{
			QXLogFrame frame(category, "log line", "console line");
			frame.close();
			// Closing before the exception keeps the closing lines. The exception does not
			// suppress them after they are written.
			throw std::runtime_error("cut");
		}
		catch (const std::runtime_error&)
		{
		}
		break;
	case FrameEnd::during_unwinding:
	{
		struct Unwinding
		{
			const QXLogCategory& category;
			~Unwinding()
			{
				// This frame is made and left entirely inside a destructor that runs during
				// unwinding. It still counts as left normally and writes its closing lines.
				QXLogFrame frame(category, "log line", "console line");
			}
		};
		try
		{
			Unwinding unwinding{category};
			throw std::runtime_error("cut");
		}
		catch (const std::runtime_error&)
		{
		}
		break;
	}
	}
}

// The lines of the log after its nine set-up lines, without their prefixes;
// each must be an INFO line of the site "frame()".
std::vector<std::string> frameLogLines(const std::string& content)
{
	std::vector<std::string> lines = splitLines(content);
	std::vector<std::string> texts;
	// The first nine lines are the set-up lines written when the log opens.
	for (size_t i = 9; i < lines.size(); ++i)
	{
		const std::string& line = lines[i];
		const std::string site = " (frame()) ";
		const size_t at = line.find(site);
		EXPECT_NE(std::string::npos, at) << line;
		EXPECT_NE(std::string::npos, line.find(" INFO ")) << line;
		if (at != std::string::npos)
			texts.push_back(line.substr(at + site.size()));
	}
	return texts;
}

} // namespace

TEST(TraskoLog, CategoryFromNarrowTextIsTheSameAsFromAString)
{
	// Names of 127 characters are kept, but a 128-character name gives an empty name. Both
	// constructors must produce identical bytes in every case.
	const std::string names[] = {"QXTraskoTcpCln::sendFiles()", "", std::string(127, 'c'), std::string(128, 'x')};
	for (const std::string& name : names)
	{
		const QXLogCategory from_text(name.c_str());
		const QXLogCategory from_string(name);
		EXPECT_EQ(0, std::memcmp(&from_text.m_category, &from_string.m_category, sizeof(from_text.m_category)))
			<< name;
		EXPECT_STREQ(from_text.m_category.m_name, name.size() <= 127 ? name.c_str() : "") << name;
	}
	// A null pointer gives an empty name.
	EXPECT_STREQ(QXLogCategory(static_cast<const char*>(nullptr)).m_category.m_name, "");

	TestLog log;
	ASSERT_TRUE(log.opened());
	QXLogCategory("CategoryTest::narrow()").print(QX_LOGG_LEVEL_INFO, "from %s", "text");
	const std::vector<std::string> lines = splitLines(log.content());
	ASSERT_FALSE(lines.empty());
	EXPECT_TRUE(endsWith(lines.back(), " INFO  (CategoryTest::narrow()) from text")) << lines.back();
}

TEST(TraskoLog, CategoryLevelCheckFollowsTheOpenLog)
{
	const QXLogCategory site("LevelCheckTest");
	{
		TestLog log; // DEBUG to FATAL
		ASSERT_TRUE(log.opened());
		EXPECT_FALSE(site.enabled(QX_LOGG_LEVEL_TRACE));
		EXPECT_TRUE(site.enabled(QX_LOGG_LEVEL_DEBUG));
		EXPECT_TRUE(site.enabled(QX_LOGG_LEVEL_FATAL));
		int built = 0;
		// The counter shows the argument is built only when the level check passes.
		auto argument = [&built] { ++built; return std::string("argument"); };
		if (site.enabled(QX_LOGG_LEVEL_TRACE))
			site.log(QX_LOGG_LEVEL_TRACE, argument());
		if (site.enabled(QX_LOGG_LEVEL_DEBUG))
			site.log(QX_LOGG_LEVEL_DEBUG, argument());
		EXPECT_EQ(built, 1);
		const std::vector<std::string> lines = splitLines(log.content());
		ASSERT_FALSE(lines.empty());
		EXPECT_TRUE(endsWith(lines.back(), " DEBUG (LevelCheckTest) argument")) << lines.back();
	}
	// Once the log is closed, even FATAL reports as disabled.
	EXPECT_FALSE(site.enabled(QX_LOGG_LEVEL_FATAL)) << "no log is open";
}

TEST(TraskoLogFrame, OpensAtOnceAndClosesOnlyWhenLeftNormally)
{
	for (const FrameCase& c : kFrameCases)
	{
		SCOPED_TRACE(c.name);
		TestLog log;
		ASSERT_TRUE(log.opened());
		const std::string console = captureStdout([&] { runFrame(c.end); });

		// The console frame uses lines of dashes, while the log frame uses lines of equals signs.
		// Both close only when the case's closes flag is set.
		std::string expected_console = "-------------------- >>\nconsole line\n";
		std::vector<std::string> expected_log = {"=================================== >>", "log line"};
		if (c.closes)
		{
			expected_console += "-------------------- <<\n";
			expected_log.push_back("=================================== <<");
		}
		EXPECT_EQ(expected_console, console);
		EXPECT_EQ(expected_log, frameLogLines(log.content()));
	}
}
