//
// qx_trasko_tcp_ssl_srvs.cpp
//

#include "qx_trasko_tcp_ssl_srvs.h"

#include "Poco/Exception.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SSLException.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

//
// QXTraskoTcpSslSrvS
//

QXTraskoTcpSslSrvS::QXTraskoTcpSslSrvS(const QXTraskoSrvSetup& setup):
	QXTraskoTcpSrvS(setup)
{
	QXLogCategory site("QXTraskoTcpSslSrvS::QXTraskoTcpSslSrvS()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSslSrvS::QXTraskoTcpSslSrvS()");
	Poco::Net::initializeSSL();
}

QXTraskoTcpSslSrvS::~QXTraskoTcpSslSrvS()
{
	qx_log_quietly([]
	{
		QXLogCategory site("QXTraskoTcpSslSrvS::~QXTraskoTcpSslSrvS()");
		site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSslSrvS::~QXTraskoTcpSslSrvS()");
	});
	try
	{
		// The connections use the framework's TLS support until they have
		// ended, so the server stops before the support is released.
		if (m_server)
			stop();
	}
	catch (...)
	{
		// A destructor lets nothing out; the stop has logged what it met.
	}
	Poco::Net::uninitializeSSL();
}

void QXTraskoTcpSslSrvS::setParams(const STraskoSrvSParameters& params)
{
	QXTraskoTcpSrvS::setParams(params);
}

void QXTraskoTcpSslSrvS::initSsl()
{
	qx_init_checked_tls_params(m_ssl_params, m_params.m_ssl_key_fpath, m_params.m_ssl_cert_fpath,
		m_params.m_ssl_ca_cert_fpath, getFiles());
}

std::unique_ptr<Poco::Net::ServerSocket> QXTraskoTcpSslSrvS::newListeningSocket()
{
	initSsl();
	// The context lives as long as the listening socket and every connection
	// made from it hold their references.
	Poco::Net::Context::Ptr context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_SERVER_USE, m_ssl_params);
	return newTlsListeningSocket(context);
}

int QXTraskoTcpSslSrvS::listeningPort()
{
	return m_params.m_ssl_port;
}

const QXTraskoTcpSslSrvS::_QXServerTexts& QXTraskoTcpSslSrvS::serverTexts()
{
	return SSL_TEXTS;
}

Poco::Net::TCPServerConnectionFactory* QXTraskoTcpSslSrvS::createConnectionFactory()
{
	return new QXTraskoSrvSSslConnectionFactory(*this, QX_TRASKO_SRVS_CONNECTION_TEXTS);
}

const QXTraskoTcpSslSrvS::_QXServerTexts QXTraskoTcpSslSrvS::SSL_TEXTS =
	qx_tls_server_texts("QXTraskoTcpSslSrvS");

//
// QXTraskoSrvSSslConnection
//

QXTraskoSrvSSslConnection::QXTraskoSrvSSslConnection(QXTraskoSrvConnectionHost& server,
	const Poco::Net::StreamSocket& socket, const _QXTraskoSrvConnectionTexts& texts):
	QXTraskoSrvSConnection(server, socket, texts)
{
	qx_log_quietly([&]
	{
		const std::string name = std::string(m_texts.m_ssl_connection_class) + "::" + m_texts.m_ssl_connection_class
			+ "()";
		QXLogCategory site(name);
		site.log(QX_LOGG_LEVEL_DEBUG, name);
	});
}

QXTraskoSrvSSslConnection::~QXTraskoSrvSSslConnection()
{
	qx_log_quietly([&]
	{
		const std::string name = std::string(m_texts.m_ssl_connection_class) + "::~"
			+ m_texts.m_ssl_connection_class + "()";
		QXLogCategory site(name);
		site.log(QX_LOGG_LEVEL_DEBUG, name);
	});
}

bool QXTraskoSrvSSslConnection::prepareSocket()
{
	applySocketSettings();
	logNewConnection(m_texts.m_ssl_connection_class);
	// The whole handshake within one limit, however the peer paces it;
	// raises Poco::InvalidArgumentException for a plain socket.
	const QXWireOutcome shaken = wire().handshake(QX_TLS_CLIENT_PEER_NAME, m_wait_limit);
	if (shaken == QXWireOutcome::timed_out)
		throw Poco::TimeoutException();
	if (shaken == QXWireOutcome::closed)
		throw Poco::Net::SSLException("TLS handshake has not been completed");
	return shaken == QXWireOutcome::ready;
}
