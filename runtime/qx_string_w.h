//
// qx_string_w.h
//
// The wide twins of the bounds-checking string functions, the bounded
// formatted print and the glob matcher (qx_string_a.h). Lengths count wide
// characters; the limit is QX_RSIZE_MAX_STR.
//

#ifndef QX_STRING_W_H
#define QX_STRING_W_H

#include <cstddef>
#include <cwchar>

#include "qx_common.h"
#include "qx_string_a.h"

// As qx_strncpy_s_a over wide characters.
int qx_strncpy_s_w(wchar_t* dest, size_t dmax, const wchar_t* src, size_t slen);

// As qx_strncat_s_a over wide characters.
int qx_strncat_s_w(wchar_t* dest, size_t dmax, const wchar_t* src, size_t slen);

// As qx_strnlen_s_a over wide characters.
size_t qx_strnlen_s_w(const wchar_t* text, size_t dmax);

// As qx_strncmp_s_a over wide characters; *indicator is the difference of the
// two wide characters, held to the int range.
int qx_strncmp_s_w(const wchar_t* dest, size_t dmax, const wchar_t* src, int* indicator);

// As qx_strncmp_s_w, comparing the characters' upper-case forms (towupper).
int qx_strncasecmp_s_w(const wchar_t* dest, size_t dmax, const wchar_t* src, int* indicator);

// Formats into buffer as vswprintf does: at most size - 1 wide characters and
// a terminator. Returns the number written, or a negative number on failure,
// including when the text does not fit.
int qx_vstrn_printf_s_w(wchar_t* buffer, size_t size, const wchar_t* format, ...);

// As qx_str_glob_match_a over wide texts; ranges compare code values.
bool qx_str_glob_match_w(const wchar_t* pattern, const wchar_t* text);

#endif // QX_STRING_W_H
