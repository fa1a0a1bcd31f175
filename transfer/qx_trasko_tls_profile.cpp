//
// qx_trasko_tls_profile.cpp
//

#include "qx_trasko_tls_profile.h"

#include "Poco/Exception.h"

#include "qx_trasko_lib_in.h"

const char* const QX_TLS_SERVER_PEER_NAME = "srv.zq.qarvenix";
const char* const QX_TLS_CLIENT_PEER_NAME = "cln.zq.qarvenix";
const char* const QX_TLS_CIPHER_LIST = "ECDHE-ECDSA-AES256-GCM-SHA384";
const char* const QX_TLS_ECDH_CURVE = "prime256v1";

void qx_init_tls_params(Poco::Net::Context::Params& params, const std::string& key_fpath,
	const std::string& cert_fpath, const std::string& ca_fpath)
{
	params.privateKeyFile = key_fpath;
	params.certificateFile = cert_fpath;
	params.caLocation = ca_fpath;
	// Under strict verification the peer must present a certificate that checks out against the CA
	// location; a missing certificate fails the handshake.
	params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
	params.verificationDepth = 9;
	// Only the CA file given here is trusted, not the system store.
	params.loadDefaultCAs = false;
	params.cipherList = QX_TLS_CIPHER_LIST;
	// The key exchange is ECDHE on the curve set below, so no Diffie-Hellman parameter file is
	// read.
	params.dhParamsFile.clear();
	params.ecdhCurve = QX_TLS_ECDH_CURVE;
}

void qx_init_checked_tls_params(Poco::Net::Context::Params& params, const std::string& key_fpath,
	const std::string& cert_fpath, const std::string& ca_fpath, QXTraskoFiles& files)
{
	// The checks come before params is touched, so a failing file leaves it as it was; each path
	// goes through qx_framework_file_path first.
	if (!qx_leads_to_file(qx_framework_file_path(key_fpath), files))
		throw Poco::Exception("Error of SSL files initializing. Key File Error...");
	if (!qx_leads_to_file(qx_framework_file_path(cert_fpath), files))
		throw Poco::Exception("Error of SSL files initializing. Certificate File Error...");
	if (!qx_leads_to_file(qx_framework_file_path(ca_fpath), files))
		throw Poco::Exception("Error of SSL files initializing. CA Certificate File Error...");
	qx_init_tls_params(params, key_fpath, cert_fpath, ca_fpath);
}

Poco::Net::Context::Ptr qx_create_tls_context(Poco::Net::Context::Usage usage,
	const Poco::Net::Context::Params& params)
{
	// The Context constructor loads the key, certificate and CA files from params, and raises when
	// the TLS library refuses one.
	Poco::Net::Context::Ptr context = new Poco::Net::Context(usage, params);
	// The TLS 1.2 usages of the framework leave TLS 1.3 open, and the cipher
	// list would not apply to it.
	context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
	context->disableProtocols(Poco::Net::Context::PROTO_TLSV1_3);
	return context;
}

Poco::Net::Context::Ptr qx_create_tls_context(Poco::Net::Context::Usage usage,
	const std::string& key_fpath, const std::string& cert_fpath, const std::string& ca_fpath)
{
	// Fields that the profile does not set keep the framework's defaults.
	Poco::Net::Context::Params params;
	qx_init_tls_params(params, key_fpath, cert_fpath, ca_fpath);
	return qx_create_tls_context(usage, params);
}
