//
// qx_trasko_tcp_ssl_srv.cpp
//

#include "qx_trasko_tcp_ssl_srv.h"

#include <cstring>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SSLException.h"
#include "Poco/Net/SecureServerSocket.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

namespace
{
	// Logs name at DEBUG under the category name.
	void logCategory(const char* name)
	{
		_qx_logf_category_type category;
		std::memset(&category, 0, sizeof(category));
		qx_logf_set_category(get_logf(), name, &category);
		qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, &category, "%s", name);
	}

	// True when path names an existing regular file.
	bool isRegularFile(const std::string& path)
	{
		if (path.empty())
			return false;
		Poco::File file(path);
		return file.exists() && file.isFile();
	}
}

//
// QXTraskoTcpSslSrv
//

const QXTraskoTcpSrv::_QXServerTexts QXTraskoTcpSslSrv::SSL_TEXTS =
{
	"QXTraskoTcpSslSrv",
	"Starting of launch of the TCP Server (SSL)",
	"The TCPServer (SSL) has been started",
	"TCP (SSL) Server has been started. port: ",
	"Start of finishing of the TCP server (SSL)",
	"TCP server (SSL) has been stopped...",
	"TCP (SSL) Server has been stopped."
};

QXTraskoTcpSslSrv::QXTraskoTcpSslSrv(Poco::Timespan wait_limit):
	QXTraskoTcpSrv(wait_limit)
{
	logCategory("QXTraskoTcpSslSrv::QXTraskoTcpSslSrv()");
	Poco::Net::initializeSSL();
}

QXTraskoTcpSslSrv::~QXTraskoTcpSslSrv()
{
	try
	{
		logCategory("QXTraskoTcpSslSrv::~QXTraskoTcpSslSrv()");
		// The connections use the framework's TLS support until they have
		// ended, so the server stops before the support is released.
		if (m_server)
			QXTraskoTcpSslSrv::stop();
	}
	catch (...)
	{
	}
	m_context = nullptr;
	Poco::Net::uninitializeSSL();
}

void QXTraskoTcpSslSrv::setParams(const QXTraskoSrvParameters& params)
{
	QXTraskoTcpSrv::setParams(params);
	initSsl();
}

void QXTraskoTcpSslSrv::initSsl()
{
	if (!isRegularFile(m_params.m_ssl_key_fpath))
		throw Poco::Exception("Error of SSL files initializing. Key File Error...");
	if (!isRegularFile(m_params.m_ssl_cert_fpath))
		throw Poco::Exception("Error of SSL files initializing. Certificate File Error...");
	if (!isRegularFile(m_params.m_ssl_ca_cert_fpath))
		throw Poco::Exception("Error of SSL files initializing. CA Certificate File Error...");

	qx_init_tls_params(m_ssl_params, m_params.m_ssl_key_fpath, m_params.m_ssl_cert_fpath,
		m_params.m_ssl_ca_cert_fpath);
	// Listening sockets and connections made from the old context keep
	// references of their own.
	m_context = nullptr;
	m_context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_SERVER_USE, m_ssl_params);
}

void QXTraskoTcpSslSrv::start()
{
	initSsl();
	if (!m_context)
		throw Poco::Net::SSLException("SSL Context hasn't been initialized.");
	listen(new Poco::Net::SecureServerSocket(m_context), m_params.m_ssl_port,
		new QXTraskoSrvSslConnectionFactory(*this), SSL_TEXTS);
}

void QXTraskoTcpSslSrv::stop()
{
	shutdown(SSL_TEXTS);
}

//
// QXTraskoSrvSslConnectionFactory
//

QXTraskoSrvSslConnectionFactory::QXTraskoSrvSslConnectionFactory(QXTraskoTcpSrv& server):
	QXTraskoSrvSConnectionFactory(server, QX_TRASKO_SRV_CONNECTION_TEXTS),
	QXTraskoSrvSSslConnectionFactory(server, QX_TRASKO_SRV_CONNECTION_TEXTS)
{
}
