//
// qx_trasko_tls_profile.h
//
// The one TLS profile of the suite, for servers and clients alike: TLS 1.2
// only, one ECDSA cipher suite, one curve, strict peer verification against a
// single CA file, and a fixed peer name on every TLS socket.
//

#ifndef QX_TRASKO_TLS_PROFILE_H
#define QX_TRASKO_TLS_PROFILE_H

#include <functional>
#include <string>

#include "Poco/Net/Context.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/Socket.h"
#include "Poco/Timespan.h"

// The name that server certificates carry; every client expects it.
extern const char* const QX_TLS_SERVER_PEER_NAME; // "srv.zq.qarvenix"

// The name that client certificates carry; every server expects it.
extern const char* const QX_TLS_CLIENT_PEER_NAME; // "cln.zq.qarvenix"

// The only cipher suite offered and accepted.
extern const char* const QX_TLS_CIPHER_LIST; // "ECDHE-ECDSA-AES256-GCM-SHA384"

// The only curve for the key exchange.
extern const char* const QX_TLS_ECDH_CURVE; // "prime256v1"

// Fills params with the profile: the three files as private key, certificate
// and CA location, strict verification with chain depth 9, no default CA
// store, the cipher list, no Diffie-Hellman parameter file, the curve. Other
// fields keep the values they have.
void qx_init_tls_params(Poco::Net::Context::Params& params, const std::string& key_fpath,
	const std::string& cert_fpath, const std::string& ca_fpath);

// As qx_init_tls_params, after checking, in this order, that the key, the
// certificate and the CA file exist and are regular files. The first that is
// not raises Poco::Exception "Error of SSL files initializing. Key File
// Error...", "Error of SSL files initializing. Certificate File Error..." or
// "Error of SSL files initializing. CA Certificate File Error..." and leaves
// params as it is.
void qx_init_checked_tls_params(Poco::Net::Context::Params& params, const std::string& key_fpath,
	const std::string& cert_fpath, const std::string& ca_fpath);

// A TLS 1.2-only context (TLS 1.3 and everything below 1.2 disabled) built
// from params. The framework's exception propagates when the TLS library
// refuses a file.
Poco::Net::Context::Ptr qx_create_tls_context(Poco::Net::Context::Usage usage,
	const Poco::Net::Context::Params& params);

// A TLS 1.2-only context (TLS 1.3 disabled) with the system's cipher, curve,
// strict verification, depth 9, no default CA store, built from the three
// files (qx_init_tls_params, then the form above).
Poco::Net::Context::Ptr qx_create_tls_context(Poco::Net::Context::Usage usage,
	const std::string& key_fpath, const std::string& cert_fpath, const std::string& ca_fpath);

// While it lives, a TLS socket waits nowhere inside the framework: it does
// not block, and its send and receive time-outs are 0, which the framework's
// TLS layer takes for "no wait" when an operation cannot go on (it then
// raises Poco::TimeoutException or returns SecureStreamSocket::ERR_SSL_WANT_READ
// or ERR_SSL_WANT_WRITE). The caller waits for the socket on its own terms.
// At its end the socket blocks again, with the two time-outs given.
class QXTraskoTlsNoWait
{
public:
	// Makes socket non-blocking with both time-outs 0. Raises the
	// framework's network exception on failure.
	QXTraskoTlsNoWait(Poco::Net::Socket& socket, const Poco::Timespan& send_timeout,
		const Poco::Timespan& receive_timeout);

	// Blocking again, with the time-outs given; raises nothing.
	~QXTraskoTlsNoWait();

	QXTraskoTlsNoWait(const QXTraskoTlsNoWait&) = delete;
	QXTraskoTlsNoWait& operator = (const QXTraskoTlsNoWait&) = delete;

private:
	Poco::Net::Socket& m_socket;
	const Poco::Timespan m_send_timeout;
	const Poco::Timespan m_receive_timeout;
};

// Completes the TLS handshake of a connected or accepted blocking socket
// without waiting inside it, then checks that the peer certificate carries
// peer_name, before any application byte is exchanged. Whenever the handshake
// needs the socket readable or writable it calls wait with
// Socket::SELECT_READ or SELECT_WRITE: wait returns true once the socket is
// ready, false to give the handshake up, or raises to fail it (such as
// Poco::TimeoutException past a limit). The socket is blocking again
// afterwards. Returns true when the handshake is complete and false when wait
// gave it up; raises the framework's TLS exception on a failed handshake and
// Poco::Net::CertificateValidationException on another name.
bool qx_tls_complete_handshake(Poco::Net::SecureStreamSocket& socket, const std::string& peer_name,
	const std::function<bool(Poco::Net::Socket::SelectMode)>& wait);

#endif // QX_TRASKO_TLS_PROFILE_H
