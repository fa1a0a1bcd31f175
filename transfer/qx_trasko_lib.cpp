//
// qx_trasko_lib.cpp
//
// The transfer layer's process-wide records, in one unit so that they are
// constructed in the order below: the strings of the directory resolution
// (qx_trasko_appl_dirs.h), the console lock (qx_trasko_console.h) and the
// logger record (qx_trasko_log.h). The functions of the layer live in one
// unit a concern, each beside its own header.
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
