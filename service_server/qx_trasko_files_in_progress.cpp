//
// qx_trasko_files_in_progress.cpp
//

#include "qx_trasko_files_in_progress.h"


QXTraskoSrvFilesInProgress::QXTraskoSrvFilesInProgress()
{
}


Poco::Mutex& QXTraskoSrvFilesInProgress::mutex()
{
	// Callers lock this around every read or change of paths().
	return m_mutex;
}


QXTraskoSrvProcFiles& QXTraskoSrvFilesInProgress::paths()
{
	return m_paths;
}
