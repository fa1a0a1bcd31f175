//
// qx_trasko_cln.cpp
//
// Process entry of the standalone client qx_trasko_cln.
//

#include "qx_trasko_cln_appl.h"

int main(int argc, char** argv)
{
	return QXTraskoStandaloneAppl::runStandalone(argc, argv, QXTraskoClnAppl::startUpSettings(),
		[] () -> QXTraskoStandaloneAppl* { return new QXTraskoClnAppl; });
}
