//
// qx_trasko_reports.cpp
//
// Transfer layer: the catch-site reports of exceptions, on the console and
// in the log.
//

#include "qx_trasko_reports.h"

#include "qx_trasko_console.h"
#include "qx_trasko_text.h"

void qx_print_exception(_qx_logf_category_type* category, const Poco::Exception& e)
{
	// Computed once and shared by the console line and the log line, so both show the same text.
	const std::string class_name = qx_demangle_class_name(e.className());
	const std::string text = qx_escape_text(e.displayText());
	qx_logcxx_print_a("Exception: ClassName = " + class_name + " Message = " + text, true);
	// The two values go in as %s arguments and never as the format, so a '%' in the message is
	// printed as it stands.
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_ERROR, category,
		"Exception: ClassName = %s Message = %s", class_name.c_str(), text.c_str());
}

void qx_print_unknown_exception(_qx_logf_category_type* category)
{
	qx_logcxx_print_a("Some Exception happened...", true);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_ERROR, category, "Some Exception happened...");
}

bool qx_run_reported(QXLogCategory& category, const std::function<void()>& body)
{
	try
	{
		body();
		return true;
	}
	catch (Poco::Exception& e)
	{
		qx_print_exception(&category.m_category, e);
	}
	catch (...)
	{
		qx_print_unknown_exception(&category.m_category);
	}
	// Reached only after one of the two reports; the exception itself is not rethrown.
	return false;
}
