//
// test_suite.cpp
//
// The suite end to end: the service server qx_trasko_srvs and the service
// client qx_trasko_clns, each started from a portable tree of its own in a
// temporary directory, on free loopback ports, over plain TCP and over TLS.
//

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "portable_tree.h"

using namespace qx_test;
namespace fs = std::filesystem;

namespace {

const char* const STARTED = "Scanner of files has been started.";
const char* const STOPPED = "Scanner of files has been stopped.";
const char* const LOCKED = "Instance of this application has been launched already...";

// Long enough for a few control passes of either program.
constexpr std::chrono::seconds WAIT{30};

// size bytes of a pattern that differs with seed.
std::string patternBytes(std::size_t size, unsigned seed)
{
	std::mt19937 generator(seed);
	std::string bytes(size, '\0');
	for (char& byte: bytes)
		byte = static_cast<char>(generator());
	return bytes;
}

bool exists(const std::string& path)
{
	std::error_code ignored;
	return fs::exists(path, ignored);
}

// A server tree and a client tree sharing one CA; the client sends to the
// server's plain port, or to its TLS port when the parameter is true.
class SuiteTest: public ::testing::TestWithParam<bool>
{
protected:
	void SetUp() override
	{
		m_srv.addKeys();
		m_srv.writeOwnConf({});
		m_srv.writeCommonConf(srvsConf(m_port, m_ssl_port));

		m_cln.addKeys();
		m_cln.writeOwnConf({});
		m_cln.writeCommonConf(clnsConf(tls() ? m_ssl_port : m_port, tls()));
		fs::create_directories(outDir());
	}

	bool tls() const { return GetParam(); }

	std::string inDir() const { return m_srv.workDir() + "srv_in/"; }
	std::string srvBackups() const { return m_srv.workDir() + "srv_backups/"; }
	std::string outDir() const { return m_cln.workDir() + "cln_out/"; }
	std::string clnBackups() const { return m_cln.workDir() + "cln_backups/"; }

	// Starts the server (past the lock of another test run's server) and
	// waits until both its ports listen.
	void startServer()
	{
		std::size_t from = m_srv.logSize();
		startPastLock(m_server, [&] (ChildProcess& attempt) { m_srv.start(attempt); },
			[&] () { return m_srv.countLog("Start of Logging...", from) > 0; }, LOCKED);
		ASSERT_TRUE(waitStarted(m_srv, *m_server, "TCP Server has been started. port: " + std::to_string(m_port),
			from)) << m_server->output();
		ASSERT_TRUE(waitStarted(m_srv, *m_server, "TCP (SSL) Server has been started. port: "
			+ std::to_string(m_ssl_port), from)) << m_server->output();
	}

	// Starts the client (past the lock of another test run's client) and
	// waits for its first scan task.
	void startClient()
	{
		std::size_t from = m_cln.logSize();
		startPastLock(m_client, [&] (ChildProcess& attempt) { m_cln.start(attempt); },
			[&] () { return m_cln.countLog("Start of Logging...", from) > 0; }, LOCKED);
		ASSERT_TRUE(waitStarted(m_cln, *m_client, STARTED, from)) << m_client->output();
	}

	// Waits until the log of tree holds text after from; false at once when
	// child ends first.
	static bool waitStarted(const PortableTree& tree, ChildProcess& child, const std::string& text,
		std::size_t from)
	{
		waitFor([&] () { return tree.countLog(text, from) > 0 || !child.running(); }, WAIT);
		return tree.countLog(text, from) > 0;
	}

	// Waits until in_path holds exactly content.
	bool waitContent(const std::string& in_path, const std::string& content)
	{
		return waitFor([&] () { return exists(in_path) && readFile(in_path) == content; }, WAIT);
	}

	// Waits until nothing is at path.
	bool waitGone(const std::string& path)
	{
		return waitFor([&] () { return !exists(path); }, WAIT);
	}

	int          m_port = freePort();
	int          m_ssl_port = freePort();
	PortableTree m_srv{"qx_trasko_srvs", QX_TRASKO_SRVS_EXE};
	PortableTree m_cln{"qx_trasko_clns", QX_TRASKO_CLNS_EXE};
	std::unique_ptr<ChildProcess> m_server;
	std::unique_ptr<ChildProcess> m_client;
};

INSTANTIATE_TEST_SUITE_P(Transport, SuiteTest, ::testing::Values(false, true),
	[] (const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

TEST_P(SuiteTest, FilesAndSubDirectoriesArriveByteIdenticalAndLeaveTheClient)
{
	const std::vector<std::pair<std::string, std::string>> files = {
		{"one.bin", patternBytes(1, 1)},
		{".hidden", "dot file"},
		{"sub/exact.bin", patternBytes(65536, 2)},
		{"sub/deeper/above.bin", patternBytes(65537, 3)},
		{"large.bin", patternBytes(1000003, 4)},
	};
	for (const auto& file: files)
		writeFileAtomically(outDir() + file.first, file.second);

	ASSERT_NO_FATAL_FAILURE(startServer());
	ASSERT_NO_FATAL_FAILURE(startClient());

	for (const auto& file: files)
	{
		EXPECT_TRUE(waitContent(inDir() + file.first, file.second)) << file.first;
		EXPECT_TRUE(waitGone(outDir() + file.first)) << file.first;
		EXPECT_EQ(readFile(clnBackups() + file.first), file.second) << file.first;
	}
	// The sub-directories left without files go at the next pass; the
	// outgoing directory stays.
	EXPECT_TRUE(waitGone(outDir() + "sub"));
	EXPECT_TRUE(fs::is_directory(outDir()));
	// Nothing was replaced at the server, so it backed nothing up.
	EXPECT_TRUE(fs::is_empty(srvBackups()));
	// The server was there from the start: one attempt was enough.
	EXPECT_EQ(m_cln.countLog("Attempt: count = 2"), 0u);
	EXPECT_EQ(m_cln.countLog("ERROR"), 0u) << m_cln.readLog();

	EXPECT_EQ(m_client->terminate(), 0);
	EXPECT_EQ(m_server->terminate(), 0);
}

TEST_P(SuiteTest, AReplacedFileBecomesTheNewestBackupOnBothSides)
{
	ASSERT_NO_FATAL_FAILURE(startServer());
	ASSERT_NO_FATAL_FAILURE(startClient());

	const std::vector<std::string> versions = {"first version", "second version", "third version"};
	for (const std::string& version: versions)
	{
		writeFileAtomically(outDir() + "sub/a.txt", version);
		ASSERT_TRUE(waitContent(inDir() + "sub/a.txt", version));
		ASSERT_TRUE(waitGone(outDir() + "sub/a.txt"));
	}

	// The server kept each replaced file: the newest under its own name, the
	// one before it numbered.
	EXPECT_EQ(readFile(srvBackups() + "sub/a.txt"), "second version");
	EXPECT_EQ(readFile(srvBackups() + "sub/a.txt.000.bak"), "first version");
	EXPECT_FALSE(exists(srvBackups() + "sub/a.txt.001.bak"));
	// The client kept each delivered file likewise.
	EXPECT_EQ(readFile(clnBackups() + "sub/a.txt"), "third version");
	EXPECT_EQ(readFile(clnBackups() + "sub/a.txt.000.bak"), "second version");
	EXPECT_EQ(readFile(clnBackups() + "sub/a.txt.001.bak"), "first version");

	EXPECT_EQ(m_client->terminate(), 0);
	EXPECT_EQ(m_server->terminate(), 0);
}

TEST_P(SuiteTest, AStoppedServerIsRetriedUntilItIsBack)
{
	ASSERT_NO_FATAL_FAILURE(startServer());
	ASSERT_NO_FATAL_FAILURE(startClient());

	writeFileAtomically(outDir() + "before.txt", "before the stop");
	ASSERT_TRUE(waitContent(inDir() + "before.txt", "before the stop"));
	ASSERT_TRUE(waitGone(outDir() + "before.txt"));
	EXPECT_EQ(m_server->terminate(), 0);

	// Every pass tries three times and keeps the file.
	std::size_t from = m_cln.logSize();
	writeFileAtomically(outDir() + "during.txt", "while the server is away");
	std::size_t failed = m_cln.waitLog("Attempt: count = 3", WAIT, from);
	ASSERT_NE(failed, std::string::npos);
	EXPECT_NE(m_cln.waitLog("Attempt: count = 1", WAIT, failed), std::string::npos);
	EXPECT_GE(m_cln.countLog("ConnectionRefusedException", from), 3u);
	EXPECT_EQ(readFile(outDir() + "during.txt"), "while the server is away");

	ASSERT_NO_FATAL_FAILURE(startServer());
	EXPECT_TRUE(waitContent(inDir() + "during.txt", "while the server is away"));
	EXPECT_TRUE(waitGone(outDir() + "during.txt"));
	EXPECT_EQ(readFile(clnBackups() + "during.txt"), "while the server is away");

	EXPECT_EQ(m_client->terminate(), 0);
	EXPECT_EQ(m_server->terminate(), 0);
}

TEST_P(SuiteTest, ControlCodeTwoStopsScanningAndOneResumesIt)
{
	ASSERT_NO_FATAL_FAILURE(startServer());
	ASSERT_NO_FATAL_FAILURE(startClient());

	std::size_t from = m_cln.logSize();
	m_cln.setCommonValue("control_code", "2");
	ASSERT_NE(m_cln.waitLog(STOPPED, WAIT, from), std::string::npos);

	writeFileAtomically(outDir() + "held.txt", "held back");
	// Several scan intervals pass without a transfer.
	EXPECT_FALSE(waitFor([&] () { return exists(inDir() + "held.txt"); }, std::chrono::milliseconds(3500)));
	EXPECT_EQ(readFile(outDir() + "held.txt"), "held back");

	from = m_cln.logSize();
	m_cln.setCommonValue("control_code", "1");
	ASSERT_NE(m_cln.waitLog(STARTED, WAIT, from), std::string::npos);
	EXPECT_TRUE(waitContent(inDir() + "held.txt", "held back"));
	EXPECT_TRUE(waitGone(outDir() + "held.txt"));

	EXPECT_EQ(m_client->terminate(), 0);
	EXPECT_EQ(m_server->terminate(), 0);
}



// The ports the end-to-end tests listen on: never in the ephemeral range that
// outgoing connections of parallel tests take their local ports from, and
// never one that another test process holds.
TEST(TestPorts, OutsideTheEphemeralRangeAndClaimedOncePerMachine)
{
	int low = 32768;
	int high = 60999;
	std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
	int ports_fds[2];
	int done_fds[2];
	ASSERT_EQ(::pipe(ports_fds), 0);
	ASSERT_EQ(::pipe(done_fds), 0);
	const pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		// Another test process of the machine: it holds its ports until told.
		::close(ports_fds[0]);
		::close(done_fds[1]);
		for (int i = 0; i < 20; ++i)
		{
			const int port = freePort();
			if (::write(ports_fds[1], &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port)))
				::_exit(2);
		}
		::close(ports_fds[1]);
		char ignored;
		(void)!::read(done_fds[0], &ignored, 1);
		::_exit(0);
	}
	::close(ports_fds[1]);
	::close(done_fds[0]);
	std::vector<int> held;
	int port = 0;
	while (::read(ports_fds[0], &port, sizeof(port)) == static_cast<ssize_t>(sizeof(port)))
		held.push_back(port);
	::close(ports_fds[0]);
	EXPECT_EQ(held.size(), 20u);
	for (int i = 0; i < 200; ++i)
	{
		port = freePort();
		EXPECT_TRUE(port < low || port > high) << port;
		EXPECT_EQ(std::count(held.begin(), held.end(), port), 0) << port;
	}
	::close(done_fds[1]);
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
