//
// test_log.h
//
// Opening the process-wide file log for a test with the settings the
// programs use, so that a test reads the very lines a program would write;
// and one such log for a whole test program.
//

#ifndef QX_TEST_LOG_H
#define QX_TEST_LOG_H

#include <string>

#include "qx_logg.h"

namespace qx_test {

// Opens the process-wide file log in the existing directory dir as
// <base>.000.log with the programs' settings (QX_TRASKO_LOG_MODE, min_level to
// FATAL, 100 MiB a file, 10 files); true when it opened.
bool openTestLog(const std::string& dir, const std::string& base,
	_qx_logg_level_type min_level = QX_LOGG_LEVEL_DEBUG);

// The test program's file log <base>.000.log at TRACE level in a temporary
// directory of its own, opened by the first call (so that tests can wait for
// every line the code under test logs); the log is closed and its directory
// removed after the program's last test. Later calls return the same path,
// whatever base they name. Raises std::runtime_error when the log cannot be
// opened.
const std::string& programLogPath(const std::string& base);

} // namespace qx_test

#endif // QX_TEST_LOG_H
