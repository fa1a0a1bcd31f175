//
// qx_trasko_srvs_control.h
//
// The service server's control task: every 5 seconds it reloads both
// configuration files, fills in the default directories, reads and checks
// the server parameters, restarts both servers when their ports changed or a
// restart was asked for, and starts whichever server does not run.
//

#ifndef QX_TRASKO_SRVS_CONTROL_H
#define QX_TRASKO_SRVS_CONTROL_H

#include <atomic>
#include <string>

#include "Poco/Util/AbstractConfiguration.h"

#include "qx_trasko_service_task.h"
#include "qx_trasko_srvs_parameters.h"
#include "qx_trasko_tcp_srvs.h"
#include "qx_trasko_tcp_ssl_srvs.h"

// The service server's only task. It owns the plain and the TLS server and
// the set of files in progress they share, and hands both the same parameter
// record at every pass whose check succeeds, so changed directories reach
// running servers without a restart.
class QXTraskoSrvSControl: public QXTraskoServiceTask
{
public:
	// The time between the end of one pass and the start of the next.
	static const long QX_CONTROL_PASS_MS = 5000;

	// Task "QXTraskoSrvSControl" with empty records and two stopped servers.
	QXTraskoSrvSControl();

	// Asks for a restart of both servers at the next pass that gets past its
	// check. Safe on any thread.
	void setRestartServers();

	// True when a running server listens on other ports than the pair
	// (m_port, m_ssl_port) of the current record; false while none runs.
	bool defRestartServers();

	// Copies the current record into the previous one and fills the current
	// one from "conf_c" (control_code with default 1, in_dir, back_dir, port,
	// ssl_port) and "ssl_keys" (the three TLS paths). Raises
	// Poco::NullPointerException for a missing layer and the configuration
	// framework's exceptions for a missing key or a malformed number; the
	// fields read before keep their new values.
	void readParams();

	// Checks the current record and creates missing incoming and backup
	// directories, refusing a backup directory that is the incoming
	// directory, lies below it or holds it; raises
	// Poco::Util::OptionException or Poco::FileExistsException at the first
	// failed rule.
	void checkParams();

	// The current record (for inspection).
	const STraskoSrvSParameters& getCurrentParams() const;

	// The control loop: one pass at once, then after every pass either the
	// end (when cancelled) or a wait of QX_CONTROL_PASS_MS and the next pass.
	// At the end both servers are stopped, their connections awaited.
	void runTask() override;

protected:
	// Stops the plain server, then the TLS server, each waiting for its
	// connections.
	~QXTraskoSrvSControl() override;

private:
	QXTraskoSrvSControl(const QXTraskoSrvSControl&);
	QXTraskoSrvSControl& operator = (const QXTraskoSrvSControl&);

	// One pass; every failure is reported on the console and at ERROR.
	void runPass();

	// Reloads the files, fills in the default directories, reads and checks
	// the parameters, restarts and starts the servers. Raises on failure.
	void controlServers();

	// Fills an empty in_dir or back_dir of conf_c with its default below the
	// working directory (in memory only) and returns both values.
	void fillDefaultDirs(Poco::Util::AbstractConfiguration& conf_c,
		Poco::Util::AbstractConfiguration& appl, std::string& in_dir, std::string& back_dir);

	// Stops both servers when a restart is due.
	void restartServersIfDue();

	// Gives both servers the current record and starts those that do not run.
	void startServers();

	// Stops whichever server runs, plain first.
	void stopServers();

	std::atomic<bool>     m_restart_servers;
	STraskoSrvSParameters m_kv_params_curr;
	STraskoSrvSParameters m_kv_params_prev;
	// The files that the connections of both servers are writing; it
	// outlives them.
	QXTraskoSrvFilesInProgress m_files_in_progress;
	QXTraskoTcpSrvS       m_tcp_server;
	QXTraskoTcpSslSrvS    m_tcp_ssl_server;
};

#endif // QX_TRASKO_SRVS_CONTROL_H
