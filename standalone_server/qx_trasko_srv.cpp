//
// qx_trasko_srv.cpp
//
// Process entry of the standalone server qx_trasko_srv.
//

#include "qx_trasko_srv_appl.h"

int main(int argc, char** argv)
{
	// Before any thread exists, so that only the application's watcher
	// takes a termination signal.
	QXTraskoSrvAppl::blockTerminationSignals();
	return QXTraskoStandaloneAppl::runStandalone(argc, argv, QXTraskoSrvAppl::startUpSettings(),
		[] () -> QXTraskoStandaloneAppl* { return new QXTraskoSrvAppl; });
}
