//
// qx_trasko_lib_in.h
//
// Inner file-system queries of the transfer layer. Unlike Poco::File they
// accept the empty path (which exists as nothing) and never raise.
//

#ifndef QX_TRASKO_LIB_IN_H
#define QX_TRASKO_LIB_IN_H

#include <string>

// True when path leads to an existing entry of any kind.
bool qx_path_exists(const std::string& path);

// True when path leads to a directory.
bool qx_path_is_directory(const std::string& path);

// True when path leads to a regular file.
bool qx_path_is_file(const std::string& path);

// True when both paths lead to one and the same existing entry.
bool qx_path_same_entry(const std::string& path_a, const std::string& path_b);

#endif // QX_TRASKO_LIB_IN_H
