//
// qx_trasko_tcp_ssl_cln.h
//
// The standalone client's sender over TLS 1.2.
//

#ifndef QX_TRASKO_TCP_SSL_CLN_H
#define QX_TRASKO_TCP_SSL_CLN_H

#include "Poco/Net/Context.h"

#include "qx_trasko_tcp_cln.h"

// Sends the same batch as the plain sender, inside TLS 1.2. Only the making
// of the connection's socket is its own, and the name under which the
// connection is opened and closed: setParams checks the key,
// certificate and CA files and builds the one client context that serves
// every connection of the batch; a connection is accepted only when the
// server's certificate verifies against the CA file and carries the server
// name of the TLS profile. The connect, handshake included, is bounded by
// the connect limit.
class QXTraskoTcpSslCln: public QXTraskoTcpCln
{
public:
	// Builds the plain sender on files (every file operation of the batch),
	// the TLS parameters at the framework's defaults and no context, and
	// initialises the framework's TLS support.
	explicit QXTraskoTcpSslCln(QXTraskoFiles& files);

	// Releases the context and the framework's TLS support.
	virtual ~QXTraskoTcpSslCln();

	// The plain sender's setParams, then initSsl: raises what initSsl raises.
	void setParams(STraskoClnParameters& params) override;

	// Checks that the key, certificate and CA files exist and are regular
	// files, in this order, fills m_ssl_params with them and the TLS profile
	// and builds a new TLS 1.2 client context in place of the previous one.
	// Raises Poco::Exception "Error of SSL files initializing. ... File
	// Error..." for the first file that is not, and the framework's TLS
	// context exception for files that cannot be loaded.
	virtual void initSsl();

	// The context in use; empty before the first successful initSsl.
	Poco::Net::Context::Ptr getContext() const;

protected:
	// connectTls on the context of initSsl with the profile's server name.
	// Raises: Poco::Net::SSLException "SSL Context hasn't been
	// initialized." without a context; what connectTls raises. Leaves:
	// nothing open after a failure.
	Poco::Net::StreamSocket makeSocket() override;

	// "QXTraskoTcpSslCln".
	std::string connectionName() const override;

	Poco::Net::Context::Params m_ssl_params; // the profile, filled by initSsl
	Poco::Net::Context::Ptr    m_context;    // the client context of every connection
};

#endif // QX_TRASKO_TCP_SSL_CLN_H
