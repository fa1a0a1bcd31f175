//
// qx_trasko_clns_parameters.h
//
// The service client's one record of client settings.
//

#ifndef QX_TRASKO_CLNS_PARAMETERS_H
#define QX_TRASKO_CLNS_PARAMETERS_H

#include <cstdint>
#include <string>

// The settings of one pass of the service client. The scan task owns the
// record and refreshes it between batches; the plain and the TLS sender keep
// a pointer to it and only read it, so they see every new value without being
// handed the record again.
struct STraskoClnSParameters
{
	int32_t     m_control_code = 0;      // 1 send files, 2 stop the scan
	int32_t     m_op_code = 0;           // 1 send files
	std::string m_out_dir;               // outgoing directory whose files are sent
	std::string m_back_dir;              // copies of delivered files; empty: none
	std::string m_file_path;             // one file to send instead of the directory
	std::string m_srv_address;           // server IPv4 address or host name
	int32_t     m_srv_port = 0;          // server TCP port, 1 to 65535 after the check
	int32_t     m_use_ssl = 0;           // 1: send over TLS
	int32_t     m_sub_dirs = 0;          // 1: descend into sub-directories
	uint32_t    m_delay_sleep = 1000;    // milliseconds between two passes, at least 1000
	std::string m_ssl_key_fpath;         // private-key file for TLS
	std::string m_ssl_cert_fpath;        // certificate file for TLS
	std::string m_ssl_ca_cert_fpath;     // CA certificate file for TLS
};

#endif // QX_TRASKO_CLNS_PARAMETERS_H
