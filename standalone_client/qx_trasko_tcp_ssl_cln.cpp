//
// qx_trasko_tcp_ssl_cln.cpp
//

#include "qx_trasko_tcp_ssl_cln.h"

#include "Poco/Exception.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SSLException.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

namespace
{

// Logs text at DEBUG under a category of the same text.
void log_self(const char* text)
{
	QXLogCategory(text).log(QX_LOGG_LEVEL_DEBUG, text);
}

} // namespace

QXTraskoTcpSslCln::QXTraskoTcpSslCln(QXTraskoFiles& files):
	QXTraskoTcpCln(files)
{
	log_self("QXTraskoTcpSslCln::QXTraskoTcpSslCln()");
	// Paired with uninitializeSSL in the destructor, so each sender object holds one
	// initialisation of the framework's TLS support for its lifetime.
	Poco::Net::initializeSSL();
}

QXTraskoTcpSslCln::~QXTraskoTcpSslCln()
{
	log_self("QXTraskoTcpSslCln::~QXTraskoTcpSslCln()");
	// The context goes while the TLS library is still in use.
	m_context = nullptr;
	Poco::Net::uninitializeSSL();
}

void QXTraskoTcpSslCln::setParams(STraskoClnParameters& params)
{
	QXTraskoTcpCln::setParams(params);
	// Each setParams builds a fresh context from the new file paths; connections of the batch then
	// share it.
	initSsl();
}

Poco::Net::Context::Ptr QXTraskoTcpSslCln::getContext() const
{
	return m_context;
}

void QXTraskoTcpSslCln::initSsl()
{
	qx_init_checked_tls_params(m_ssl_params, m_params.m_ssl_key_fpath, m_params.m_ssl_cert_fpath,
		m_params.m_ssl_ca_cert_fpath, m_files);
	// The old context is dropped first: if building the new one raises, m_context stays empty and
	// makeSocket refuses with SSLException rather than using stale files.
	m_context = nullptr;
	m_context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_CLIENT_USE, m_ssl_params);
}

Poco::Net::StreamSocket QXTraskoTcpSslCln::makeSocket()
{
	// Refuses before any connect, so nothing is opened without a context.
	if (!m_context)
		throw Poco::Net::SSLException("SSL Context hasn't been initialized.", 0);
	// The server's certificate must carry the profile's server name, not the address dialled.
	return connectTls(m_context, QX_TLS_SERVER_PEER_NAME);
}

std::string QXTraskoTcpSslCln::connectionName() const
{
	return "QXTraskoTcpSslCln";
}
