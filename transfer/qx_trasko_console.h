//
// qx_trasko_console.h
//
// The console printers for narrow and wide text, one line at a time under
// the console lock.
//

#ifndef QX_TRASKO_CONSOLE_H
#define QX_TRASKO_CONSOLE_H

#include <string>

#include "Poco/Mutex.h"

// The console lock (recursive): held while one line goes to the console
// through the printers below.
extern Poco::Mutex qxg_log_mutex;

// Prints UTF-8 text on the console, on the wide stream when the unicode
// switch is on, else on the narrow one; with newline a line end and a flush.
void qx_logcxx_print_a(const std::string& text, bool newline);

// Prints UTF-8 text on the wide console stream; invalid UTF-8 shows as U+FFFD
// and a failed write never leaves the stream failed for later lines.
void qx_logcxx_print_a2w(const std::string& text, bool newline);

// Prints wide text on the console: on the wide stream when the unicode switch
// is on, else converted to UTF-8 on the narrow one.
void qx_logcxx_print_w(const std::wstring& text, bool newline);

// Prints wide text converted to UTF-8 on the narrow console stream.
void qx_logcxx_print_w2a(const std::wstring& text, bool newline);

#endif // QX_TRASKO_CONSOLE_H
