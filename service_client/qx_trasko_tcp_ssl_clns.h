//
// qx_trasko_tcp_ssl_clns.h
//
// The service client's sender over TLS 1.2.
//

#ifndef QX_TRASKO_TCP_SSL_CLNS_H
#define QX_TRASKO_TCP_SSL_CLNS_H

#include "Poco/Net/Context.h"

#include "qx_trasko_tcp_clns.h"

// Sends the same batches as the plain sender, inside TLS 1.2. Only the
// making of the connection's socket is its own, and the name under which the
// connection is opened and closed: before every connection it checks the
// key, certificate and CA files again and builds a new context from them, and it accepts only a server whose certificate
// verifies against the CA file and carries the server name of the TLS
// profile. The connect, handshake included, is bounded by the connect limit.
// No socket and no context exist between batches.
class QXTraskoTcpSslClnS : public QXTraskoTcpClnS
{
public:
	// Builds the plain sender on params and files (every file operation of
	// the batch), the TLS parameters at the framework's defaults, and
	// initialises the framework's TLS support.
	explicit QXTraskoTcpSslClnS(STraskoClnSParameters* params,
		QXTraskoFiles& files);

	// Releases the framework's TLS support.
	virtual ~QXTraskoTcpSslClnS();

	// The plain sender's setParams; nothing else.
	void setParams(STraskoClnSParameters* params) override;

	// Checks that the key, certificate and CA files exist and are regular
	// files, in this order, and fills m_ssl_params with them and the TLS
	// profile. Raises Poco::Exception "Error of SSL files initializing. ...
	// File Error..." for the first that is not.
	virtual void initSsl();

protected:
	// initSsl, a new TLS 1.2 client context, then connectTls with the
	// profile's server name; the context goes with the socket.
	// Raises: what initSsl, the context and connectTls raise. Leaves:
	// nothing open after a failure.
	Poco::Net::StreamSocket makeSocket() override;

	// "QXTraskoTcpSslClnS".
	std::string connectionName() const override;

	Poco::Net::Context::Params m_ssl_params; // the profile, refilled before every connection
};

#endif // QX_TRASKO_TCP_SSL_CLNS_H
