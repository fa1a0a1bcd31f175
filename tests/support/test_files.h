//
// test_files.h
//
// The small file helpers every test group needs, on the standard library
// alone (so that the runtime library's tests may use them too): a temporary
// directory removed with its content, whole-file reading and writing, and a
// wait until a condition holds that never sleeps longer than one short poll.
//

#ifndef QX_TEST_FILES_H
#define QX_TEST_FILES_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qx_test {

// A fresh directory below the system's temporary directory ($TMPDIR, else
// /tmp), removed with everything in it when the object goes (read-only
// directories inside it included). Raises std::runtime_error when it cannot
// be made.
class TempDir
{
public:
	TempDir();
	~TempDir();

	TempDir(const TempDir&) = delete;
	TempDir& operator = (const TempDir&) = delete;

	// The directory, without a trailing '/'.
	const std::string& path() const;

	// The directory, with a trailing '/'.
	const std::string& dir() const;

	// dir() followed by relative: the directory and relative joined by one '/'.
	std::string operator / (const std::string& relative) const;

private:
	std::string m_path;
	std::string m_dir;
};

// Writes content into path (truncating), creating the parent directories.
// Raises std::runtime_error when it cannot be written.
void writeFile(const std::string& path, const std::string& content);

// The whole content of the file at path; empty when it cannot be read.
std::string readFile(const std::string& path);

// True when something is at path, a dangling link included.
bool pathExists(const std::string& path);

// The lines of text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// Polls condition every 10 ms until it returns true or timeout passes; its
// last answer.
bool waitUntil(const std::function<bool()>& condition,
	std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace qx_test

#endif // QX_TEST_FILES_H
