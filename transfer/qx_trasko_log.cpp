//
// qx_trasko_log.cpp
//
// Transfer layer: the process-wide file logger, its set-up and close, and
// the category record of one logging site.
//

#include "qx_trasko_log.h"

#include <cstdarg>
#include <cstring>
#include <exception>

#include "qx_trasko_console.h"

const char* const QX_LOG_FRAME_OPEN = "=================================== >>";
const char* const QX_LOG_FRAME_CLOSE = "=================================== <<";
const char* const QX_CON_FRAME_OPEN = "-------------------- >>";
const char* const QX_CON_FRAME_CLOSE = "-------------------- <<";

_qx_logf_type* get_logf()
{
	return &qxg_logf;
}

QXLogCategory::QXLogCategory(const std::string& name):
	QXLogCategory(name.c_str())
{
}

QXLogCategory::QXLogCategory(const char* name)
{
	std::memset(&m_category, 0, sizeof(m_category));
	qx_logf_set_category(get_logf(), name, &m_category);
}

void QXLogCategory::log(_qx_logg_level_type level, const std::string& text) const
{
	// Passing text through "%s" keeps any '%' in it literal rather than reading it as a
	// conversion.
	qx_logf_printf_a(get_logf(), level, &m_category, "%s", text.c_str());
}

void QXLogCategory::print(_qx_logg_level_type level, const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	// The caller's arguments are forwarded as one va_list; the va_end below pairs with the
	// va_start above.
	qx_logf_vprintf_a(get_logf(), level, &m_category, format, args);
	va_end(args);
}

void qx_log_framed(const QXLogCategory& category, const std::string& text)
{
	// The three log lines go out before the console lines, so a throw from the console side still
	// leaves the text framed in the log.
	category.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_OPEN);
	category.log(QX_LOGG_LEVEL_INFO, text);
	category.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_CLOSE);
	qx_logcxx_print_a(QX_CON_FRAME_OPEN, true);
	qx_logcxx_print_a(text, true);
	qx_logcxx_print_a(QX_CON_FRAME_CLOSE, true);
}

QXLogFrame::QXLogFrame(const QXLogCategory& category, const std::string& log_line,
	const std::string& console_line):
	m_category(category),
	m_exceptions(std::uncaught_exceptions()),
	m_open(false)
{
	m_category.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_OPEN);
	m_category.log(QX_LOGG_LEVEL_INFO, log_line);
	qx_logcxx_print_a(QX_CON_FRAME_OPEN, true);
	qx_logcxx_print_a(console_line, true);
	// Set last, so the frame counts as open only once all its opening lines are out.
	m_open = true;
}

QXLogFrame::~QXLogFrame()
{
	if (m_open && std::uncaught_exceptions() <= m_exceptions)
		qx_log_quietly([&] { close(); });
}

void QXLogFrame::close()
{
	if (!m_open)
		return;
	// Cleared before the lines are written, so a closing line that throws is not tried again by
	// the destructor.
	m_open = false;
	// Console first, then log: the reverse of the opening order, so the two frames nest.
	qx_logcxx_print_a(QX_CON_FRAME_CLOSE, true);
	m_category.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_CLOSE);
}

void QXLogFrame::abandon()
{
	m_open = false;
}

bool qx_init_log(uint64_t mode, const std::string& log_path, const std::string& base_fname,
	const std::string& ext_fname, _qx_logg_level_type min_level, _qx_logg_level_type max_level,
	uint32_t max_file_size, uint32_t max_files_num)
{
	// An open log is closed first, so that its file and lock are not leaked.
	if (qxg_logf.m_mode != 0)
		qx_logf_close(&qxg_logf);
	const _qx_result_type result = qx_logf_init_file(&qxg_logf, mode, min_level, max_level,
		log_path.c_str(), base_fname.c_str(), ext_fname.c_str(), max_file_size, max_files_num);
	// The set-up lines are logged through the record just opened, so they are the first lines of
	// the new log.
	if (qx_check_nflags(result, QX_RESULT_FAILED))
	{
		QXLogCategory category("init_log()");
		category.print(QX_LOGG_LEVEL_DEBUG, "Log has been initialized:");
		category.print(QX_LOGG_LEVEL_DEBUG,
			"mode                 = %08X", static_cast<unsigned int>(mode));
		category.print(QX_LOGG_LEVEL_DEBUG,
			"min_level            = %d", static_cast<int>(min_level));
		category.print(QX_LOGG_LEVEL_DEBUG,
			"max_level            = %d", static_cast<int>(max_level));
		category.print(QX_LOGG_LEVEL_DEBUG,
			"log_path           \t= %s", log_path.c_str());
		category.print(QX_LOGG_LEVEL_DEBUG,
			"base_fname         \t= %s", base_fname.c_str());
		category.print(QX_LOGG_LEVEL_DEBUG,
			"ext_fname          \t= %s", ext_fname.c_str());
		category.print(QX_LOGG_LEVEL_DEBUG,
			"max_file_size        = %d", static_cast<int>(max_file_size));
		category.print(QX_LOGG_LEVEL_DEBUG,
			"max_files_num        = %d", static_cast<int>(max_files_num));
	}
	const bool opened = qx_check_nflags(result | QX_RESULT_OK, QX_RESULT_ERROR);
	// A half-opened record keeps a level table and a lock; release them.
	if (!opened)
		qx_logf_close(&qxg_logf);
	return opened;
}

_qx_result_type qx_close_log()
{
	// Logged before qx_logf_close so the line still reaches the open file.
	QXLogCategory category("close_log()");
	category.print(QX_LOGG_LEVEL_DEBUG, "Closing of the Log...");
	return qx_logf_close(&qxg_logf);
}
