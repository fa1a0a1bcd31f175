//
// test_clns_program.cpp
//
// The service client program qx_trasko_clns started from a portable tree:
// command line, single-instance lock, start-up failures, termination signals
// (also right after the start and in the middle of a stalled send), daemon
// mode, and the keys it needs.
//

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fake_receiver.h"
#include "portable_tree.h"

using namespace qx_test;

namespace {

const char* const STARTED = "Scanner of files has been started.";
const char* const STOPPED = "Scanner of files has been stopped.";
const char* const LOCKED = "Instance of this application has been launched already...";

// Waits until the log of tree holds text at or after from; false at once
// when child ends first (another instance holding the lock, say).
bool waitLogWhileRunning(const PortableTree& tree, ChildProcess& child, const std::string& text,
	std::size_t from = 0)
{
	waitFor([&] () { return tree.countLog(text, from) > 0 || !child.running(); });
	return tree.countLog(text, from) > 0;
}

class ClnsProgramTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_tree.addKeys();
		m_tree.writeOwnConf({});
		m_tree.writeCommonConf(clnsConf(freePort(), false));
	}

	// Ends a daemon that a test started and left running.
	void TearDown() override
	{
		for (pid_t pid: daemonPids())
		{
			kill(pid, SIGKILL);
			waitProcessGone(pid);
		}
	}

	// The processes that run this test's copy of the program (the tree is
	// this test's own); a daemon has no parent that knows its id.
	std::vector<pid_t> daemonPids() const
	{
		std::vector<pid_t> pids;
		std::error_code ignored;
		for (const auto& entry: std::filesystem::directory_iterator("/proc", ignored))
		{
			const std::string name = entry.path().filename().string();
			if (name.find_first_not_of("0123456789") != std::string::npos)
				continue;
			if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == m_tree.binPath())
				pids.push_back(static_cast<pid_t>(std::stol(name)));
		}
		return pids;
	}

	// Starts the program with args, past the lock of another test run's
	// instance; the child that got past it (or ended otherwise).
	ChildProcess& start(const std::vector<std::string>& args = {})
	{
		std::size_t from = m_tree.logSize();
		startPastLock(m_child, [&] (ChildProcess& attempt) { m_tree.start(attempt, args); },
			[&] () { return m_tree.countLog("Start of Logging...", from) > 0; }, LOCKED);
		return *m_child;
	}

	PortableTree                  m_tree{"qx_trasko_clns", QX_TRASKO_CLNS_EXE};
	std::unique_ptr<ChildProcess> m_child;
};

TEST_F(ClnsProgramTest, HelpPrintsTheHeaderLineAndTheOptions)
{
	ChildProcess& child = start({"--help", "--bogus"});
	ASSERT_TRUE(child.waitExit());
	EXPECT_EQ(child.exitCode(), 0);

	std::string output = child.output();
	EXPECT_NE(output.find("relaydock tool 0.0.9.9 "), std::string::npos) << output;
	for (const char* option: {"--help", "-h", "display this help...", "--daemon", "--pidfile", "--umask"})
		EXPECT_NE(output.find(option), std::string::npos) << option;

	// The log was opened, the scan never started.
	std::string log = m_tree.readLog();
	EXPECT_NE(log.find("(QXTraskoClnSAppl::printHeaderInfo()) "), std::string::npos);
	EXPECT_NE(log.find("Finish of Logging..."), std::string::npos);
	EXPECT_EQ(log.find(STARTED), std::string::npos);
}

TEST_F(ClnsProgramTest, AnUnknownOptionIsRefusedByTheFramework)
{
	ChildProcess child;
	m_tree.start(child, {"--bogus"});
	ASSERT_TRUE(child.waitExit());
	EXPECT_EQ(child.exitCode(), 78);
}

TEST_F(ClnsProgramTest, ASecondInstanceIsRefusedAndSigtermEndsTheFirst)
{
	ChildProcess& first = start();
	ASSERT_TRUE(waitLogWhileRunning(m_tree, first, STARTED)) << first.output();

	// The lock is machine-wide: another tree of the same program is refused
	// before it touches its log.
	PortableTree other("qx_trasko_clns", QX_TRASKO_CLNS_EXE);
	other.addKeys();
	other.writeOwnConf({});
	other.writeCommonConf(m_tree.commonValues());
	ChildProcess second;
	other.start(second);
	ASSERT_TRUE(second.waitExit());
	EXPECT_EQ(second.exitCode(), 1);
	EXPECT_NE(second.output().find("Instance of this application has been launched already..."),
		std::string::npos) << second.output();
	EXPECT_EQ(other.readLog(), "");

	// The empty outgoing and backup directories are the tree's defaults,
	// created by the scan task's check.
	EXPECT_TRUE(waitFor([&] () {
		return std::filesystem::is_directory(m_tree.workDir() + "cln_out")
			&& std::filesystem::is_directory(m_tree.workDir() + "cln_backups");
	}, std::chrono::seconds(10)));

	EXPECT_EQ(first.terminate(), 0);
	std::string log = m_tree.readLog();
	EXPECT_NE(log.find(STOPPED), std::string::npos);
	EXPECT_NE(log.find("End of main()..."), std::string::npos);
	EXPECT_NE(log.find("Finish of Logging..."), std::string::npos);
	EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
	EXPECT_NE(first.output().find(STOPPED), std::string::npos);
}

TEST_F(ClnsProgramTest, SigtermRightAfterTheStartStillEndsTheProgram)
{
	// Once the program has blocked the signals (its log is open by then),
	// the signal may come before the control task or the scan task has
	// begun to run; the program ends all the same.
	for (int round = 0; round < 3; ++round)
	{
		std::size_t from = m_tree.logSize();
		ChildProcess& child = start();
		ASSERT_TRUE(waitLogWhileRunning(m_tree, child, "Start of Logging...", from)) << child.output();
		ASSERT_TRUE(child.sendSignal(SIGTERM));
		ASSERT_TRUE(child.waitExit(std::chrono::seconds(20))) << "round " << round;
		EXPECT_EQ(child.exitCode(), 0) << "round " << round << "\n" << child.output();
	}
}

TEST_F(ClnsProgramTest, WithoutAKeysDirectoryStartUpFails)
{
	m_tree.removeKeysDir();
	ChildProcess& child = start();
	ASSERT_TRUE(child.waitExit());
	EXPECT_EQ(child.exitCode(), 1);
	EXPECT_NE(child.output().find("Error of initializing of Keys Info."), std::string::npos) << child.output();
}

TEST_F(ClnsProgramTest, AMissingKeyFileFailsEveryTlsAttemptButNotTheStart)
{
	m_tree.removeKey(QX_TEST_CLN_KEY);
	m_tree.setCommonValue("use_ssl", "true");
	std::filesystem::create_directories(m_tree.workDir() + "cln_out");
	writeFileAtomically(m_tree.workDir() + "cln_out/a.txt", "alpha");

	ChildProcess& child = start();
	ASSERT_TRUE(waitLogWhileRunning(m_tree, child, "Attempt: count = 3")) << child.output();
	EXPECT_GE(m_tree.countLog("Error of SSL files initializing. Key File Error..."), 3u);
	EXPECT_EQ(readFile(m_tree.workDir() + "cln_out/a.txt"), "alpha");
	EXPECT_EQ(child.terminate(), 0);
}

TEST_F(ClnsProgramTest, RunsAsADaemonUntilSigterm)
{
	// The daemon's console is gone, so a start refused by another test run's
	// instance shows only as a daemon that ends without logging: try again.
	const std::string pid_file = m_tree.root() + "clns.pid";
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	std::size_t from = 0;
	for (;;)
	{
		from = m_tree.logSize();
		ChildProcess child;
		m_tree.start(child, {"--daemon", "--pidfile=" + pid_file});
		ASSERT_TRUE(child.waitExit());
		ASSERT_EQ(child.exitCode(), 0);
		waitFor([&] () { return m_tree.countLog(STARTED, from) > 0 || daemonPids().empty(); });
		if (m_tree.countLog(STARTED, from) > 0 || std::chrono::steady_clock::now() >= deadline)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
	}
	ASSERT_GT(m_tree.countLog(STARTED, from), 0u);

	// The pid file names the daemon.
	std::vector<pid_t> daemons = daemonPids();
	ASSERT_EQ(daemons.size(), 1u);
	EXPECT_EQ(std::stol(readFile(pid_file)), static_cast<long>(daemons[0]));

	ASSERT_EQ(kill(daemons[0], SIGTERM), 0);
	ASSERT_TRUE(waitProcessGone(daemons[0]));
	EXPECT_NE(m_tree.waitLog("Finish of Logging...", std::chrono::seconds(5), from), std::string::npos);
	EXPECT_NE(m_tree.readLog().find(STOPPED, from), std::string::npos);
}

// A receiver that accepts a header and then reads nothing more holds the
// program in the file's send for as long as its limit (30 s); SIGTERM ends
// that send, and the program, within a few seconds. The file stays.
TEST_F(ClnsProgramTest, SigtermEndsAStalledSend)
{
	FakeReceiver fake;
	fake.setScript([] (const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::Header ? FakeReply::okAndStall() : FakeReceiver::defaultReply(event);
	});
	m_tree.writeCommonConf(clnsConf(fake.port(), false));
	std::filesystem::create_directories(m_tree.workDir() + "cln_out");
	const std::string file = m_tree.workDir() + "cln_out/big";
	writeFileAtomically(file, std::string(FakeReceiver::sizeBeyondBytesInFlight(), 'b'));

	ChildProcess& child = start();
	ASSERT_TRUE(waitFor([&] () { return !fake.files().empty() || !child.running(); }, std::chrono::seconds(30)))
		<< child.output();
	ASSERT_TRUE(child.running()) << child.output();

	const auto signalled = std::chrono::steady_clock::now();
	ASSERT_TRUE(child.sendSignal(SIGTERM));
	ASSERT_TRUE(child.waitExit(std::chrono::seconds(10))) << "still running 10 s after SIGTERM";
	EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
	EXPECT_EQ(child.exitCode(), 0) << child.output();
	EXPECT_NE(m_tree.readLog().find(STOPPED), std::string::npos);
	EXPECT_TRUE(std::filesystem::exists(file));
}

} // namespace
