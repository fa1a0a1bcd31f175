//
// qx_trasko_lib.cpp
//
// The transfer layer's process-wide records, in one unit so that they are
// constructed in the order below. The functions that qx_trasko_lib.h
// declares live in one unit a concern: qx_trasko_header (header record and
// codes), qx_trasko_log (file logger set-up), qx_trasko_console (console
// printers), qx_trasko_text (escaping, class names, formatting),
// qx_trasko_reports (catch-site reports), qx_trasko_paths (paths and
// backups), qx_trasko_dir_probe (writability probe) and qx_trasko_appl_dirs
// (the free-function forms of the directory resolution).
//

#include "qx_trasko_lib.h"

// Constructed in this order by the static initialiser of this file.
std::string qxg_appl_data_dpath;
std::string qxg_appl_data_home_dpath;
std::string qxg_appl_keys_dpath;
std::string qxg_appl_log_dpath;
std::string qxg_appl_conf_fpath;
Poco::Mutex qxg_log_mutex;

_qx_logf_type qxg_logf;
