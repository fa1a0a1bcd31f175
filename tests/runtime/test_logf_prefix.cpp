//
// test_logf_prefix.cpp
//
// The file logger's line prefix against the clock and the process: the date
// and time of lines that threads write at the same time across a second
// boundary, in a time zone east of UTC, narrow and wide, with the wide-text
// switch off and on; the process id of a line written in a forked child.
//

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <regex>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qx_logf.h"
#include "qx_trasko_log.h"
#include "test_logf_support.h"

namespace {

constexpr uint64_t SYSTEM_MODE = QX_TRASKO_LOG_MODE;

// A clock reading at millisecond precision.
struct Stamp
{
	int64_t second;
	int     millisecond;
};

Stamp clock_now()
{
	struct timeval now;
	gettimeofday(&now, nullptr);
	return { static_cast<int64_t>(now.tv_sec), static_cast<int>(now.tv_usec / 1000) };
}

// "DD/MM/YYYY HH:MM:SS" of second in local time.
std::string second_text(int64_t second)
{
	const time_t value = static_cast<time_t>(second);
	struct tm parts;
	localtime_r(&value, &parts);
	char text[64];
	std::snprintf(text, sizeof(text), "%02d/%02d/%04d %02d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1,
		parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
	return text;
}

// True when a line's date text and milliseconds name a moment between two
// clock readings taken just before and just after it was logged.
bool within(const std::string& text, int millisecond, const Stamp& before, const Stamp& after)
{
	if (before.second == after.second)
		return text == second_text(before.second) && millisecond >= before.millisecond
			&& millisecond <= after.millisecond;
	return (text == second_text(before.second) && millisecond >= before.millisecond)
		|| (text == second_text(after.second) && millisecond <= after.millisecond);
}

// How one writer thread logs its lines.
enum class writer { narrow, wide, narrow_beyond_ascii };

// What a writer thread saw: the clock around each of its lines and its id.
struct WriterTrace
{
	std::vector<std::pair<Stamp, Stamp>> stamps;
	long long                           thread_id = 0;
	int                                 failures = 0; // lines the logger refused
	int64_t                             crossed = -1; // the second it logged across into; -1: none
};

// Logs lines "t=<t> n=<n>" (with "é" for narrow_beyond_ascii), at most one a
// millisecond, until 30 ms after it has logged one line wholly within a
// second and a later one wholly within the next second (trace.crossed), or
// for at most 3 s, which keeps the lines within the first log file. Started
// just before a second, the threads log across that second together; a
// thread that a loaded machine keeps off a processor past it logs across a
// later one.
void write_across(_qx_logf_type* logf, int t, writer kind, WriterTrace& trace)
{
	_qx_logf_category_type category = {};
	qx_logf_set_category(logf, "clock", &category);
	trace.thread_id = static_cast<long long>(pthread_self());
	const int64_t give_up = clock_now().second + 3;
	int64_t whole = -1; // the latest second that held one of its lines wholly
	for (int n = 0;; ++n)
	{
		const Stamp before = clock_now();
		if (trace.crossed >= 0 && (before.second > trace.crossed || before.millisecond >= 30))
			break;
		if (before.second >= give_up)
			break;
		_qx_result_type result = QX_RESULT_ERROR;
		if (kind == writer::wide)
			result = qx_logf_printf_w(logf, QX_LOGG_LEVEL_INFO, &category, L"t=%d n=%d", t, n);
		else
			result = qx_logf_printf_a(logf, QX_LOGG_LEVEL_INFO, &category, "t=%d n=%d%s", t, n,
				kind == writer::narrow_beyond_ascii ? " \xC3\xA9" : "");
		const Stamp after = clock_now();
		trace.stamps.emplace_back(before, after);
		trace.failures += result == QX_RESULT_OK ? 0 : 1;
		if (before.second == after.second)
		{
			if (trace.crossed < 0 && whole >= 0 && before.second == whole + 1)
				trace.crossed = before.second;
			whole = before.second;
		}
		// At most one line a millisecond keeps the file small.
		while (clock_now().millisecond == after.millisecond && clock_now().second == after.second)
		{
		}
	}
}

} // namespace

TEST(LogfPrefix, DateTextFollowsTheClockAcrossASecondInEveryThread)
{
	struct Case { bool wide_switch; std::vector<writer> writers; };
	const Case cases[] = {
		{ false, { writer::narrow, writer::narrow, writer::wide } },
		{ true, { writer::narrow, writer::wide, writer::narrow_beyond_ascii } },
	};
	for (const Case& c : cases)
	{
		// A child of its own: the time zone (5:30 east of UTC, so that hours,
		// minutes and at times the date differ from UTC) and the wide switch
		// are the process's.
		TempDir dir;
		const LogfChildResult child = run_in_child([&] {
			setenv("TZ", "QXT-05:30", 1);
			tzset();
			if (!install_utf8_locale())
				return 2;
			if (c.wide_switch)
				qx_set_unicode(false);
			_qx_logf_type logf = {};
			if (qx_logf_init_file(&logf, SYSTEM_MODE, QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL,
					dir.path().c_str(), "clock", "log", 1048576, 10) != QX_RESULT_OK)
				return 3;

			// Start 40 ms before the next second that is at least 60 ms away.
			const Stamp now = clock_now();
			const int64_t boundary = now.second + (now.millisecond > 940 ? 2 : 1);
			struct timespec start = { static_cast<time_t>(boundary - 1), 960 * 1000 * 1000 };
			while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &start, nullptr) != 0)
			{
			}
			std::vector<WriterTrace> traces(c.writers.size());
			std::vector<std::thread> threads;
			for (size_t t = 0; t < c.writers.size(); ++t)
				threads.emplace_back(write_across, &logf, static_cast<int>(t), c.writers[t], std::ref(traces[t]));
			for (std::thread& thread : threads)
				thread.join();
			qx_logf_close(&logf);

			const std::regex line_format(R"(^(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)\.(\d{3}) \[(\d+)\] <(-?\d+)> )"
				R"(INFO  \(clock\) t=(\d) n=(\d+)( \xC3\xA9)?$)");
			std::vector<size_t> lines(traces.size(), 0);
			std::vector<int> sides(traces.size(), 0); // bit 1: before the second crossed into, bit 2: in it
			for (const std::string& line : splitLines(readFile(dir / "clock.000.log")))
			{
				std::smatch match;
				if (!std::regex_match(line, match, line_format))
				{
					std::printf("bad line: %s\n", line.c_str());
					return 4;
				}
				const size_t t = std::stoul(match[5]);
				const size_t n = std::stoul(match[6]);
				if (t >= traces.size() || n >= traces[t].stamps.size() || std::stoi(match[3]) != getpid()
					|| std::stoll(match[4]) != traces[t].thread_id)
				{
					std::printf("wrong line: %s\n", line.c_str());
					return 5;
				}
				const auto& [before, after] = traces[t].stamps[n];
				if (!within(match[1], std::stoi(match[2]), before, after))
				{
					std::printf("line %s logged between %s.%03d and %s.%03d\n", line.c_str(),
						second_text(before.second).c_str(), before.millisecond,
						second_text(after.second).c_str(), after.millisecond);
					return 6;
				}
				const int64_t crossed = traces[t].crossed;
				sides[t] |= match[1] == second_text(crossed - 1) ? 1 : match[1] == second_text(crossed) ? 2 : 0;
				++lines[t];
			}
			for (size_t t = 0; t < traces.size(); ++t)
			{
				if (traces[t].failures != 0 || lines[t] != traces[t].stamps.size() || sides[t] != 3)
				{
					std::printf("thread %zu: %d refused, %zu lines of %zu, sides %d, crossed %lld\n", t,
						traces[t].failures, lines[t], traces[t].stamps.size(), sides[t],
						static_cast<long long>(traces[t].crossed));
					return 7;
				}
			}
			return 0;
		});
		ASSERT_TRUE(child.exited);
		if (child.status == 2)
			GTEST_SKIP() << "no UTF-8 locale installed";
		EXPECT_EQ(child.status, 0) << "wide switch " << c.wide_switch << ": " << child.output;
	}
}

TEST(LogfPrefix, ForkedChildLogsItsOwnProcessId)
{
	TempDir dir;
	const std::regex line_format(R"(^\[(\d+)\] INFO  \(ids\) (\w+)$)");
	// Returns the process id on the only line of one log file, or -1.
	auto logged_id = [&](const std::string& name, const char* text) {
		std::map<std::string, int> found;
		for (const std::string& line : splitLines(readFile(dir / (name + ".log"))))
		{
			std::smatch match;
			if (std::regex_match(line, match, line_format))
				found[match[2]] = std::stoi(match[1]);
		}
		return found.size() == 1 && found.count(text) == 1 ? found[text] : -1;
	};
	auto log_once = [&](const char* name) {
		_qx_logf_type logf = {};
		_qx_logf_category_type category = {};
		qx_logf_set_category(&logf, "ids", &category);
		if (qx_logf_init_file(&logf, QX_LOGF_MODE_FILE | QX_LOGF_MODE_PROCESS_ID | QX_LOGF_MODE_LEVEL,
				QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL, dir.path().c_str(), name, "log", 0, 0) != QX_RESULT_OK)
			return false;
		const bool logged = qx_logf_printf_a(&logf, QX_LOGG_LEVEL_INFO, &category, "%s", name) == QX_RESULT_OK;
		return qx_logf_close(&logf) == QX_RESULT_OK && logged;
	};

	ASSERT_TRUE(log_once("parent"));
	const LogfChildResult child = run_in_child([&] {
		if (!log_once("child"))
			return 1;
		std::printf("%d", static_cast<int>(getpid()));
		return 0;
	});
	ASSERT_TRUE(child.exited);
	ASSERT_EQ(child.status, 0);
	EXPECT_EQ(logged_id("parent", "parent"), static_cast<int>(getpid()));
	EXPECT_EQ(logged_id("child", "child"), std::stoi(child.output));
	EXPECT_NE(std::stoi(child.output), static_cast<int>(getpid()));
}
