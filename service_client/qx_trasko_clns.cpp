//
// qx_trasko_clns.cpp
//
// The service client's process entry: the service application shell with the
// client's program name, key files and control task.
//

#include "qx_trasko_checks.h"
#include "qx_trasko_clns_control.h"
#include "qx_trasko_srvs_appl.h"

namespace {

// What the shell needs to run the service client.
QXTraskoSrvSAppl::_QXApplSettings clientSettings()
{
	QXTraskoSrvSAppl::_QXApplSettings settings;
	settings.m_appl_name    = "qx_trasko_clns";
	settings.m_class_name   = "QXTraskoClnSAppl";
	settings.m_handler_name = "QXTraskoClnSErrorHandler";
	qx_set_key_files(settings, QX_CLIENT_KEY_FILES);
	settings.m_with_config  = true;
	QXTraskoSrvSAppl::setControl<QXTraskoClnSControl, &QXTraskoClnSControl::setRestart>(settings);
	return settings;
}

} // namespace

int main(int argc, char** argv)
{
	// No thread runs yet: from here on SIGINT, SIGQUIT and SIGTERM reach the
	// program only through the shell's wait for a termination request.
	QXTraskoSrvSAppl::blockTerminationSignals();
	return QXTraskoSrvSAppl::runService(argc, argv, clientSettings());
}
