//
// qx_logc.h
//
// Console logger: one line of text to the standard output, narrow or wide,
// in the orientation the wide-text switch chose. Takes no lock.
//

#ifndef QX_LOGC_H
#define QX_LOGC_H

#include "qx_common.h"
#include "qx_logc_in.h"

// Prints one narrow line (in wide mode at most its first 2048 characters);
// QX_RESULT_ERROR when the text is null or its conversion fails.
_qx_result_type qx_logc_print_a(const char* text);

// Formats one narrow line (at most 2047 bytes) and prints it;
// QX_RESULT_ERROR when formatting or conversion fails.
_qx_result_type qx_logc_printf_a(const char* format, ...) QX_FORMAT_PRINTF(1, 2);

// Prints one wide line (in narrow mode at most 2047 bytes of its multibyte
// form); QX_RESULT_ERROR when the text is null or its conversion fails.
_qx_result_type qx_logc_print_w(const wchar_t* text);

// Formats one wide line (at most 2047 wide characters) and prints it; returns
// the number of wide characters formatted, or a negative number on failure.
int qx_logc_printf_w(const wchar_t* format, ...);

#endif // QX_LOGC_H
