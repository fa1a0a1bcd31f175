//
// qx_trasko_tcp_ssl_clns.cpp
//

#include "qx_trasko_tcp_ssl_clns.h"

#include "Poco/Exception.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SecureStreamSocket.h"

#include "qx_trasko_cln_sockets.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

QXTraskoTcpSslClnS::QXTraskoTcpSslClnS(STraskoClnSParameters* params, QXTraskoFiles& files):
	QXTraskoTcpClnS(params, files)
{
	const QXLogCategory category("QXTraskoTcpSslClnS::QXTraskoTcpSslClnS()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSslClnS::QXTraskoTcpSslClnS()");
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
	qx_init_checked_tls_params(m_ssl_params, m_params->m_ssl_key_fpath, m_params->m_ssl_cert_fpath,
		m_params->m_ssl_ca_cert_fpath);
}

void QXTraskoTcpSslClnS::openConnection()
{
	const QXLogCategory category("QXTraskoTcpSslClnS::openConnection()");
	initSsl();
	Poco::Net::Context::Ptr context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_CLIENT_USE, m_ssl_params);
	Poco::Net::SocketAddress address = qx_cln_server_address(m_params->m_srv_address, m_params->m_srv_port);
	std::unique_ptr<Poco::Net::SecureStreamSocket> socket = qx_cln_connect_tls(address, context,
		QX_TLS_SERVER_PEER_NAME, m_limits.m_connect_wait, m_limits.m_status_wait, m_stop);
	qx_cln_set_up_connected(*socket, m_limits.m_write_wait);
	m_socket = socket.release();
	logConnection(category, m_params->m_srv_address, m_params->m_srv_port, "opened");
}

void QXTraskoTcpSslClnS::closeConnection()
{
	const QXLogCategory category("QXTraskoTcpSslClnS::closeConnection()");
	if (m_socket == nullptr)
		return;
	closeSocket(category);
	logConnection(category, m_params->m_srv_address, m_params->m_srv_port, "closed");
}
