//
// qx_trasko_dir_probe.h
//
// The writability probe of a directory, on its own so that the directory
// resolution of the configuration object can use it without the rest of the
// transfer layer.
//

#ifndef QX_TRASKO_DIR_PROBE_H
#define QX_TRASKO_DIR_PROBE_H

#include <string>

class QXTraskoFiles;

// True when dir is a directory in which a file can be created, written and
// removed; false for anything that is not a directory. Raises
// Poco::FileNotFoundException when dir does not exist. Asks files
// (QXTraskoFiles::isWritableDirectory).
bool qx_dir_writable(const std::string& dir, QXTraskoFiles& files);

#endif // QX_TRASKO_DIR_PROBE_H
