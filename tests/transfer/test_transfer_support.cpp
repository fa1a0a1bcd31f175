//
// test_transfer_support.cpp
//
// Helpers of the transfer layer's tests.
//

#include "test_transfer_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Poco/File.h"
#include "Poco/Path.h"

#include "qx_trasko_lib.h"
#include "support/test_log.h"

namespace qx_transfer_test {

bool pathExists(const std::string& path)
{
	return !path.empty() && Poco::File(path).exists();
}

std::string captureStdout(const std::function<void()>& body)
{
	TempDir dir;
	const std::string path = dir / "stdout.txt";
	std::cout.flush();
	std::wcout.flush();
	std::fflush(nullptr);
	const pid_t pid = ::fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0)
	{
		// A reopened stream has no orientation yet.
		if (std::freopen(path.c_str(), "w", stdout) == nullptr)
			::_exit(3);
		body();
		std::cout.flush();
		std::wcout.flush();
		std::fflush(nullptr);
		::_exit(0);
	}
	int status = 0;
	::waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
	return readFile(path);
}

bool setUtf8Locale()
{
	return std::setlocale(LC_ALL, "en_US.utf8") != nullptr
		|| std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

TestLog::TestLog()
	: m_opened(qx_test::openTestLog(m_dir.dir(), "qx_test"))
{
}

TestLog::~TestLog()
{
	if (m_opened)
		qx_close_log();
}

bool TestLog::opened() const
{
	return m_opened;
}

const std::string& TestLog::dir() const
{
	return m_dir.dir();
}

std::string TestLog::filePath() const
{
	return m_dir / "qx_test.000.log";
}

std::string TestLog::content() const
{
	return readFile(filePath());
}

} // namespace qx_transfer_test
