//
// qx_logc.cpp
//
// Console logger: prints one narrow or wide line in the orientation chosen
// by the wide-text switch.
//

#include "qx_logc.h"
#include "qx_string_a.h"
#include "qx_string_w.h"

#include <cstdarg>
#include <cstdio>

namespace
{
	// Most characters of one console line, terminator not counted.
	constexpr size_t QX_LOGC_LINE_CHARS = 2048;

	bool is_wide_mode()
	{
		return qx_get_is_unicode() == QX_RESULT_TRUE;
	}

	// Converts a narrow line to wide text and writes it. UTF-8 text under a
	// UTF-8 locale is what the wide stream would write for its wide form: it
	// goes out as it is when the stream would send the line at once anyway.
	_qx_result_type print_narrow_as_wide(const char* text)
	{
		const size_t length = qx_strnlen_s_a(text, QX_LOGC_LINE_CHARS);
		if (qx_logc_is_utf8(text, length) && qx_logc_locale_is_utf8())
		{
			const int written = qx_logc_write_through(text, length);
			if (written != 0)
				return QX_RESULT_OK;
		}
		wchar_t wide[QX_LOGC_LINE_CHARS + 1];
		_qx_result_type result = qx_a2w_s(text, length, wide,
			QX_LOGC_LINE_CHARS + 1);
		if (qx_check_flags(result, QX_RESULT_ERROR))
			return result;
		return result | qx_logc_write_w(wide);
	}

	// Converts a wide line to narrow text (at most 2047 bytes) and writes it.
	_qx_result_type print_wide_as_narrow(const wchar_t* text)
	{
		char narrow[QX_LOGC_LINE_CHARS];
		_qx_result_type result = qx_w2a_s(text, sizeof(narrow) - 1, narrow, sizeof(narrow), nullptr);
		if (qx_check_flags(result, QX_RESULT_ERROR))
			return result;
		return result | qx_logc_write_a(narrow);
	}
}

_qx_result_type qx_logc_print_a(const char* text)
{
	if (text == nullptr)
		return QX_RESULT_ERROR;
	if (is_wide_mode())
		return print_narrow_as_wide(text);
	return qx_logc_write_a(text) | QX_RESULT_OK;
}

_qx_result_type qx_logc_printf_a(const char* format, ...)
{
	if (format == nullptr)
		return QX_RESULT_ERROR;
	char line[QX_LOGC_LINE_CHARS];
	va_list arguments;
	va_start(arguments, format);
	int length = vsnprintf(line, sizeof(line), format, arguments);
	va_end(arguments);
	if (length < 0)
		return QX_RESULT_ERROR;
	if (static_cast<size_t>(length) >= sizeof(line))
		qx_mb_trim_partial_a(line, sizeof(line) - 1);
	return qx_logc_print_a(line) | QX_RESULT_OK;
}

_qx_result_type qx_logc_print_w(const wchar_t* text)
{
	if (text == nullptr)
		return QX_RESULT_ERROR;
	if (is_wide_mode())
		return qx_logc_write_w(text) | QX_RESULT_OK;
	return print_wide_as_narrow(text);
}

int qx_logc_printf_w(const wchar_t* format, ...)
{
	if (format == nullptr)
		return -1;
	wchar_t line[QX_LOGC_LINE_CHARS];
	va_list arguments;
	va_start(arguments, format);
	int length = vswprintf(line, QX_LOGC_LINE_CHARS, format, arguments);
	va_end(arguments);
	if (length < 0)
		return length;
	if (is_wide_mode())
		qx_logc_write_w(line);
	else
		print_wide_as_narrow(line);
	return length;
}
