//
// qx_trasko_files_in_progress.h
//
// The receiving program's record of the files being received: the target
// and temporary paths its connections are writing, with the mutex that
// guards them.
//

#ifndef QX_TRASKO_FILES_IN_PROGRESS_H
#define QX_TRASKO_FILES_IN_PROGRESS_H

#include <string>

#include "Poco/HashSet.h"
#include "Poco/Mutex.h"

// Full target paths that a connection of the program is writing; one set for
// all server objects of a program.
using QXTraskoSrvProcFiles = Poco::HashSet<std::string>;

// The set of target paths that the connections of one program are writing,
// with the mutex that guards it. The program makes one and gives it to each
// of its server objects, so that a target being received on one port is
// refused on the other; it outlives them. A server object given none keeps
// one of its own.
class QXTraskoSrvFilesInProgress
{
public:
	// An empty set.
	QXTraskoSrvFilesInProgress();

	// The mutex that guards the set, and of every server object that shares
	// it, the map of connections and the two directories of its parameters.
	Poco::Mutex& mutex();

	// The paths in progress; read and changed under mutex() only.
	QXTraskoSrvProcFiles& paths();

private:
	QXTraskoSrvFilesInProgress(const QXTraskoSrvFilesInProgress&) = delete;
	QXTraskoSrvFilesInProgress& operator = (const QXTraskoSrvFilesInProgress&) = delete;

	Poco::Mutex          m_mutex;
	QXTraskoSrvProcFiles m_paths;
};

#endif // QX_TRASKO_FILES_IN_PROGRESS_H
