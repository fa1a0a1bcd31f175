//
// qx_trasko_temp_name.h
//
// Transfer layer: the name form of the hidden files that a program writes
// under a name of its own before it renames them into place (a receiver's
// file until it is verified, a backup until it is whole), and the sweep of
// those that a killed program left. No header may take such a name and no
// sender sends a file of that name, so no delivered file ever has one.
//

#ifndef QX_TRASKO_TEMP_NAME_H
#define QX_TRASKO_TEMP_NAME_H

#include <string>

#include "qx_trasko_files.h"

struct QXLogCategory;

// The hidden name under which a receiver of process pid writes its number-th
// file until the file is verified: ".qx_trasko_recv_<pid>_<number>.part".
std::string qx_receiver_temp_name(int pid, unsigned long number);

// True when name has the form that qx_receiver_temp_name gives, for any
// process id above 0 and any number: the names that
// qx_remove_stale_receiver_files may remove, and that no header may take.
bool qx_is_receiver_temp_name(const std::string& name);

// True when name has the form that qx_receiver_temp_name gives, as
// qx_is_receiver_temp_name; then sets pid to the process id in it (else pid
// is unspecified).
bool qx_receiver_temp_pid(const std::string& name, int& pid);

// True when the process pid may still run (it exists, whoever owns it):
// what a private file of a process that no longer runs is told apart by.
bool qx_process_runs(int pid);

// Removes, below dir (an incoming or a backup directory; links are not
// followed), every file of the qx_receiver_temp_name form of a process that
// no longer runs (one killed in the middle of a file or a backup) and logs
// each removal under category ("Stale temporary file: ... has been removed."
// at INFO); files of this process and of running ones stay. Returns the
// number removed; 0 for an empty dir; unreadable parts are skipped. Every
// entry is named relative to its directory and only the directory being
// swept is open, so neither the path limit nor the descriptor limit bounds
// the depth. Asks files.
int qx_remove_stale_receiver_files(const QXLogCategory& category, const std::string& dir,
	QXTraskoFiles& files);

// qx_remove_stale_receiver_files once per process and directory: the first
// call for dir sweeps it, later calls for the same directory (compared as
// the system resolves them) return 0 at once, so that the program's servers
// and their restarts, and the client's passes, sweep a directory at its
// first use only; a spelling the system cannot resolve is swept as it stands and marks no
// directory. Safe from any thread; a call for a directory being swept
// returns after that sweep.
int qx_remove_stale_receiver_files_once(const QXLogCategory& category, const std::string& dir,
	QXTraskoFiles& files);

#endif // QX_TRASKO_TEMP_NAME_H
