//
// qx_trasko_srvs_settings.cpp
//
// What the service application shell needs to run the service server: its
// program name, key files and control task, and the server's shell made of
// them. The shell's own unit stays free of any control task.
//

#include "qx_trasko_checks.h"
#include "qx_trasko_srvs_appl.h"
#include "qx_trasko_srvs_control.h"


QXTraskoSrvSAppl::_QXApplSettings QXTraskoSrvSAppl::serverSettings()
{
	_QXApplSettings settings;
	settings.m_appl_name    = "qx_trasko_srvs";
	settings.m_class_name   = "QXTraskoSrvSAppl";
	settings.m_handler_name = "QXTraskoSrvSErrorHandler";
	qx_set_key_files(settings, QX_SERVER_KEY_FILES);
	settings.m_with_config  = false;
	setControl<QXTraskoSrvSControl, &QXTraskoSrvSControl::setRestartServers>(settings);
	return settings;
}


QXTraskoSrvSAppl::QXTraskoSrvSAppl():
	QXTraskoSrvSAppl(serverSettings())
{
}
