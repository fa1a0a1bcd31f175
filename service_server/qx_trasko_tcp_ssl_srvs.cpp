//
// qx_trasko_tcp_ssl_srvs.cpp
//

#include "qx_trasko_tcp_ssl_srvs.h"

#include <cstring>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SecureServerSocket.h"
#include "Poco/Net/SecureStreamSocket.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

namespace
{
	// A log category filled with a name, owned by the logging function.
	struct QXSslLogSite
	{
		explicit QXSslLogSite(const std::string& name)
		{
			std::memset(&m_category, 0, sizeof(m_category));
			qx_logf_set_category(get_logf(), name.c_str(), &m_category);
		}

		void debug(const std::string& text)
		{
			qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, &m_category, "%s", text.c_str());
		}

		_qx_logf_category_type m_category;
	};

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
// QXTraskoTcpSslSrvS
//

QXTraskoTcpSslSrvS::QXTraskoTcpSslSrvS(Poco::Timespan wait_limit):
	QXTraskoTcpSrvS(wait_limit)
{
	QXSslLogSite site("QXTraskoTcpSslSrvS::QXTraskoTcpSslSrvS()");
	site.debug("QXTraskoTcpSslSrvS::QXTraskoTcpSslSrvS()");
	Poco::Net::initializeSSL();
}

QXTraskoTcpSslSrvS::~QXTraskoTcpSslSrvS()
{
	try
	{
		QXSslLogSite site("QXTraskoTcpSslSrvS::~QXTraskoTcpSslSrvS()");
		site.debug("QXTraskoTcpSslSrvS::~QXTraskoTcpSslSrvS()");
		if (m_server_started || m_server)
			QXTraskoTcpSslSrvS::stop();
	}
	catch (...)
	{
	}
	Poco::Net::uninitializeSSL();
}

void QXTraskoTcpSslSrvS::setParams(const STraskoSrvSParameters& params)
{
	QXTraskoTcpSrvS::setParams(params);
}

void QXTraskoTcpSslSrvS::initSsl()
{
	if (!isRegularFile(m_params.m_ssl_key_fpath))
		throw Poco::Exception("Error of SSL files initializing. Key File Error...");
	if (!isRegularFile(m_params.m_ssl_cert_fpath))
		throw Poco::Exception("Error of SSL files initializing. Certificate File Error...");
	if (!isRegularFile(m_params.m_ssl_ca_cert_fpath))
		throw Poco::Exception("Error of SSL files initializing. CA Certificate File Error...");
	qx_init_tls_params(m_ssl_params, m_params.m_ssl_key_fpath, m_params.m_ssl_cert_fpath,
		m_params.m_ssl_ca_cert_fpath);
}

void QXTraskoTcpSslSrvS::start()
{
	initSsl();
	// The context lives as long as the listening socket and every connection
	// made from it hold their references.
	Poco::Net::Context::Ptr context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_SERVER_USE, m_ssl_params);
	Poco::Net::SecureServerSocket socket(context);
	bindSocket(socket, m_params.m_ssl_port);
	launch(socket, SSL_TEXTS);
}

void QXTraskoTcpSslSrvS::stop()
{
	shutdown(SSL_TEXTS);
}

Poco::Net::TCPServerConnectionFactory* QXTraskoTcpSslSrvS::createConnectionFactory()
{
	return new QXTraskoSrvSSslConnectionFactory(*this);
}

const QXTraskoTcpSslSrvS::_QXServerTexts QXTraskoTcpSslSrvS::SSL_TEXTS =
{
	"QXTraskoTcpSslSrvS",
	"Starting of launch of the TCP Server (SSL)",
	"The TCPServer (SSL) has been started",
	"TCP (SSL) Server has been started. port: ",
	"Start of finishing of the TCP server (SSL)",
	"TCP server (SSL) has been stopped...",
	"TCP (SSL) Server has been stopped."
};

//
// QXTraskoSrvSSslConnectionFactory
//

QXTraskoSrvSSslConnectionFactory::QXTraskoSrvSSslConnectionFactory(QXTraskoSrvConnectionHost& server,
	const _QXTraskoSrvConnectionTexts& texts):
	QXTraskoSrvSConnectionFactory(server, texts)
{
	const std::string name = std::string(m_texts.m_ssl_factory_class) + "::" + m_texts.m_ssl_factory_class + "()";
	QXSslLogSite site(name);
	site.debug(name);
}

QXTraskoSrvSSslConnectionFactory::~QXTraskoSrvSSslConnectionFactory()
{
	try
	{
		const std::string name = std::string(m_texts.m_ssl_factory_class) + "::~" + m_texts.m_ssl_factory_class
			+ "()";
		QXSslLogSite site(name);
		site.debug(name);
	}
	catch (...)
	{
	}
}

Poco::Net::TCPServerConnection* QXTraskoSrvSSslConnectionFactory::createConnection(
	const Poco::Net::StreamSocket& socket)
{
	try
	{
		const std::string name = std::string(m_texts.m_ssl_factory_class) + "::createConnection()";
		QXSslLogSite site(name);
		site.debug(name);
	}
	catch (...)
	{
	}
	return new QXTraskoSrvSSslConnection(m_server, socket, m_texts);
}

//
// QXTraskoSrvSSslConnection
//

QXTraskoSrvSSslConnection::QXTraskoSrvSSslConnection(QXTraskoSrvConnectionHost& server,
	const Poco::Net::StreamSocket& socket, const _QXTraskoSrvConnectionTexts& texts):
	QXTraskoSrvSConnection(server, socket, texts)
{
	try
	{
		const std::string name = std::string(m_texts.m_ssl_connection_class) + "::" + m_texts.m_ssl_connection_class
			+ "()";
		QXSslLogSite site(name);
		site.debug(name);
	}
	catch (...)
	{
	}
}

QXTraskoSrvSSslConnection::~QXTraskoSrvSSslConnection()
{
	try
	{
		const std::string name = std::string(m_texts.m_ssl_connection_class) + "::~"
			+ m_texts.m_ssl_connection_class + "()";
		QXSslLogSite site(name);
		site.debug(name);
	}
	catch (...)
	{
	}
}

void QXTraskoSrvSSslConnection::prepareSocket()
{
	applySocketSettings();
	logNewConnection(m_texts.m_ssl_connection_class);
	// Raises Poco::InvalidArgumentException for a plain socket.
	Poco::Net::SecureStreamSocket secure(socket());
	qx_tls_complete_handshake(secure, QX_TLS_CLIENT_PEER_NAME);
}
