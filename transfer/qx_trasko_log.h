//
// qx_trasko_log.h
//
// The process-wide file logger with its set-up and close, the frame lines,
// and the category record through which one logging site logs.
//
// Every function that logs first sets its own category and logs through
// get_logf(); texts that come from a peer or a directory walk are escaped
// (qx_escape_text) before they go into a log or console line.
//

#ifndef QX_TRASKO_LOG_H
#define QX_TRASKO_LOG_H

#include <cstdint>
#include <string>

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"

// The log mode of every program (0x3C62): lines go to the current log
// file, which is rolled by size, under the record's lock, each line with the
// local date and time, the thread id, the process id and the padded level
// name; nothing goes to the standard output.
constexpr uint64_t QX_TRASKO_LOG_MODE = QX_LOGF_MODE_FILE | QX_LOGF_MODE_SYNC | QX_LOGF_MODE_ROLL
	| QX_LOGF_MODE_DATETIME | QX_LOGF_MODE_THREAD_ID | QX_LOGF_MODE_PROCESS_ID | QX_LOGF_MODE_LEVEL;

// The program's only logger record.
extern _qx_logf_type qxg_logf;

// The process-wide logger record; pass it to qx_logf_printf_a.
_qx_logf_type* get_logf();

// Opens qxg_logf as a file logger with the given settings and logs the nine
// set-up lines at DEBUG; true when the log is open. Nothing is logged when
// opening failed.
bool qx_init_log(uint64_t mode, const std::string& log_path, const std::string& base_fname,
	const std::string& ext_fname, _qx_logg_level_type min_level, _qx_logg_level_type max_level,
	uint32_t max_file_size, uint32_t max_files_num);

// Logs "Closing of the Log..." at DEBUG and closes qxg_logf; the close's status.
_qx_result_type qx_close_log();

// The frame lines: in the log at INFO around a connection's or a pass's
// lines, and on the console around its console lines.
extern const char* const QX_LOG_FRAME_OPEN;   // "=================================== >>"
extern const char* const QX_LOG_FRAME_CLOSE;  // "=================================== <<"
extern const char* const QX_CON_FRAME_OPEN;   // "-------------------- >>"
extern const char* const QX_CON_FRAME_CLOSE;  // "-------------------- <<"

// The category of one logging site: filled with the site's name when it is
// made; every line the site logs goes through it to get_logf().
struct QXLogCategory
{
	// Zeroes the record, then fills it with name (at most 127 characters; a
	// longer name leaves it empty, as qx_logf_set_category says).
	explicit QXLogCategory(const std::string& name);

	// True when a line at level would be written to get_logf(): check it
	// before building the arguments of a line that is often filtered out.
	bool enabled(_qx_logg_level_type level) const { return qx_logf_is_enabled(get_logf(), level); }

	// Logs text as it stands (no format) at level under this category.
	void log(_qx_logg_level_type level, const std::string& text) const;

	// Logs one printf-style line at level under this category.
	void print(_qx_logg_level_type level, const char* format, ...) const QX_FORMAT_PRINTF(3, 4);

	// Logs "label >>" at level, runs body, then logs "label <<": one framed
	// step of a trace. When body throws, the closing line is not logged.
	template <class Body>
	void framed(_qx_logg_level_type level, const char* label, Body&& body) const
	{
		print(level, "%s >>", label);
		body();
		print(level, "%s <<", label);
	}

	_qx_logf_category_type m_category;
};

// Logs text at INFO between QX_LOG_FRAME_OPEN and QX_LOG_FRAME_CLOSE, then
// prints it on the console between QX_CON_FRAME_OPEN and QX_CON_FRAME_CLOSE.
void qx_log_framed(const QXLogCategory& category, const std::string& text);

// The frame around the lines of one file that a connection receives or a
// pass sends, in the log and on the console. Made, it logs QX_LOG_FRAME_OPEN
// and its log line at INFO, then prints QX_CON_FRAME_OPEN and its console
// line; closed, it prints QX_CON_FRAME_CLOSE and logs QX_LOG_FRAME_CLOSE at
// INFO, once. It closes when it is left normally; a frame that an exception
// leaves, or that is abandoned, stays open, so that the log shows where the
// failure cut the file's lines.
class QXLogFrame
{
public:
	// Opens the frame under category.
	QXLogFrame(const QXLogCategory& category, const std::string& log_line,
		const std::string& console_line);

	// Closes the frame unless it is closed or abandoned already, or an
	// exception that was raised since the frame was made is passing; a
	// closing line that cannot be made is dropped.
	~QXLogFrame();

	QXLogFrame(const QXLogFrame&) = delete;
	QXLogFrame& operator = (const QXLogFrame&) = delete;

	// Writes the closing lines now; nothing when the frame is closed or
	// abandoned already.
	void close();

	// Leaves the frame open: neither close() nor the destructor writes a
	// closing line.
	void abandon();

private:
	QXLogCategory m_category;
	int           m_exceptions; // exceptions passing when the frame was made
	bool          m_open;
};

// Runs body, which only logs, and drops whatever it throws: for the lines of
// destructors and clean-up paths, where a line that cannot be made (no
// memory for its text) must not end the process or hide the first failure.
template <class Body>
void qx_log_quietly(Body&& body) noexcept
{
	try
	{
		body();
	}
	catch (...)
	{
	}
}

#endif // QX_TRASKO_LOG_H
