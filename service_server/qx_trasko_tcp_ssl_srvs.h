//
// qx_trasko_tcp_ssl_srvs.h
//
// The service server's TLS server: the plain server with a TLS 1.2 listening
// socket on the TLS port, its connection factory, and the TLS connection,
// which is the connection receiver on a TLS socket whose client must carry
// the expected client-certificate name.
//

#ifndef QX_TRASKO_TCP_SSL_SRVS_H
#define QX_TRASKO_TCP_SSL_SRVS_H

#include "Poco/Net/Context.h"

#include "qx_trasko_tcp_srvs.h"

// The service server's TLS server. It uses the plain server's parameters,
// mutex, set of files in progress, connection map and getters; every start
// checks the key, certificate and CA files again and builds a new context.
class QXTraskoTcpSslSrvS: public virtual QXTraskoTcpSrvS
{
public:
	// Stopped; initialises the framework's TLS support.
	explicit QXTraskoTcpSslSrvS(Poco::Timespan wait_limit = Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0));

	// Stops the server when it runs, then releases the framework's TLS support.
	virtual ~QXTraskoTcpSslSrvS();

	// The plain server's setParams.
	void setParams(const STraskoSrvSParameters& params) override;

	// Checks the three TLS files (raises Poco::Exception "Error of SSL files
	// initializing. ... Error...", key first) and fills m_ssl_params.
	virtual void initSsl();

	// initSsl, a new TLS 1.2 server context, then binds m_ssl_port and starts
	// serving. Raises as initSsl, the framework's TLS or network exception, or
	// "TCP server already has been created..." when it runs.
	void start() override;

	// As the plain server's stop, with the TLS server's texts.
	void stop() override;

protected:
	// The TLS server's texts.
	static const _QXServerTexts SSL_TEXTS;

	// A new TLS connection factory on this server.
	Poco::Net::TCPServerConnectionFactory* createConnectionFactory() override;

	Poco::Net::Context::Params m_ssl_params;
};

// Creates a TLS connection for every accepted socket of a TLS server.
class QXTraskoSrvSSslConnectionFactory: public virtual QXTraskoSrvSConnectionFactory
{
public:
	// Keeps the server and the texts.
	explicit QXTraskoSrvSSslConnectionFactory(QXTraskoSrvConnectionHost& server,
		const _QXTraskoSrvConnectionTexts& texts = QX_TRASKO_SRVS_CONNECTION_TEXTS);

	virtual ~QXTraskoSrvSSslConnectionFactory();

	// A new QXTraskoSrvSSslConnection on the server and the socket.
	Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;
};

// The connection receiver on an accepted TLS socket. Before the greeting it
// completes the handshake and checks that the client certificate carries
// QX_TLS_CLIENT_PEER_NAME; a client that fails gets no byte of the exchange.
class QXTraskoSrvSSslConnection: public virtual QXTraskoSrvSConnection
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

#endif // QX_TRASKO_TCP_SSL_SRVS_H
