//
// rel_support.cpp
//

#include "rel_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace qx_rel {

namespace {

// Text the program prints when another instance already holds its lock. startTree passes it to
// startPastLock along with the log-growth check.
const char* const kInstanceRefused = "Instance of this application has been launched already...";

// Log lines the server writes once its plain listener and its TLS listener are up; startServing
// waits for both.
std::string plainStarted(int port)
{
	return "TCP Server has been started. port: " + std::to_string(port);
}

std::string tlsStarted(int port)
{
	return "TCP (SSL) Server has been started. port: " + std::to_string(port);
}

// Starts tree's program (through the launcher when given) past the lock of
// another test run; past the lock once the log has grown.
void startTree(qx_test::PortableTree& tree, std::unique_ptr<ChildProcess>& child, const std::string& launcher)
{
	// The size is taken before the attempt, so only lines written by this start count as growth.
	const std::size_t before = tree.logSize();
	qx_test::startPastLock(child,
		[&] (ChildProcess& attempt) {
			// With a launcher, sh -c receives the binary path as $0, so the command runs as the
			// launcher followed by the quoted path, in tree.root(). The whole start may take up to
			// 300000 ms, five minutes.
			if (launcher.empty())
				tree.start(attempt);
			else
				attempt.start("/bin/sh", {"-c", launcher + " \"$0\"", tree.binPath()}, {}, tree.root());
		},
		[&] { return tree.logSize() > before; }, kInstanceRefused, std::chrono::milliseconds(300000));
}

} // namespace

long envNumber(const char* name, long fallback)
{
	const char* text = std::getenv(name);
	// Unset or empty gives fallback, and so does trailing text: "42" gives 42, "42ms" gives
	// fallback.
	if (!text || !*text)
		return fallback;
	char* end = nullptr;
	const long value = std::strtol(text, &end, 10);
	return end && *end == '\0' ? value : fallback;
}

std::string sanitizer()
{
#ifdef QX_REL_SANITIZE
	return QX_REL_SANITIZE;
#else
	return "";
#endif
}

std::string randomBytes(size_t size, uint32_t seed)
{
	// The fixed seed makes the content repeatable: the same size and seed give the same bytes,
	// each byte the low 8 bits of one draw.
	std::mt19937 generator(seed);
	std::string bytes(size, '\0');
	for (char& byte : bytes)
		byte = static_cast<char>(generator());
	return bytes;
}

std::map<std::string, std::string> listTree(const std::string& root, const std::vector<std::string>& skip)
{
	// Keys are paths relative to root with '/' separators, in sorted order. A missing root gives
	// an empty map, and an iteration error ends the walk early.
	std::map<std::string, std::string> result;
	std::error_code ec;
	if (!fs::exists(root, ec))
		return result;
	for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
		!ec && it != fs::recursive_directory_iterator(); it.increment(ec))
	{
		const fs::path path = it->path();
		const std::string rel = fs::relative(path, root, ec).generic_string();
		// symlink_status describes links themselves instead of following them.
		const fs::file_status status = it->symlink_status(ec);
		std::string what = "other";
		if (fs::is_symlink(status))
			what = "link " + fs::read_symlink(path, ec).string();
		else if (fs::is_directory(status))
			what = "dir";
		else if (fs::is_regular_file(status))
			what = "file " + std::to_string(fs::file_size(path, ec));
		result[rel] = what;
		for (const std::string& skipped : skip)
		{
			// A skipped directory is listed itself but not descended into.
			if (rel == skipped && fs::is_directory(status))
				it.disable_recursion_pending();
		}
	}
	return result;
}

std::map<std::string, std::string> filesBelow(const std::string& dir)
{
	std::map<std::string, std::string> result;
	for (const auto& entry : listTree(dir))
	{
		// Only regular files are read; links and directories are left out.
		if (entry.second.rfind("file ", 0) == 0)
			result[entry.first] = qx_test::readFile(dir + "/" + entry.first);
	}
	return result;
}

std::vector<std::string> receiverTempFiles(const std::string& dir)
{
	std::vector<std::string> result;
	for (const auto& entry : listTree(dir))
	{
		// Matched on the file name alone, so temporaries at any depth are found.
		if (fs::path(entry.first).filename().string().rfind(".qx_trasko_recv_", 0) == 0)
			result.push_back(entry.first);
	}
	return result;
}

void dropFile(const std::string& stage_dir, const std::string& path, const std::string& content)
{
	fs::create_directories(stage_dir);
	// The process id plus a per-process counter keeps staged names apart within one test process
	// and across several.
	static unsigned counter = 0;
	const std::string staged = stage_dir + "/drop." + std::to_string(::getpid()) + "." + std::to_string(++counter);
	{
		std::ofstream out(staged, std::ios::out | std::ios::binary | std::ios::trunc);
		out.write(content.data(), static_cast<std::streamsize>(content.size()));
		out.close();
		// Checked after close, so a failed flush also throws.
		if (!out)
			throw std::runtime_error("cannot write " + staged);
	}
	// A client that is scanning removes a directory it finds empty, which may
	// be the one just made for this file: make it again until the file is in.
	for (int tries = 1;; ++tries)
	{
		fs::create_directories(fs::path(path).parent_path());
		std::error_code ec;
		// rename puts the complete file in place in one step, so a scanner never sees it partly
		// written.
		fs::rename(staged, path, ec);
		if (!ec)
			return;
		// Only a missing directory is retried, up to 100 times, and only while the staged file
		// still exists.
		if (ec != std::errc::no_such_file_or_directory || tries == 100 || !fs::exists(staged))
			throw fs::filesystem_error("cannot rename", staged, path, ec);
	}
}

ProcReading readProc(pid_t pid)
{
	ProcReading reading;
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
	{
		std::istringstream fields(line);
		std::string key;
		long value = -1;
		// A matched key whose number does not parse leaves value at -1.
		fields >> key >> value;
		if (key == "VmRSS:")
			reading.rss_kib = value;
		else if (key == "Threads:")
			reading.threads = value;
	}
	std::error_code ec;
	long fds = 0;
	for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
		!ec && it != fs::directory_iterator(); it.increment(ec))
	{
		++fds;
	}
	// fds is set only when the whole fd directory could be listed.
	if (!ec)
		reading.fds = fds;
	return reading;
}

bool ignoresSignal(pid_t pid, int sig)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
	{
		if (line.rfind("SigIgn:", 0) == 0)
		{
			// SigIgn is a hex mask with bit sig-1 set for each ignored signal: signal 13 is bit
			// 12, mask value 0x1000. With no such line, as when the process is gone, the result is
			// false.
			const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
			return ((mask >> (sig - 1)) & 1u) != 0;
		}
	}
	return false;
}

//
// SrvsTree
//

SrvsTree::SrvsTree():
	PortableTree("qx_trasko_srvs", QX_REL_SRVS_EXE),
	m_port(qx_test::freePort()),
	m_ssl_port(qx_test::freePort())
{
	// Keys and both config files are written here, before any start.
	addKeys();
	writeOwnConf({});
	writeCommonConf(qx_test::srvsConf(m_port, m_ssl_port));
}

std::string SrvsTree::inDir() const
{
	return workDir() + "srv_in/";
}

std::string SrvsTree::backDir() const
{
	return workDir() + "srv_backups/";
}

::testing::AssertionResult SrvsTree::startServing(std::unique_ptr<ChildProcess>& child,
	const std::string& launcher)
{
	// The offset is taken before the start, so start lines left from an earlier run of the same
	// tree cannot satisfy the wait.
	const std::size_t from = logSize();
	startTree(*this, child, launcher);
	// Each of the two start lines must appear within kWait.
	if (waitLog(plainStarted(m_port), kWait, from) == std::string::npos
		|| waitLog(tlsStarted(m_ssl_port), kWait, from) == std::string::npos)
	{
		return ::testing::AssertionFailure() << "the service server did not start serving:\n" << child->output();
	}
	return ::testing::AssertionSuccess();
}

//
// ClnsTree
//

ClnsTree::ClnsTree(int server_port, bool use_ssl):
	PortableTree("qx_trasko_clns", QX_REL_CLNS_EXE)
{
	addKeys();
	writeOwnConf({});
	writeCommonConf(qx_test::clnsConf(server_port, use_ssl));
}

std::string ClnsTree::outDir() const
{
	return workDir() + "cln_out/";
}

std::string ClnsTree::backDir() const
{
	return workDir() + "cln_backups/";
}

std::string ClnsTree::stageDir() const
{
	return workDir() + "stage/";
}

void ClnsTree::drop(const std::string& relative, const std::string& content)
{
	// Staging keeps the new file out of outDir until it is complete.
	dropFile(stageDir(), outDir() + relative, content);
}

::testing::AssertionResult ClnsTree::startScanning(std::unique_ptr<ChildProcess>& child)
{
	const std::size_t from = logSize();
	startTree(*this, child, "");
	// Uses the same log offset as startServing, here for the scanner's start line.
	if (waitLog("Scanner of files has been started.", kWait, from) == std::string::npos)
		return ::testing::AssertionFailure() << "the service client did not start scanning:\n" << child->output();
	return ::testing::AssertionSuccess();
}

} // namespace qx_rel
