//
// qx_logc_in.h
//
// The console logger's two writers.
//

#ifndef QX_LOGC_IN_H
#define QX_LOGC_IN_H

#include <cstddef>

#include "qx_common.h"

// Writes text and a line end to the narrow standard output; QX_RESULT_OK.
_qx_result_type qx_logc_write_a(const char* text);

// Writes text and a line end to the wide standard output; QX_RESULT_OK.
_qx_result_type qx_logc_write_w(const wchar_t* text);

// True when length bytes of text are well-formed UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF): the bytes a UTF-8 wide stream writes
// for their wide form.
bool qx_logc_is_utf8(const char* text, size_t length);

// True when the current locale's multibyte encoding is UTF-8.
bool qx_logc_locale_is_utf8();

// Writes length bytes of text and a line end in one write to the standard
// output's descriptor, after whatever the stream still holds, when the
// stream is line-buffered (the line would leave at once all the same).
// Returns 1 when written, -1 when the write failed, 0 when the stream is not
// line-buffered and nothing was done.
int qx_logc_write_through(const char* text, size_t length);

#endif // QX_LOGC_IN_H
