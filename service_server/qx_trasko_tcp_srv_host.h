//
// qx_trasko_tcp_srv_host.h
//
// What a connection receiver needs of the server object that accepted it,
// and what the server objects of every receiving program have in common: the
// host interface QXTraskoSrvConnectionHost; the host part QXTraskoTcpSrvHost,
// written once on the program's parameter record, with its copy of the
// parameters, the program's mutex and set of files in progress, its map of
// live connections, its wait limit and the wait for its connections; and the
// log texts and log frames of a plain and a TLS server. The service server's
// QXTraskoTcpSrvS and the standalone server's QXTraskoTcpSrv derive from the
// host part and add their own start, stop and keep-running test.
//

#ifndef QX_TRASKO_TCP_SRV_HOST_H
#define QX_TRASKO_TCP_SRV_HOST_H

#include <map>
#include <memory>
#include <string>

#include "Poco/HashSet.h"
#include "Poco/Mutex.h"
#include "Poco/Timespan.h"
#include "Poco/Types.h"
#include "Poco/Net/TCPServer.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_temp_name.h"

class QXTraskoSrvSConnection;

// Seconds of each wait of the exchange: for readable data, for the socket to
// accept a status, and for each send and receive.
constexpr int QX_TRASKO_SRV_WAIT_SEC = QX_TRASKO_WAIT_SEC;

// Full target paths that a connection of the program is writing; one set for
// all server objects of a program.
using QXTraskoSrvProcFiles = Poco::HashSet<std::string>;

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

// Logs the INFO frame around texts.m_started and port under category, then
// prints the same between the two console frame lines.
void qx_log_server_started(const QXLogCategory& category, const _QXTraskoServerTexts& texts, unsigned port);

// Logs the INFO frame around texts.m_stopped under category, then prints the
// same between the two console frame lines.
void qx_log_server_stopped(const QXLogCategory& category, const _QXTraskoServerTexts& texts);

// Waits, polling every 500 ms, until connections is empty (its size read
// under mutex) and server, when there is one, counts no connection either:
// a connection that a pooled thread took just before a stop has not
// registered yet, but the framework already counts it.
void qx_wait_for_connections(Poco::Mutex& mutex, const QXTraskoSrvConnections& connections,
	const Poco::Net::TCPServer* server);

// The host part of a receiving program's server object on its parameter
// record TParams (STraskoSrvSParameters or the standalone server's record:
// the same fields in the same order). Each instantiation is one program's:
// all its server objects, plain and TLS, share one mutex and one set of
// files in progress. What is left to the derived server is its start, its
// stop and keepReceiving.
template <class TParams>
class QXTraskoTcpSrvHost: public QXTraskoSrvConnectionHost
{
public:
	// The texts in which the plain and the TLS server differ.
	using _QXServerTexts = _QXTraskoServerTexts;

	// The owner stops the framework's server before the members go.
	~QXTraskoTcpSrvHost() override
	{
	}

	// Copies all eight fields into the server's own record, under the mutex.
	virtual void setParams(const TParams& params)
	{
		Poco::Mutex::ScopedLock lock(m_server_mutex);
		m_params = params;
	}

	// The server's own record.
	virtual TParams& getParams()
	{
		return m_params;
	}

	QXTraskoSrvProcFiles& getProcFiles() override
	{
		return m_proc_files;
	}

	QXTraskoSrvConnections& getServerConnections() override
	{
		return m_server_connections;
	}

	Poco::Mutex& getServerMutex() override
	{
		return m_server_mutex;
	}

	void copyDirs(std::string& in_dir, std::string& back_dir) override
	{
		in_dir = m_params.m_in_dir;
		back_dir = m_params.m_back_dir;
	}

	Poco::Timespan getWaitLimit() override
	{
		return m_wait_limit;
	}

	// The port the running framework server listens on (the bound one when
	// the configured port is 0); 0 when none runs.
	Poco::UInt16 getServerPort() const
	{
		return m_server ? m_server->port() : 0;
	}

protected:
	// Ports 0, strings empty, no framework server; wait_limit bounds each
	// wait of the connections.
	explicit QXTraskoTcpSrvHost(Poco::Timespan wait_limit):
		m_wait_limit(wait_limit)
	{
	}

	// Waits until no connection of this server is registered or counted by
	// the framework's server.
	void waitForConnections()
	{
		qx_wait_for_connections(m_server_mutex, m_server_connections, m_server.get());
	}

	TParams                               m_params;
	std::unique_ptr<Poco::Net::TCPServer> m_server;
	static QXTraskoSrvProcFiles           m_proc_files;
	QXTraskoSrvConnections                m_server_connections;
	static Poco::Mutex                    m_server_mutex;
	const Poco::Timespan                  m_wait_limit;

private:
	QXTraskoTcpSrvHost(const QXTraskoTcpSrvHost&) = delete;
	QXTraskoTcpSrvHost& operator = (const QXTraskoTcpSrvHost&) = delete;
};

template <class TParams>
QXTraskoSrvProcFiles QXTraskoTcpSrvHost<TParams>::m_proc_files;

template <class TParams>
Poco::Mutex QXTraskoTcpSrvHost<TParams>::m_server_mutex;

#endif // QX_TRASKO_TCP_SRV_HOST_H
