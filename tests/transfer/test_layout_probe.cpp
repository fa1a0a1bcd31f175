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
// The system roots are a seam of this program only: it is linked with
// --wrap so that the program-data and common log directories come from the
// variables QX_TEST_PROGRAM_DATA_ROOT and QX_TEST_COMMON_LOG_ROOT ("ERROR"
// makes the query fail; unset gives a directory that cannot exist), and
// QX_TEST_UNWRITABLE names one directory that the writability probe reports
// as not writable (root may write anywhere, so permissions cannot show it).
//

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Poco/Exception.h"

#include "qx_common.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_lib.h"

namespace {

_qx_result_type rootFromEnvironment(const char* variable, char* buffer, size_t size)
{
	const char* value = std::getenv(variable);
	std::string root = value != nullptr ? value : "/proc/qx-test-no-such-root/";
	if (root == "ERROR" || root.size() + 1 > size)
		return QX_RESULT_ERROR;
	std::memcpy(buffer, root.c_str(), root.size() + 1);
	return QX_RESULT_OK;
}

std::string withSlash(std::string path)
{
	if (path.empty() || path.back() != '/')
		path += '/';
	return path;
}

} // namespace

extern "C" {

// The runtime library's and the transfer layer's functions under their
// linker names (C++ mangling of the g++ toolchain).
_qx_result_type __wrap__Z26qx_get_program_data_path_aPcm(char* buffer, size_t size)
{
	return rootFromEnvironment("QX_TEST_PROGRAM_DATA_ROOT", buffer, size);
}

_qx_result_type __wrap__Z24qx_get_common_log_path_aPcm(char* buffer, size_t size)
{
	return rootFromEnvironment("QX_TEST_COMMON_LOG_ROOT", buffer, size);
}

bool __real__Z15qx_dir_writableRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
	const std::string& dir);

bool __wrap__Z15qx_dir_writableRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
	const std::string& dir)
{
	const char* unwritable = std::getenv("QX_TEST_UNWRITABLE");
	if (unwritable != nullptr && withSlash(dir) == withSlash(unwritable))
		return false;
	return __real__Z15qx_dir_writableRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(dir);
}

} // extern "C"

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

	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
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
