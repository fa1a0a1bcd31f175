//
// qx_trasko_srvs_parameters.h
//
// The service server's parameter record.
//

#ifndef QX_TRASKO_SRVS_PARAMETERS_H
#define QX_TRASKO_SRVS_PARAMETERS_H

#include <string>

// The service server's parameters: the control task fills one record at every
// pass and hands it to the plain and the TLS server, which keep a copy each;
// every connection reads the incoming and backup directories from its server's
// copy. A new record has the control code and both ports 0 and all strings
// empty. The standalone server's record has the same fields in the same order,
// with an operation code in place of the control code.
struct STraskoSrvSParameters
{
	int         m_control_code = 0; // 1 (serve) is the only value that passes the check
	std::string m_in_dir;           // received files go below it
	std::string m_back_dir;         // backup directory for replaced files; empty: no backups
	int         m_port = 0;         // plain TCP port
	int         m_ssl_port = 0;     // TLS port
	std::string m_ssl_key_fpath;    // private-key file of the TLS server
	std::string m_ssl_cert_fpath;   // certificate file of the TLS server
	std::string m_ssl_ca_cert_fpath; // CA file that client certificates are verified against
};

#endif // QX_TRASKO_SRVS_PARAMETERS_H
