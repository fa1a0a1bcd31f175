//
// qx_trasko_tcp_ssl_srvs.h
//
// The service server's TLS server: the plain server with a TLS 1.2 listening
// socket on the TLS port, the TLS connection factory, and the TLS connection,
// which is the connection receiver on a TLS socket whose client must carry
// the expected client-certificate name.
//

#ifndef QX_TRASKO_TCP_SSL_SRVS_H
#define QX_TRASKO_TCP_SSL_SRVS_H

#include "Poco/Net/Context.h"

#include "qx_trasko_tcp_srvs.h"

// The service server's TLS server. It uses the plain server's parameters,
// set of files in progress, connection map and getters, and the host part's
// start and stop; every start checks the key, certificate and CA files again
// and builds a new context for its listening socket on the TLS port.
class QXTraskoTcpSslSrvS: public QXTraskoTcpSrvS
{
public:
	// Stopped, on setup's set of files in progress and wait limit;
	// initialises the framework's TLS support.
	explicit QXTraskoTcpSslSrvS(const QXTraskoSrvSetup& setup = QXTraskoSrvSetup());

	// Stops the server when it runs, then releases the framework's TLS support.
	virtual ~QXTraskoTcpSslSrvS();

	// The plain server's setParams.
	void setParams(const STraskoSrvSParameters& params) override;

	// Checks the three TLS files (raises Poco::Exception "Error of SSL files
	// initializing. ... Error...", key first) and fills m_ssl_params.
	virtual void initSsl();

protected:
	// The TLS server's texts.
	static const _QXServerTexts SSL_TEXTS;

	// initSsl, then a TLS 1.2 server socket on a new context. Raises as
	// initSsl, or the framework's TLS exception.
	std::unique_ptr<Poco::Net::ServerSocket> newListeningSocket() override;

	// m_ssl_port.
	int listeningPort() override;

	const _QXServerTexts& serverTexts() override;

	// A new TLS connection factory on this server with the service texts.
	Poco::Net::TCPServerConnectionFactory* createConnectionFactory() override;

	Poco::Net::Context::Params m_ssl_params;
};

// The connection receiver on an accepted TLS socket. Before the greeting it
// completes the handshake and checks that the client certificate carries
// QX_TLS_CLIENT_PEER_NAME; a client that fails gets no byte of the exchange.
class QXTraskoSrvSSslConnection: public QXTraskoSrvSConnection
{
public:
	// Keeps the server and the texts; throws nothing.
	QXTraskoSrvSSslConnection(QXTraskoSrvConnectionHost& server, const Poco::Net::StreamSocket& socket,
		const _QXTraskoSrvConnectionTexts& texts = QX_TRASKO_SRVS_CONNECTION_TEXTS);

	virtual ~QXTraskoSrvSSslConnection();

protected:
	// The plain settings, then the handshake, which is complete within one
	// wait limit from its start (Poco::TimeoutException past it), and the
	// client name check. Returns false when the server stops meanwhile.
	// Raises when the socket is not a TLS socket or the client fails.
	bool prepareSocket() override;
};

// The factory of the TLS connection receivers; logged as an extension of
// the plain factory.
using QXTraskoSrvSSslConnectionFactory =
	QXTraskoSrvConnectionFactoryImpl<QXTraskoSrvSSslConnection, &_QXTraskoSrvConnectionTexts::m_ssl_factory_class>;

#endif // QX_TRASKO_TCP_SSL_SRVS_H
