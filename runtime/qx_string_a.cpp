//
// qx_string_a.cpp
//
// The narrow members: their texts and comparison keys; the algorithms are the
// templates of qx_string_in shared with the wide members.
//

#include "qx_string_a.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "qx_string_in.h"

namespace
{

const _qx_str_copy_texts_type strncpy_texts = QX_STR_COPY_TEXTS("qx_strncpy_s_a");
const _qx_str_append_texts_type strncat_texts =
	QX_STR_APPEND_TEXTS("qx_strncat_s_a", "qx_strncat_s_a");
const _qx_str_length_texts_type strnlen_texts = QX_STR_LENGTH_TEXTS("qx_strnlen_s_a");
// The comparisons report under the names of their unbounded forms.
const _qx_str_compare_texts_type strncmp_texts = QX_STR_COMPARE_TEXTS("qx_strcmp_s_a");
const _qx_str_compare_texts_type strncasecmp_texts = QX_STR_COMPARE_TEXTS("qx_strcasecmp_s_a");

// A character as a signed 8-bit value.
int64_t exact_key(char c)
{
	return static_cast<signed char>(c);
}

// The upper-case form of a character in the current locale.
int64_t upper_key(char c)
{
	return std::toupper(static_cast<unsigned char>(c));
}

} // namespace

int qx_strncpy_s_a(char* dest, size_t dmax, const char* src, size_t slen)
{
	return qx_str_checked_copy(dest, dmax, src, slen, strncpy_texts);
}

int qx_strncat_s_a(char* dest, size_t dmax, const char* src, size_t slen)
{
	return qx_str_checked_append(dest, dmax, src, slen, strncat_texts);
}

size_t qx_strnlen_s_a(const char* text, size_t dmax)
{
	return qx_str_checked_length(text, dmax, strnlen_texts);
}

int qx_strncmp_s_a(const char* dest, size_t dmax, const char* src, int* indicator)
{
	return qx_str_checked_compare(dest, dmax, src, indicator, strncmp_texts, exact_key);
}

int qx_strncasecmp_s_a(const char* dest, size_t dmax, const char* src, int* indicator)
{
	return qx_str_checked_compare(dest, dmax, src, indicator, strncasecmp_texts, upper_key);
}

int qx_vstrn_printf_s_a(char* buffer, size_t size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	const int length = std::vsnprintf(buffer, size, format, args);
	va_end(args);
	return length;
}

bool qx_str_glob_match_a(const char* pattern, const char* text)
{
	return qx_str_glob_match(pattern, text);
}
