//
// qx_trasko_srvs_appl.cpp
//

#include "qx_trasko_srvs_appl.h"

#include <signal.h>
#include <pthread.h>

#include "Poco/NObserver.h"
#include "Poco/Util/Option.h"

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_memory_in.h"
#include "qx_trasko_lib.h"

//
// QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler
//


QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler::QXTraskoSrvSErrorHandler(QXTraskoSrvSAppl& appl):
	m_appl(appl)
{
}


QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler::~QXTraskoSrvSErrorHandler()
{
}


void QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler::exception(const Poco::Exception& exc)
{
	QXLogCategory category(this->category());
	qx_print_exception(&category.m_category, exc);
	m_appl.restart();
}


void QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler::exception(const std::exception& exc)
{
	QXLogCategory category(this->category());
	std::string text = qx_escape_text(exc.what());
	qx_logcxx_print_a("Exception: Message = " + text, true);
	category.print(QX_LOGG_LEVEL_ERROR, "Exception: Message = %s", text.c_str());
	m_appl.restart();
}


void QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler::exception()
{
	QXLogCategory category(this->category());
	qx_logcxx_print_a("Exception...", true);
	category.log(QX_LOGG_LEVEL_ERROR, "Exception...");
	m_appl.restart();
}


std::string QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler::category() const
{
	const _QXApplSettings& settings = m_appl.getSettings();
	return settings.m_class_name + "::" + settings.m_handler_name + "::exception()";
}


//
// QXTraskoSrvSAppl
//


int QXTraskoSrvSAppl::runService(int argc, char** argv, const _QXApplSettings& settings)
{
	blockTerminationSignals();
	try
	{
		QXTraskoSrvSAppl appl(settings);
		return appl.run(argc, argv);
	}
	catch (Poco::Exception& e)
	{
		qx_print_exception_line(e);
	}
	catch (...)
	{
		qx_logcxx_print_a("Some Exception happened...", true);
	}
	return 1;
}


void QXTraskoSrvSAppl::blockTerminationSignals()
{
	sigset_t signals;
	qx_termination_signals(signals);
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}


QXTraskoSrvSAppl::QXTraskoSrvSAppl(const _QXApplSettings& settings):
	m_settings(settings),
	m_instance_mutex(settings.m_appl_name),
	m_error_handler(*this),
	m_help_requested(false),
	m_control_finished(Poco::Event::EVENT_MANUALRESET),
	m_prev_error_handler(nullptr)
{
	if (m_settings.m_with_config)
		m_config = new Poco::Util::XMLConfiguration;
	setUnixOptions(true);
}


QXTraskoSrvSAppl::~QXTraskoSrvSAppl()
{
	try
	{
		stopControl();
	}
	catch (...)
	{
		// A destructor must not throw; the error handler is given back below.
	}
	if (Poco::ErrorHandler::get() == &m_error_handler)
		Poco::ErrorHandler::set(m_prev_error_handler);
}


void QXTraskoSrvSAppl::displayHelp()
{
	qx_display_help(*this, m_settings.m_class_name);
}


std::string QXTraskoSrvSAppl::getHeaderInfo()
{
	return qx_get_header_info();
}


void QXTraskoSrvSAppl::printHeaderInfo()
{
	qx_print_header_info(m_settings.m_class_name);
}


void QXTraskoSrvSAppl::restart()
{
	QXLogCategory category(this->category("restart"));
	category.log(QX_LOGG_LEVEL_DEBUG, "restart...");

	// The request only sets a flag of the task, so it is made under the
	// lock: the task can neither go away meanwhile nor be destroyed on this
	// thread, which may be one of the connection threads it waits for.
	Poco::FastMutex::ScopedLock lock(m_control_mutex);
	if (m_control && m_settings.m_restart_control)
		m_settings.m_restart_control(*m_control);
}


Poco::TaskManager* QXTraskoSrvSAppl::getTaskManager()
{
	return m_task_manager.get();
}


Poco::Util::XMLConfiguration::Ptr QXTraskoSrvSAppl::getConfig()
{
	return m_config;
}


const QXTraskoSrvSAppl::_QXApplSettings& QXTraskoSrvSAppl::getSettings() const
{
	return m_settings;
}


QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler& QXTraskoSrvSAppl::getErrorHandler()
{
	return m_error_handler;
}


void QXTraskoSrvSAppl::startControl()
{
	if (!m_task_manager)
	{
		m_task_manager = std::make_unique<Poco::TaskManager>();
		m_task_manager->addObserver(Poco::NObserver<QXTraskoSrvSAppl, Poco::TaskFinishedNotification>(
			*this, &QXTraskoSrvSAppl::onTaskFinished));
	}

	Poco::AutoPtr<Poco::Task> control;
	{
		Poco::FastMutex::ScopedLock lock(m_control_mutex);
		if (!m_control)
		{
			if (!m_settings.m_create_control)
				throw Poco::NullPointerException("No control task has been configured.");
			m_control = m_settings.m_create_control();
			if (!m_control)
				throw Poco::NullPointerException("The control task hasn't been created.");
		}
		control = m_control;
	}
	// The task manager takes over the reference it is given; the shell
	// keeps its own, so the task outlives a failed start.
	control->duplicate();
	m_control_finished.reset();
	m_task_manager->start(control.get());
}


void QXTraskoSrvSAppl::stopControl()
{
	if (!m_task_manager)
		return;
	m_task_manager->cancelAll();
	// The join waits for every thread of the shared default pool and holds
	// the pool's lock meanwhile, which a control task that is still starting
	// a server needs: so first wait for the task's own end.
	if (m_task_manager->count() > 0)
		m_control_finished.wait();
	m_task_manager->joinAll();

	Poco::AutoPtr<Poco::Task> control;
	{
		Poco::FastMutex::ScopedLock lock(m_control_mutex);
		control.swap(m_control);
	}
	// Dropping the last reference destroys the control task here, outside
	// the lock, so that restart() on other threads never waits for it.
	control = nullptr;

	m_task_manager.reset();
}


void QXTraskoSrvSAppl::initialize(Poco::Util::Application& self)
{
	Poco::Util::ServerApplication::initialize(self);
}


void QXTraskoSrvSAppl::uninitialize()
{
	Poco::Util::ServerApplication::uninitialize();
}


void QXTraskoSrvSAppl::reinitialize(Poco::Util::Application& self)
{
	Poco::Util::ServerApplication::reinitialize(self);
}


void QXTraskoSrvSAppl::defineOptions(Poco::Util::OptionSet& options)
{
	Poco::Util::ServerApplication::defineOptions(options);
	options.addOption(
		Poco::Util::Option("help", "h", "display this help...")
			.required(false)
			.repeatable(false)
			.group("commands"));
}


void QXTraskoSrvSAppl::handleOption(const std::string& name, const std::string& value)
{
	Poco::Util::ServerApplication::handleOption(name, value);
	if (name == "help")
	{
		m_help_requested = true;
		stopOptionsProcessing();
	}
}


int QXTraskoSrvSAppl::main(const std::vector<std::string>& /*args*/)
{
	if (!qx_open_program_reported([this] (bool& log_open) { return startUp(log_open); }))
		return 1;

	QXLogCategory category(this->category("main"));
	qx_begin_logging(category);

	int result = runLogged();

	qx_end_logging(category);
	return result;
}


bool QXTraskoSrvSAppl::startUp(bool& log_open)
{
	set_str_constraint_handler_s(ignore_handler_s);
	set_mem_constraint_handler_s(ignore_handler_s);

	if (!m_instance_mutex.tryLock())
		throw Poco::Exception("Instance of this application has been launched already...");

	return qx_open_program(m_settings.m_appl_name, m_settings.m_key_fname, m_settings.m_cert_fname,
		m_settings.m_ca_fname, !isInteractive(), false, log_open);
}


int QXTraskoSrvSAppl::runLogged()
{
	QXLogCategory category(this->category("main"));
	bool ok = qx_run_reported(category, [this, &category]
		{
			m_prev_error_handler = Poco::ErrorHandler::set(&m_error_handler);
			category.log(QX_LOGG_LEVEL_DEBUG, "main(): " + std::string(56, '-') + " >>");
			printHeaderInfo();
			if (m_help_requested)
			{
				displayHelp();
			}
			else
			{
				startControl();
				waitForTerminationRequest();
				stopControl();
			}
		});

	// After a failure the control task may still run: stop it before the
	// log closes.
	if (!qx_run_reported(category, [this] { stopControl(); }))
		ok = false;
	Poco::ErrorHandler::set(m_prev_error_handler);

	category.log(QX_LOGG_LEVEL_DEBUG, "main(): " + std::string(56, '-') + " <<");
	category.log(QX_LOGG_LEVEL_DEBUG, "End of main()...");
	return ok ? 0 : 1;
}


void QXTraskoSrvSAppl::onTaskFinished(const Poco::AutoPtr<Poco::TaskFinishedNotification>& /*notification*/)
{
	m_control_finished.set();
}


std::string QXTraskoSrvSAppl::category(const std::string& function) const
{
	return m_settings.m_class_name + "::" + function + "()";
}
