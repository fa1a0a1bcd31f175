//
// qx_trasko_srvs_settings.cpp
//
// What the service application shell needs to run the service server: its
// program name, key files and control task. The shell itself knows no
// control task.
//

#include "qx_trasko_srvs_settings.h"

#include "qx_trasko_checks.h"
#include "qx_trasko_srvs_control.h"


QXTraskoSrvSAppl::_QXApplSettings qx_service_server_settings()
{
	QXTraskoSrvSAppl::_QXApplSettings settings;
	settings.m_appl_name    = "qx_trasko_srvs";
	settings.m_class_name   = "QXTraskoSrvSAppl";
	settings.m_handler_name = "QXTraskoSrvSErrorHandler";
	qx_set_key_files(settings, QX_SERVER_KEY_FILES);
	settings.m_with_config  = false;
	QXTraskoSrvSAppl::setControl<QXTraskoSrvSControl, &QXTraskoSrvSControl::setRestartServers>(settings);
	return settings;
}
