//
// qx_trasko_text.h
//
// Texts made fit for one log or console line (escaping, readable class
// names) and bounded text formatting.
//

#ifndef QX_TRASKO_TEXT_H
#define QX_TRASKO_TEXT_H

#include <string>

#include "qx_common.h"

// Returns text fit for one log or console line: bytes below 0x20 and 0x7F as
// \xHH (\n, \r and \t as such), C1 controls and bytes of invalid UTF-8 as
// \xHH per byte, a backslash doubled; valid UTF-8 passes unchanged.
std::string qx_escape_text(const std::string& text);

// The readable C++ class name for a className() text (mangled under g++);
// the text itself when it cannot be demangled, "" for null.
std::string qx_demangle_class_name(const char* name);

// The formatted text, at most 1023 characters; a longer text, or a formatting
// failure, gives "Overrsizing of the buffer: max_size = 1024, curr_size = N".
std::string format_string(const char* format, ...) QX_FORMAT_PRINTF(1, 2);

// As the form above, with the format in a string.
std::string format_string(std::string format, ...);

// The wide form, at most 1023 wide characters; a text that does not fit gives
// the wide overflow text with curr_size -1.
std::wstring format_string(const wchar_t* format, ...);

// As the wide form above, with the format in a wide string.
std::wstring format_string(std::wstring format, ...);

#endif // QX_TRASKO_TEXT_H
