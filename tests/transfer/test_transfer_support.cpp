//
// test_transfer_support.cpp
//
// Helpers of the transfer layer's tests.
//

#include "test_transfer_support.h"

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

std::string numbered(const std::string& base, int n)
{
	char suffix[16];
	// For n = 7 this gives ".007.bak"; a larger n such as 123 gives ".123.bak".
	std::snprintf(suffix, sizeof(suffix), ".%03d.bak", n);
	return base + suffix;
}

struct stat statOf(const std::string& path)
{
	// Zero-initialised so that a failing lstat hands the caller all zeros after the test failure
	// is recorded.
	struct stat info {};
	EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
	return info;
}

// umask returns the previous mask, kept here so that the destructor can put it back.
UmaskScope::UmaskScope(mode_t mask):
	m_old(::umask(mask))
{
}

UmaskScope::~UmaskScope()
{
	::umask(m_old);
}

std::string captureStdout(const std::function<void()>& body)
{
	// The child's status is 0 once body returns; an exception or signal inside body shows as a bad
	// status.
	const qx_test::ChildResult child = qx_test::runInChild([&body] () {
		body();
		return 0;
	});
	EXPECT_TRUE(child.exited && child.status == 0) << "child status " << child.status;
	return child.output;
}

bool setUtf8Locale()
{
	return std::setlocale(LC_ALL, "en_US.utf8") != nullptr
		|| std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

// m_dir is declared before m_opened, so it already exists when its dir() is used here.
TestLog::TestLog()
	: m_opened(qx_test::openTestLog(m_dir.dir(), "qx_test"))
{
}

TestLog::~TestLog()
{
	// Only a log this object opened is closed.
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
