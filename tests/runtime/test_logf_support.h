//
// test_logf_support.h
//
// Helpers of the file logger and file tools tests: a temporary directory,
// whole-file reading and writing, and a forked child whose standard output
// is a temporary file.
//

#ifndef TEST_LOGF_SUPPORT_H
#define TEST_LOGF_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "qx_common.h"

// True when a result carries the failure bit (0x1002 and 0x1003 alike).
inline bool failed(_qx_result_type result)
{
	return qx_check_flags(result, QX_RESULT_ERROR);
}

// A fresh temporary directory, removed with its content when the object goes.
class LogfTempDir
{
public:
	LogfTempDir();
	~LogfTempDir();
	LogfTempDir(const LogfTempDir&) = delete;
	LogfTempDir& operator=(const LogfTempDir&) = delete;

	const std::string& path() const { return _path; }

	// path() + "/" + name
	std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
	std::string _path;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Writes content into path, replacing it.
void write_file(const std::string& path, const std::string& content);

// The lines of a text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

// What a forked child left behind.
struct LogfChildResult
{
	bool        exited = false; // ended through exit, not by a signal
	int         status = -1;    // its exit status
	std::string output;         // what it wrote to its standard output
};

// Runs body in a forked child whose standard output is a fresh file (so it
// may orient it wide); the body's result is the child's exit status.
LogfChildResult run_in_child(const std::function<int()>& body);

#endif // TEST_LOGF_SUPPORT_H
