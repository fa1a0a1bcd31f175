//
// test_logf_support.cpp
//

#include "test_logf_support.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Tries the names in order and stops at the first one setlocale accepts; a refused setlocale
// changes nothing, so on false the previous locale is still in force.
bool install_utf8_locale()
{
	for (const char* name : { "en_US.utf8", "C.utf8", "C.UTF-8" })
		if (std::setlocale(LC_ALL, name) != nullptr)
			return true;
	return false;
}

LogfChildResult run_in_child(const std::function<int()>& body)
{
	TempDir directory;
	const std::string output_path = directory / "stdout";
	// Both streams are flushed before the fork, or bytes still buffered here would be written
	// twice, once by each process.
	std::fflush(stdout);
	std::fflush(stderr);
	pid_t child = fork();
	if (child < 0)
		throw std::runtime_error("fork failed");
	if (child == 0)
	{
		// A reopened stream has no orientation yet, so the child may go wide.
		if (std::freopen(output_path.c_str(), "w", stdout) == nullptr)
			_exit(99);
		int status = body();
		std::fflush(stdout);
		// _exit skips stdio's own flushing, hence the explicit fflush above; it also keeps the
		// child from returning into the caller's code.
		_exit(status);
	}
	int wait_status = 0;
	LogfChildResult result;
	// Only a normal exit fills exited and status; a failed wait or a child ended by a signal
	// leaves them as the result was constructed.
	if (waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
	{
		result.exited = true;
		result.status = WEXITSTATUS(wait_status);
	}
	// The file is read in every case, so whatever a crashed child wrote is still returned.
	result.output = readFile(output_path);
	return result;
}
