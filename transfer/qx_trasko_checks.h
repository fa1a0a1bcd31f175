//
// qx_trasko_checks.h
//
// The checks and readers of the programs' parameters that all four programs
// share: a directory that must be there (made when it is not), the port
// numbers a server listens on or a client connects to, the server address a
// client connects to, and the three TLS file paths of the configuration. Each
// check raises the exception whose text the program reports; nothing is
// logged.
//

#ifndef QX_TRASKO_CHECKS_H
#define QX_TRASKO_CHECKS_H

#include <cstdint>
#include <string>

class QXTraskoFiles;

// Raises Poco::FileExistsException "<title><dir_path> not defined..." when
// dir_path is empty. title names the directory as the reports do, such as
// "In directory:" or "Out directory: ".
void qx_check_directory_defined(const std::string& title, const std::string& dir_path);

// Raises Poco::FileExistsException "<title><dir_path> not exists..." when
// nothing exists at dir_path (or it cannot be examined), and
// "<title><dir_path> is not a directory..." when something other than a
// directory (links followed) is there, as files finds it. Requires: dir_path
// is not empty (qx_check_directory_defined).
void qx_check_directory(const std::string& title, const std::string& dir_path, QXTraskoFiles& files);

// Creates dir_path with all missing parents through files when nothing
// exists there (a failure of the creation raises the file framework's
// exception), then qx_check_directory(title, dir_path, files).
void qx_ensure_directory(const std::string& title, const std::string& dir_path, QXTraskoFiles& files);

// Raises Poco::Util::OptionException "<title><port>" unless port lies in 1
// to 65535; the port is given, and printed, as an unsigned 32-bit number (a
// signed -1 reads 4294967295).
void qx_check_port(const std::string& title, uint32_t port);

// A server's two ports, in this order: qx_check_port("Wrong value of port
// number:", port), qx_check_port("Wrong value of ssl port number:",
// ssl_port), then Poco::Util::OptionException "Wrong values of port
// number:<port> and ssl port number:<ssl_port>. They shouldn't be equal."
// when both are the same.
void qx_check_server_ports(int port, int ssl_port);

// The pattern a server address must match as a whole: a dotted IPv4 address
// of four numbers 0 to 255 (leading zeros allowed up to three digits), or a
// host name of at least two dotted labels (letters, digits and inner hyphens,
// at most 67 characters each), the last of 2 to 6 letters, with an optional
// final dot.
extern const char* const QX_TRASKO_SRV_ADDRESS_PATTERN;

// True when address matches QX_TRASKO_SRV_ADDRESS_PATTERN as a whole
// (compiled once, no options, studied).
bool qx_is_server_address(const std::string& address);

// Reads the three TLS file paths, in this order, from the keys
// "ssl_keys_key_fpath", "ssl_keys_cert_fpath" and "ssl_keys_ca_cert_fpath" of
// the configuration layer "ssl_keys" of the process-wide configuration; each
// path is stored as soon as it is read. Raises Poco::NullPointerException
// ("Configuration layer \"ssl_keys\" hasn't been found.") without the layer
// and the configuration framework's not-found exception for a missing key.
void qx_read_tls_key_paths(std::string& key_fpath, std::string& cert_fpath, std::string& ca_fpath);

// The names of one side's three TLS files in the keys directory.
struct _QXKeyFileNames
{
	const char* m_key_fname;  // private key
	const char* m_cert_fname; // certificate
	const char* m_ca_fname;   // CA certificate the peer's certificate is verified against
};

// The servers' files: "srv.zq.qarvenix.key", "srv.zq.qarvenix.cert", "ca.zq.qarvenix.pem".
extern const _QXKeyFileNames QX_SERVER_KEY_FILES;

// The clients' files: "cln.zq.qarvenix.key", "cln.zq.qarvenix.cert", "ca.zq.qarvenix.pem".
extern const _QXKeyFileNames QX_CLIENT_KEY_FILES;

// Sets m_key_fname, m_cert_fname and m_ca_fname of a program's settings
// record to names.
template <class Settings>
void qx_set_key_files(Settings& settings, const _QXKeyFileNames& names)
{
	settings.m_key_fname  = names.m_key_fname;
	settings.m_cert_fname = names.m_cert_fname;
	settings.m_ca_fname   = names.m_ca_fname;
}

#endif // QX_TRASKO_CHECKS_H
