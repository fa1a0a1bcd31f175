//
// qx_trasko_tcp_srv_host.cpp
//

#include "qx_trasko_tcp_srv_host.h"

#include <csignal>
#include <cstdio>

#include "Poco/Exception.h"
#include "Poco/Net/IPAddress.h"
#include "Poco/Net/SecureServerSocket.h"
#include "Poco/Net/SocketAddress.h"

#include "qx_common.h"

//
// QXTraskoSrvConnectionHost
//

QXTraskoSrvConnectionHost::~QXTraskoSrvConnectionHost()
{
}

Poco::Timespan QXTraskoSrvConnectionHost::getWaitLimit()
{
	return Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0);
}

//
// QXTraskoTcpSrvCore
//

namespace
{
	const int QX_STOP_POLL_MS = 500; // the wait looks at the connection map this often

	// Logs the INFO frame around texts.m_started and port under category, then
	// prints the same between the two console frame lines.
	void logServerStarted(const QXLogCategory& category, const _QXTraskoServerTexts& texts, unsigned port)
	{
		qx_log_framed(category, texts.m_started + std::to_string(port));
	}

	// Logs the INFO frame around texts.m_stopped under category, then prints
	// the same between the two console frame lines.
	void logServerStopped(const QXLogCategory& category, const _QXTraskoServerTexts& texts)
	{
		qx_log_framed(category, texts.m_stopped);
	}

	// Waits, polling every 500 ms, until connections is empty (its size read
	// under mutex) and server, when there is one, counts no connection either:
	// a connection that a pooled thread took just before a stop has not
	// registered yet, but the framework already counts it.
	void waitForConnections(Poco::Mutex& mutex, const QXTraskoSrvConnections& connections,
		const Poco::Net::TCPServer* server)
	{
		for (;;)
		{
			size_t live = 0;
			{
				Poco::Mutex::ScopedLock lock(mutex);
				live = connections.size();
			}
			if (live == 0 && server)
				live = static_cast<size_t>(server->currentConnections());
			if (live == 0)
				return;
			qx_sleep(QX_STOP_POLL_MS);
		}
	}

	// Binds a listening socket to port on all local IPv4 addresses (address
	// reuse on, port reuse off), listens with a backlog of 64 and sets TCP
	// no-delay; a peer that goes away mid-write no longer ends the process.
	// Raises the framework's network exception on failure.
	void bindListeningSocket(Poco::Net::ServerSocket& socket, int port)
	{
		// A peer that writes to a connection that is gone must not end the process.
		std::signal(SIGPIPE, SIG_IGN);
		// Address reuse lets a restart bind a port whose old connections wait in
		// TIME_WAIT; without port reuse a second listener is still refused.
		const Poco::Net::SocketAddress address(Poco::Net::IPAddress(Poco::Net::IPAddress::IPv4),
			static_cast<Poco::UInt16>(port));
		socket.bind(address, true, false);
		socket.listen(64);
		socket.setNoDelay(true);
	}
}

QXTraskoTcpSrvCore::QXTraskoTcpSrvCore(const QXTraskoSrvSetup& setup, const _QXTraskoServerRules& rules):
	m_server_params(new Poco::Net::TCPServerParams),
	m_own_in_progress(setup.in_progress ? nullptr : new QXTraskoSrvFilesInProgress),
	m_in_progress(setup.in_progress ? *setup.in_progress : *m_own_in_progress),
	m_files(*setup.files),
	m_rules(rules),
	m_wait_limit(setup.wait_limit),
	m_receiving(rules.m_receiving_until_stopped)
{
	m_server_params->setMaxQueued(64);
	m_server_params->setMaxThreads(10);
}

QXTraskoTcpSrvCore::~QXTraskoTcpSrvCore()
{
}

QXTraskoSrvProcFiles& QXTraskoTcpSrvCore::getProcFiles()
{
	return m_in_progress.paths();
}

QXTraskoFiles& QXTraskoTcpSrvCore::getFiles()
{
	return m_files;
}

QXTraskoSrvConnections& QXTraskoTcpSrvCore::getServerConnections()
{
	return m_server_connections;
}

bool QXTraskoTcpSrvCore::keepReceiving()
{
	return m_receiving;
}

Poco::Mutex& QXTraskoTcpSrvCore::getServerMutex()
{
	return m_in_progress.mutex();
}

Poco::Timespan QXTraskoTcpSrvCore::getWaitLimit()
{
	return m_wait_limit;
}

Poco::UInt16 QXTraskoTcpSrvCore::getServerPort() const
{
	return m_server ? m_server->port() : 0;
}

std::unique_ptr<Poco::Net::ServerSocket> QXTraskoTcpSrvCore::newListeningSocket()
{
	return std::unique_ptr<Poco::Net::ServerSocket>(new Poco::Net::ServerSocket);
}

std::unique_ptr<Poco::Net::ServerSocket> QXTraskoTcpSrvCore::newTlsListeningSocket(Poco::Net::Context::Ptr context)
{
	return std::unique_ptr<Poco::Net::ServerSocket>(new Poco::Net::SecureServerSocket(context));
}

void QXTraskoTcpSrvCore::start()
{
	const _QXServerTexts& texts = serverTexts();
	std::unique_ptr<Poco::Net::ServerSocket> socket = newListeningSocket();
	QXLogCategory site(std::string(texts.m_class) + "::start()");
	if (m_rules.m_refuse_start_before_bind)
	{
		if (m_server_socket)
			throw Poco::Exception("Server Socket already has been created...");
		if (m_server)
			throw Poco::Exception("TCP server already has been created...");
	}
	bindListeningSocket(*socket, listeningPort());
	if (m_server)
	{
		socket->close();
		throw Poco::Exception("TCP server already has been created...");
	}
	qx_remove_stale_receiver_files_once(site, incomingDir(), m_files);
	qx_remove_stale_receiver_files_once(site, backupDir(), m_files);
	Poco::Net::TCPServerConnectionFactory::Ptr factory(createConnectionFactory());
	m_server.reset(new Poco::Net::TCPServer(factory, *socket, m_server_params));
	m_server_socket = std::move(socket);

	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_launching);
	const bool was_receiving = m_receiving;
	m_receiving = true;
	try
	{
		m_server->start();
	}
	catch (...)
	{
		m_receiving = was_receiving;
		m_server.reset();
		m_server_socket.reset();
		throw;
	}
	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_launched);

	logServerStarted(site, texts, m_server->port());
}

void QXTraskoTcpSrvCore::stop()
{
	m_receiving = false;
	const _QXServerTexts& texts = serverTexts();
	QXLogCategory site(std::string(texts.m_class) + "::stop()");
	if (!m_server && m_rules.m_stop_needs_a_server)
		throw Poco::Exception("TCP Server hasn't been created...");
	if (m_server)
	{
		site.log(QX_LOGG_LEVEL_DEBUG, texts.m_finishing);
		stopAccepting();
		site.log(QX_LOGG_LEVEL_DEBUG, texts.m_finished);
		if (!m_rules.m_report_stop_after_wait)
			reportStopped(site);
	}

	site.log(QX_LOGG_LEVEL_DEBUG, "Start of closing of all TCP connections");
	// The framework's server goes only now: until the last connection has
	// ended it still counts one that a thread took just before the stop.
	endConnections();
	site.log(QX_LOGG_LEVEL_DEBUG, "All TCP connections have been stopped...");

	if (m_server_socket)
	{
		m_server_socket->close();
		m_server_socket.reset();
	}
	else if (m_rules.m_stop_needs_a_server)
	{
		throw Poco::Exception("Server Socket hasn't been created...");
	}
	if (m_rules.m_report_stop_after_wait)
		reportStopped(site);
}

void QXTraskoTcpSrvCore::stopAccepting()
{
	m_receiving = false;
	if (m_server)
		m_server->stop();
}

void QXTraskoTcpSrvCore::endConnections()
{
	waitForConnections(m_in_progress.mutex(), m_server_connections, m_server.get());
	m_server.reset();
}

void QXTraskoTcpSrvCore::reportStopped(const QXLogCategory& site)
{
	logServerStopped(site, serverTexts());
}
