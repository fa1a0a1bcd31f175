//
// qx_trasko_dir_probe.cpp
//
// Transfer layer: the writability probe of a directory.
//

#include "qx_trasko_dir_probe.h"

#include "qx_trasko_files.h"

bool qx_dir_writable(const std::string& dir, QXTraskoFiles& files)
{
	return files.isWritableDirectory(dir);
}
