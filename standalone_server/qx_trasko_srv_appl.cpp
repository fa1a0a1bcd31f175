//
// qx_trasko_srv_appl.cpp
//

#include "qx_trasko_srv_appl.h"

#include <signal.h>
#include <pthread.h>

#include <memory>
#include <mutex>
#include <thread>

#include "Poco/Exception.h"
#include "Poco/Mutex.h"
#include "Poco/NumberParser.h"
#include "Poco/Thread.h"
#include "Poco/ThreadPool.h"
#include "Poco/Util/Option.h"
#include "Poco/Util/OptionException.h"

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_memory_in.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_checks.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_program.h"
#include "qx_trasko_srvs_appl.h"

namespace
{
	// The exit code of a failed application main.
	constexpr int QX_EXIT_MAIN_FAILED = 74;

	// Orders the signal watcher's call of terminate() against the end of the
	// main thread's wait: once the wait is over, the watcher leaves the
	// application alone.
	Poco::FastMutex qxg_terminate_mutex;
	// Set once by the main thread after its wait and never cleared; the watcher reads it under
	// qxg_terminate_mutex and does nothing once it is true.
	bool qxg_wait_over = false;
}

//
// QXTraskoSrvAppl
//

Poco::Event QXTraskoSrvAppl::m_terminateEvent(Poco::Event::EVENT_AUTORESET);
// Both events auto-reset: a set with no waiter stays signalled until one wait consumes it, so
// terminate() may run before or after the main thread starts waiting.
Poco::Event QXTraskoSrvAppl::m_terminatedEvent(Poco::Event::EVENT_AUTORESET);

QXTraskoStandaloneAppl::_QXStartUpSettings QXTraskoSrvAppl::startUpSettings()
{
	_QXStartUpSettings settings;
	settings.m_appl_name = "qx_trasko_srv";
	qx_set_key_files(settings, QX_SERVER_KEY_FILES);
	settings.m_conf_before_log = false;
	return settings;
}

void QXTraskoSrvAppl::blockTerminationSignals()
{
	QXTraskoSrvSAppl::blockTerminationSignals();
}

// Both servers get the same m_files_in_progress; it is declared before them, so it is built before
// they take it and destroyed after they are gone.
QXTraskoSrvAppl::QXTraskoSrvAppl():
	QXTraskoStandaloneAppl("QXTraskoSrvAppl", "qx_trasko_srv"),
	m_files(QXTraskoFiles::defaultFiles()),
	m_tcp_server(m_files_in_progress),
	m_tcp_ssl_server(m_files_in_progress)
{
	QXLogCategory site("QXTraskoSrvAppl::QXTraskoSrvAppl()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoSrvAppl::QXTraskoSrvAppl()");
	// The validators must exist before the framework calls defineOptions, which shares them with
	// the options; ports are accepted from 0 to 65535 inclusive.
	m_port_validator = new Poco::Util::IntValidator(0, 65535);
	// A path must have from 1 to 255 characters; an empty value is refused by the option's
	// validator.
	m_path_validator = new Poco::Util::RegExpValidator("^.{1,255}$");
	readParams();
	setUnixOptions(true);
	// Read from the configuration as it stands during construction; without the key 16 threads are
	// added.
	Poco::ThreadPool::defaultPool().addCapacity(config().getInt("HTTPTimeServer.maxThreads", 16));
}

QXTraskoSrvAppl::~QXTraskoSrvAppl()
{
	qx_log_quietly([]
		{
			QXLogCategory site("QXTraskoSrvAppl::~QXTraskoSrvAppl()");
			site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoSrvAppl::~QXTraskoSrvAppl()");
		});
	// The options keep references of their own.
	m_port_validator = nullptr;
	m_path_validator = nullptr;
}

void QXTraskoSrvAppl::readParams()
{
	qx_read_tls_key_paths(m_params.m_ssl_key_fpath, m_params.m_ssl_cert_fpath, m_params.m_ssl_ca_cert_fpath);
}

const QXTraskoSrvParameters& QXTraskoSrvAppl::getParams() const
{
	return m_params;
}

void QXTraskoSrvAppl::defineOptions(Poco::Util::OptionSet& options)
{
	QXLogCategory site(category("defineOptions"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("defineOptions"));
	Poco::Util::Application::defineOptions(options);

	options.addOption(Poco::Util::Option("help", "h", "display this help...")
		.required(false).repeatable(false).group("commands"));
	options.addOption(Poco::Util::Option("start_server", "s", "start server...\n")
		.required(false).repeatable(false).group("commands"));
	options.addOption(Poco::Util::Option("in_dir", "d", "input directory...")
		.required(false).repeatable(false).argument("<in_dir>")
		.validator(shareValidator(m_path_validator)));
	options.addOption(Poco::Util::Option("back_dir", "b", "backup directory...")
		.required(false).repeatable(false).argument("<back_dir>")
		.validator(shareValidator(m_path_validator)));
	options.addOption(Poco::Util::Option("port", "p", "tcp port...")
		.required(false).repeatable(false).argument("<port>")
		.validator(shareValidator(m_port_validator)));
	options.addOption(Poco::Util::Option("ssl_port", "l", "ssl tcp port...")
		.required(false).repeatable(false).argument("<ssl_port>")
		.validator(shareValidator(m_port_validator)));
}

void QXTraskoSrvAppl::handleOption(const std::string& name, const std::string& value)
{
	QXLogCategory site(category("handleOption"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("handleOption"));
	// The base class validates first, so only a value that passed its validator reaches the
	// assignments below.
	Poco::Util::Application::handleOption(name, value);

	if (name == "help")
	{
		m_params.m_op_code = QXTraskoSrvParameters::help;
		site.print(QX_LOGG_LEVEL_DEBUG,
			"name = %s m_params.m_op_code = %d (OperationCode::help)", name.c_str(), m_params.m_op_code);
	}
	else if (name == "start_server")
	{
		m_params.m_op_code = QXTraskoSrvParameters::start_server;
		site.print(QX_LOGG_LEVEL_DEBUG,
			"name = %s m_params.m_op_code = %d (OperationCode::start_server)", name.c_str(), m_params.m_op_code);
	}
	else if (name == "in_dir")
	{
		m_params.m_in_dir = value;
		site.print(QX_LOGG_LEVEL_DEBUG,
			"name = %s m_params.m_in_dir = %s", name.c_str(), qx_escape_text(value).c_str());
	}
	else if (name == "back_dir")
	{
		m_params.m_back_dir = value;
		site.print(QX_LOGG_LEVEL_DEBUG,
			"name = %s m_params.m_back_dir = %s", name.c_str(), qx_escape_text(value).c_str());
	}
	else if (name == "port")
	{
		// The validator has already checked the range, so "8080" becomes 8080 here; a non-numeric
		// text raises from the parser.
		m_params.m_port = Poco::NumberParser::parse(value);
		site.print(QX_LOGG_LEVEL_DEBUG,
			"name = %s m_params.m_port = %d", name.c_str(), m_params.m_port);
	}
	else if (name == "ssl_port")
	{
		m_params.m_ssl_port = Poco::NumberParser::parse(value);
		site.print(QX_LOGG_LEVEL_DEBUG,
			"name = %s m_params.m_ssl_port = %d", name.c_str(), m_params.m_ssl_port);
	}
}

int QXTraskoSrvAppl::main(const std::vector<std::string>& /*args*/)
{
	QXLogCategory site(category("main"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("main"));
	site.log(QX_LOGG_LEVEL_DEBUG, "Start of main()...");

	const bool ok = qx_run_reported(site, [this, &site]
		{
			// The lock is taken on every path, help included, so a second instance is refused
			// before it prints or starts anything.
			lockInstance();
			// Any operation other than start_server, including none when no command was given,
			// only shows the help.
			if (m_params.m_op_code != QXTraskoSrvParameters::start_server)
			{
				displayHelp();
			}
			else
			{
				// Printing comes before the check, so the parameters appear in the output and log
				// even when the check raises.
				printParams();
				checkParams();
				// The plain server is set up and started before the TLS one; if the TLS start
				// raises, the plain server keeps running until its destructor stops it.
				m_tcp_server.setParams(m_params);
				m_tcp_server.start();
				m_tcp_ssl_server.setParams(m_params);
				m_tcp_ssl_server.start();

				// Termination signals were blocked before any thread started, so one that arrives
				// before the watcher exists stays pending and is taken by its sigwait.
				startTerminationWatcher();
				waitForTerminationRequest();
				qx_logcxx_print_a("Server is stopped...", true);
				site.log(QX_LOGG_LEVEL_INFO, "Server is stopped " + std::string(85, '-') + " <<");
			}
		});
	// qx_run_reported yields false when the body raised, e.g. from checkParams or a server start;
	// that gives exit code 74.
	const int result = ok ? 0 : QX_EXIT_MAIN_FAILED;

	site.log(QX_LOGG_LEVEL_DEBUG, "End of main()...");
	return result;
}

void QXTraskoSrvAppl::printParams()
{
	qx_logcxx_print_a("Server is started...", true);
	qx_logcxx_print_a("Parameters:", true);
	qx_logcxx_print_a("\tm_params.m_op_code     = " + std::to_string(m_params.m_op_code), true);
	qx_logcxx_print_a("\tm_params.m_in_dir      = " + qx_escape_text(m_params.m_in_dir), true);
	qx_logcxx_print_a("\tm_params.m_back_dir    = " + qx_escape_text(m_params.m_back_dir), true);
	// The ports are printed as unsigned values here, while the log lines below print them as
	// signed ints.
	qx_logcxx_print_a("\tm_params.m_port        = " + std::to_string(static_cast<unsigned>(m_params.m_port)), true);
	qx_logcxx_print_a("\tm_params.m_ssl_port    = " + std::to_string(static_cast<unsigned>(m_params.m_ssl_port)),
		true);

	QXLogCategory site(category("main"));
	site.log(QX_LOGG_LEVEL_INFO, "Server is started " + std::string(85, '-') + " >>");
	site.log(QX_LOGG_LEVEL_INFO, "Parameters:");
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_op_code\t\t= %d",
		m_params.m_op_code);
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_in_dir\t\t= %s",
		qx_escape_text(m_params.m_in_dir).c_str());
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_back_dir\t\t= %s",
		qx_escape_text(m_params.m_back_dir).c_str());
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_port\t\t\t= %d",
		m_params.m_port);
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_ssl_port\t\t= %d",
		m_params.m_ssl_port);
	site.print(QX_LOGG_LEVEL_DEBUG, "Thread::currentTid() = %lu",
		static_cast<unsigned long>(Poco::Thread::currentTid()));
}

void QXTraskoSrvAppl::checkParams()
{
	// Help needs no directories or ports, so nothing is checked.
	if (m_params.m_op_code == QXTraskoSrvParameters::help)
		return;
	if (m_params.m_op_code != QXTraskoSrvParameters::start_server)
		throw Poco::Util::OptionException("Error of checking of params: unknown value m_params.m_op_code");

	const std::string& in_dir = m_params.m_in_dir;
	qx_check_directory_defined("In directory:", in_dir);
	// The incoming directory must be defined and is created when it is missing.
	qx_ensure_directory("In directory:", in_dir, m_files);

	const std::string& back_dir = m_params.m_back_dir;
	if (!back_dir.empty())
	{
		qx_ensure_directory("Backup directory: ", back_dir, m_files);
		// A backup onto the file it replaces would fail every replacement;
		// one directory nested in the other lets a peer's sub-directory name
		// reach the backups, or a backup land on a received file.
		qx_check_backup_dir_apart(back_dir, in_dir, "in directory: ", QX_SUB_DIRS_RECEIVED, m_files);
	}

	// Ports are checked last, after the directories have been created.
	qx_check_server_ports(m_params.m_port, m_params.m_ssl_port);
}

void QXTraskoSrvAppl::waitForTerminationRequest()
{
	QXLogCategory site("QXTraskoSrvAppl::waitForTerminationRequest()");
	site.log(QX_LOGG_LEVEL_DEBUG, "waitForTerminationRequest: start of watinig of termination");
	// Blocks the main thread until terminate() sets the event, after both servers have stopped.
	m_terminateEvent.wait();
	{
		// Taking the mutex waits for a watcher that is still inside terminate(); afterwards a
		// watcher sees the flag and leaves the application alone.
		Poco::FastMutex::ScopedLock lock(qxg_terminate_mutex);
		qxg_wait_over = true;
	}
	// Signals that the main thread has seen the request.
	m_terminatedEvent.set();
	site.log(QX_LOGG_LEVEL_DEBUG, "waitForTerminationRequest: terminated");
}

void QXTraskoSrvAppl::terminate()
{
	QXLogCategory site("QXTraskoSrvAppl::terminate()");
	// Requires that the running application instance is a QXTraskoSrvAppl; the cast is unchecked.
	QXTraskoSrvAppl& appl = static_cast<QXTraskoSrvAppl&>(Poco::Util::Application::instance());
	site.log(QX_LOGG_LEVEL_DEBUG, "terminate: start of call: app_instance->m_tcp_server.stop()");
	// The plain server stops first; a raising stop skips the TLS stop and the event below.
	appl.m_tcp_server.stop();
	site.log(QX_LOGG_LEVEL_DEBUG, "terminate: call: app_instance->m_tcp_server.stop() is finished");
	site.log(QX_LOGG_LEVEL_DEBUG, "terminate: start of call: app_instance->m_tcp_ssl_server.stop()");
	appl.m_tcp_ssl_server.stop();
	site.log(QX_LOGG_LEVEL_DEBUG, "terminate: call: app_instance->m_tcp_ssl_server.stop() is finished");
	site.log(QX_LOGG_LEVEL_DEBUG, "terminate: call: m_terminate has been set");
	// Set last, so the main thread resumes only after both stops have returned.
	m_terminateEvent.set();
}

void QXTraskoSrvAppl::startTerminationWatcher()
{
	// call_once ensures that repeated calls start at most one watcher thread.
	static std::once_flag started;
	// The thread is detached: nothing joins it, and it ends on its own after one signal.
	std::call_once(started, [] { std::thread(&QXTraskoSrvAppl::watchTerminationSignals).detach(); });
}

void QXTraskoSrvAppl::watchTerminationSignals()
{
	sigset_t signals;
	qx_termination_signals(signals);
	int sig = 0;
	// When sigwait fails the watcher ends without terminating, and the main thread keeps waiting.
	if (sigwait(&signals, &sig) != 0)
		return;
	// From now on a further signal ends the process at once.
	pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

	// The lock is held through terminate(), which orders it against the main thread's setting of
	// qxg_wait_over.
	Poco::FastMutex::ScopedLock lock(qxg_terminate_mutex);
	// The main thread's wait is already over, so the application may be shutting down and is not
	// touched.
	if (qxg_wait_over)
		return;
	QXLogCategory site("QXTraskoSrvAppl::terminate()");
	site.print(QX_LOGG_LEVEL_INFO, "Termination signal %d has been received",
		sig);
	// After a failure the servers' destructors stop what still runs.
	if (!qx_run_reported(site, [] { terminate(); }))
		m_terminateEvent.set();
}
