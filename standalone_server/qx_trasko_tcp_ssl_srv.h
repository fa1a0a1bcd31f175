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
// set of files in progress, connection map, stop flag and getters, and the
// host part's start and stop. setParams and every start check the key,
// certificate and CA files and build a new context from them.
class QXTraskoTcpSslSrv: public QXTraskoTcpSrv
{
public:
	// Nothing listening, no context, on setup's set of files in progress and
	// wait limit; initialises the framework's TLS support.
	explicit QXTraskoTcpSslSrv(const QXTraskoSrvSetup& setup = QXTraskoSrvSetup());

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

protected:
	// The TLS server's texts.
	static const _QXServerTexts SSL_TEXTS;

	// initSsl, then a TLS server socket on m_context. Raises as initSsl, and
	// Poco::Net::SSLException "SSL Context hasn't been initialized." without
	// a context.
	std::unique_ptr<Poco::Net::ServerSocket> newListeningSocket() override;

	// m_ssl_port.
	int listeningPort() override;

	const _QXServerTexts& serverTexts() override;

	// A new TLS connection factory on this server with the standalone texts.
	Poco::Net::TCPServerConnectionFactory* createConnectionFactory() override;

	Poco::Net::Context::Params m_ssl_params;
	Poco::Net::Context::Ptr    m_context;
};

// The factory of the standalone server's TLS connections: the service
// server's, given the standalone texts.
using QXTraskoSrvSslConnectionFactory = QXTraskoSrvSSslConnectionFactory;

#endif // QX_TRASKO_TCP_SSL_SRV_H
