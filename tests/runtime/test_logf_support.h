//
// test_logf_support.h
//
// Helpers of the file logger and file tools tests: a forked child whose
// standard output is a temporary file.
//

#ifndef TEST_LOGF_SUPPORT_H
#define TEST_LOGF_SUPPORT_H

#include <clocale>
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

// What a forked child left behind: exited, status and output.
using LogfChildResult = qx_test::ChildResult;

// Installs the first UTF-8 locale available; false when there is none.
inline bool install_utf8_locale()
{
	for (const char* name : {"en_US.utf8", "C.utf8", "C.UTF-8"})
		if (std::setlocale(LC_ALL, name) != nullptr)
			return true;
	return false;
}

// Runs body in a forked child whose standard output is a fresh file (so it
// may orient it wide); the body's result is the child's exit status
// (qx_test::runInChild).
inline LogfChildResult run_in_child(const std::function<int()>& body)
{
	return qx_test::runInChild(body);
}

#endif // TEST_LOGF_SUPPORT_H
