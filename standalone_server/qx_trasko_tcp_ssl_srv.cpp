//
// qx_trasko_tcp_ssl_srv.cpp
//

#include "qx_trasko_tcp_ssl_srv.h"

#include "Poco/Exception.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SSLException.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

//
// QXTraskoTcpSslSrv
//

const QXTraskoTcpSrv::_QXServerTexts QXTraskoTcpSslSrv::SSL_TEXTS = qx_tls_server_texts("QXTraskoTcpSslSrv");

QXTraskoTcpSslSrv::QXTraskoTcpSslSrv(const QXTraskoSrvSetup& setup):
	QXTraskoTcpSrv(setup)
{
	QXLogCategory site("QXTraskoTcpSslSrv::QXTraskoTcpSslSrv()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSslSrv::QXTraskoTcpSslSrv()");
	Poco::Net::initializeSSL();
}

QXTraskoTcpSslSrv::~QXTraskoTcpSslSrv()
{
	try
	{
		QXLogCategory site("QXTraskoTcpSslSrv::~QXTraskoTcpSslSrv()");
		site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSslSrv::~QXTraskoTcpSslSrv()");
		// The connections use the framework's TLS support until they have
		// ended, so the server stops before the support is released.
		if (m_server)
			stop();
	}
	catch (...)
	{
		// A destructor lets nothing out; the stop has logged what it met.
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
	qx_init_checked_tls_params(m_ssl_params, m_params.m_ssl_key_fpath, m_params.m_ssl_cert_fpath,
		m_params.m_ssl_ca_cert_fpath, getFiles());
	// Listening sockets and connections made from the old context keep
	// references of their own.
	m_context = nullptr;
	m_context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_SERVER_USE, m_ssl_params);
}

std::unique_ptr<Poco::Net::ServerSocket> QXTraskoTcpSslSrv::newListeningSocket()
{
	initSsl();
	if (!m_context)
		throw Poco::Net::SSLException("SSL Context hasn't been initialized.");
	return newTlsListeningSocket(m_context);
}

int QXTraskoTcpSslSrv::listeningPort()
{
	return m_params.m_ssl_port;
}

const QXTraskoTcpSslSrv::_QXServerTexts& QXTraskoTcpSslSrv::serverTexts()
{
	return SSL_TEXTS;
}

Poco::Net::TCPServerConnectionFactory* QXTraskoTcpSslSrv::createConnectionFactory()
{
	return new QXTraskoSrvSslConnectionFactory(*this, QX_TRASKO_SRV_CONNECTION_TEXTS);
}
