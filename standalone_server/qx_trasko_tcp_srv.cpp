//
// qx_trasko_tcp_srv.cpp
//

#include "qx_trasko_tcp_srv.h"

#include <cstring>

#include "Poco/Exception.h"

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_lib.h"

const _QXTraskoSrvConnectionTexts QX_TRASKO_SRV_CONNECTION_TEXTS =
{
	"QXTraskoSrvConnection",
	"QXTraskoSrvSslConnection",
	"QXTraskoSrvConnectionFactory",
	"QXTraskoSrvSslConnectionFactory",
	"Error of data, received from Client (QX_SEND_FILE_FSTOP_SERVER,QX_SEND_FILE_FFINISHED_ALL)"
};

QXTraskoSrvProcFiles QXTraskoTcpSrv::m_proc_files;
Poco::Mutex QXTraskoTcpSrv::m_server_mutex;

namespace
{
	const int QX_STOP_POLL_MS = 500; // stop looks at the connection map this often

	const char* const QX_LOG_FRAME_OPEN = "=================================== >>";
	const char* const QX_LOG_FRAME_CLOSE = "=================================== <<";
	const char* const QX_CON_FRAME_OPEN = "-------------------- >>";
	const char* const QX_CON_FRAME_CLOSE = "-------------------- <<";

	// A log category filled with a name, owned by the logging function.
	struct QXLogSite
	{
		explicit QXLogSite(const std::string& name)
		{
			std::memset(&m_category, 0, sizeof(m_category));
			qx_logf_set_category(get_logf(), name.c_str(), &m_category);
		}

		void log(_qx_logg_level_type level, const std::string& text)
		{
			qx_logf_printf_a(get_logf(), level, &m_category, "%s", text.c_str());
		}

		_qx_logf_category_type m_category;
	};
}

//
// QXTraskoTcpSrv
//

const QXTraskoTcpSrv::_QXServerTexts QXTraskoTcpSrv::PLAIN_TEXTS =
{
	"QXTraskoTcpSrv",
	"Starting of launch of the TCPServer",
	"The TCPServer has been started",
	"TCP Server has been started. port: ",
	"Start of finishing of the TCP server",
	"TCP server has been stopped...",
	"TCP Server has been stopped."
};

QXTraskoTcpSrv::QXTraskoTcpSrv(Poco::Timespan wait_limit):
	m_server_params(new Poco::Net::TCPServerParams),
	m_stop_server(false),
	m_wait_limit(wait_limit)
{
	m_server_params->setMaxQueued(64);
	m_server_params->setMaxThreads(10);
	QXLogSite site("QXTraskoTcpSrv::QXTraskoTcpSrv()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSrv::QXTraskoTcpSrv()");
}

QXTraskoTcpSrv::~QXTraskoTcpSrv()
{
	try
	{
		QXLogSite site("QXTraskoTcpSrv::~QXTraskoTcpSrv()");
		site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSrv::~QXTraskoTcpSrv()");
		if (m_server)
		{
			site.log(QX_LOGG_LEVEL_DEBUG, "Start stopping of the TCP Server...");
			m_stop_server = true;
			m_server->stop();
			site.log(QX_LOGG_LEVEL_DEBUG, "The TCP Server has been stopped...");
			// The connection threads use this object until they unregister.
			waitForConnections();
			m_server.reset();
		}
		m_server_params = nullptr;
		site.log(QX_LOGG_LEVEL_DEBUG, "The TCPServerParams has been releaed...");
	}
	catch (...)
	{
	}
}

void QXTraskoTcpSrv::setParams(const QXTraskoSrvParameters& params)
{
	Poco::Mutex::ScopedLock lock(m_server_mutex);
	m_params.m_op_code = params.m_op_code;
	m_params.m_in_dir = params.m_in_dir;
	m_params.m_back_dir = params.m_back_dir;
	m_params.m_port = params.m_port;
	m_params.m_ssl_port = params.m_ssl_port;
	m_params.m_ssl_key_fpath = params.m_ssl_key_fpath;
	m_params.m_ssl_cert_fpath = params.m_ssl_cert_fpath;
	m_params.m_ssl_ca_cert_fpath = params.m_ssl_ca_cert_fpath;
}

QXTraskoSrvParameters& QXTraskoTcpSrv::getParams()
{
	return m_params;
}

void QXTraskoTcpSrv::start()
{
	listen(new Poco::Net::ServerSocket, m_params.m_port, new QXTraskoSrvConnectionFactory(*this), PLAIN_TEXTS);
}

void QXTraskoTcpSrv::stop()
{
	shutdown(PLAIN_TEXTS);
}

QXTraskoSrvProcFiles& QXTraskoTcpSrv::getProcFiles()
{
	return m_proc_files;
}

QXTraskoSrvConnections& QXTraskoTcpSrv::getServerConnections()
{
	return m_server_connections;
}

bool QXTraskoTcpSrv::getStopServer()
{
	return m_stop_server;
}

Poco::Mutex& QXTraskoTcpSrv::getServerMutex()
{
	return m_server_mutex;
}

void QXTraskoTcpSrv::copyDirs(std::string& in_dir, std::string& back_dir)
{
	in_dir = m_params.m_in_dir;
	back_dir = m_params.m_back_dir;
}

bool QXTraskoTcpSrv::keepReceiving()
{
	return !getStopServer();
}

Poco::Timespan QXTraskoTcpSrv::getWaitLimit()
{
	return m_wait_limit;
}

Poco::UInt16 QXTraskoTcpSrv::getServerPort() const
{
	return m_server ? m_server->port() : 0;
}

void QXTraskoTcpSrv::listen(Poco::Net::ServerSocket* socket, int port,
	Poco::Net::TCPServerConnectionFactory* factory, const _QXServerTexts& texts)
{
	std::unique_ptr<Poco::Net::ServerSocket> new_socket(socket);
	Poco::Net::TCPServerConnectionFactory::Ptr new_factory(factory);
	QXLogSite site(std::string(texts.m_class) + "::start()");
	if (m_server_socket)
		throw Poco::Exception("Server Socket already has been created...");
	if (m_server)
		throw Poco::Exception("TCP server already has been created...");

	qx_bind_listening_socket(*new_socket, port);
	m_server.reset(new Poco::Net::TCPServer(new_factory, *new_socket, m_server_params));
	m_server_socket = std::move(new_socket);

	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_launching);
	m_stop_server = false;
	m_server->start();
	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_launched);

	const std::string started = texts.m_started + std::to_string(m_server->port());
	site.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_OPEN);
	site.log(QX_LOGG_LEVEL_INFO, started);
	site.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_CLOSE);
	qx_logcxx_print_a(QX_CON_FRAME_OPEN, true);
	qx_logcxx_print_a(started, true);
	qx_logcxx_print_a(QX_CON_FRAME_CLOSE, true);
}

void QXTraskoTcpSrv::shutdown(const _QXServerTexts& texts)
{
	m_stop_server = true;
	QXLogSite site(std::string(texts.m_class) + "::stop()");
	if (!m_server)
		throw Poco::Exception("TCP Server hasn't been created...");

	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_finishing);
	m_server->stop();
	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_finished);

	site.log(QX_LOGG_LEVEL_DEBUG, "Start of closing of all TCP connections");
	waitForConnections();
	// The framework's server goes only now: until the last connection has
	// ended it still counts one that a thread took just before the stop.
	m_server.reset();
	site.log(QX_LOGG_LEVEL_DEBUG, "All TCP connections have been stopped...");

	if (!m_server_socket)
		throw Poco::Exception("Server Socket hasn't been created...");
	m_server_socket->close();
	m_server_socket.reset();

	site.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_OPEN);
	site.log(QX_LOGG_LEVEL_INFO, texts.m_stopped);
	site.log(QX_LOGG_LEVEL_INFO, QX_LOG_FRAME_CLOSE);
	qx_logcxx_print_a(QX_CON_FRAME_OPEN, true);
	qx_logcxx_print_a(texts.m_stopped, true);
	qx_logcxx_print_a(QX_CON_FRAME_CLOSE, true);
}

void QXTraskoTcpSrv::waitForConnections()
{
	for (;;)
	{
		size_t live = 0;
		{
			Poco::Mutex::ScopedLock lock(m_server_mutex);
			live = m_server_connections.size();
		}
		// A connection that a pooled thread took just before the stop has
		// not registered yet, but the framework already counts it.
		if (live == 0 && m_server)
			live = static_cast<size_t>(m_server->currentConnections());
		if (live == 0)
			return;
		qx_sleep(QX_STOP_POLL_MS);
	}
}

//
// QXTraskoSrvConnectionFactory
//

QXTraskoSrvConnectionFactory::QXTraskoSrvConnectionFactory(QXTraskoTcpSrv& server):
	QXTraskoSrvSConnectionFactory(server, QX_TRASKO_SRV_CONNECTION_TEXTS)
{
}
