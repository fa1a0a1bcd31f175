//
// test_files.h
//
// The small file helpers every test group needs, on the standard library
// alone (so that the runtime library's tests may use them too): a temporary
// directory removed with its content, whole-file reading and writing, a
// wait until a condition holds that never sleeps longer than one short poll,
// a piece of a test run in a forked child that writes to a file, and a lock
// of a directory against the removal of its entries.
//

#ifndef QX_TEST_FILES_H
#define QX_TEST_FILES_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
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

	// A fresh directory below root instead.
	explicit TempDir(const std::string& root);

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

// A root for many small short-lived files: /dev/shm when it is a directory
// this process may write (a file system in memory), else the system's
// temporary directory.
std::string memoryTempRoot();

// Writes content into path (truncating), creating the parent directories.
// Raises std::runtime_error when it cannot be written.
void writeFile(const std::string& path, const std::string& content);

// The whole content of the file at path; empty when it cannot be read.
std::string readFile(const std::string& path);

// The size of the file at path in bytes; 0 when there is none.
std::size_t fileSize(const std::string& path);

// True when something is at path, a dangling link included.
bool pathExists(const std::string& path);

// The relative directory of 250-byte components that makes root joined
// with it, "/" and name exactly length bytes long.
std::string deepSubDir(const std::string& root, const std::string& name, std::size_t length);

// The lines of text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// Polls condition every 10 ms until it returns true or timeout passes; its
// last answer.
bool waitUntil(const std::function<bool()>& condition,
	std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What a forked child left behind.
struct ChildResult
{
	bool        exited = false; // ended through exit, not by a signal
	int         status = -1;    // its exit status when it exited
	std::string output;         // the bytes it wrote to its standard output
};

// Runs body in a forked child whose standard output is a fresh file (a
// reopened stream without orientation, so the child may go wide, print or
// exit without touching the runner's output), with the given environment
// variables set; the body's return value is the child's exit status. Both
// standard streams are flushed before the fork and in the child after body.
// Raises std::runtime_error when the child cannot be made.
ChildResult runInChild(const std::function<int()>& body,
	const std::vector<std::pair<std::string, std::string>>& environment = {});

// Keeps the entries of a directory from being removed, renamed or added for
// the life of the object: without write permission, or, for a user whom
// permissions do not stop, by the immutable flag. locked() is false when
// neither can be set. unlock() ends the lock before the object goes.
class RemovalLock
{
public:
	explicit RemovalLock(const std::string& dir);
	~RemovalLock();

	RemovalLock(const RemovalLock&) = delete;
	RemovalLock& operator = (const RemovalLock&) = delete;

	bool locked() const;
	void unlock();

private:
	enum class How { none, mode, flag };

	bool setImmutable(bool on);

	std::string m_dir;
	How         m_how = How::none;
};

} // namespace qx_test

#endif // QX_TEST_FILES_H
