//
// qx_trasko_temp_name.h
//
// Transfer layer: the name form of the hidden files that a program writes
// under a name of its own before it renames them into place (a receiver's
// file until it is verified, a backup until it is whole). No header may
// take such a name and no sender sends a file of that name, so no delivered
// file ever has one.
//

#ifndef QX_TRASKO_TEMP_NAME_H
#define QX_TRASKO_TEMP_NAME_H

#include <string>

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

#endif // QX_TRASKO_TEMP_NAME_H
