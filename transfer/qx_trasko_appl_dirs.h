//
// qx_trasko_appl_dirs.h
//
// The free-function forms of the directory resolution of the configuration
// object, and the process-wide strings they keep.
//

#ifndef QX_TRASKO_APPL_DIRS_H
#define QX_TRASKO_APPL_DIRS_H

#include <string>

class QXTraskoFiles;

// qx_dir_writable, the writability probe, is declared in qx_trasko_dir_probe.h.

// Sets out to data_dpath/keys_dir/ and returns true when that directory
// exists as files finds it; false with out unchanged otherwise. Creates
// nothing.
bool qx_init_keys_dpath(const std::string& data_dpath, const std::string& keys_dir,
	std::string& out, QXTraskoFiles& files);

// Resolves (and creates) the log directory as the configuration object does
// through files and keeps it in qxg_appl_log_dpath; false when there is none.
bool qx_init_log_dpath(const std::string& company, const std::string& appl_name,
	const std::string& log, bool use_common, bool portable, QXTraskoFiles& files);

// The process-wide strings of the free-function forms, empty until process
// exit except qxg_appl_log_dpath, which qx_init_log_dpath writes.
extern std::string qxg_appl_data_dpath;
extern std::string qxg_appl_data_home_dpath;
extern std::string qxg_appl_keys_dpath;
extern std::string qxg_appl_log_dpath;
extern std::string qxg_appl_conf_fpath;

// References to the process-wide strings above.
std::string& qx_get_appl_data_dpath();
std::string& qx_get_appl_data_home_dpath();
std::string& qx_get_appl_keys_dpath();
std::string& qx_get_appl_log_dpath();
std::string& qx_get_appl_conf_fpath();

#endif // QX_TRASKO_APPL_DIRS_H
