//
// qx_trasko_checks.cpp
//

#include "qx_trasko_checks.h"

#include "Poco/Exception.h"
#include "Poco/RegularExpression.h"
#include "Poco/Util/AbstractConfiguration.h"
#include "Poco/Util/OptionException.h"

#include "qx_trasko_base_configs.h"
#include "qx_trasko_files.h"

const _QXKeyFileNames QX_SERVER_KEY_FILES = {"srv.zq.qarvenix.key", "srv.zq.qarvenix.cert", "ca.zq.qarvenix.pem"};
const _QXKeyFileNames QX_CLIENT_KEY_FILES = {"cln.zq.qarvenix.key", "cln.zq.qarvenix.cert", "ca.zq.qarvenix.pem"};

const char* const QX_TRASKO_SRV_ADDRESS_PATTERN =
	"^(((([01]?\\d\\d?|2[0-4]\\d|25[0-5])\\.){3}([01]?\\d\\d?|2[0-4]\\d|25[0-5]))"
	"|(([a-zA-Z0-9](([a-zA-Z0-9\\-]{0,65})[a-zA-Z0-9])?\\.)+([a-zA-Z]{2,6})(\\.)?))$";

namespace {

// The port as the checks print it: unsigned 32-bit decimal.
std::string portText(int port)
{
	// A negative port prints as its unsigned wrap, so -1 prints as 4294967295.
	return std::to_string(static_cast<uint32_t>(port));
}

} // namespace


void qx_check_directory_defined(const std::string& title, const std::string& dir_path)
{
	// Only an empty path raises, so the message joins title directly to the words that follow.
	if (dir_path.empty())
		throw Poco::FileExistsException(title + dir_path + " not defined...");
}


void qx_check_directory(const std::string& title, const std::string& dir_path, QXTraskoFiles& files)
{
	QXFileLook look;
	if (!files.lookAt(dir_path, true, look).ok())
		throw Poco::FileExistsException(title + dir_path + " not exists...");
	if (look.m_kind != QXEntryKind::directory)
		throw Poco::FileExistsException(title + dir_path + " is not a directory...");
}


void qx_ensure_directory(const std::string& title, const std::string& dir_path, QXTraskoFiles& files)
{
	QXFileLook look;
	// Directories are made only when the look fails. An existing entry of another kind stays and
	// then raises below as not a directory.
	if (!files.lookAt(dir_path, true, look).ok())
		files.makeDirectories(dir_path);
	qx_check_directory(title, dir_path, files);
}


void qx_check_port(const std::string& title, uint32_t port)
{
	// The unsigned subtraction maps the accepted range 1..65535 onto 0..65534. Port 0 wraps to
	// 4294967295 and 65536 gives 65535; both raise, and so does a negative int arriving through
	// the casts.
	if (port - 1 > 65534)
		throw Poco::Util::OptionException(title + std::to_string(port));
}


void qx_check_server_ports(int port, int ssl_port)
{
	qx_check_port("Wrong value of port number:", static_cast<uint32_t>(port));
	qx_check_port("Wrong value of ssl port number:", static_cast<uint32_t>(ssl_port));
	if (port == ssl_port)
	{
		throw Poco::Util::OptionException("Wrong values of port number:" + portText(port)
			+ " and ssl port number:" + portText(ssl_port) + ". They shouldn't be equal.");
	}
}


bool qx_is_server_address(const std::string& address)
{
	// The pattern is compiled and studied once, on the first call.
	static const Poco::RegularExpression pattern(QX_TRASKO_SRV_ADDRESS_PATTERN, 0, true);
	return pattern.match(address);
}


void qx_read_tls_key_paths(std::string& key_fpath, std::string& cert_fpath, std::string& ca_fpath)
{
	// Raises Poco::NullPointerException when the TLS-file init never ran. The paths are empty when
	// not all three files were found.
	Poco::Util::AbstractConfiguration::Ptr keys = QXTraskoBaseConfigs::getKvBaseConfigs()->requireLayer("ssl_keys");
	key_fpath = keys->getString("ssl_keys_key_fpath");
	cert_fpath = keys->getString("ssl_keys_cert_fpath");
	ca_fpath = keys->getString("ssl_keys_ca_cert_fpath");
}
