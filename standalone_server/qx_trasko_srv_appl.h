//
// qx_trasko_srv_appl.h
//
// The standalone programs' application base QXTraskoStandaloneAppl, with the
// process entry and start-up that both standalone programs share, and the
// standalone server's application QXTraskoSrvAppl: its command line, the
// check of its parameters, the plain and the TLS server it starts, and the
// wait for termination.
//
// The standalone client builds on the same base, for example
//
//     QXTraskoStandaloneAppl::_QXStartUpSettings settings;
//     settings.m_appl_name       = "qx_trasko_cln";
//     settings.m_key_fname       = "cln.zq.qarvenix.key";
//     settings.m_cert_fname      = "cln.zq.qarvenix.cert";
//     settings.m_ca_fname        = "ca.zq.qarvenix.pem";
//     settings.m_conf_before_log = true;
//     int main(int argc, char** argv)
//     {
//         return QXTraskoStandaloneAppl::runStandalone(argc, argv, settings,
//             [] () -> QXTraskoStandaloneAppl* { return new QXTraskoClnAppl; });
//     }
//
// with QXTraskoClnAppl deriving from QXTraskoStandaloneAppl and constructing
// it with ("QXTraskoClnAppl", "qx_trasko_cln"); its initialize and
// uninitialize are then the base's, logged under its own class name.
//

#ifndef QX_TRASKO_SRV_APPL_H
#define QX_TRASKO_SRV_APPL_H

#include <functional>
#include <string>
#include <vector>

#include "Poco/AutoPtr.h"
#include "Poco/Event.h"
#include "Poco/NamedMutex.h"
#include "Poco/Util/Application.h"
#include "Poco/Util/IntValidator.h"
#include "Poco/Util/OptionSet.h"
#include "Poco/Util/RegExpValidator.h"
#include "Poco/Util/Validator.h"

#include "qx_trasko_files.h"
#include "qx_trasko_tcp_srv.h"
#include "qx_trasko_tcp_ssl_srv.h"

// The base of the standalone programs' applications: the framework's
// application with the single-instance lock, the help text and header line,
// and initialize and uninitialize logged under the program's class name.
class QXTraskoStandaloneAppl: public Poco::Util::Application
{
public:
	// What tells the standalone programs apart at start-up.
	struct _QXStartUpSettings
	{
		std::string m_appl_name;  // configuration init and log base name ("qx_trasko_srv")
		std::string m_key_fname;  // TLS private-key file name in the keys directory
		std::string m_cert_fname; // TLS certificate file name
		std::string m_ca_fname;   // CA certificate file name
		bool        m_conf_before_log = false; // load both configuration files before the log opens
	};

	// Builds a program's application object; raises what its constructor raises.
	using Factory = std::function<QXTraskoStandaloneAppl*()>;

	// The process entry of a standalone program: installs the ignoring
	// constraint handlers, sets the locale and the wide console, initialises
	// the configuration (company "qarvenix", portable, not common), opens the
	// log and loads both configuration files (in the order settings say);
	// then builds the application with create, prints the header line, hands
	// it the command line and runs it. Returns the exit code: what the
	// application's main returned, or 1 when start-up, the command line or
	// the construction failed. Closes the log before it returns.
	static int runStandalone(int argc, char** argv, const _QXStartUpSettings& settings, const Factory& create);

	~QXTraskoStandaloneAppl() override;

	// Logs and prints the help text of the program's options.
	void displayHelp();

	// The header line: product name, version, notice text and build date.
	std::string getHeaderInfo();

	// Logs the header line at INFO and prints it on the console.
	void printHeaderInfo();

protected:
	// class_name: the application's class name in log categories;
	// lock_name: the name of the single-instance lock (created, not taken).
	QXTraskoStandaloneAppl(const std::string& class_name, const std::string& lock_name);

	// Logs "<class>::initialize()" at DEBUG, then the framework's initialisation.
	void initialize(Poco::Util::Application& self) override;

	// Logs "<class>::uninitialize()" at DEBUG, then the framework's uninitialisation.
	void uninitialize() override;

	// Takes the single-instance lock without waiting; it is held until the
	// process ends. Raises Poco::Exception "Instance of this application has
	// been launched already..." when another process holds it.
	void lockInstance();

	// "<class>::<function>()".
	std::string category(const std::string& function) const;

	// A reference of its own to validator, for the option that takes it over
	// (an option releases its validator when it goes, and one validator may
	// serve several options).
	template <class V>
	static Poco::Util::Validator* shareValidator(Poco::AutoPtr<V>& validator)
	{
		return validator.duplicate();
	}

private:
	QXTraskoStandaloneAppl(const QXTraskoStandaloneAppl&) = delete;
	QXTraskoStandaloneAppl& operator = (const QXTraskoStandaloneAppl&) = delete;

	std::string      m_class_name;
	Poco::NamedMutex m_instance_mutex;
};

// The standalone server's application: reads its directories and ports from
// the command line, checks them, starts the plain and the TLS server and then
// serves until terminate() is called. A termination signal (SIGINT, SIGQUIT,
// SIGTERM) calls terminate(), so the servers stop after their connections
// have ended and the log is closed; a second signal ends the process at once.
class QXTraskoSrvAppl: public QXTraskoStandaloneAppl
{
public:
	// The start-up settings of qx_trasko_srv.
	static _QXStartUpSettings startUpSettings();

	// Blocks the termination signals in the calling thread, so that every
	// thread it starts inherits the block and only the application's watcher
	// takes them. The entry point calls it first.
	static void blockTerminationSignals();

	// Builds both server objects, the validators and the lock object, reads
	// the TLS file paths (readParams), switches to Unix-style options and
	// enlarges the framework's default thread pool by HTTPTimeServer.maxThreads
	// (16 unless set).
	QXTraskoSrvAppl();

	// Releases the validators, then stops servers that still run (waiting for
	// their connections).
	~QXTraskoSrvAppl() override;

	// Fills the three TLS paths of the parameters from the layer "ssl_keys".
	// Raises as qx_read_tls_key_paths.
	void readParams();

	// With the operation start_server: checks (and creates) the incoming and
	// backup directories, refuses a backup directory that is the incoming
	// directory, lies below it or holds it, and checks both ports; the first
	// failure raises Poco::FileExistsException or Poco::Util::OptionException
	// with the program's texts. With help it checks nothing; any other
	// operation raises OptionException.
	void checkParams();

	// Blocks until terminate() has been called, then says so through the
	// terminated event.
	void waitForTerminationRequest();

	// Stops the plain and then the TLS server of the running application and
	// wakes its main thread. A failing stop propagates; the main thread is
	// then not woken. Call it from a thread other than the main thread.
	static void terminate();

	// The parameters as the command line and the configuration left them.
	const QXTraskoSrvParameters& getParams() const;

protected:
	// The framework's options, then help, start_server, in_dir, back_dir,
	// port and ssl_port.
	void defineOptions(Poco::Util::OptionSet& options) override;

	// Validates the option through the framework (raising on a refused
	// value), then stores it in the parameters.
	void handleOption(const std::string& name, const std::string& value) override;

	// Takes the single-instance lock; then shows the help text, or prints the
	// parameters, checks them, starts both servers and waits for termination.
	// 0, or 74 when a step failed.
	int main(const std::vector<std::string>& args) override;

private:
	// Prints and logs the parameters before the check.
	void printParams();

	// Starts the thread that waits for a termination signal.
	static void startTerminationWatcher();

	// The watcher's body: waits for a termination signal and terminates.
	static void watchTerminationSignals();

	Poco::AutoPtr<Poco::Util::IntValidator>    m_port_validator;
	Poco::AutoPtr<Poco::Util::RegExpValidator> m_path_validator;
	QXTraskoSrvParameters                      m_params;
	QXTraskoFiles&                             m_files; // the program's window on the file system
	QXTraskoSrvFilesInProgress                 m_files_in_progress; // shared by both servers, outlives them
	QXTraskoTcpSrv                             m_tcp_server;
	QXTraskoTcpSslSrv                          m_tcp_ssl_server;

	static Poco::Event m_terminateEvent;  // the termination request
	static Poco::Event m_terminatedEvent; // the main thread has seen it
};

#endif // QX_TRASKO_SRV_APPL_H
