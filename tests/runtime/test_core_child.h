//
// test_core_child.h
//
// Runs a piece of a test in a forked child whose standard output is a fresh
// temporary file, so that the child may orient it wide, print, or exit
// without disturbing the test runner's own output.
//

#ifndef TEST_CORE_CHILD_H
#define TEST_CORE_CHILD_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_files.h"

// What a child left behind: exited, status and output.
using CoreChildResult = qx_test::ChildResult;

// Runs body in a forked child with the given environment variables set; the
// body's return value is the child's exit status (qx_test::runInChild).
inline CoreChildResult run_core_child(const std::function<int()>& body,
	const std::vector<std::pair<std::string, std::string>>& environment = {})
{
	return qx_test::runInChild(body, environment);
}

// The shared temporary directory (path() without a trailing '/').
using qx_test::TempDir;

#endif // TEST_CORE_CHILD_H
