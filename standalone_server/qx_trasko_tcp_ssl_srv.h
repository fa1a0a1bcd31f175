//
// qx_trasko_tcp_ssl_srv.h
//
// The standalone server's TLS server QXTraskoTcpSslSrv and the factory of its
// connections. Its connections are the service server's TLS connection
// receivers with the standalone texts.
//

#ifndef QX_TRASKO_TCP_SSL_SRV_H
#define QX_TRASKO_TCP_SSL_SRV_H

#include "Poco/Net/Context.h"

#include "qx_trasko_tcp_ssl_srvs.h"
#include "qx_trasko_tcp_srv.h"

// The standalone server runs the service server's TLS connection receiver as
// it stands, with its own texts.
using QXTraskoSrvSslConnection = QXTraskoSrvSSslConnection;

// The standalone server's TLS server: the plain server with a TLS 1.2
// listening socket on the TLS port. It uses the plain server's parameters,
// mutex, set of files in progress, connection map, stop flag and getters.
// setParams and every start check the key, certificate and CA files and
// build a new context from them.
class QXTraskoTcpSslSrv: public virtual QXTraskoTcpSrv
{
public:
	// Nothing listening, no context; initialises the framework's TLS support.
	explicit QXTraskoTcpSslSrv(Poco::Timespan wait_limit = Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0));

	// Stops a TCP server that still exists (waiting for its connections),
	// then releases the context and the framework's TLS support.
	virtual ~QXTraskoTcpSslSrv();

	// The plain server's setParams, then initSsl: a missing TLS file fails
	// here already.
	void setParams(const QXTraskoSrvParameters& params) override;

	// Checks that the key, certificate and CA files are regular files (raises
	// Poco::Exception "Error of SSL files initializing. Key File Error...",
	// "... Certificate File Error..." or "... CA Certificate File Error...",
	// in this order, changing nothing), fills m_ssl_params with the TLS
	// profile and replaces m_context with a new TLS 1.2 server context. The
	// framework's exception propagates when it refuses a file; m_context is
	// then null.
	virtual void initSsl();

	// initSsl, then binds m_ssl_port and starts serving. Raises as initSsl,
	// Poco::Net::SSLException "SSL Context hasn't been initialized." without
	// a context, and as the plain server's start.
	void start() override;

	// As the plain server's stop, with the TLS server's texts.
	void stop() override;

protected:
	// The TLS server's texts.
	static const _QXServerTexts SSL_TEXTS;

	Poco::Net::Context::Params m_ssl_params;
	Poco::Net::Context::Ptr    m_context;
};

// Creates a TLS connection receiver with the standalone texts for every
// accepted socket of a TLS server. The framework's TCP server owns it.
class QXTraskoSrvSslConnectionFactory: public QXTraskoSrvSSslConnectionFactory
{
public:
	// A factory for the connections of server.
	explicit QXTraskoSrvSslConnectionFactory(QXTraskoTcpSrv& server);
};

#endif // QX_TRASKO_TCP_SSL_SRV_H
