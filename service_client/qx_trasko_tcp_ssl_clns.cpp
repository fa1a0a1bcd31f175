//
// qx_trasko_tcp_ssl_clns.cpp
//

#include "qx_trasko_tcp_ssl_clns.h"

#include "Poco/Exception.h"
#include "Poco/Net/NetSSL.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

QXTraskoTcpSslClnS::QXTraskoTcpSslClnS(STraskoClnSParameters* params, QXTraskoFiles& files):
	QXTraskoTcpClnS(params, files)
{
	const QXLogCategory category("QXTraskoTcpSslClnS::QXTraskoTcpSslClnS()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSslClnS::QXTraskoTcpSslClnS()");
	// Paired with uninitializeSSL in the destructor, so each sender object holds one
	// initialisation for its whole life.
	Poco::Net::initializeSSL();
}

QXTraskoTcpSslClnS::~QXTraskoTcpSslClnS()
{
	const QXLogCategory category("QXTraskoTcpSslClnS::~QXTraskoTcpSslClnS()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSslClnS::~QXTraskoTcpSslClnS()");
	Poco::Net::uninitializeSSL();
}

void QXTraskoTcpSslClnS::setParams(STraskoClnSParameters* params)
{
	QXTraskoTcpClnS::setParams(params);
}

void QXTraskoTcpSslClnS::initSsl()
{
	// Run from makeSocket before every connection, so the key, certificate and CA files are
	// checked afresh each time.
	qx_init_checked_tls_params(m_ssl_params, m_params->m_ssl_key_fpath, m_params->m_ssl_cert_fpath,
		m_params->m_ssl_ca_cert_fpath, m_files);
}

Poco::Net::StreamSocket QXTraskoTcpSslClnS::makeSocket()
{
	initSsl();
	// Each connection gets a fresh TLS 1.2 client context built from the just-refilled parameters,
	// and the peer must carry the profile's server name.
	return connectTls(qx_create_tls_context(Poco::Net::Context::TLSV1_2_CLIENT_USE, m_ssl_params),
		QX_TLS_SERVER_PEER_NAME);
}

std::string QXTraskoTcpSslClnS::connectionName() const
{
	return "QXTraskoTcpSslClnS";
}
