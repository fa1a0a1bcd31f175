//
// qx_trasko_lib_in.h
//
// What is at a path: the one family of file-system queries of every program.
// Each name says how a symbolic link at the path counts: an "entry" is what
// the path names itself, a link counting as a link (a dangling one included);
// "leads to" follows links to what they lead to, so a dangling link leads to
// nothing. Every query takes the empty path as holding nothing and resolves
// a path as the system does: a trailing '/' asks for a directory, so "a/"
// leads to nothing when a is a file, and through a link to a directory it
// leads to that directory. Each asks the files window given.
//

#ifndef QX_TRASKO_LIB_IN_H
#define QX_TRASKO_LIB_IN_H

#include <cstdint>
#include <string>

class QXTraskoFiles;

// path as the framework's own file queries (Poco::File) ask it: one trailing
// '/' dropped, "/" kept as it is.
std::string qx_framework_file_path(const std::string& path);

// True when an entry of any kind is at path, a link counting itself (a
// dangling link too); links are not followed. Never raises.
bool qx_entry_exists(const std::string& path, QXTraskoFiles& files);

// True when nothing is at path or a regular file is, a link at path counting
// as neither (links are not followed). Raises the framework's file exception
// (as Poco::File does) when path cannot be examined for another reason than
// that nothing is there, such as a component that is no directory.
bool qx_entry_absent_or_file(const std::string& path, QXTraskoFiles& files);

// True when path leads to an existing entry of any kind, links followed (a
// dangling link leads to nothing). Never raises.
bool qx_leads_to_entry(const std::string& path, QXTraskoFiles& files);

// True when path leads to a regular file, links followed. Never raises.
bool qx_leads_to_file(const std::string& path, QXTraskoFiles& files);

// True when path leads to a regular file, links followed, and then sets size
// to the file's size (else size stays as it is); both from one look at the
// file. Never raises.
bool qx_leads_to_file(const std::string& path, uint64_t& size, QXTraskoFiles& files);

// True when path leads to a directory, links followed. Never raises.
bool qx_leads_to_directory(const std::string& path, QXTraskoFiles& files);

// True when both paths lead to one and the same existing entry (the same
// device and inode), links followed. Never raises.
bool qx_lead_to_same_entry(const std::string& path_a, const std::string& path_b, QXTraskoFiles& files);

#endif // QX_TRASKO_LIB_IN_H
