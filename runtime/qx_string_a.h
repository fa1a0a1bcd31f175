//
// qx_string_a.h
//
// Bounds-checking narrow string functions, the bounded formatted print and
// the glob matcher. Lengths count characters; dmax is the size of the whole
// destination array, terminator included. A broken rule is reported to the
// string constraint handler ("<function>: <rule>", null, error) and its
// error number (QX_ERR_*) returned; success returns QX_ERR_OK.
//

#ifndef QX_STRING_A_H
#define QX_STRING_A_H

#include <cstddef>

#include "qx_common.h"

// Largest accepted dmax and slen of the string functions (accepted itself).
constexpr size_t QX_RSIZE_MAX_STR = 4096;

// Copies at most slen characters of src into dest and terminates it. A
// rejected argument leaves dest untouched; when the text does not fit
// (QX_ERR_NO_SPACE) or runs into src (QX_ERR_OVERLAP) dest is left empty.
int qx_strncpy_s_a(char* dest, size_t dmax, const char* src, size_t slen);

// Appends at most slen characters of src to the text in dest and terminates
// it; slen 0 leaves the text as it is. When dest holds no terminator within
// dmax (QX_ERR_UNTERMINATED) it is left untouched; when the result does not
// fit or runs into src the text is cut back to what it was.
int qx_strncat_s_a(char* dest, size_t dmax, const char* src, size_t slen);

// The number of characters before the terminator, at most dmax; 0 for a null
// text (not reported) and for a dmax of 0 or above the limit (reported).
size_t qx_strnlen_s_a(const char* text, size_t dmax);

// Compares dest with src over at most dmax characters, then the characters
// that follow; *indicator is the difference of the first differing pair as
// signed 8-bit values (0 when equal, and 0 after a violation past the null
// indicator check).
int qx_strncmp_s_a(const char* dest, size_t dmax, const char* src, int* indicator);

// As qx_strncmp_s_a, comparing the characters' upper-case forms in the
// current locale.
int qx_strncasecmp_s_a(const char* dest, size_t dmax, const char* src, int* indicator);

// Formats into buffer as vsnprintf does: at most size - 1 characters and a
// terminator. Returns the length of the whole text, or a negative number on
// failure.
int qx_vstrn_printf_s_a(char* buffer, size_t size, const char* format, ...)
	QX_FORMAT_PRINTF(3, 4);

// True when the whole text matches the glob pattern: "?" one character, "*"
// any run, "[...]" / "[!...]" a class of characters and ranges, a backslash
// quotes the next character. A null pattern or text matches nothing.
bool qx_str_glob_match_a(const char* pattern, const char* text);

#endif // QX_STRING_A_H
