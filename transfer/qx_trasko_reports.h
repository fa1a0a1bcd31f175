//
// qx_trasko_reports.h
//
// The catch-site reports of exceptions, on the console and in the log.
//

#ifndef QX_TRASKO_REPORTS_H
#define QX_TRASKO_REPORTS_H

#include <functional>

#include "Poco/Exception.h"

#include "qx_logf.h"
#include "qx_trasko_log.h"

// The catch-site report of a POCO exception: the console line "Exception:
// ClassName = " + class name + " Message = " + display text, and the same at
// ERROR under category; the class name demangled, the text escaped.
void qx_print_exception(_qx_logf_category_type* category, const Poco::Exception& e);

// The catch-site report of any other exception: "Some Exception happened..."
// on the console and at ERROR under category.
void qx_print_unknown_exception(_qx_logf_category_type* category);

// Runs body and reports what escapes it under category: a POCO exception
// with qx_print_exception, any other with qx_print_unknown_exception. True
// when body returned, false after a report.
bool qx_run_reported(QXLogCategory& category, const std::function<void()>& body);

#endif // QX_TRASKO_REPORTS_H
