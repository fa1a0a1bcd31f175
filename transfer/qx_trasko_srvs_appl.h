//
// qx_trasko_srvs_appl.h
//
// The service application shell: the application class of the service
// programs on POCO's ServerApplication (foreground or daemon, termination
// signals), their start-up with the single-instance lock, locale, wide
// console, configuration and log, the error handler that turns escaped
// exceptions into restart requests, the help text and the header line.
//
// The shell is written once for both service programs. What differs between
// them (program name, key file names, the control task and how to ask it for
// a restart, log categories) is a settings record given to the constructor;
// each service program builds its own, for example
//
//     QXTraskoSrvSAppl::_QXApplSettings settings;
//     settings.m_appl_name    = "qx_trasko_clns";
//     settings.m_class_name   = "QXTraskoClnSAppl";
//     settings.m_handler_name = "QXTraskoClnSErrorHandler";
//     settings.m_key_fname    = "cln.zq.qarvenix.key";
//     settings.m_cert_fname   = "cln.zq.qarvenix.cert";
//     settings.m_ca_fname     = "ca.zq.qarvenix.pem";
//     settings.m_with_config  = true;
//     QXTraskoSrvSAppl::setControl<QXTraskoClnSControl, &QXTraskoClnSControl::setRestart>(settings);
//     int main(int argc, char** argv) { return QXTraskoSrvSAppl::runService(argc, argv, settings); }
//

#ifndef QX_TRASKO_SRVS_APPL_H
#define QX_TRASKO_SRVS_APPL_H

#include <signal.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Poco/AutoPtr.h"
#include "Poco/ErrorHandler.h"
#include "Poco/Event.h"
#include "Poco/Exception.h"
#include "Poco/Mutex.h"
#include "Poco/NamedMutex.h"
#include "Poco/Task.h"
#include "Poco/TaskManager.h"
#include "Poco/TaskNotification.h"
#include "Poco/Util/OptionSet.h"
#include "Poco/Util/ServerApplication.h"
#include "Poco/Util/XMLConfiguration.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_program.h"

// The application of a service program: runs its control task on a task
// manager until SIGINT, SIGQUIT or SIGTERM arrives, then cancels and joins it.
class QXTraskoSrvSAppl: public Poco::Util::ServerApplication
{
public:
	// What tells the service programs that run on this shell apart.
	struct _QXApplSettings
	{
		std::string m_appl_name;    // named mutex, configuration init, log base name
		std::string m_class_name;   // the application class name in log categories
		std::string m_handler_name; // the error handler class name in log categories
		std::string m_key_fname;    // TLS private-key file name in the keys directory
		std::string m_cert_fname;   // TLS certificate file name
		std::string m_ca_fname;     // CA certificate file name
		bool        m_with_config = false; // create the empty XML configuration of getConfig()

		// Creates a new control task; the result carries one reference,
		// which passes to the shell.
		std::function<Poco::Task*()> m_create_control;

		// Asks the control task (one that m_create_control made) for a
		// restart of what it runs; may be called on any thread.
		std::function<void(Poco::Task&)> m_restart_control;
	};

	// Reports every exception that escapes a framework thread (a connection,
	// an acceptor) on the console and at ERROR, then asks the application for
	// a restart.
	class QXTraskoSrvSErrorHandler: public Poco::ErrorHandler
	{
	public:
		// A handler reporting to appl.
		explicit QXTraskoSrvSErrorHandler(QXTraskoSrvSAppl& appl);

		~QXTraskoSrvSErrorHandler() override;

		// "Exception: ClassName = <class> Message = <text>", then restart().
		void exception(const Poco::Exception& exc) override;

		// "Exception: Message = <what>", then restart().
		void exception(const std::exception& exc) override;

		// "Exception...", then restart().
		void exception() override;

	private:
		// "<class>::<handler>::exception()".
		std::string category() const;

		QXTraskoSrvSAppl& m_appl;
	};

	// Fills the control-task hooks of settings for the class Control, whose
	// default constructor builds the task and whose member Restart asks it
	// for a restart.
	template <class Control, void (Control::*Restart)()>
	static void setControl(_QXApplSettings& settings)
	{
		settings.m_create_control = [] () -> Poco::Task* { return new Control; };
		settings.m_restart_control = [] (Poco::Task& task) { (static_cast<Control&>(task).*Restart)(); };
	}

	// The process entry of a service program: blocks SIGINT, SIGQUIT and
	// SIGTERM for every thread to come, creates the application with
	// settings and returns its run(argc, argv). An exception that escapes
	// prints "Exception: ClassName = ... Message = ..." (a POCO exception) or
	// "Some Exception happened..." and gives 1.
	static int runService(int argc, char** argv, const _QXApplSettings& settings);

	// Blocks SIGINT, SIGQUIT and SIGTERM in the calling thread, so that the
	// threads it starts inherit the block and only the framework's wait for a
	// termination request takes them.
	static void blockTerminationSignals();

	// A service program's shell with its own settings.
	explicit QXTraskoSrvSAppl(const _QXApplSettings& settings);

	~QXTraskoSrvSAppl() override;

	// Logs and prints the help text of the program's options.
	void displayHelp();

	// The header line: product name, version, notice text and build date.
	std::string getHeaderInfo();

	// Logs the header line at INFO and prints it on the console.
	void printHeaderInfo();

	// Logs "restart..." and asks the running control task, when there is
	// one, for a restart. Safe on any thread at any time.
	void restart();

	// The task manager while the control task runs; null otherwise.
	Poco::TaskManager* getTaskManager();

	// The XML configuration made by the constructor (m_with_config); null
	// otherwise. Nothing in the shell reads it.
	Poco::Util::XMLConfiguration::Ptr getConfig();

	// The settings the shell was built with.
	const _QXApplSettings& getSettings() const;

	// The error handler that main() installs as the framework's.
	QXTraskoSrvSErrorHandler& getErrorHandler();

	// Creates the task manager (on the framework's default thread pool) and
	// the control task unless they exist, and starts the control task. The
	// shell keeps a reference of its own to the task, besides the task
	// manager's. Raises what creating or starting raises.
	void startControl();

	// Cancels all tasks, waits until the control task has ended, joins the
	// task manager's threads, drops the shell's reference to the control
	// task (whose destruction stops what it runs) and deletes the task
	// manager. Nothing when no task manager exists.
	void stopControl();

protected:
	// The framework's, unchanged.
	void initialize(Poco::Util::Application& self) override;

	// The framework's, unchanged.
	void uninitialize() override;

	// The framework's, unchanged.
	void reinitialize(Poco::Util::Application& self) override;

	// The framework's daemon, umask and pidfile options, then help (-h).
	void defineOptions(Poco::Util::OptionSet& options) override;

	// Passes the option to the framework; "help" sets the help request and
	// ends option processing.
	void handleOption(const std::string& name, const std::string& value) override;

	// Start-up, then the help text or the control task until a termination
	// request; 0, or 1 when a step failed.
	int main(const std::vector<std::string>& args) override;

private:
	QXTraskoSrvSAppl(const QXTraskoSrvSAppl&);
	QXTraskoSrvSAppl& operator = (const QXTraskoSrvSAppl&);

	// "<class>::<function>()".
	std::string category(const std::string& function) const;

	// Steps up to loading the configuration files: constraint handlers,
	// instance lock, then qx_open_program. True when all succeeded; false
	// after a reported failure. Raises on failures that the caller reports
	// as exceptions.
	bool startUp(bool& log_open);

	// The logged part of main: error handler, header, help or control task.
	int runLogged();

	// Marks the end of a task of the task manager.
	void onTaskFinished(const Poco::AutoPtr<Poco::TaskFinishedNotification>& notification);

	_QXApplSettings                   m_settings;
	Poco::NamedMutex                  m_instance_mutex;
	QXTraskoSrvSErrorHandler          m_error_handler;
	Poco::Util::XMLConfiguration::Ptr m_config;
	bool                              m_help_requested;
	Poco::AutoPtr<Poco::Task>         m_control;
	Poco::FastMutex                   m_control_mutex; // guards m_control against restart()
	Poco::Event                       m_control_finished; // set when the control task has ended
	// Owns the tasks it has started; goes before the event its observer sets.
	std::unique_ptr<Poco::TaskManager> m_task_manager;
	Poco::ErrorHandler*               m_prev_error_handler;
};

#endif // QX_TRASKO_SRVS_APPL_H
