//
// qx_logf.cpp
//

#include "qx_logf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "qx_logc_in.h"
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

// For an open record only.
bool is_filtered(const _qx_logf_type* logf, _qx_logg_level_type level)
{
	return !qx_logf_is_enabled(logf, level);
}

// What a line of one width needs, given to the line templates below: the
// message formatter, measures and writers of that width and where its level
// and category names are. The templates run the same steps in the same order
// for both widths.
template <typename Char>
struct line_width
{
	// The character type of the other width.
	using other_char = std::conditional_t<std::is_same<Char, char>::value, wchar_t, char>;

	bool is_wide; // lines of this width go out as they are when the wide-text switch is on
	int (*format_message)(Char* buffer, size_t size, const Char* format, va_list args); // the message
	size_t (*length)(const Char* text, size_t dmax);
	size_t (*trim_cut)(Char* text, size_t length); // drops a character cut short; null where none can be
	_qx_result_type (*write)(_qx_logf_type* logf, const Char* line);
	// For a stream of the other orientation: converts a finished line of
	// length characters into a line-sized buffer of the other width, which
	// write_other then writes.
	_qx_result_type (*convert)(const Char* text, size_t length, other_char* dest);
	_qx_result_type (*write_other)(_qx_logf_type* logf, const other_char* line);
	const Char* (*level_name)(uint32_t level); // the padded name
	const Char (_qx_logf_category_type::*category_name)[QX_LOGF_CATEGORY_SIZE];
};

_qx_result_type narrow_to_wide(const char* text, size_t length, wchar_t* wide)
{
	return qx_a2w_s(text, length, wide, QX_LOGF_LINE_SIZE);
}

// The whole narrow buffer is the limit: at most LINE_MAX_CHARS bytes.
_qx_result_type wide_to_narrow(const wchar_t* text, size_t /*length*/, char* narrow)
{
	return qx_w2a_s(text, LINE_MAX_CHARS, narrow, QX_LOGF_LINE_SIZE, nullptr);
}

int format_narrow_message(char* buffer, size_t size, const char* format, va_list args)
{
	return std::vsnprintf(buffer, size, format, args);
}

int format_wide_message(wchar_t* buffer, size_t size, const wchar_t* format, va_list args)
{
	return std::vswprintf(buffer, size, format, args);
}

const line_width<char> narrow_width = {
	false, format_narrow_message, qx_strnlen_s_a, qx_mb_trim_partial_a,
	qx_logf_write_a, narrow_to_wide, qx_logf_write_w, qx_logg_level_to_descr_wide_a,
	&_qx_logf_category_type::m_name};

const line_width<wchar_t> wide_width = {
	true, format_wide_message, qx_strnlen_s_w, nullptr,
	qx_logf_write_w, wide_to_narrow, qx_logf_write_a, qx_logg_level_to_descr_wide_w,
	&_qx_logf_category_type::m_name_w};

// The date and time of a line up to its seconds, "DD/MM/YYYY HH:MM:SS.", as
// made for the second it names. Each thread keeps the text of the last
// second it logged in, so the clock is broken down once a second per thread
// rather than once a line; a line adds its milliseconds.
struct second_text
{
	bool    made = false;
	int64_t second = 0;
	size_t  length = 0;
	char    text[80] = {};
};

thread_local second_text t_second_text;

// Writes the date text of one broken-down time without its milliseconds;
// the length, or 0 when it does not fit.
size_t format_second_text(const _qx_time_type& time, char* text, size_t size)
{
	const int written = std::snprintf(text, size, "%02d/%02d/%04d %02d:%02d:%02d.", time.m_day,
		time.m_month + 1, time.m_year, time.m_hour, time.m_minute, time.m_second);
	return written > 0 && static_cast<size_t>(written) < size ? static_cast<size_t>(written) : 0;
}

// A line under construction: at most LINE_MAX_CHARS characters.
template <typename Char>
struct line_type
{
	Char   text[QX_LOGF_LINE_SIZE];
	size_t used = 0;
	bool   cut = false;

	Char*  end() { return text + used; }
	size_t room() const { return QX_LOGF_LINE_SIZE - used; }

	// Appends a prefix part that is known to fit: the whole prefix is far
	// shorter than a line.
	void put(Char c) { text[used++] = c; }

	void put_ascii(const char* source, size_t length)
	{
		for (size_t i = 0; i < length; ++i)
			text[used++] = static_cast<Char>(source[i]);
	}

	// At most limit characters of a terminated text.
	void put_text(const Char* source, size_t limit)
	{
		for (size_t i = 0; i < limit && source[i] != Char(0); ++i)
			text[used++] = source[i];
	}

	// A number as "%d" and "%lld" print it.
	void put_decimal(long long value)
	{
		char digits[24];
		size_t count = 0;
		unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
			: static_cast<unsigned long long>(value);
		do
		{
			digits[count++] = static_cast<char>('0' + magnitude % 10);
			magnitude /= 10;
		} while (magnitude != 0);
		if (value < 0)
			put(Char('-'));
		while (count > 0)
			put(static_cast<Char>(digits[--count]));
	}

	// Takes the outcome of formatting into end(): false for a failure or no
	// character; a text longer than the room is clamped at the buffer's end
	// (wide formatting that does not fit fails instead).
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

	// Takes length characters of source, at most LINE_MAX_CHARS of them.
	void take(const Char* source, size_t length)
	{
		cut = length > LINE_MAX_CHARS;
		used = cut ? LINE_MAX_CHARS : length;
		std::copy_n(source, used, text);
	}

	// A narrow line cut inside a multibyte character loses that character's
	// first bytes, so the rest of the line can still be converted.
	void finish(const line_width<Char>& width)
	{
		if (cut && width.trim_cut != nullptr)
			used = width.trim_cut(text, used);
		text[used] = Char(0);
	}
};

// Appends "DD/MM/YYYY HH:MM:SS.mmm " of the local time now; when the clock
// cannot be read or broken down, the parts are zeros (month 01) and the
// result QX_RESULT_ERROR.
template <typename Char>
_qx_result_type put_datetime(line_type<Char>& line)
{
	int64_t seconds = 0;
	int32_t millisecond = 0;
	_qx_result_type result = qx_get_clock(&seconds, &millisecond);
	second_text& cached = t_second_text;
	if (qx_check_flags(result, QX_RESULT_ERROR))
	{
		millisecond = 0;
	}
	else if (!cached.made || cached.second != seconds)
	{
		_qx_time_type now = {};
		result |= qx_break_down_time(seconds, millisecond, true, &now);
		if (qx_check_flags(result, QX_RESULT_ERROR))
		{
			millisecond = 0;
		}
		else
		{
			cached.length = format_second_text(now, cached.text, sizeof(cached.text));
			cached.made = cached.length != 0;
			cached.second = seconds;
		}
	}
	if (qx_check_flags(result, QX_RESULT_ERROR) || !cached.made)
	{
		char zeros[sizeof(cached.text)];
		const _qx_time_type none = {};
		line.put_ascii(zeros, format_second_text(none, zeros, sizeof(zeros)));
	}
	else
	{
		line.put_ascii(cached.text, cached.length);
	}
	line.put(static_cast<Char>('0' + millisecond / 100));
	line.put(static_cast<Char>('0' + millisecond / 10 % 10));
	line.put(static_cast<Char>('0' + millisecond % 10));
	line.put(Char(' '));
	return result;
}

// True when every character of the text is ASCII; eight bytes at a time.
bool is_ascii(const char* text, size_t length)
{
	constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
	size_t i = 0;
	for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t))
	{
		uint64_t word;
		std::memcpy(&word, text + i, sizeof(word));
		if ((word & HIGH_BITS) != 0)
			return false;
	}
	for (; i < length; ++i)
		if (static_cast<unsigned char>(text[i]) >= 0x80)
			return false;
	return true;
}

// Writes a finished line through the writer of the stream's orientation.
template <typename Char>
_qx_result_type write_line(_qx_logf_type* logf, const line_width<Char>& width, const line_type<Char>& line)
{
	if (!width.is_wide)
	{
		// A line ends at its first null character (a "%c" of 0).
		const char* text = reinterpret_cast<const char*>(line.text);
		const size_t length = strnlen(text, line.used);
		if (!is_wide_mode())
			return qx_logf_write_n(logf, text, length);
		// ASCII, and UTF-8 under a UTF-8 locale, is its own wide form's
		// UTF-8: written as it stands, without the widening.
		if (is_ascii(text, length) || (qx_logf_can_write_utf8(logf) && qx_logc_is_utf8(text, length)))
			return qx_logf_write_n(logf, text, length);
	}
	else if (is_wide_mode())
	{
		return width.write(logf, line.text);
	}
	typename line_width<Char>::other_char converted[QX_LOGF_LINE_SIZE];
	_qx_result_type result = width.convert(line.text, line.used, converted);
	if (qx_check_flags(result, QX_RESULT_ERROR))
		return result;
	return result | width.write_other(logf, converted);
}

// The body of qx_logf_printf_a and qx_logf_printf_w. The prefix is put
// together here rather than formatted: it is the same for every line but for
// its numbers.
template <typename Char>
_qx_result_type print_formatted(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const line_width<Char>& width, const Char* format,
	va_list args)
{
	if (!is_open(logf) || format == nullptr)
		return QX_RESULT_ERROR;
	if (is_filtered(logf, level))
		return QX_RESULT_SKIPPED;

	const uint64_t mode = logf->m_mode;
	line_type<Char> line;
	_qx_result_type time_result = QX_RESULT_OK;
	if ((mode & QX_LOGF_MODE_DATETIME) != 0)
		time_result = put_datetime(line);
	if ((mode & QX_LOGF_MODE_PROCESS_ID) != 0)
	{
		line.put(Char('['));
		line.put_decimal(qx_curr_process_id());
		line.put(Char(']'));
		line.put(Char(' '));
	}
	if ((mode & QX_LOGF_MODE_THREAD_ID) != 0)
	{
		line.put(Char('<'));
		line.put_decimal(qx_curr_thread_id());
		line.put(Char('>'));
		line.put(Char(' '));
	}
	if ((mode & QX_LOGF_MODE_LEVEL) != 0)
	{
		line.put_text(width.level_name(level), QX_LOGF_LEVEL_NAME_SIZE - 1);
		line.put(Char(' '));
	}
	if (category != nullptr)
	{
		line.put(Char('('));
		line.put_text(category->*width.category_name, QX_LOGF_CATEGORY_SIZE - 1);
		line.put(Char(')'));
		line.put(Char(' '));
	}

	if (!line.advance(width.format_message(line.end(), line.room(), format, args)))
		return QX_RESULT_ERROR;
	line.finish(width);
	return time_result | write_line(logf, width, line);
}

// The body of qx_logf_print_a and qx_logf_print_w.
template <typename Char>
_qx_result_type print_text(_qx_logf_type* logf, _qx_logg_level_type level, const line_width<Char>& width,
	const Char* text)
{
	if (!is_open(logf) || text == nullptr)
		return QX_RESULT_ERROR;
	if (is_filtered(logf, level))
		return QX_RESULT_SKIPPED;
	line_type<Char> line;
	line.take(text, width.length(text, QX_LOGF_LINE_SIZE));
	line.finish(width);
	return write_line(logf, width, line);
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
	// Sites name their category in ASCII, whose wide form is the same
	// characters: widened here without the locale's conversion, since a
	// category is set each time a site's record is made.
	const size_t length = std::strlen(category->m_name);
	if (is_ascii(category->m_name, length))
	{
		std::copy_n(category->m_name, length + 1, category->m_name_w);
		return QX_RESULT_OK;
	}
	_qx_result_type result = qx_a2w_s(category->m_name, length, category->m_name_w, QX_LOGF_CATEGORY_SIZE);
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
	va_list args;
	va_start(args, format);
	_qx_result_type result = print_formatted(logf, level, category, narrow_width, format, args);
	va_end(args);
	return result;
}

_qx_result_type qx_logf_vprintf_a(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const char* format, va_list args)
{
	return print_formatted(logf, level, category, narrow_width, format, args);
}

_qx_result_type qx_logf_print_a(_qx_logf_type* logf, _qx_logg_level_type level, const char* text)
{
	return print_text(logf, level, narrow_width, text);
}

_qx_result_type qx_logf_printf_w(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const wchar_t* format, ...)
{
	va_list args;
	va_start(args, format);
	_qx_result_type result = print_formatted(logf, level, category, wide_width, format, args);
	va_end(args);
	return result;
}

_qx_result_type qx_logf_print_w(_qx_logf_type* logf, _qx_logg_level_type level, const wchar_t* text)
{
	return print_text(logf, level, wide_width, text);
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
