//
// qx_logf.cpp
//

#include "qx_logf.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qx_logf_in.h"
#include "qx_string_a.h"
#include "qx_string_w.h"

namespace {

constexpr size_t LINE_MAX_CHARS = QX_LOGF_LINE_SIZE - 1;

bool is_wide_mode()
{
	return qx_check_flags(qx_get_is_unicode(), QX_RESULT_TRUE);
}

// Zeroes the record, stores the mode and creates the lock it asks for.
void reset_record(_qx_logf_type* logf, uint64_t mode)
{
	std::memset(static_cast<void*>(logf), 0, sizeof(*logf));
	logf->m_mode = mode;
	if ((mode & QX_LOGF_MODE_SYNC) != 0)
		qx_sync_type_init(&logf->m_sync);
}

// Builds the level table, looks up the two bounds and, for console output,
// takes the standard output; stops at the first failure.
_qx_result_type prepare_levels(_qx_logf_type* logf, _qx_logg_level_type min_level,
	_qx_logg_level_type max_level)
{
	_qx_result_type result = qx_logf_levels_init(logf, qxg_logg_level_descrs_wide, QX_LOGG_LEVELS_COUNT);
	if (qx_check_flags(result, QX_RESULT_ERROR))
		return result;
	result |= qx_logf_level_by_logg_level(logf, min_level, &logf->m_min_level);
	if (qx_check_flags(result, QX_RESULT_ERROR))
		return result;
	result |= qx_logf_level_by_logg_level(logf, max_level, &logf->m_max_level);
	if (qx_check_flags(result, QX_RESULT_ERROR))
		return result;
	if ((logf->m_mode & QX_LOGF_MODE_CONSOLE) != 0)
	{
		if (stdout == nullptr)
			return result | QX_RESULT_ERROR;
		logf->m_console_stream = stdout;
	}
	return result;
}

bool fits(int written, size_t size)
{
	return written > 0 && static_cast<size_t>(written) < size;
}

// Builds the current path; with rolling it carries index 000, and the name of
// the highest index must fit as well. A path that does not fit is refused:
// cut short, every numbered name would be the same text.
bool build_curr_path(_qx_logf_type* logf)
{
	if ((logf->m_mode & QX_LOGF_MODE_ROLL) == 0)
		return fits(qx_vstrn_printf_s_a(logf->m_curr_path, sizeof(logf->m_curr_path), "%s%s%s.%s",
			logf->m_directory, "/", logf->m_base_name, logf->m_extension), sizeof(logf->m_curr_path));
	char highest_path[QX_LOGF_PATH_SIZE];
	return fits(qx_vstrn_printf_s_a(logf->m_curr_path, sizeof(logf->m_curr_path), "%s%s%s.%03d.%s",
			logf->m_directory, "/", logf->m_base_name, logf->m_file_index, logf->m_extension),
			sizeof(logf->m_curr_path))
		&& fits(qx_vstrn_printf_s_a(highest_path, sizeof(highest_path), "%s%s%s.%03u.%s",
			logf->m_directory, "/", logf->m_base_name, logf->m_files_num - 1, logf->m_extension),
			sizeof(highest_path));
}

// False for a record that is not open: logging through it reads nothing.
bool is_open(const _qx_logf_type* logf)
{
	return logf != nullptr && logf->m_min_level != nullptr && logf->m_max_level != nullptr;
}

bool is_filtered(const _qx_logf_type* logf, uint32_t level)
{
	return level > logf->m_max_level->m_level || level < logf->m_min_level->m_level;
}

// A narrow line under construction: at most LINE_MAX_CHARS bytes.
struct line_a
{
	char   text[QX_LOGF_LINE_SIZE] = {};
	size_t used = 0;
	bool   cut = false;

	char*  end() { return text + used; }
	size_t room() const { return sizeof(text) - used; }

	// Takes the outcome of formatting into end(): false for a failure or no
	// character; a text longer than the room is clamped at the buffer's end.
	bool advance(int written)
	{
		if (written <= 0)
			return false;
		if (static_cast<size_t>(written) >= room())
		{
			used = LINE_MAX_CHARS;
			cut = true;
		}
		else
		{
			used += static_cast<size_t>(written);
		}
		return true;
	}

	// A line cut inside a multibyte character loses that character's first
	// bytes, so the rest of the line can still be converted.
	void finish()
	{
		if (cut)
			used = qx_mb_trim_partial_a(text, used);
		text[used] = '\0';
	}
};

// A wide line under construction: formatting that does not fit fails.
struct line_w
{
	wchar_t text[QX_LOGF_LINE_SIZE] = {};
	size_t  used = 0;

	wchar_t* end() { return text + used; }
	size_t   room() const { return QX_LOGF_LINE_SIZE - used; }

	bool advance(int written)
	{
		if (written <= 0)
			return false;
		used += static_cast<size_t>(written);
		return true;
	}
};

// Writes a finished narrow line through the writer of the stream's orientation.
_qx_result_type write_line_a(_qx_logf_type* logf, const char* text, size_t length)
{
	if (!is_wide_mode())
		return qx_logf_write_a(logf, text);
	wchar_t wide[QX_LOGF_LINE_SIZE];
	_qx_result_type converted = qx_a2w_s(text, length, wide, QX_LOGF_LINE_SIZE);
	if (qx_check_flags(converted, QX_RESULT_ERROR))
		return converted;
	return converted | qx_logf_write_w(logf, wide);
}

// Writes a finished wide line through the writer of the stream's orientation.
_qx_result_type write_line_w(_qx_logf_type* logf, const wchar_t* text)
{
	if (is_wide_mode())
		return qx_logf_write_w(logf, text);
	char narrow[QX_LOGF_LINE_SIZE];
	_qx_result_type converted = qx_w2a_s(text, LINE_MAX_CHARS, narrow, sizeof(narrow), nullptr);
	if (qx_check_flags(converted, QX_RESULT_ERROR))
		return converted;
	return converted | qx_logf_write_a(logf, narrow);
}

} // namespace

//
// Set-up
//

_qx_result_type qx_logf_init(_qx_logf_type* logf, uint64_t mode, _qx_logg_level_type min_level,
	_qx_logg_level_type max_level)
{
	if (logf == nullptr || (mode & QX_LOGF_MODE_CONSOLE) == 0 || (mode & QX_LOGF_MODE_FILE) != 0)
		return QX_RESULT_ERROR;
	reset_record(logf, mode);
	return prepare_levels(logf, min_level, max_level) | QX_RESULT_OK;
}

_qx_result_type qx_logf_init_file(_qx_logf_type* logf, uint64_t mode, _qx_logg_level_type min_level,
	_qx_logg_level_type max_level, const char* directory, const char* base_name,
	const char* extension, uint32_t max_size, uint32_t files_num)
{
	if (logf == nullptr || mode == 0 || directory == nullptr || base_name == nullptr
		|| extension == nullptr || (mode & QX_LOGF_MODE_FILE) == 0)
		return QX_RESULT_ERROR;
	if ((mode & QX_LOGF_MODE_ROLL) != 0 && (max_size == 0 || files_num == 0))
		return QX_RESULT_ERROR;

	reset_record(logf, mode);
	if ((mode & QX_LOGF_MODE_ROLL) != 0)
	{
		logf->m_max_size = max_size;
		logf->m_files_num = files_num;
	}
	_qx_result_type result = QX_RESULT_OK | prepare_levels(logf, min_level, max_level);

	if (qx_strncpy_s_a(logf->m_directory, sizeof(logf->m_directory), directory, QX_RSIZE_MAX_STR) != QX_ERR_OK
		|| qx_strncpy_s_a(logf->m_base_name, sizeof(logf->m_base_name), base_name, QX_RSIZE_MAX_STR) != QX_ERR_OK
		|| qx_strncpy_s_a(logf->m_extension, sizeof(logf->m_extension), extension, QX_RSIZE_MAX_STR) != QX_ERR_OK)
		return QX_RESULT_ERROR;
	if (!build_curr_path(logf))
		return QX_RESULT_ERROR;
	return result | qx_logf_curr_file_open(logf);
}

_qx_result_type qx_logf_close(_qx_logf_type* logf)
{
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	_qx_result_type result = QX_RESULT_OK;
	if ((logf->m_mode & QX_LOGF_MODE_FILE) != 0)
	{
		result |= qx_logf_curr_file_close(logf);
		if (logf->m_file_stream != nullptr)
		{
			// The flush failed: close anyway, since the stream's buffer lives
			// in the record about to be zeroed.
			std::fclose(logf->m_file_stream);
			logf->m_file_stream = nullptr;
		}
	}
	if ((logf->m_mode & QX_LOGF_MODE_SYNC) != 0)
		result |= qx_sync_type_close(&logf->m_sync);
	std::free(logf->m_levels);
	std::memset(static_cast<void*>(logf), 0, sizeof(*logf));
	return result;
}

//
// Categories
//

_qx_result_type qx_logf_create_category(_qx_logf_type* logf, const char* name,
	_qx_logf_category_type** category)
{
	if (category == nullptr)
		return QX_RESULT_ERROR;
	*category = nullptr;
	_qx_logf_category_type* created = new (std::nothrow) _qx_logf_category_type();
	if (created == nullptr)
		return QX_RESULT_ERROR;
	_qx_result_type result = qx_logf_set_category(logf, name, created);
	if (qx_check_flags(result, QX_RESULT_ERROR))
	{
		delete created;
		return QX_RESULT_ERROR;
	}
	*category = created;
	return result;
}

_qx_result_type qx_logf_set_category(_qx_logf_type* /*logf*/, const char* name,
	_qx_logf_category_type* category)
{
	if (category == nullptr)
		return QX_RESULT_ERROR;
	category->m_name[0] = '\0';
	category->m_name_w[0] = L'\0';
	if (name == nullptr
		|| qx_strncpy_s_a(category->m_name, QX_LOGF_CATEGORY_SIZE, name, QX_RSIZE_MAX_STR) != QX_ERR_OK)
	{
		category->m_name[0] = '\0';
		return QX_RESULT_ERROR;
	}
	_qx_result_type result = qx_a2w_s(category->m_name, std::strlen(category->m_name), category->m_name_w,
		QX_LOGF_CATEGORY_SIZE);
	if (qx_check_flags(result, QX_RESULT_ERROR))
	{
		category->m_name[0] = '\0';
		category->m_name_w[0] = L'\0';
		return QX_RESULT_ERROR;
	}
	return result | QX_RESULT_OK;
}

_qx_result_type qx_logf_delete_category(_qx_logf_category_type** category)
{
	if (category == nullptr || *category == nullptr)
		return QX_RESULT_ERROR;
	delete *category;
	*category = nullptr;
	return QX_RESULT_OK;
}

//
// Logging
//

_qx_result_type qx_logf_printf_a(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const char* format, ...)
{
	if (!is_open(logf) || format == nullptr)
		return QX_RESULT_ERROR;
	if (is_filtered(logf, level))
		return QX_RESULT_SKIPPED;

	const uint64_t mode = logf->m_mode;
	line_a line;
	_qx_result_type time_result = QX_RESULT_OK;
	if ((mode & QX_LOGF_MODE_DATETIME) != 0)
	{
		_qx_time_type now = {};
		time_result = qx_get_local_time(&now);
		if (!line.advance(qx_vstrn_printf_s_a(line.end(), line.room(), "%02d/%02d/%04d %02d:%02d:%02d.%03d ",
				now.m_day, now.m_month + 1, now.m_year, now.m_hour, now.m_minute, now.m_second,
				now.m_millisecond)))
			return QX_RESULT_ERROR;
	}
	if ((mode & QX_LOGF_MODE_PROCESS_ID) != 0
		&& !line.advance(qx_vstrn_printf_s_a(line.end(), line.room(), "[%d] ", qx_curr_process_id())))
		return QX_RESULT_ERROR;
	if ((mode & QX_LOGF_MODE_THREAD_ID) != 0
		&& !line.advance(qx_vstrn_printf_s_a(line.end(), line.room(), "<%lld> ", qx_curr_thread_id())))
		return QX_RESULT_ERROR;
	if ((mode & QX_LOGF_MODE_LEVEL) != 0
		&& !line.advance(qx_vstrn_printf_s_a(line.end(), line.room(), "%s ",
			qx_logg_level_to_descr_wide_a(level))))
		return QX_RESULT_ERROR;
	if (category != nullptr
		&& !line.advance(qx_vstrn_printf_s_a(line.end(), line.room(), "(%s) ", category->m_name)))
		return QX_RESULT_ERROR;

	va_list args;
	va_start(args, format);
	int written = std::vsnprintf(line.end(), line.room(), format, args);
	va_end(args);
	if (!line.advance(written))
		return QX_RESULT_ERROR;
	line.finish();
	return time_result | write_line_a(logf, line.text, line.used);
}

_qx_result_type qx_logf_print_a(_qx_logf_type* logf, _qx_logg_level_type level, const char* text)
{
	if (!is_open(logf) || text == nullptr)
		return QX_RESULT_ERROR;
	if (is_filtered(logf, level))
		return QX_RESULT_SKIPPED;
	line_a line;
	size_t length = qx_strnlen_s_a(text, QX_LOGF_LINE_SIZE);
	line.cut = length > LINE_MAX_CHARS;
	line.used = line.cut ? LINE_MAX_CHARS : length;
	std::memcpy(line.text, text, line.used);
	line.finish();
	return write_line_a(logf, line.text, line.used);
}

_qx_result_type qx_logf_printf_w(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const wchar_t* format, ...)
{
	if (!is_open(logf) || format == nullptr)
		return QX_RESULT_ERROR;
	if (is_filtered(logf, level))
		return QX_RESULT_SKIPPED;

	const uint64_t mode = logf->m_mode;
	line_w line;
	_qx_result_type time_result = QX_RESULT_OK;
	if ((mode & QX_LOGF_MODE_DATETIME) != 0)
	{
		_qx_time_type now = {};
		time_result = qx_get_local_time(&now);
		if (!line.advance(qx_vstrn_printf_s_w(line.end(), line.room(), L"%02d/%02d/%04d %02d:%02d:%02d.%03d ",
				now.m_day, now.m_month + 1, now.m_year, now.m_hour, now.m_minute, now.m_second,
				now.m_millisecond)))
			return QX_RESULT_ERROR;
	}
	if ((mode & QX_LOGF_MODE_PROCESS_ID) != 0
		&& !line.advance(qx_vstrn_printf_s_w(line.end(), line.room(), L"[%d] ", qx_curr_process_id())))
		return QX_RESULT_ERROR;
	if ((mode & QX_LOGF_MODE_THREAD_ID) != 0
		&& !line.advance(qx_vstrn_printf_s_w(line.end(), line.room(), L"<%lld> ", qx_curr_thread_id())))
		return QX_RESULT_ERROR;
	if ((mode & QX_LOGF_MODE_LEVEL) != 0
		&& !line.advance(qx_vstrn_printf_s_w(line.end(), line.room(), L"%ls ",
			qx_logg_level_to_descr_wide_w(level))))
		return QX_RESULT_ERROR;
	if (category != nullptr
		&& !line.advance(qx_vstrn_printf_s_w(line.end(), line.room(), L"(%ls) ", category->m_name_w)))
		return QX_RESULT_ERROR;

	va_list args;
	va_start(args, format);
	int written = std::vswprintf(line.end(), line.room(), format, args);
	va_end(args);
	if (!line.advance(written))
		return QX_RESULT_ERROR;
	return time_result | write_line_w(logf, line.text);
}

_qx_result_type qx_logf_print_w(_qx_logf_type* logf, _qx_logg_level_type level, const wchar_t* text)
{
	if (!is_open(logf) || text == nullptr)
		return QX_RESULT_ERROR;
	if (is_filtered(logf, level))
		return QX_RESULT_SKIPPED;
	line_w line;
	line.used = qx_strnlen_s_w(text, LINE_MAX_CHARS);
	std::wmemcpy(line.text, text, line.used);
	line.text[line.used] = L'\0';
	return write_line_w(logf, line.text);
}

//
// Last error
//

_qx_result_type qx_logf_get_last_error(_qx_logf_type* logf, _qx_logf_last_error_type** copy)
{
	if (logf == nullptr || copy == nullptr)
		return QX_RESULT_ERROR;
	_qx_logf_last_error_type* created = new (std::nothrow) _qx_logf_last_error_type();
	if (created == nullptr)
		return QX_RESULT_ERROR;
	const bool sync = (logf->m_mode & QX_LOGF_MODE_SYNC) != 0;
	_qx_result_type result = sync ? qx_sync_type_lock(&logf->m_sync) : QX_RESULT_OK;
	*created = logf->m_last_error;
	if (sync)
		result |= qx_sync_type_unlock(&logf->m_sync);
	*copy = created;
	return result | QX_RESULT_OK;
}

_qx_result_type qx_logf_delete_last_error(_qx_logf_last_error_type** copy)
{
	if (copy == nullptr || *copy == nullptr)
		return QX_RESULT_ERROR;
	delete *copy;
	*copy = nullptr;
	return QX_RESULT_OK;
}

_qx_result_type qx_logf_clear_last_error(_qx_logf_type* logf)
{
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	const bool sync = (logf->m_mode & QX_LOGF_MODE_SYNC) != 0;
	_qx_result_type result = sync ? qx_sync_type_lock(&logf->m_sync) : QX_RESULT_OK;
	std::memset(static_cast<void*>(&logf->m_last_error), 0, sizeof(logf->m_last_error));
	if (sync)
		result |= qx_sync_type_unlock(&logf->m_sync);
	return result | QX_RESULT_OK;
}
