//
// qx_trasko_tcp_srv.cpp
//

#include "qx_trasko_tcp_srv.h"

#include "Poco/Exception.h"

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

//
// QXTraskoTcpSrv
//

const QXTraskoTcpSrv::_QXServerTexts QXTraskoTcpSrv::PLAIN_TEXTS = qx_plain_server_texts("QXTraskoTcpSrv");

QXTraskoTcpSrv::QXTraskoTcpSrv(Poco::Timespan wait_limit):
	QXTraskoTcpSrvHost(wait_limit),
	m_server_params(new Poco::Net::TCPServerParams),
	m_stop_server(false)
{
	m_server_params->setMaxQueued(64);
	m_server_params->setMaxThreads(10);
	QXLogCategory site("QXTraskoTcpSrv::QXTraskoTcpSrv()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSrv::QXTraskoTcpSrv()");
}

QXTraskoTcpSrv::~QXTraskoTcpSrv()
{
	try
	{
		QXLogCategory site("QXTraskoTcpSrv::~QXTraskoTcpSrv()");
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
		// A destructor lets nothing out; the stop has logged what it met.
	}
}

void QXTraskoTcpSrv::start()
{
	listen(new Poco::Net::ServerSocket, m_params.m_port, new QXTraskoSrvConnectionFactory(*this), PLAIN_TEXTS);
}

void QXTraskoTcpSrv::stop()
{
	shutdown(PLAIN_TEXTS);
}

bool QXTraskoTcpSrv::getStopServer()
{
	return m_stop_server;
}

bool QXTraskoTcpSrv::keepReceiving()
{
	return !getStopServer();
}

void QXTraskoTcpSrv::listen(Poco::Net::ServerSocket* socket, int port,
	Poco::Net::TCPServerConnectionFactory* factory, const _QXServerTexts& texts)
{
	std::unique_ptr<Poco::Net::ServerSocket> new_socket(socket);
	Poco::Net::TCPServerConnectionFactory::Ptr new_factory(factory);
	QXLogCategory site(std::string(texts.m_class) + "::start()");
	if (m_server_socket)
		throw Poco::Exception("Server Socket already has been created...");
	if (m_server)
		throw Poco::Exception("TCP server already has been created...");

	qx_bind_listening_socket(*new_socket, port);
	qx_remove_stale_receiver_files_once(site, m_params.m_in_dir);
	m_server.reset(new Poco::Net::TCPServer(new_factory, *new_socket, m_server_params));
	m_server_socket = std::move(new_socket);

	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_launching);
	m_stop_server = false;
	m_server->start();
	site.log(QX_LOGG_LEVEL_DEBUG, texts.m_launched);

	qx_log_server_started(site, texts, m_server->port());
}

void QXTraskoTcpSrv::shutdown(const _QXServerTexts& texts)
{
	m_stop_server = true;
	QXLogCategory site(std::string(texts.m_class) + "::stop()");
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

	qx_log_server_stopped(site, texts);
}

//
// QXTraskoSrvConnectionFactory
//

QXTraskoSrvConnectionFactory::QXTraskoSrvConnectionFactory(QXTraskoTcpSrv& server):
	QXTraskoSrvSConnectionFactory(server, QX_TRASKO_SRV_CONNECTION_TEXTS)
{
}
