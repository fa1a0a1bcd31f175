//
// qx_trasko_standalone_appl.cpp
//

#include "qx_trasko_standalone_appl.h"

#include <memory>

#include "Poco/Exception.h"
#include "Poco/ThreadPool.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_memory_in.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_program.h"

//
// QXTraskoStandaloneAppl
//

int QXTraskoStandaloneAppl::runStandalone(int argc, char** argv, const _QXStartUpSettings& settings,
	const Factory& create)
{
	// qx_open_program_reported runs the start-up steps and hands them its log_open flag; a false
	// result ends the process with 1 before any application object exists.
	const bool opened = qx_open_program_reported([&settings] (bool& log_open)
		{
			// The constraint handlers go in before qx_open_program, so the string and memory calls
			// of start-up already use them.
			set_str_constraint_handler_s(ignore_handler_s);
			set_mem_constraint_handler_s(ignore_handler_s);
			return qx_open_program(settings.m_appl_name, settings.m_key_fname, settings.m_cert_fname,
				settings.m_ca_fname, false, settings.m_conf_before_log, log_open);
		});
	if (!opened)
		return 1;

	QXLogCategory category("_tmain()");
	qx_begin_logging(category);

	// code changes only when run() returns, so a failure in create, printHeaderInfo or init leaves
	// the exit code at 1.
	int code = 1;
	qx_run_reported(category, [&]
		{
			// The unique_ptr deletes the application inside the reported block, so its destructor
			// runs before the pool join and the end of logging.
			std::unique_ptr<QXTraskoStandaloneAppl> appl(create());
			appl->printHeaderInfo();
			appl->init(argc, argv);
			code = appl->run();
		});

	// The framework's TCP servers hand their last clean-up (the connection
	// factories, which log) to pooled threads; the log must outlive them.
	Poco::ThreadPool::defaultPool().joinAll();

	qx_end_logging(category);
	return code;
}

QXTraskoStandaloneAppl::QXTraskoStandaloneAppl(const std::string& class_name, const std::string& lock_name):
	m_class_name(class_name),
	m_instance_mutex(lock_name)
{
}

QXTraskoStandaloneAppl::~QXTraskoStandaloneAppl()
{
}

void QXTraskoStandaloneAppl::displayHelp()
{
	qx_display_help(*this, m_class_name);
}

std::string QXTraskoStandaloneAppl::getHeaderInfo()
{
	return qx_get_header_info();
}

void QXTraskoStandaloneAppl::printHeaderInfo()
{
	qx_print_header_info(m_class_name);
}

void QXTraskoStandaloneAppl::initialize(Poco::Util::Application& self)
{
	QXLogCategory site(category("initialize"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("initialize"));
	Poco::Util::Application::initialize(self);
}

void QXTraskoStandaloneAppl::uninitialize()
{
	QXLogCategory site(category("uninitialize"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("uninitialize"));
	Poco::Util::Application::uninitialize();
}

void QXTraskoStandaloneAppl::lockInstance()
{
	// tryLock does not wait, and nothing here unlocks it, so a second process fails at once.
	if (!m_instance_mutex.tryLock())
		throw Poco::Exception("Instance of this application has been launched already...");
}

std::string QXTraskoStandaloneAppl::category(const std::string& function) const
{
	// For example, class "QXTraskoClnAppl" and "initialize" give "QXTraskoClnAppl::initialize()".
	return m_class_name + "::" + function + "()";
}
