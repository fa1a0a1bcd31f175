//
// test_core_child.cpp
//

#include "test_core_child.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Forks and waits for the child; the result holds an exit status only for a normal exit, and the
// output is whatever the child wrote to the file, read back even when it was killed.
CoreChildResult run_core_child(const std::function<int()>& body,
	const std::vector<std::pair<std::string, std::string>>& environment)
{
	TempDir directory;
	const std::string output_path = directory.path() + "/stdout";
	// Both streams are flushed before the fork so that text still buffered in the parent is not
	// written a second time by the child.
	fflush(stdout);
	fflush(stderr);
	pid_t child = fork();
	if (child < 0)
		throw std::runtime_error("fork failed");
	if (child == 0)
	{
		// A reopened stream starts without orientation, so the child may go wide.
		if (freopen(output_path.c_str(), "w", stdout) == nullptr)
			_exit(99);
		for (const auto& variable : environment)
			setenv(variable.first.c_str(), variable.second.c_str(), 1);
		int status = body();
		fflush(stdout);
		_exit(status);
	}
	int wait_status = 0;
	CoreChildResult result;
	if (waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
	{
		result.exited = true;
		result.status = WEXITSTATUS(wait_status);
	}
	std::ifstream stream(output_path, std::ios::binary);
	std::ostringstream content;
	content << stream.rdbuf();
	result.output = content.str();
	return result;
}
