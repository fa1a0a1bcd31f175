//
// qx_trasko_program.cpp
//

#include "qx_trasko_program.h"

#include <pthread.h>

#include <cstdio>
#include <sstream>

#include "Poco/Util/HelpFormatter.h"

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_base_configs.h"
#include "qx_version.h"

namespace {

// The log set-up of every program.
constexpr uint32_t QX_LOG_MAX_FILE_SIZE = 104857600;
// Passed to qx_init_log together with QX_LOG_MAX_FILES; 104857600 is 100 × 1024 × 1024 bytes.
constexpr uint32_t QX_LOG_MAX_FILES     = 10;

} // namespace

//
// Start-up and logging frame
//


void qx_termination_signals(sigset_t& signals)
{
	// Emptied first because sigaddset only adds: the caller's set may hold anything beforehand,
	// and afterwards holds exactly these three signals.
	sigemptyset(&signals);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGQUIT);
	sigaddset(&signals, SIGTERM);
}


void qx_print_exception_line(const Poco::Exception& e)
{
	qx_logcxx_print_a("Exception: ClassName = " + qx_demangle_class_name(e.className())
		+ " Message = " + qx_escape_text(e.displayText()), true);
}


bool qx_open_program(const std::string& appl_name, const std::string& key_fname,
	const std::string& cert_fname, const std::string& ca_fname, bool common, bool conf_before_log,
	bool& log_open)
{
	if (qx_check_nflags(qx_set_locale(), QX_RESULT_TRUE))
	{
		qx_logcxx_print_a("Error of initializing of Locale. Apllication will be closed...", true);
		return false;
	}
	if (qx_check_nflags(qx_set_unicode(fileno(stdout) > 0), QX_RESULT_TRUE))
	{
		qx_logcxx_print_a("Error of initializing of Unicode. Apllication will be closed...", true);
		return false;
	}

	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
	configs->useFiles(QXTraskoFiles::defaultFiles());
	configs->init("qarvenix", appl_name, "log", "keys", "xml", common, true, key_fname, cert_fname, ca_fname);

	// Looked up only after init; when it is missing, the throw reaches the caller with log_open
	// still false, so there is no log to close.
	Poco::Util::AbstractConfiguration::Ptr appl = configs->find("appl");
	if (!appl)
		throw Poco::NullPointerException("Configuration layer \"appl\" hasn't been found.");

	// With conf_before_log both files are read before appl_log_dpath is taken below; otherwise the
	// log opens first and they are read at the end.
	if (conf_before_log)
	{
		configs->readConfC();
		configs->readConfP();
	}
	if (!qx_init_log(QX_TRASKO_LOG_MODE, appl->getString("appl_log_dpath"), appl_name, "log",
		QX_LOGG_LEVEL_DEBUG, QX_LOGG_LEVEL_FATAL, QX_LOG_MAX_FILE_SIZE, QX_LOG_MAX_FILES))
	{
		qx_logcxx_print_a("Error of initializing of the Log. Apllication will be closed...", true);
		return false;
	}
	// Set the moment the log opens, so that a throw from the later readConf calls tells the caller
	// to close it.
	log_open = true;
	if (!conf_before_log)
	{
		configs->readConfC();
		configs->readConfP();
	}
	return true;
}


bool qx_open_program_reported(const std::function<bool(bool& log_open)>& open)
{
	// Filled in by open before it may throw; the catch paths below read it to decide whether the
	// log must be closed.
	bool log_open = false;
	try
	{
		return open(log_open);
	}
	catch (Poco::Exception& e)
	{
		qx_print_exception_line(e);
	}
	catch (...)
	{
		qx_logcxx_print_a("Some Exception happened...", true);
	}
	// Reached only after a catch: when open returns, true or false, the log is left as open left
	// it.
	if (log_open)
		qx_close_log();
	return false;
}


void qx_begin_logging(const QXLogCategory& category)
{
	category.log(QX_LOGG_LEVEL_INFO, std::string(93, '#') + " >>");
	category.log(QX_LOGG_LEVEL_DEBUG, "Start of Logging...");
}


void qx_end_logging(const QXLogCategory& category)
{
	category.log(QX_LOGG_LEVEL_DEBUG, "Finish of Logging...");
	// The same 93 '#' as the opening frame, ended by " <<" instead of " >>"; logged before
	// qx_close_log so that it still reaches the log.
	category.log(QX_LOGG_LEVEL_INFO, std::string(93, '#') + " <<");
	qx_close_log();
}


//
// Help text and header line
//


void qx_display_help(Poco::Util::Application& appl, const std::string& class_name)
{
	QXLogCategory category(class_name + "::displayHelp()");
	category.log(QX_LOGG_LEVEL_DEBUG, class_name + "::displayHelp()");

	Poco::Util::HelpFormatter formatter(appl.options());
	formatter.setCommand(appl.commandName());
	formatter.setUsage("[OPTION]\n");
	formatter.setHeader("");
	formatter.setFooter("");
	formatter.setUnixStyle(true);
	formatter.setAutoIndent();
	formatter.setWidth(100);
	std::ostringstream help;
	formatter.format(help);

	// Logged at INFO and then printed on the console, so the help text appears in both places.
	category.print(QX_LOGG_LEVEL_INFO, "\n%s", help.str().c_str());
	qx_logcxx_print_a(help.str(), true);
}


std::string qx_get_header_info()
{
	// For example, the parts "P", "1.0", "C" and "D" give "P 1.0 C. D.".
	return std::string(get_qx_solution_product_name_a()) + " " + get_qx_solution_version_str_a()
		+ " " + get_qx_solution_copyright_a() + ". " + get_qx_solution_build_date_a() + ".";
}


void qx_print_header_info(const std::string& class_name)
{
	QXLogCategory category(class_name + "::printHeaderInfo()");
	std::string header = qx_get_header_info();
	category.print(QX_LOGG_LEVEL_INFO, "\n%s", header.c_str());
	qx_logcxx_print_a(header, true);
}
