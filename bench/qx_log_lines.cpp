//
// qx_log_lines.cpp
//
// Micro-benchmark of one log line as the programs' logging sites make it:
// the site's category, the level filter, the line's prefix and message, and
// its write to the log file (flushed as every line is) or to the console.
//
//   qx_log_lines [--lines N] [--repeats R] [--dir DIR]
//
// Prints, for each case, the best time per line over R repeats of N lines, in
// nanoseconds. The log file lives in DIR (default /dev/shm) and is removed at
// the end; console lines go to /dev/null, line-buffered as on a terminal. A case that needs a call this build
// does not have shows "-", so the same source measures an older build too.
//

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "qx_logc.h"
#include "qx_logf.h"
#include "qx_trasko_log.h"

namespace {

long g_lines = 200000;
int g_repeats = 5;
std::string g_dir = "/dev/shm";
std::string g_log_dir;

// Site names and arguments as the programs' own lines carry them.
const char* const SITE_NAME = "QXTraskoClnExchange::sendOneFile()";
const std::string g_file_name = "/var/spool/qarvenix/out/d017/f000123.bin";
const long long g_file_size = 4096;

// Detects the level check of a category record (absent from older builds).
template <class Category, class = void>
struct has_enabled : std::false_type {};
template <class Category>
struct has_enabled<Category, std::void_t<decltype(std::declval<const Category&>().enabled(
	QX_LOGG_LEVEL_TRACE))>> : std::true_type {};

// Detects the level check of the logger record (absent from older builds).
template <class Logf, class = void>
struct has_is_enabled : std::false_type {};
template <class Logf>
struct has_is_enabled<Logf, std::void_t<decltype(qx_logf_is_enabled(std::declval<Logf*>(),
	QX_LOGG_LEVEL_TRACE))>> : std::true_type {};

// Opens the process-wide log in the programs' mode, DEBUG and up, rolled
// at 1 GiB; exits when it cannot.
void open_log()
{
	if (!qx_init_log(QX_TRASKO_LOG_MODE, g_log_dir, "qx_log_lines", "log", QX_LOGG_LEVEL_DEBUG,
			QX_LOGG_LEVEL_FATAL, 1u << 30, 2))
	{
		std::fprintf(stderr, "qx_log_lines: cannot open the log in %s\n", g_log_dir.c_str());
		std::exit(1);
	}
}

void close_log()
{
	qx_close_log();
	for (int i = 0; i < 2; ++i)
	{
		char path[4096];
		std::snprintf(path, sizeof(path), "%s/qx_log_lines.%03d.log", g_log_dir.c_str(), i);
		unlink(path);
	}
}

// Best nanoseconds per call of body over the repeats; -1 when not run.
template <class Body>
double best_ns(Body&& body)
{
	double best = -1;
	for (int r = 0; r < g_repeats; ++r)
	{
		const auto t0 = std::chrono::steady_clock::now();
		for (long i = 0; i < g_lines; ++i)
			body(i);
		const auto t1 = std::chrono::steady_clock::now();
		const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / g_lines;
		if (best < 0 || ns < best)
			best = ns;
	}
	return best;
}

FILE* g_table = nullptr; // where the results go

void report(const char* name, double ns)
{
	if (ns < 0)
		std::fprintf(g_table, "%-48s %10s\n", name, "-");
	else
		std::fprintf(g_table, "%-48s %10.1f\n", name, ns);
	std::fflush(g_table);
}

// The site's category made for each line, as a function's site is.
void site_debug_line(long i)
{
	QXLogCategory site(SITE_NAME);
	site.print(QX_LOGG_LEVEL_DEBUG, "File %s: %lld bytes sent (%ld)", g_file_name.c_str(), g_file_size, i);
}

void site_text_line(long)
{
	QXLogCategory site(SITE_NAME);
	site.log(QX_LOGG_LEVEL_INFO, g_file_name);
}

// A filtered TRACE line whose argument is built whether it is logged or not.
void site_trace_filtered(long i)
{
	QXLogCategory site(SITE_NAME);
	site.print(QX_LOGG_LEVEL_TRACE, "%s", ("Offered " + g_file_name + " #" + std::to_string(i)).c_str());
}

// The same line behind the category's level check.
template <class Category>
double site_trace_checked()
{
	if constexpr (has_enabled<Category>::value)
		return best_ns([](long i) {
			Category site(SITE_NAME);
			if (site.enabled(QX_LOGG_LEVEL_TRACE))
				site.print(QX_LOGG_LEVEL_TRACE, "%s", ("Offered " + g_file_name + " #" + std::to_string(i)).c_str());
		});
	else
		return -1;
}

template <class Logf>
double logf_trace_checked(Logf* logf)
{
	if constexpr (has_is_enabled<Logf>::value)
		return best_ns([logf](long i) {
			if (qx_logf_is_enabled(logf, QX_LOGG_LEVEL_TRACE))
				qx_logf_printf_a(logf, QX_LOGG_LEVEL_TRACE, nullptr, "%s", ("Offered " + g_file_name + " #"
					+ std::to_string(i)).c_str());
		});
	else
		return -1;
}

void file_cases(const char* suffix)
{
	auto name = [suffix](const char* base) {
		static std::string text;
		text = std::string(base) + suffix;
		return text.c_str();
	};
	open_log();
	report(name("site + DEBUG line, file"), best_ns(site_debug_line));
	report(name("site + INFO text line, file"), best_ns(site_text_line));
	const QXLogCategory kept(SITE_NAME);
	report(name("kept category + DEBUG line, file"), best_ns([&kept](long i) {
		kept.print(QX_LOGG_LEVEL_DEBUG, "File %s: %lld bytes sent (%ld)", g_file_name.c_str(), g_file_size, i);
	}));
	report(name("site only (category made)"), best_ns([](long) {
		QXLogCategory site(SITE_NAME);
		asm volatile("" : : "r"(&site) : "memory");
	}));
	report(name("site + TRACE filtered, args built"), best_ns(site_trace_filtered));
	report(name("site + TRACE filtered, level check"), site_trace_checked<QXLogCategory>());
	report(name("logf TRACE filtered, level check"), logf_trace_checked(get_logf()));
	close_log();
}

void console_cases(const char* suffix)
{
	auto name = [suffix](const char* base) {
		static std::string text;
		text = std::string(base) + suffix;
		return text.c_str();
	};
	report(name("qx_logc_print_a, UTF-8 text"), best_ns([](long) {
		qx_logc_print_a("Datei \xc3\xbc" "bertragen: /var/spool/qarvenix/out/d017/f000123.bin");
	}));
	report(name("qx_logc_print_a, ASCII text"), best_ns([](long) {
		qx_logc_print_a("File sent: /var/spool/qarvenix/out/d017/f000123.bin");
	}));
	_qx_logf_type console;
	qx_logf_init(&console, QX_LOGF_MODE_CONSOLE | QX_LOGF_MODE_SYNC | QX_LOGF_MODE_DATETIME
		| QX_LOGF_MODE_THREAD_ID | QX_LOGF_MODE_PROCESS_ID | QX_LOGF_MODE_LEVEL, QX_LOGG_LEVEL_DEBUG,
		QX_LOGG_LEVEL_FATAL);
	_qx_logf_category_type category;
	qx_logf_set_category(&console, SITE_NAME, &category);
	report(name("logf console DEBUG line, UTF-8"), best_ns([&](long i) {
		qx_logf_printf_a(&console, QX_LOGG_LEVEL_DEBUG, &category, "Datei \xc3\xbc" "bertragen: %s (%ld)",
			g_file_name.c_str(), i);
	}));
	report(name("logf console DEBUG line, ASCII"), best_ns([&](long i) {
		qx_logf_printf_a(&console, QX_LOGG_LEVEL_DEBUG, &category, "File sent: %s (%ld)", g_file_name.c_str(), i);
	}));
	std::fflush(stdout);
	qx_logf_close(&console);
}

} // namespace

int main(int argc, char** argv)
{
	for (int i = 1; i + 1 < argc; i += 2)
	{
		if (std::strcmp(argv[i], "--lines") == 0)
			g_lines = std::atol(argv[i + 1]);
		else if (std::strcmp(argv[i], "--repeats") == 0)
			g_repeats = std::atoi(argv[i + 1]);
		else if (std::strcmp(argv[i], "--dir") == 0)
			g_dir = argv[i + 1];
	}
	if (g_lines <= 0 || g_repeats <= 0)
	{
		std::fprintf(stderr, "usage: qx_log_lines [--lines N] [--repeats R] [--dir DIR]\n");
		return 2;
	}
	char pattern[4096];
	std::snprintf(pattern, sizeof(pattern), "%s/qx_log_lines.XXXXXX", g_dir.c_str());
	if (mkdtemp(pattern) == nullptr)
	{
		std::perror("qx_log_lines: mkdtemp");
		return 1;
	}
	g_log_dir = pattern;

	// The table goes where the standard output went; the standard output,
	// which the console cases write to, goes to /dev/null.
	std::fflush(stdout);
	const int table = dup(STDOUT_FILENO);
	const int null = open("/dev/null", O_WRONLY);
	if (table < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0 || (g_table = fdopen(table, "w")) == nullptr)
	{
		std::perror("qx_log_lines: /dev/null");
		return 1;
	}
	close(null);
	// Line-buffered, as on a terminal: each console line leaves as it is
	// printed.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	std::fprintf(g_table, "%-48s %10s   (best of %d x %ld lines)\n", "case", "ns/line", g_repeats, g_lines);
	// The narrow cases run in a child, whose standard output is then narrow;
	// the wide ones after it, with the wide-text switch as the programs set
	// it: every console line goes through the wide standard output, the log
	// file is a UTF-8 stream.
	std::fflush(g_table);
	const pid_t child = fork();
	if (child < 0)
	{
		std::perror("qx_log_lines: fork");
		return 1;
	}
	if (child == 0)
	{
		file_cases("");
		console_cases("");
		std::fflush(g_table);
		_exit(0);
	}
	int status = 0;
	waitpid(child, &status, 0);
	qx_set_locale();
	if (!qx_check_flags(qx_set_unicode(true), QX_RESULT_TRUE))
	{
		std::fprintf(stderr, "qx_log_lines: the standard output cannot be made wide\n");
		return 1;
	}
	file_cases(" (wide)");
	console_cases(" (wide)");
	std::fclose(g_table);
	rmdir(g_log_dir.c_str());
	return 0;
}
