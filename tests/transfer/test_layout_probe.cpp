//
// test_layout_probe.cpp
//
// A small program that the layout tests copy into a portable tree and run:
// it initialises the process's configuration object as the programs do and
// prints every published key as "key=value", and a failure as
// "exception=<class>: <message>".
//
// Usage: test_layout_probe <appl_name> <use_common 0|1> <portable 0|1>
//
// The system roots are a seam of this program only: the configuration
// object asks a window on the file system of its own, whose program-data and
// common log directories come from the variables QX_TEST_PROGRAM_DATA_ROOT
// and QX_TEST_COMMON_LOG_ROOT ("ERROR" makes the query fail; unset gives a
// directory that cannot exist), and QX_TEST_UNWRITABLE names one directory
// that the writability probe reports as not writable (root may write
// anywhere, so permissions cannot show it).
//

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Poco/Exception.h"

#include "qx_common.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_posix_files.h"

namespace {

bool rootFromEnvironment(const char* variable, std::string& root)
{
	const char* value = std::getenv(variable);
	root = value != nullptr ? value : "/proc/qx-test-no-such-root/";
	return root != "ERROR";
}

std::string withSlash(std::string path)
{
	if (path.empty() || path.back() != '/')
		path += '/';
	return path;
}

// The system's files with the roots and the one unwritable directory of the
// test's environment.
class ProbeFiles: public QXTraskoPosixFiles
{
public:
	bool programDataRoot(std::string& root) override
	{
		return rootFromEnvironment("QX_TEST_PROGRAM_DATA_ROOT", root);
	}

	bool commonLogRoot(std::string& root) override
	{
		return rootFromEnvironment("QX_TEST_COMMON_LOG_ROOT", root);
	}

	bool isWritableDirectory(const std::string& dir) override
	{
		const char* unwritable = std::getenv("QX_TEST_UNWRITABLE");
		if (unwritable != nullptr && withSlash(dir) == withSlash(unwritable))
			return false;
		return QXTraskoPosixFiles::isWritableDirectory(dir);
	}
};

} // namespace

int main(int argc, char** argv)
{
	if (argc != 4)
	{
		std::cout << "usage: test_layout_probe <appl_name> <use_common> <portable>" << std::endl;
		return 2;
	}
	const std::string appl_name = argv[1];
	const bool use_common = std::string(argv[2]) == "1";
	const bool portable = std::string(argv[3]) == "1";

	ProbeFiles files;
	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
	configs->useFiles(files);
	try
	{
		configs->init("qarvenix", appl_name, "log", "keys", "xml", use_common, portable,
			"srv.key", "srv.cert", "ca.pem");
	}
	catch (const Poco::Exception& e)
	{
		std::cout << "exception=" << qx_demangle_class_name(e.className()) << ": " << e.message()
			<< std::endl;
	}

	const char* const layers[][2] = {
		{"build", "build_company_name"}, {"build", "build_appl_name"}, {"build", "build_log"},
		{"build", "build_keys_dir"}, {"build", "build_conf_ext"}, {"build", "build_use_common"},
		{"build", "build_portable"}, {"appl", "appl_data_dpath"}, {"appl", "appl_log_dpath"},
		{"appl", "appl_conf_c_dpath"}, {"appl", "appl_conf_c_fpath"},
		{"appl", "appl_conf_p_dpath"}, {"appl", "appl_conf_p_fpath"},
		{"appl", "appl_keys_dpath"}, {"ssl_keys", "ssl_keys_key_fpath"},
		{"ssl_keys", "ssl_keys_cert_fpath"}, {"ssl_keys", "ssl_keys_ca_cert_fpath"},
	};
	for (const auto& entry : layers)
	{
		Poco::Util::AbstractConfiguration::Ptr layer = configs->find(entry[0]);
		if (!layer.isNull() && layer->has(entry[1]))
			std::cout << entry[1] << "=" << layer->getString(entry[1]) << std::endl;
	}
	return 0;
}
