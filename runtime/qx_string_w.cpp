//
// qx_string_w.cpp
//
// The wide members: their texts and comparison keys; the algorithms are the
// templates of qx_string_in shared with the narrow members.
//

#include "qx_string_w.h"

#include <cstdarg>
#include <cwctype>

#include "qx_string_in.h"

namespace
{

const _qx_str_copy_texts_type strncpy_texts = QX_STR_COPY_TEXTS("qx_strncpy_s_w");
// An overlap met while looking for the end of dest has a prefix of its own.
const _qx_str_append_texts_type strncat_texts =
	QX_STR_APPEND_TEXTS("qx_strncat_s_w", "qx_strncat_s_w_s");
const _qx_str_length_texts_type strnlen_texts = QX_STR_LENGTH_TEXTS("qx_strnlen_s_w");
const _qx_str_compare_texts_type strncmp_texts = QX_STR_COMPARE_TEXTS("qx_strncmp_s_w");
const _qx_str_compare_texts_type strncasecmp_texts = QX_STR_COMPARE_TEXTS("qx_strncasecmp_s_w");

// A wide character's value.
int64_t exact_key(wchar_t c)
{
	return c;
}

// The upper-case form of a wide character in the current locale.
int64_t upper_key(wchar_t c)
{
	return std::towupper(static_cast<wint_t>(c));
}

} // namespace

int qx_strncpy_s_w(wchar_t* dest, size_t dmax, const wchar_t* src, size_t slen)
{
	return qx_str_checked_copy(dest, dmax, src, slen, strncpy_texts);
}

int qx_strncat_s_w(wchar_t* dest, size_t dmax, const wchar_t* src, size_t slen)
{
	return qx_str_checked_append(dest, dmax, src, slen, strncat_texts);
}

size_t qx_strnlen_s_w(const wchar_t* text, size_t dmax)
{
	return qx_str_checked_length(text, dmax, strnlen_texts);
}

int qx_strncmp_s_w(const wchar_t* dest, size_t dmax, const wchar_t* src, int* indicator)
{
	return qx_str_checked_compare(dest, dmax, src, indicator, strncmp_texts, exact_key);
}

int qx_strncasecmp_s_w(const wchar_t* dest, size_t dmax, const wchar_t* src, int* indicator)
{
	return qx_str_checked_compare(dest, dmax, src, indicator, strncasecmp_texts, upper_key);
}

int qx_vstrn_printf_s_w(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
	va_list args;
	va_start(args, format);
	const int length = std::vswprintf(buffer, size, format, args);
	va_end(args);
	return length;
}

bool qx_str_glob_match_w(const wchar_t* pattern, const wchar_t* text)
{
	return qx_str_glob_match(pattern, text);
}
