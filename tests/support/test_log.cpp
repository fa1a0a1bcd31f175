//
// test_log.cpp
//

#include "test_log.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Poco/Thread.h"
#include "Poco/ThreadPool.h"
#include "Poco/Timestamp.h"

#include "test_files.h"
#include "qx_trasko_lib.h"

namespace qx_test {

namespace {

// The directory of the program's log; made by the first programLogPath.
std::unique_ptr<TempDir> g_program_log_dir;

// Waits (at most limit_ms) until no thread of the framework's default pool
// runs a task: a server's last connection thread may still be ending, and
// logs the release of its connection factory as it does.
void wait_for_idle_pool(long limit_ms)
{
	const Poco::Timestamp start;
	while (Poco::ThreadPool::defaultPool().used() > 0 && start.elapsed() < limit_ms * 1000)
		Poco::Thread::sleep(5);
}

// Closes the program's log and removes its directory after the last test,
// once the framework's pooled threads have stopped logging.
class ProgramLogEnvironment: public ::testing::Environment
{
public:
	void TearDown() override
	{
		if (g_program_log_dir)
		{
			wait_for_idle_pool(10000);
			qx_close_log();
			g_program_log_dir.reset();
		}
	}
};

::testing::Environment* const g_program_log_environment =
	::testing::AddGlobalTestEnvironment(new ProgramLogEnvironment);

} // namespace

bool openTestLog(const std::string& dir, const std::string& base, _qx_logg_level_type min_level)
{
	return qx_init_log(QX_TRASKO_LOG_MODE, dir, base, "log", min_level, QX_LOGG_LEVEL_FATAL, 104857600, 10);
}


const std::string& programLogPath(const std::string& base)
{
	static const std::string path = [&base] () {
		g_program_log_dir.reset(new TempDir);
		if (!openTestLog(g_program_log_dir->path(), base, QX_LOGG_LEVEL_TRACE))
			throw std::runtime_error("cannot open the test log in " + g_program_log_dir->path());
		return g_program_log_dir->dir() + base + ".000.log";
	}();
	return path;
}

} // namespace qx_test
