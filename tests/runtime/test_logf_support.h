//
// test_logf_support.h
//
// Helpers of the file logger and file tools tests: a forked child whose
// standard output is a temporary file.
//

#ifndef TEST_LOGF_SUPPORT_H
#define TEST_LOGF_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "qx_common.h"
#include "support/test_files.h"

// True when a result carries the failure bit (0x1002 and 0x1003 alike).
inline bool failed(_qx_result_type result)
{
	return qx_check_flags(result, QX_RESULT_ERROR);
}

// The shared temporary directory (path() without a trailing '/') and
// whole-file helpers.
using qx_test::TempDir;
using qx_test::readFile;
using qx_test::writeFile;
using qx_test::splitLines;

// What a forked child left behind.
struct LogfChildResult
{
	bool        exited = false; // ended through exit, not by a signal
	int         status = -1;    // its exit status
	std::string output;         // what it wrote to its standard output
};

// Installs the first UTF-8 locale available; false when there is none.
bool install_utf8_locale();

// Runs body in a forked child whose standard output is a fresh file (so it
// may orient it wide); the body's result is the child's exit status.
LogfChildResult run_in_child(const std::function<int()>& body);

#endif // TEST_LOGF_SUPPORT_H
