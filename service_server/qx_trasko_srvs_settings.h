//
// qx_trasko_srvs_settings.h
//
// The service server's settings for the service application shell.
//

#ifndef QX_TRASKO_SRVS_SETTINGS_H
#define QX_TRASKO_SRVS_SETTINGS_H

#include "qx_trasko_srvs_appl.h"

// The settings of the service server qx_trasko_srvs: program and class
// names, the server's key files, no XML configuration, and the control task
// QXTraskoSrvSControl, restarted through setRestartServers.
QXTraskoSrvSAppl::_QXApplSettings qx_service_server_settings();

#endif // QX_TRASKO_SRVS_SETTINGS_H
