//
// test_files.cpp
//

#include "test_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace qx_test {

namespace {

std::string tempRoot()
{
	const char* root = std::getenv("TMPDIR");
	// An unset or empty TMPDIR gives /tmp. Trailing slashes are dropped but a lone "/" stays, so
	// "/var/tmp//" gives "/var/tmp".
	std::string base = (root != nullptr && *root != '\0') ? root : "/tmp";
	while (base.size() > 1 && base.back() == '/')
		base.pop_back();
	return base;
}

} // namespace

std::string memoryTempRoot()
{
	const char* const memory = "/dev/shm";
	struct stat info {};
	// /dev/shm must be a directory (stat follows links) in which this process may create and reach
	// entries.
	if (::stat(memory, &info) == 0 && S_ISDIR(info.st_mode) && ::access(memory, W_OK | X_OK) == 0)
		return memory;
	return tempRoot();
}

TempDir::TempDir():
	TempDir(tempRoot())
{
}

TempDir::TempDir(const std::string& root)
{
	std::string pattern = root + "/qx_test.XXXXXX";
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	// mkdtemp replaces the six X in place and creates the directory for its owner alone, so it
	// needs a writable, zero-terminated copy of the pattern.
	if (::mkdtemp(buffer.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed for " + pattern);
	m_path = buffer.data();
	m_dir = m_path + "/";
}

TempDir::~TempDir()
{
	std::error_code ignored;
	// The first removal fails inside directories without write or search permission. Owner
	// permissions are then added to the root and to each real directory, links skipped, before a
	// second removal.
	fs::remove_all(m_path, ignored);
	if (!fs::exists(m_path, ignored))
		return;
	// A test left a directory without write or search permission behind.
	fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
	for (fs::recursive_directory_iterator it(m_path, ignored), end; !ignored && it != end; it.increment(ignored))
	{
		// Each directory's permissions are set before the iterator steps into it, so every descent
		// is allowed; the first error ends the walk.
		if (it->is_directory(ignored) && !it->is_symlink(ignored))
			fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
	}
	fs::remove_all(m_path, ignored);
}

const std::string& TempDir::path() const
{
	return m_path;
}

const std::string& TempDir::dir() const
{
	return m_dir;
}

std::string TempDir::operator / (const std::string& relative) const
{
	return m_dir + relative;
}

void writeFile(const std::string& path, const std::string& content)
{
	fs::path target(path);
	if (target.has_parent_path())
	{
		std::error_code ignored;
		// Creation errors are ignored here; a parent that could not be made shows up as the write
		// failing.
		fs::create_directories(target.parent_path(), ignored);
	}
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(content.data(), static_cast<std::streamsize>(content.size()));
	if (!out)
		throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
	std::ifstream in(path, std::ios::in | std::ios::binary);
	// A missing or unreadable file reads the same as an empty one.
	if (!in)
		return std::string();
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

std::size_t fileSize(const std::string& path)
{
	std::error_code ec;
	const auto size = fs::file_size(path, ec);
	// A missing path, or one that is not a regular file, gives 0.
	return ec ? 0 : static_cast<std::size_t>(size);
}

bool pathExists(const std::string& path)
{
	struct stat info;
	// lstat does not follow links, so a dangling link counts as present.
	return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> splitLines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream stream(text);
	std::string line;
	// getline drops each '\n' but keeps '\r': "a\nb\n" gives {"a", "b"}, and "" gives no lines.
	while (std::getline(stream, line))
		lines.push_back(line);
	return lines;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!condition())
	{
		// After the deadline the condition is asked once more, so a change during the last sleep
		// is still reported; a zero timeout asks at most twice.
		if (std::chrono::steady_clock::now() >= deadline)
			return condition();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

namespace {

// Flushes every standard stream, narrow and wide, so that nothing buffered is
// written twice after a fork or lost at _exit.
void flushStandardStreams()
{
	std::cout.flush();
	std::wcout.flush();
	std::fflush(nullptr);
}

} // namespace

ChildResult runInChild(const std::function<int()>& body,
	const std::vector<std::pair<std::string, std::string>>& environment)
{
	// The directory belongs to the parent: the child leaves through _exit, which runs no
	// destructors, so it never removes it.
	TempDir directory;
	const std::string output_path = directory / "stdout";
	flushStandardStreams();
	const pid_t child = ::fork();
	if (child < 0)
		throw std::runtime_error("fork failed");
	if (child == 0)
	{
		// A child that cannot redirect its output exits with 99.
		if (std::freopen(output_path.c_str(), "w", stdout) == nullptr)
			::_exit(99);
		for (const auto& variable: environment)
			::setenv(variable.first.c_str(), variable.second.c_str(), 1);
		const int status = body();
		// _exit does not flush stdio, so the body's output is flushed by hand.
		flushStandardStreams();
		::_exit(status);
	}
	int wait_status = 0;
	ChildResult result;
	// A child killed by a signal leaves exited false and status -1; the output file is read either
	// way.
	if (::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
	{
		result.exited = true;
		result.status = WEXITSTATUS(wait_status);
	}
	result.output = readFile(output_path);
	return result;
}

RemovalLock::RemovalLock(const std::string& dir): m_dir(dir)
{
	// Without root, removing write permission stops entries from being created, removed or
	// renamed. Root passes permission checks and needs the immutable flag instead. unlock restores
	// 0755, not the earlier mode.
	if (::geteuid() != 0)
	{
		m_how = ::chmod(m_dir.c_str(), 0555) == 0 ? How::mode : How::none;
		return;
	}
	if (setImmutable(true))
		m_how = How::flag;
}

RemovalLock::~RemovalLock()
{
	unlock();
}

bool RemovalLock::locked() const
{
	return m_how != How::none;
}

void RemovalLock::unlock()
{
	if (m_how == How::mode)
		::chmod(m_dir.c_str(), 0755);
	else if (m_how == How::flag)
		setImmutable(false);
	// Clearing the state makes unlock harmless to repeat and turns the destructor's call into a
	// no-op.
	m_how = How::none;
}

bool RemovalLock::setImmutable(bool on)
{
	const int fd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return false;
	int flags = 0;
	bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (done)
	{
		// Only the immutable bit changes; the directory's other flags are written back as they
		// were read.
		flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
		done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}
	::close(fd);
	return done;
}

std::string deepSubDir(const std::string& root, const std::string& name, std::size_t length)
{
	// Two separators are counted, one after root and one before name, and each full component
	// takes 251 bytes with its '/'. The letters a, b and so on keep components distinct. For root
	// "/tmp/x", name "f" and length 600, left goes 591, 340, 89, giving 250 a's, 250 b's and 89
	// z's. length must be at least root.size() + name.size() + 2.
	std::size_t left = length - root.size() - 2 - name.size();
	std::string rel;
	for (char letter = 'a'; left > 251; ++letter)
	{
		rel += std::string(250, letter) + "/";
		left -= 251;
	}
	return rel + std::string(left, 'z');
}

} // namespace qx_test
