//
// test_clns_support.h
//
// Helpers of the in-process tests of the service client's tasks: temporary
// directories, the process-wide configuration object's layers filled from
// key/value lists, and a file log at TRACE level for the whole test process,
// so that tests can wait for the tasks' log lines.
//

#ifndef QX_TEST_CLNS_SUPPORT_H
#define QX_TEST_CLNS_SUPPORT_H

#include <chrono>
#include <string>

#include "portable_tree.h"
#include "test_tasks.h"
#include "test_files.h"

namespace qx_clns_test {

// The shared temporary directory and file writer; a TempDir's dir() ends
// with '/'.
using qx_test::TempDir;
using qx_test::writeFile;
using qx_test::pathExists;

// The shared configuration layer helpers.
using qx_test::setXmlLayer;
using qx_test::setMapLayer;
using qx_test::removeLayer;
using qx_test::removeAllLayers;

// The test process's log file (TRACE to FATAL), opened before the first test.
const std::string& logPath();

// The log file's current size: an offset for the waits below.
std::size_t logSize();

// Waits until the log holds text at or after from; the offset behind the
// match, or std::string::npos on timeout.
std::size_t waitLog(const std::string& text,
	std::chrono::milliseconds timeout = std::chrono::seconds(20), std::size_t from = 0);

// How often text occurs in the log at or after from.
std::size_t countLog(const std::string& text, std::size_t from = 0);

} // namespace qx_clns_test

#endif // QX_TEST_CLNS_SUPPORT_H
