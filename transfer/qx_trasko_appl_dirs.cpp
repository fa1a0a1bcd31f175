//
// qx_trasko_appl_dirs.cpp
//
// Transfer layer: the free-function forms of the directory resolution, on
// the configuration object, and the accessors of the process-wide strings
// they keep.
//

#include "qx_trasko_appl_dirs.h"

#include "qx_trasko_base_configs.h"

bool qx_init_keys_dpath(const std::string& data_dpath, const std::string& keys_dir,
	std::string& out, QXTraskoFiles& files)
{
	return QXTraskoBaseConfigs::initKeysDpath(data_dpath, keys_dir, out, files);
}

bool qx_init_log_dpath(const std::string& company, const std::string& appl_name,
	const std::string& log, bool use_common, bool portable, QXTraskoFiles& files)
{
	qxg_appl_log_dpath.clear();
	return QXTraskoBaseConfigs::initLogDpath(company, appl_name, log, use_common, portable,
		qxg_appl_log_dpath, files);
}

std::string& qx_get_appl_data_dpath()
{
	return qxg_appl_data_dpath;
}

std::string& qx_get_appl_data_home_dpath()
{
	return qxg_appl_data_home_dpath;
}

std::string& qx_get_appl_keys_dpath()
{
	return qxg_appl_keys_dpath;
}

std::string& qx_get_appl_log_dpath()
{
	return qxg_appl_log_dpath;
}

std::string& qx_get_appl_conf_fpath()
{
	return qxg_appl_conf_fpath;
}
