//
// qx_trasko_srvs.cpp
//
// The service server's process entry.
//

#include "qx_trasko_srvs_settings.h"

int main(int argc, char** argv)
{
	// No thread runs yet: from here on SIGINT, SIGQUIT and SIGTERM reach the
	// program only through the shell's wait for a termination request.
	QXTraskoSrvSAppl::blockTerminationSignals();
	return QXTraskoSrvSAppl::runService(argc, argv, qx_service_server_settings());
}
