//
// qx_trasko_tcp_srv_host.h
//
// What a connection receiver needs of the server object that accepted it,
// and what the server objects of every receiving program have in common: the
// host interface QXTraskoSrvConnectionHost; the one start and stop path of
// every server object, QXTraskoTcpSrvCore, with the rules in which the two
// programs' servers differ; the host part QXTraskoTcpSrvHost,
// written once on the program's parameter record; and the log texts and log
// frames of a plain and a TLS server. The service server's QXTraskoTcpSrvS
// and the standalone server's QXTraskoTcpSrv derive from the host part and
// add only what their listening socket, port, texts and connections are.
//

#ifndef QX_TRASKO_TCP_SRV_HOST_H
#define QX_TRASKO_TCP_SRV_HOST_H

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "Poco/Mutex.h"
#include "Poco/Timespan.h"
#include "Poco/Types.h"
#include "Poco/Net/Context.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/TCPServer.h"
#include "Poco/Net/TCPServerConnectionFactory.h"
#include "Poco/Net/TCPServerParams.h"

#include "qx_trasko_files_in_progress.h"
#include "qx_trasko_files.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_temp_name.h"

class QXTraskoSrvSConnection;

// Seconds of each wait of the exchange: for readable data, for the socket to
// accept a status, and for each send and receive.
constexpr int QX_TRASKO_SRV_WAIT_SEC = QX_TRASKO_WAIT_SEC;

// How a server object is made: on which set of files in progress, the limit
// of each wait of its connections (the programs always use 30 s) and through
// which window on the file system (the system's unless the program or a test
// sets another, as one option of the record).
struct QXTraskoSrvSetup
{
	// A set of files in progress of the server's own.
	QXTraskoSrvSetup(Poco::Timespan wait_limit = Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0)):
		in_progress(nullptr),
		wait_limit(wait_limit),
		files(&QXTraskoFiles::defaultFiles())
	{
	}

	// The program's set of files in progress, which outlives the server.
	QXTraskoSrvSetup(QXTraskoSrvFilesInProgress& in_progress,
		Poco::Timespan wait_limit = Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0)):
		in_progress(&in_progress),
		wait_limit(wait_limit),
		files(&QXTraskoFiles::defaultFiles())
	{
	}

	QXTraskoSrvFilesInProgress* in_progress; // null: one of the server's own
	Poco::Timespan              wait_limit;  // each wait of a connection
	QXTraskoFiles*              files;       // the program's window on the file system
};

// Live connections of one server object, keyed by the id of the thread that
// runs each; the map does not own them.
using QXTraskoSrvConnections = std::map<Poco::UInt64, QXTraskoSrvSConnection*>;

// What a connection receiver uses of the server object that accepted it. The
// service server's QXTraskoTcpSrvS and the standalone server's server object
// implement it; the receiver holds getServerMutex() for every lookup,
// insertion and removal in the set and in the map, and around copyDirs.
class QXTraskoSrvConnectionHost
{
public:
	virtual ~QXTraskoSrvConnectionHost();

	// Copies the incoming and the backup directory out of the server's
	// parameters. The caller holds getServerMutex().
	virtual void copyDirs(std::string& in_dir, std::string& back_dir) = 0;

	// The set of target paths in progress, shared by the program's servers.
	virtual QXTraskoSrvProcFiles& getProcFiles() = 0;

	// The server's map of live connections.
	virtual QXTraskoSrvConnections& getServerConnections() = 0;

	// True while the server's connections are to go on receiving; read by the
	// connections at every loop test, without the mutex.
	virtual bool keepReceiving() = 0;

	// The mutex that guards the set, the map and the two directories.
	virtual Poco::Mutex& getServerMutex() = 0;

	// The limit of each wait of a connection; 30 s unless the host says otherwise.
	virtual Poco::Timespan getWaitLimit();

	// The window on the file system of every file operation of the
	// connections; it outlives the host.
	virtual QXTraskoFiles& getFiles() = 0;
};

// The texts in which a program's plain and TLS server differ.
struct _QXTraskoServerTexts
{
	const char* m_class;     // for categories
	const char* m_launching; // DEBUG, before the framework's start
	const char* m_launched;  // DEBUG, after it
	const char* m_started;   // INFO and console, followed by the port
	const char* m_finishing; // DEBUG, before the framework's stop
	const char* m_finished;  // DEBUG, after it
	const char* m_stopped;   // INFO and console
};

// The plain server's texts under class_name ("TCP Server has been started. port: " ...).
constexpr _QXTraskoServerTexts qx_plain_server_texts(const char* class_name)
{
	return {
		class_name,
		"Starting of launch of the TCPServer",
		"The TCPServer has been started",
		"TCP Server has been started. port: ",
		"Start of finishing of the TCP server",
		"TCP server has been stopped...",
		"TCP Server has been stopped."
	};
}

// The TLS server's texts under class_name ("TCP (SSL) Server has been started. port: " ...).
constexpr _QXTraskoServerTexts qx_tls_server_texts(const char* class_name)
{
	return {
		class_name,
		"Starting of launch of the TCP Server (SSL)",
		"The TCPServer (SSL) has been started",
		"TCP (SSL) Server has been started. port: ",
		"Start of finishing of the TCP server (SSL)",
		"TCP server (SSL) has been stopped...",
		"TCP (SSL) Server has been stopped."
	};
}

// The ways in which the start and stop of one program's server objects
// differ from the other program's; each program has one record for all its
// server objects (the service server's: all false; the standalone server's:
// all true).
struct _QXTraskoServerRules
{
	// keepReceiving is true from construction until a stop, as a stop flag
	// that is clear, rather than only from a start until the next stop.
	bool m_receiving_until_stopped;
	// A start while the object listens is refused before any bind, with
	// "Server Socket already has been created..."; else only a second bind
	// that succeeds is refused, with "TCP server already has been created...".
	bool m_refuse_start_before_bind;
	// A stop without a framework server raises "TCP Server hasn't been
	// created..." once keepReceiving is false; else it only waits for the
	// connections still registered.
	bool m_stop_needs_a_server;
	// The stop is reported (INFO frame and console) once the connections
	// have ended and the listening socket is closed, rather than as soon as
	// the framework's server has stopped accepting.
	bool m_report_stop_after_wait;
};

// The part of every server object that does not depend on the parameter
// record: the framework's server and its listening socket, the flag that
// keeps the connections receiving, the shared set of files in progress, the
// map of live connections and the wait limit, and the one path by which a
// plain or a TLS server of either program starts and stops. What differs
// between a plain and a TLS server is left to a few hooks; what differs
// between the programs, to their _QXTraskoServerRules.
class QXTraskoTcpSrvCore: public QXTraskoSrvConnectionHost
{
public:
	// The texts in which the plain and the TLS server differ.
	using _QXServerTexts = _QXTraskoServerTexts;

	// The owner stops the framework's server before the members go.
	~QXTraskoTcpSrvCore() override;

	// Starts serving: under the category "<class>::start()" of serverTexts(),
	// takes a new listening socket (for a TLS server the TLS files are
	// checked and a context is made first), refuses a second start as the
	// rules say, binds listeningPort() on all local IPv4 addresses (address
	// reuse on, port reuse off, backlog 64, TCP no-delay; a peer that goes
	// away mid-write no longer ends the process), sweeps the incoming and
	// the backup directory of stale temporary files once per program start
	// (each directory once per process), and runs a framework TCP server with
	// at most 10 connection threads and 64 queued connections and a new
	// connection factory; then logs and prints that it has started. Raises
	// the framework's network exception when the port cannot be bound,
	// Poco::Exception "TCP server already has been created..." (or, by the
	// rules, "Server Socket already has been created...") when it runs, and
	// what newListeningSocket raises; the object is then as it was.
	virtual void start();

	// Stops serving: keepReceiving is false from its first step; the
	// framework's server stops accepting; then it waits until every
	// connection of this object has ended (each ends within about one wait
	// limit) and closes the listening socket. Logs and prints that it has
	// stopped, before or after the wait as the rules say. Without a start it
	// raises "TCP Server hasn't been created..." or only waits, as the rules
	// say.
	virtual void stop();

	QXTraskoSrvProcFiles& getProcFiles() override;

	QXTraskoSrvConnections& getServerConnections() override;

	// True while the connections are to go on receiving (see the rules).
	bool keepReceiving() override;

	Poco::Mutex& getServerMutex() override;

	Poco::Timespan getWaitLimit() override;

	QXTraskoFiles& getFiles() override;

	// The port the running framework server listens on (the bound one when
	// the configured port is 0); 0 when none runs.
	Poco::UInt16 getServerPort() const;

protected:
	// Not serving, on setup's set of files in progress and wait limit and
	// the program's rules.
	QXTraskoTcpSrvCore(const QXTraskoSrvSetup& setup, const _QXTraskoServerRules& rules);

	// A new listening socket, not yet bound: a plain one here; a TLS server
	// checks its files and makes its context first. Raises on failure.
	virtual std::unique_ptr<Poco::Net::ServerSocket> newListeningSocket();

	// A new listening TLS socket on context, not yet bound, for a TLS
	// server's newListeningSocket; the socket and every connection made from
	// it keep their references of context. Raises on failure.
	static std::unique_ptr<Poco::Net::ServerSocket> newTlsListeningSocket(Poco::Net::Context::Ptr context);

	// The configured port to listen on.
	virtual int listeningPort() = 0;

	// The directory swept of stale temporary files at the program's start.
	virtual std::string incomingDir() = 0;

	// The backup directory, swept as incomingDir(); empty: no backups.
	virtual std::string backupDir() = 0;

	// The texts of this server's log lines.
	virtual const _QXServerTexts& serverTexts() = 0;

	// A new factory for the connections of this server; the framework's
	// server takes it over.
	virtual Poco::Net::TCPServerConnectionFactory* createConnectionFactory() = 0;

	// The first half of a stop: keepReceiving becomes false and the
	// framework's server, when there is one, stops accepting.
	void stopAccepting();

	// The second half: waits until no connection of this server is
	// registered or counted by the framework's server, then lets the
	// framework's server go.
	void endConnections();

	std::unique_ptr<Poco::Net::TCPServer>    m_server;
	std::unique_ptr<Poco::Net::ServerSocket> m_server_socket;
	Poco::Net::TCPServerParams::Ptr          m_server_params;

private:
	QXTraskoTcpSrvCore(const QXTraskoTcpSrvCore&) = delete;
	QXTraskoTcpSrvCore& operator = (const QXTraskoTcpSrvCore&) = delete;

	// Logs and prints that the server has stopped, under site.
	void reportStopped(const QXLogCategory& site);

	std::unique_ptr<QXTraskoSrvFilesInProgress> m_own_in_progress;
	QXTraskoSrvFilesInProgress&                 m_in_progress;
	QXTraskoFiles&                              m_files;
	const _QXTraskoServerRules&                 m_rules;
	QXTraskoSrvConnections                      m_server_connections;
	const Poco::Timespan                        m_wait_limit;
	std::atomic<bool>                           m_receiving;
};

// The host part of a receiving program's server object on its parameter
// record TParams (STraskoSrvSParameters or the standalone server's record:
// the same fields in the same order): the object's own copy of the
// parameters. A plain server listens on m_port; a TLS server overrides
// listeningPort with m_ssl_port.
template <class TParams>
class QXTraskoTcpSrvHost: public QXTraskoTcpSrvCore
{
public:
	// Copies all eight fields into the server's own record, under the mutex.
	virtual void setParams(const TParams& params)
	{
		Poco::Mutex::ScopedLock lock(getServerMutex());
		m_params = params;
	}

	// The server's own record.
	virtual TParams& getParams()
	{
		return m_params;
	}

	void copyDirs(std::string& in_dir, std::string& back_dir) override
	{
		in_dir = m_params.m_in_dir;
		back_dir = m_params.m_back_dir;
	}

protected:
	// Ports 0, strings empty, not serving; the rest as the core's.
	QXTraskoTcpSrvHost(const QXTraskoSrvSetup& setup, const _QXTraskoServerRules& rules):
		QXTraskoTcpSrvCore(setup, rules)
	{
	}

	int listeningPort() override
	{
		return m_params.m_port;
	}

	std::string incomingDir() override
	{
		return m_params.m_in_dir;
	}

	std::string backupDir() override
	{
		return m_params.m_back_dir;
	}

	TParams m_params;
};

#endif // QX_TRASKO_TCP_SRV_HOST_H
