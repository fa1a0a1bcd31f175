//
// test_clns_support.cpp
//

#include "test_clns_support.h"


#include <gtest/gtest.h>

#include "child_process.h"
#include "test_log.h"
#include "qx_logg.h"
#include "qx_trasko_lib.h"

namespace qx_clns_test {

namespace {

// Opens the process's log before the first test.
class LogEnvironment: public ::testing::Environment
{
public:
	void SetUp() override
	{
		// Called for its effect: the first call of logPath() opens the process's log, so the file
		// exists before any test writes to it.
		logPath();
	}
};

::testing::Environment* const g_log_environment =
	::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace


const std::string& logPath()
{
	return qx_test::programLogPath("qx_clns_test");
}


std::size_t logSize()
{
	return qx_test::fileSize(logPath());
}


std::size_t waitLog(const std::string& text, std::chrono::milliseconds timeout, std::size_t from)
{
	// Waits and counts read the same file that logPath() names, so an offset taken from logSize()
	// before an action limits them to lines written after that action.
	return qx_test::waitForText(logPath(), text, timeout, from);
}


std::size_t countLog(const std::string& text, std::size_t from)
{
	return qx_test::countText(logPath(), text, from);
}

} // namespace qx_clns_test
