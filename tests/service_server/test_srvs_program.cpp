//
// test_srvs_program.cpp
//
// End-to-end tests of the service server qx_trasko_srvs: the real program,
// started from portable trees in temporary directories, serving free
// loopback ports, driven through its configuration file and signals, and
// fed by a raw protocol peer.
//

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"

#include "qx_trasko_tls_profile.h"
#include "support/child_process.h"
#include "support/portable_tree.h"
#include "support/raw_peer.h"
#include "support/trickling_peer.h"

namespace fs = std::filesystem;
using namespace qx_test;

namespace {

const char* const kProgram = "qx_trasko_srvs";

// Long enough for the next control pass (5 s apart) with a margin.
constexpr std::chrono::milliseconds kPass{12000};

const std::size_t npos = std::string::npos;

std::string plainStarted(int port)
{
	return "TCP Server has been started. port: " + std::to_string(port);
}

std::string tlsStarted(int port)
{
	return "TCP (SSL) Server has been started. port: " + std::to_string(port);
}

const std::string kPlainStopped = "TCP Server has been stopped.";
const std::string kInstanceRefused = "Instance of this application has been launched already...";
const std::string kTlsStopped = "TCP (SSL) Server has been stopped.";

// A service server's tree with all key material and a common file that
// serves two free ports with the default directories.
class ServerTree: public PortableTree
{
public:
	ServerTree():
		PortableTree(kProgram, QX_TRASKO_SRVS_EXE),
		m_port(freePort()),
		m_ssl_port(freePort())
	{
		addKeys();
		writeOwnConf({});
		writeCommonConf(srvsConf(m_port, m_ssl_port));
	}

	int port() const { return m_port; }
	int sslPort() const { return m_ssl_port; }

	// The default incoming and backup directories.
	std::string inDir() const { return workDir() + "srv_in/"; }
	std::string backDir() const { return workDir() + "srv_backups/"; }

	// Starts the program once no other process holds the machine-wide
	// single-instance lock: a start refused for that reason (another test
	// run on this machine) is repeated for up to a minute.
	void startOwn(std::unique_ptr<ChildProcess>& child, const std::vector<std::string>& args = {})
	{
		startPastLock(child, [&] (ChildProcess& attempt) { start(attempt, args); },
			[this] { return fs::exists(logPath()); }, kInstanceRefused);
	}

	// startOwn, then waits until both servers listen.
	void startServing(std::unique_ptr<ChildProcess>& child, const std::vector<std::string>& args = {})
	{
		startOwn(child, args);
		ASSERT_NE(waitLog(plainStarted(m_port)), npos) << child->output();
		ASSERT_NE(waitLog(tlsStarted(m_ssl_port)), npos) << child->output();
	}

private:
	int m_port;
	int m_ssl_port;
};

// One file in a batch of its own over plain TCP to port (RawPeer::sendOneFile).
int sendPlain(int port, const std::string& name, const std::string& sub_dir, const std::string& data)
{
	auto peer = RawPeer::connectPlain(port);
	return peer->sendOneFile(name, sub_dir, data);
}

// One file in a batch of its own over TLS to port, as the test client.
int sendTls(int port, const std::string& name, const std::string& sub_dir, const std::string& data)
{
	auto peer = RawPeer::connectTls(port, testClientContext(), QX_TLS_SERVER_PEER_NAME);
	return peer->sendOneFile(name, sub_dir, data);
}

// True when nothing listens on port.
bool refuses(int port)
{
	try
	{
		RawPeer::connectPlain(port)->close();
		return false;
	}
	catch (Poco::Exception&)
	{
		return true;
	}
}

// True when a plain connection to port is greeted with 0x00.
bool greets(int port)
{
	try
	{
		auto peer = RawPeer::connectPlain(port);
		bool greeted = peer->greeted();
		peer->close();
		return greeted;
	}
	catch (Poco::Exception&)
	{
		return false;
	}
}

// Waits for one complete control pass that gets as far as its directory
// check: the incoming directory, removed twice, is created again twice.
bool waitFullPass(const ServerTree& tree)
{
	for (int round = 0; round < 2; ++round)
	{
		fs::remove_all(tree.inDir());
		if (!waitFor([&] { return fs::is_directory(tree.inDir()); }, kPass))
			return false;
	}
	return true;
}

} // namespace


// One run through the life of the server: defaults, both ports, backups,
// configuration mistakes that leave running servers alone, port changes, and
// the end on SIGTERM.
TEST(SrvsProgram, ServesBothPortsAndFollowsConfiguration)
{
	ServerTree tree;
	std::unique_ptr<ChildProcess> started;
	ASSERT_NO_FATAL_FAILURE(tree.startServing(started));
	ChildProcess& child = *started;
	const int port = tree.port();
	const int ssl_port = tree.sslPort();

	// Empty in_dir and back_dir: the working directory's defaults, created.
	EXPECT_TRUE(fs::is_directory(tree.inDir()));
	EXPECT_TRUE(fs::is_directory(tree.backDir()));
	EXPECT_NE(child.waitOutput("relaydock tool 0.0.9.9 "), npos);
	EXPECT_NE(tree.readLog().find("Start of Logging..."), npos);

	// A file over each port; the second replaces the first, which goes into
	// the backup directory.
	EXPECT_EQ(sendPlain(port, "a.txt", "d", "first"), 0);
	EXPECT_EQ(readFile(tree.inDir() + "d/a.txt"), "first");
	EXPECT_EQ(sendTls(ssl_port, "a.txt", "d", "second"), 0);
	EXPECT_EQ(readFile(tree.inDir() + "d/a.txt"), "second");
	EXPECT_EQ(readFile(tree.backDir() + "d/a.txt"), "first");

	// Both servers share one set of files in progress: a target that the
	// plain port receives is refused on the TLS port meanwhile.
	{
		auto writer = RawPeer::connectPlain(port);
		ASSERT_TRUE(writer->greeted());
		writer->send(rawHeader("b.bin", "", 4));
		ASSERT_EQ(writer->readByte(), 0x00);
		auto rival = RawPeer::connectTls(ssl_port, testClientContext(), QX_TLS_SERVER_PEER_NAME);
		ASSERT_TRUE(rival->greeted());
		rival->send(rawHeader("b.bin", "", 4));
		EXPECT_EQ(rival->readByte(), 0x7F);
		EXPECT_TRUE(rival->waitClosed());
		writer->send("bbbb");
		writer->send(rawFileEnd(crc32Of("bbbb")));
		EXPECT_EQ(writer->readByte(), 0x00);
		writer->send(rawBatchEnd());
		EXPECT_EQ(writer->readByte(), 0x00);
		writer->close();
		EXPECT_EQ(readFile(tree.inDir() + "b.bin"), "bbbb");
	}

	// A deleted incoming directory is back after the next pass.
	fs::remove_all(tree.inDir());
	EXPECT_TRUE(waitFor([&] { return fs::is_directory(tree.inDir()); }, kPass));

	// A backup directory that is the incoming directory, spelled another
	// way, fails every pass; the running servers go on.
	std::size_t mark = tree.logSize();
	const std::string same_dir = tree.inDir() + "../srv_in";
	tree.setCommonValue("back_dir", same_dir);
	const std::string same = "Backup directory: " + same_dir + " is the same as in directory: "
		+ tree.workDir() + "srv_in...";
	ASSERT_NE(tree.waitLog(same, kPass, mark), npos) << tree.readLog().substr(mark);
	EXPECT_NE(child.output().find(same), npos);
	EXPECT_TRUE(greets(port));
	tree.setCommonValue("back_dir", "");

	// Equal ports fail every pass; the running servers go on.
	mark = tree.logSize();
	tree.setCommonValue("ssl_port", std::to_string(port));
	const std::string equal = "Wrong values of port number:" + std::to_string(port) + " and ssl port number:"
		+ std::to_string(port) + ". They shouldn't be equal.";
	std::size_t first = tree.waitLog(equal, kPass, mark);
	ASSERT_NE(first, npos);
	EXPECT_NE(tree.waitLog(equal, kPass, first), npos);
	EXPECT_NE(child.output().find(equal), npos);
	EXPECT_EQ(sendPlain(port, "b.txt", "", "b"), 0);
	EXPECT_EQ(sendTls(ssl_port, "c.txt", "", "c"), 0);
	EXPECT_EQ(tree.countLog(kPlainStopped, mark), 0u);

	// A port change read by a pass whose check fails (control_code 2) is
	// carried out by the first pass whose check succeeds.
	const int moved_port = freePort();
	mark = tree.logSize();
	tree.setCommonValues({{"ssl_port", std::to_string(ssl_port)}, {"port", std::to_string(moved_port)},
		{"control_code", "2"}});
	ASSERT_NE(tree.waitLog("Error of checking of params: Unknown value of  'control_code'", kPass, mark), npos);
	EXPECT_TRUE(greets(port));
	mark = tree.logSize();
	tree.setCommonValue("control_code", "1");
	ASSERT_NE(tree.waitLog(plainStarted(moved_port), kPass, mark), npos);
	ASSERT_NE(tree.waitLog(tlsStarted(ssl_port), kPass, mark), npos);
	EXPECT_EQ(tree.countLog(kPlainStopped, mark), 1u);
	EXPECT_EQ(tree.countLog(kTlsStopped, mark), 1u);
	EXPECT_TRUE(refuses(port));
	EXPECT_EQ(sendPlain(moved_port, "e.txt", "", "e"), 0);

	// Changing both ports moves both servers within one pass.
	const int new_port = freePort();
	const int new_ssl_port = freePort();
	mark = tree.logSize();
	tree.setCommonValues({{"port", std::to_string(new_port)}, {"ssl_port", std::to_string(new_ssl_port)}});
	ASSERT_NE(tree.waitLog(plainStarted(new_port), kPass, mark), npos);
	ASSERT_NE(tree.waitLog(tlsStarted(new_ssl_port), kPass, mark), npos);
	EXPECT_TRUE(refuses(moved_port));
	EXPECT_TRUE(refuses(ssl_port));
	EXPECT_EQ(sendTls(new_ssl_port, "f.txt", "g/h", "f"), 0);
	EXPECT_EQ(readFile(tree.inDir() + "g/h/f.txt"), "f");

	// control_code 2 and back to 1 with unchanged ports: no restart.
	mark = tree.logSize();
	tree.setCommonValue("control_code", "2");
	ASSERT_NE(tree.waitLog("Unknown value of  'control_code'", kPass, mark), npos);
	tree.setCommonValue("control_code", "1");
	EXPECT_TRUE(waitFullPass(tree));
	EXPECT_EQ(tree.countLog(kPlainStopped, mark), 0u);
	EXPECT_EQ(tree.countLog(kTlsStopped, mark), 0u);
	EXPECT_TRUE(greets(new_port));

	// SIGTERM stops both servers and ends the program with 0.
	mark = tree.logSize();
	EXPECT_EQ(child.terminate(), 0);
	EXPECT_EQ(tree.countLog(kPlainStopped, mark), 1u);
	EXPECT_EQ(tree.countLog(kTlsStopped, mark), 1u);
	std::size_t end_of_main = tree.waitLog("End of main()...", kPass, mark);
	ASSERT_NE(end_of_main, npos);
	EXPECT_NE(tree.waitLog("Finish of Logging...", kPass, end_of_main), npos);
}


// Peers that trickle a long header into both ports, one byte a second (each
// well inside the wait limit of 30 s), hold neither a port change nor the end
// on SIGTERM: each stop ends their connections.
TEST(SrvsProgram, TricklingPeersHoldNeitherAPortChangeNorTheEnd)
{
	ServerTree tree;
	std::unique_ptr<ChildProcess> started;
	ASSERT_NO_FATAL_FAILURE(tree.startServing(started));
	ChildProcess& child = *started;
	const std::string header = rawHeader(std::string(2000, 'n'), "", 10);
	const Poco::Timespan second(1, 0);
	auto trickleInto = [&](int plain_port, int ssl_port)
	{
		std::vector<std::unique_ptr<TricklingPeer>> peers;
		auto plain = RawPeer::connectPlain(plain_port);
		auto tls = RawPeer::connectTls(ssl_port, testClientContext(), QX_TLS_SERVER_PEER_NAME);
		EXPECT_TRUE(plain->greeted());
		EXPECT_TRUE(tls->greeted());
		peers.emplace_back(new TricklingPeer(std::move(plain), header, second));
		peers.emplace_back(new TricklingPeer(std::move(tls), header, second));
		for (auto& peer : peers)
			EXPECT_TRUE(peer->waitSent(2, std::chrono::seconds(10)));
		return peers;
	};
	// A stop may wait for a connection up to the limit, and the next pass
	// comes within 5 s.
	const std::chrono::seconds bound(30 + 5 + 10);

	// A port change restarts both servers, the plain one first: the TLS
	// port takes connections again only once its start is logged.
	auto first = trickleInto(tree.port(), tree.sslPort());
	const int new_port = freePort();
	const std::size_t mark = tree.logSize();
	tree.setCommonValue("port", std::to_string(new_port));
	ASSERT_NE(tree.waitLog(plainStarted(new_port), bound, mark), npos) << child.output();
	ASSERT_NE(tree.waitLog(tlsStarted(tree.sslPort()), bound, mark), npos) << child.output();
	EXPECT_TRUE(greets(new_port));
	for (auto& peer : first)
		EXPECT_TRUE(peer->waitEnded(std::chrono::seconds(5)));

	// SIGTERM ends the program.
	auto second_peers = trickleInto(new_port, tree.sslPort());
	const auto begin = std::chrono::steady_clock::now();
	EXPECT_EQ(child.terminate(bound), 0) << child.output();
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30 + 10));
	for (auto& peer : second_peers)
		EXPECT_TRUE(peer->waitEnded(std::chrono::seconds(5)));
}


// Without the CA file the keys directory yields no TLS paths: the plain
// server runs, the TLS server fails to start at every pass.
TEST(SrvsProgram, KeysWithoutCaFileServePlainOnly)
{
	ServerTree tree;
	tree.removeKey(QX_TEST_CA);
	std::unique_ptr<ChildProcess> started;
	tree.startOwn(started);
	ChildProcess& child = *started;
	ASSERT_NE(tree.waitLog(plainStarted(tree.port())), npos) << child.output();

	const std::string failure = "Error of SSL files initializing.";
	std::size_t first = tree.waitLog(failure, kPass);
	ASSERT_NE(first, npos);
	EXPECT_NE(tree.waitLog(failure, kPass, first), npos);
	EXPECT_EQ(tree.countLog(tlsStarted(tree.sslPort())), 0u);
	EXPECT_TRUE(refuses(tree.sslPort()));
	EXPECT_EQ(sendPlain(tree.port(), "p.txt", "", "plain only"), 0);
	EXPECT_EQ(readFile(tree.inDir() + "p.txt"), "plain only");

	EXPECT_EQ(child.terminate(), 0);
}


// While one instance runs, a second start (from another tree) ends with 1
// before it touches its configuration or log.
TEST(SrvsProgram, SecondInstanceIsRefused)
{
	ServerTree first_tree;
	std::unique_ptr<ChildProcess> started;
	ASSERT_NO_FATAL_FAILURE(first_tree.startServing(started));
	ChildProcess& first = *started;

	ServerTree second_tree;
	ChildProcess second;
	second_tree.start(second);
	ASSERT_TRUE(second.waitExit());
	EXPECT_EQ(second.exitCode(), 1);
	EXPECT_NE(second.output().find(kInstanceRefused), npos)
		<< second.output();
	EXPECT_FALSE(fs::exists(second_tree.logDir()));
	EXPECT_FALSE(fs::exists(second_tree.workDir()));

	EXPECT_TRUE(greets(first_tree.port()));
	EXPECT_EQ(first.terminate(), 0);
}


namespace {

// One way of starting the program that ends by itself.
struct StartCase
{
	const char*                         name;
	std::function<void(ServerTree&)>    prepare;
	std::vector<std::string>            args;
	int                                 exit_code;
	std::vector<std::string>            console;  // texts the console output holds
	bool                                log_made; // a log file exists afterwards
};

std::ostream& operator << (std::ostream& stream, const StartCase& start_case)
{
	return stream << start_case.name;
}

void nothing(ServerTree&)
{
}

const std::vector<StartCase> kStartCases = {
	{"NoKeysDirectory", [] (ServerTree& tree) { tree.removeKeysDir(); }, {}, 1,
		{"Error of initializing of Keys Info."}, false},
	{"NoCommonFile", [] (ServerTree& tree) { fs::remove(tree.commonConfPath()); }, {}, 1,
		{"Error of initializing of Common Configuration file path."}, false},
	{"NoOwnFile", [] (ServerTree& tree) { fs::remove(tree.ownConfPath()); }, {}, 1,
		{"Error of initializing of Common Configuration file path."}, false},
	{"MalformedCommonFile", [] (ServerTree& tree) { tree.writeCommonText("<config><port>1"); }, {}, 1,
		{"Exception: ClassName = "}, true},
	{"UnknownOption", nothing, {"--bogus"}, 78, {}, false},
	{"MissingArgument", nothing, {"--pidfile"}, 78, {}, false},
	{"Help", nothing, {"--help", "--bogus"}, 0,
		{"relaydock tool 0.0.9.9 ", "[OPTION]", "--help", "display this help...", "--daemon", "--pidfile"}, true},
	{"ShortHelp", nothing, {"-h"}, 0, {"relaydock tool 0.0.9.9 ", "display this help..."}, true},
};

class SrvsStart: public ::testing::TestWithParam<StartCase>
{
};

} // namespace


// Start-ups that end by themselves, with their exit codes and what they say.
TEST_P(SrvsStart, EndsWithItsExitCode)
{
	const StartCase& start_case = GetParam();
	ServerTree tree;
	start_case.prepare(tree);
	std::unique_ptr<ChildProcess> started;
	tree.startOwn(started, start_case.args);
	ChildProcess& child = *started;
	ASSERT_TRUE(child.waitExit());
	EXPECT_EQ(child.exitCode(), start_case.exit_code) << child.output();
	for (const auto& text: start_case.console)
		EXPECT_NE(child.output().find(text), npos) << text << "\n" << child.output();
	EXPECT_EQ(fs::exists(tree.logPath()), start_case.log_made);
	EXPECT_EQ(tree.countLog("TCP Server has been started."), 0u);
	if (start_case.exit_code == 0)
	{
		std::string log = tree.readLog();
		EXPECT_NE(log.find("relaydock tool 0.0.9.9 "), npos);
		EXPECT_NE(log.find("display this help..."), npos);
		EXPECT_NE(log.find("Finish of Logging..."), npos);
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, SrvsStart, ::testing::ValuesIn(kStartCases),
	[] (const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });


namespace {

class SrvsSignal: public ::testing::TestWithParam<int>
{
};

} // namespace


// A termination signal that arrives during start-up is taken by the wait
// for a termination request, however early the control task sees its
// cancel: the program always ends with 0 and a complete log.
TEST_P(SrvsSignal, DuringStartUpEndsCleanly)
{
	for (int round = 0; round < 2; ++round)
	{
		ServerTree tree;
		std::unique_ptr<ChildProcess> started;
		tree.startOwn(started);
		ChildProcess& child = *started;
		ASSERT_NE(tree.waitLog("Start of Logging..."), npos) << child.output();
		ASSERT_TRUE(child.sendSignal(GetParam()));
		ASSERT_TRUE(child.waitExit(kPass)) << tree.readLog();
		EXPECT_EQ(child.exitCode(), 0) << child.output();
		std::size_t end_of_main = tree.waitLog("End of main()...", kPass);
		EXPECT_NE(end_of_main, npos);
		EXPECT_NE(tree.waitLog("Finish of Logging...", kPass, end_of_main), npos);
	}
}

INSTANTIATE_TEST_SUITE_P(Signals, SrvsSignal, ::testing::Values(SIGTERM, SIGINT, SIGQUIT),
	[] (const ::testing::TestParamInfo<int>& info) {
		switch (info.param)
		{
		case SIGTERM: return std::string("Term");
		case SIGINT: return std::string("Int");
		default: return std::string("Quit");
		}
	});


namespace {

// Kills a process that is not a child of the test when it is still there.
class PidGuard
{
public:
	explicit PidGuard(pid_t pid): m_pid(pid) {}

	~PidGuard()
	{
		if (m_pid > 0 && processExists(m_pid))
			::kill(m_pid, SIGKILL);
	}

private:
	pid_t m_pid;
};

} // namespace


// As a daemon the program detaches, writes its process id into the pid file,
// creates files under the given umask, and ends on SIGTERM.
TEST(SrvsProgram, DaemonWritesPidFileAndEndsOnSignal)
{
	ServerTree tree;
	const std::string pid_file = tree.root() + "srvs.pid";
	ChildProcess launcher;
	tree.start(launcher, {"--daemon", "--pidfile=" + pid_file, "--umask=077"});
	ASSERT_TRUE(launcher.waitExit());
	EXPECT_EQ(launcher.exitCode(), 0);

	pid_t pid = 0;
	ASSERT_TRUE(waitFor([&] {
		std::string text = readFile(pid_file);
		pid = text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
		return pid > 0;
	}, kPass));
	PidGuard guard(pid);
	EXPECT_NE(pid, launcher.pid());

	ASSERT_NE(tree.waitLog(plainStarted(tree.port())), npos);
	ASSERT_NE(tree.waitLog(tlsStarted(tree.sslPort())), npos);
	struct stat status{};
	ASSERT_EQ(::stat(tree.inDir().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0700u);
	EXPECT_EQ(sendPlain(tree.port(), "daemon.txt", "", "d"), 0);

	ASSERT_EQ(::kill(pid, SIGTERM), 0);
	EXPECT_TRUE(waitProcessGone(pid));
	EXPECT_NE(tree.waitLog("Finish of Logging...", kPass), npos);
	EXPECT_FALSE(fs::exists(pid_file));
}
