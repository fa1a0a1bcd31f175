//
// qx_trasko_srv_appl.h
//
// The standalone server's application QXTraskoSrvAppl: its command line, the
// check of its parameters, the plain and the TLS server it starts, and the
// wait for termination.
//

#ifndef QX_TRASKO_SRV_APPL_H
#define QX_TRASKO_SRV_APPL_H

#include <string>
#include <vector>

#include "Poco/AutoPtr.h"
#include "Poco/Event.h"
#include "Poco/Util/Application.h"
#include "Poco/Util/IntValidator.h"
#include "Poco/Util/OptionSet.h"
#include "Poco/Util/RegExpValidator.h"
#include "Poco/Util/Validator.h"

#include "qx_trasko_files.h"
#include "qx_trasko_standalone_appl.h"
#include "qx_trasko_tcp_srv.h"
#include "qx_trasko_tcp_ssl_srv.h"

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
