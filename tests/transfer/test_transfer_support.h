//
// test_transfer_support.h
//
// Helpers of the transfer layer's tests: temporary directories, small file
// access, console capture in a forked child, and a file log opened in a
// temporary directory.
//

#ifndef QX_TEST_TRANSFER_SUPPORT_H
#define QX_TEST_TRANSFER_SUPPORT_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace qx_transfer_test {

// The shared temporary directory and whole-file helpers; a TempDir's dir()
// ends with '/'.
using qx_test::TempDir;
using qx_test::writeFile;
using qx_test::readFile;
using qx_test::splitLines;

// True when path exists (of any kind).
bool pathExists(const std::string& path);

// The numbered backup n of base: base + ".%03d.bak".
std::string numbered(const std::string& base, int n);

// What path itself is (links not followed); a failing look fails the
// calling test and gives zeros.
struct stat statOf(const std::string& path);

// Sets the process's umask for the life of the object.
class UmaskScope
{
public:
	explicit UmaskScope(mode_t mask);
	~UmaskScope();

	UmaskScope(const UmaskScope&) = delete;
	UmaskScope& operator = (const UmaskScope&) = delete;

private:
	mode_t m_old;
};

// What body writes on the standard output, run in a forked child whose
// stdout is a fresh temporary file (never the test's own, so its
// orientation starts unset). The child ends right after body; a child that
// does not end normally fails the calling test.
std::string captureStdout(const std::function<void()>& body);

// Installs a UTF-8 locale for all categories ("en_US.utf8", else "C.UTF-8");
// false when neither exists.
bool setUtf8Locale();

// A file log opened with the system's settings (QX_TRASKO_LOG_MODE, DEBUG to FATAL)
// in a temporary directory for the life of the object.
class TestLog
{
public:
	TestLog();
	~TestLog();

	TestLog(const TestLog&) = delete;
	TestLog& operator = (const TestLog&) = delete;

	// True when the log was opened.
	bool opened() const;

	// The log directory.
	const std::string& dir() const;

	// The current log file, <dir>/qx_test.000.log.
	std::string filePath() const;

	// The log file's content.
	std::string content() const;

private:
	TempDir m_dir;
	bool    m_opened;
};

} // namespace qx_transfer_test

#endif // QX_TEST_TRANSFER_SUPPORT_H
