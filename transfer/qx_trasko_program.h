//
// qx_trasko_program.h
//
// What every program of the suite does alike around its application: the
// help text and the header line, the termination signals, the opening of the
// locale, console, configuration and log, and the log's opening and closing
// frame.
//

#ifndef QX_TRASKO_PROGRAM_H
#define QX_TRASKO_PROGRAM_H

#include <signal.h>

#include <functional>
#include <string>

#include "Poco/Exception.h"
#include "Poco/Util/Application.h"

#include "qx_trasko_lib.h"

// The help text and the header line, written once for every program of the
// suite; each program's application logs them under its own class name.

// Logs "<class_name>::displayHelp()" at DEBUG, formats the help text of
// appl's options (command name of the running program, usage "[OPTION]",
// Unix style, automatic indentation, width 100), logs it at INFO and prints
// it on the console.
void qx_display_help(Poco::Util::Application& appl, const std::string& class_name);

// The header line: product name, version, notice text and build date.
std::string qx_get_header_info();

// Logs the header line at INFO under "<class_name>::printHeaderInfo()" and
// prints it on the console.
void qx_print_header_info(const std::string& class_name);

// The start-up and the logging frame, written once for every program of the
// suite.

// Fills signals with the termination signals SIGINT, SIGQUIT and SIGTERM.
void qx_termination_signals(sigset_t& signals);

// The console line "Exception: ClassName = <class> Message = <text>" for a
// POCO exception, the class name demangled and the text escaped; nothing is
// logged (no log may be open).
void qx_print_exception_line(const Poco::Exception& e);

// The start-up steps that follow the constraint handlers (and a service
// program's instance lock): the locale, the wide console, the configuration
// of appl_name (company "qarvenix", portable, the common data directory when
// common, the three TLS file names) and the log, with both configuration
// files loaded before the log opens when conf_before_log, else after. True
// when all succeeded; false after a failure that it has reported on the
// console ("Error of initializing of ... Apllication will be closed..."),
// with no log open. Raises what the configuration raises; log_open then
// tells whether the log was opened.
bool qx_open_program(const std::string& appl_name, const std::string& key_fname,
	const std::string& cert_fname, const std::string& ca_fname, bool common, bool conf_before_log,
	bool& log_open);

// Runs the start-up steps open(log_open) and reports what escapes them:
// qx_print_exception_line for a POCO exception, "Some Exception happened..."
// on the console for any other, then closes the log when it was opened. True
// when open returned true.
bool qx_open_program_reported(const std::function<bool(bool& log_open)>& open);

// Logs the opening frame of a program's log under category: a line of 93
// '#' and " >>" at INFO, then "Start of Logging..." at DEBUG.
void qx_begin_logging(const QXLogCategory& category);

// Logs "Finish of Logging..." at DEBUG and the closing frame at INFO under
// category, then closes the log.
void qx_end_logging(const QXLogCategory& category);

#endif // QX_TRASKO_PROGRAM_H
