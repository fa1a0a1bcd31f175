//
// rel_support.h
//
// Helpers of the reliability tests: the service server and the service
// client started from portable trees, listings and contents of directory
// trees, the receiver's temporary files, readings of a process's memory,
// threads and descriptors, and bounded sizes taken from the environment.
//

#ifndef QX_REL_SUPPORT_H
#define QX_REL_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/portable_tree.h"

namespace qx_rel {

using qx_test::ChildProcess;

// Long enough for a few control passes and a retried batch on a loaded
// machine with a sanitizer build.
constexpr std::chrono::milliseconds kWait{90000};

// The value of the environment variable name as a number, or fallback when
// it is not set or not a number. Long runs are started by hand with larger
// values.
long envNumber(const char* name, long fallback);

// "address", "thread" or "" for the sanitizer this build runs under.
std::string sanitizer();

// size bytes of a pattern that depends on seed.
std::string randomBytes(size_t size, uint32_t seed);

// Everything below root (relative path -> "dir", "file <size>", "link
// <target>" or "other"), sorted; directories named in skip (relative paths)
// are listed but not entered.
std::map<std::string, std::string> listTree(const std::string& root, const std::vector<std::string>& skip = {});

// The regular files below dir (relative path -> content).
std::map<std::string, std::string> filesBelow(const std::string& dir);

// The receiver's temporary files below dir (".qx_trasko_recv_*"), as
// relative paths.
std::vector<std::string> receiverTempFiles(const std::string& dir);

// Writes content to path through a file in stage_dir (on the same file
// system) and a rename, so that a scanning client never lists half a file.
// Creates the parent directories.
void dropFile(const std::string& stage_dir, const std::string& path, const std::string& content);

// What /proc says about a process: resident memory in KiB, threads and
// open descriptors; -1 where it could not be read.
struct ProcReading
{
	long rss_kib = -1;
	long threads = -1;
	long fds = -1;
};
ProcReading readProc(pid_t pid);

// True when process pid ignores signal sig.
bool ignoresSignal(pid_t pid, int sig);

// The service server qx_trasko_srvs in a portable tree: all key material,
// two free ports, the default incoming and backup directories.
class SrvsTree: public qx_test::PortableTree
{
public:
	SrvsTree();

	int port() const { return m_port; }
	int sslPort() const { return m_ssl_port; }

	// The default incoming and backup directories, with a trailing '/'.
	std::string inDir() const;
	std::string backDir() const;

	// Starts the program (again, after a kill) past the machine-wide lock of
	// another test run, and waits until both servers listen. With a
	// launcher the program is started by /bin/sh -c '<launcher> "$0"' with
	// the program as $0 (for limits and signal settings: the launcher ends
	// in an exec, so the shell's process becomes the program's).
	::testing::AssertionResult startServing(std::unique_ptr<ChildProcess>& child,
		const std::string& launcher = "");

private:
	int m_port;
	int m_ssl_port;
};

// The service client qx_trasko_clns in a portable tree: all key material,
// the default outgoing and backup directories with sub-directories, a scan
// every 1000 ms to server_port on 127.0.0.1.
class ClnsTree: public qx_test::PortableTree
{
public:
	ClnsTree(int server_port, bool use_ssl);

	// The default outgoing and backup directories, with a trailing '/'.
	std::string outDir() const;
	std::string backDir() const;

	// A directory beside the outgoing one for files on their way in.
	std::string stageDir() const;

	// Places content at outDir()/relative in one rename.
	void drop(const std::string& relative, const std::string& content);

	// Starts the program past the machine-wide lock and waits until its scan
	// task runs.
	::testing::AssertionResult startScanning(std::unique_ptr<ChildProcess>& child);
};

} // namespace qx_rel

#endif // QX_REL_SUPPORT_H
