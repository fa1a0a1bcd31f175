//
// qx_trasko_lib.h
//
// Transfer common layer, all of it at once: includes the header of every
// unit, for a program that uses most of them. Each unit declares its own
// part:
//   qx_trasko_header.h     the transfer codes and the header record
//   qx_trasko_log.h        the file logger, its frame lines and log sites
//   qx_trasko_console.h    the console printers under one console lock
//   qx_trasko_reports.h    the catch-site reports of exceptions
//   qx_trasko_text.h       escaping, readable class names, formatting
//   qx_trasko_paths.h      paths, numbered backups of a path, sizes of trees
//   qx_trasko_backup.h     the numbered backup as a transaction
//   qx_trasko_appl_dirs.h  the free-function forms of the directory resolution
//   qx_trasko_dir_probe.h  the writability probe of a directory
//   qx_trasko_lib_in.h     what is at a path
//

#ifndef QX_TRASKO_LIB_H
#define QX_TRASKO_LIB_H

#include "qx_trasko_appl_dirs.h"
#include "qx_trasko_backup.h"
#include "qx_trasko_console.h"
#include "qx_trasko_dir_probe.h"
#include "qx_trasko_header.h"
#include "qx_trasko_lib_in.h"
#include "qx_trasko_log.h"
#include "qx_trasko_paths.h"
#include "qx_trasko_reports.h"
#include "qx_trasko_text.h"

#endif // QX_TRASKO_LIB_H
