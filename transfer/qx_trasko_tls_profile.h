//
// qx_trasko_tls_profile.h
//
// The one TLS profile of the suite, for servers and clients alike: TLS 1.2
// only, one ECDSA cipher suite, one curve, strict peer verification against a
// single CA file, and a fixed peer name on every TLS socket.
//

#ifndef QX_TRASKO_TLS_PROFILE_H
#define QX_TRASKO_TLS_PROFILE_H

#include <string>

#include "Poco/Net/Context.h"

class QXTraskoFiles;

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
// certificate and the CA file lead to regular files (links followed, one
// trailing '/' dropped), asked of files. The first that does not raises
// Poco::Exception "Error of SSL files initializing. Key File Error...",
// "Error of SSL files initializing. Certificate File Error..." or "Error of
// SSL files initializing. CA Certificate File Error..." and leaves params as
// it is.
void qx_init_checked_tls_params(Poco::Net::Context::Params& params, const std::string& key_fpath,
	const std::string& cert_fpath, const std::string& ca_fpath, QXTraskoFiles& files);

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

#endif // QX_TRASKO_TLS_PROFILE_H
