//
// test_receiver_server.cpp
//
// The server objects' life: start and stop, ports that are taken or reused,
// the bound on stopping, the connection thread limit, the parameter record,
// and the receiver run on a host of another program through the host
// interface.
//

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <type_traits>
#include <thread>

#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/TCPServer.h"
#include "Poco/Net/TCPServerParams.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_recv_target.h"
#include "support/child_process.h"
#include "test_receiver_fixture.h"

namespace qx_test {
namespace {

using Server = ReceiverTest;

// The stop of a server that never started waits for nothing: it returns
// long before the wait limit of a stop, and the server starts afterwards.
// Its parameters are empty until they are given.
template <class ServerClass>
class NeverStarted: public ReceiverTest
{
};

using ServerClasses = ::testing::Types<QXTraskoTcpSrvS, QXTraskoTcpSslSrvS>;

class ServerClassNames
{
public:
	template <class ServerClass>
	static std::string GetName(int)
	{
		return std::is_same<ServerClass, QXTraskoTcpSslSrvS>::value ? "Tls" : "Plain";
	}
};

TYPED_TEST_SUITE(NeverStarted, ServerClasses, ServerClassNames);

TYPED_TEST(NeverStarted, StopReturnsAtOnceAndLeavesItStartable)
{
	// Far beyond the bound below, so that a stop that waited out its limit
	// is told from one that waited for nothing.
	const Poco::Timespan long_limit(120, 0);
	TypeParam server(long_limit);
	EXPECT_EQ(server.getParams().m_port, 0);
	EXPECT_TRUE(server.getParams().m_in_dir.empty());
	std::future<void> stopped = std::async(std::launch::async, [&server] { server.stop(); });
	ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	stopped.get();
	EXPECT_FALSE(server.getServerStarted());
	this->useTestKeys();
	server.setParams(this->m_params);
	server.start();
	EXPECT_TRUE(server.getServerStarted());
	EXPECT_NE(server.getServerPort(), 0);
}

TEST_F(Server, PortHeldElsewhereFailsTheStartUntilItIsFree)
{
	std::unique_ptr<Poco::Net::ServerSocket> holder(new Poco::Net::ServerSocket);
	holder->bind(Poco::Net::SocketAddress("0.0.0.0", 0), false);
	holder->listen();
	m_params.m_port = holder->address().port();
	QXTraskoTcpSrvS server(kLimit);
	server.setParams(m_params);
	EXPECT_THROW(server.start(), Poco::Exception);
	EXPECT_FALSE(server.getServerStarted());
	holder.reset();
	server.start();
	EXPECT_TRUE(server.getServerStarted());
	EXPECT_EQ(server.getServerPort(), m_params.m_port);
}

TEST_F(Server, SecondListenerOnTheSamePortIsRefused)
{
	m_params.m_port = plain().getServerPort();
	QXTraskoTcpSrvS second(kLimit);
	second.setParams(m_params);
	EXPECT_THROW(second.start(), Poco::Exception);
	EXPECT_FALSE(second.getServerStarted());
	EXPECT_EQ(peer().sendFile("f.txt", "", "first"), 0x00);
}

TEST_F(Server, StartWhileRunningIsRefusedAndTheServerGoesOn)
{
	QXTraskoTcpSrvS& server = plain();
	STraskoSrvSParameters other = m_params;
	other.m_port = 0;
	server.setParams(other);
	try
	{
		server.start();
		ADD_FAILURE() << "second start succeeded";
	}
	catch (Poco::Exception& e)
	{
		EXPECT_EQ(e.message(), "TCP server already has been created...");
	}
	EXPECT_TRUE(server.getServerStarted());
	EXPECT_EQ(peer().sendFile("f.txt", "", "still"), 0x00);
}

TEST_F(Server, RestartOnTheSamePortAfterTraffic)
{
	QXTraskoTcpSrvS& server = plain();
	const int port = server.getServerPort();
	for (int i = 0; i < 3; ++i)
	{
		RawPeer& p = peer();
		EXPECT_EQ(p.sendFile("f" + std::to_string(i), "", "data"), 0x00);
		p.send(rawBatchEnd());
		EXPECT_EQ(p.readByte(), 0x00);
		EXPECT_TRUE(p.waitClosed());
	}
	m_peers.clear();
	server.stop();
	m_params.m_port = port;
	server.setParams(m_params);
	server.start();
	EXPECT_EQ(server.getServerPort(), port);
	EXPECT_EQ(peer().sendFile("again.txt", "", "again"), 0x00);
}

TEST_F(Server, NewPortAfterStopIsTheOnlyOne)
{
	QXTraskoTcpSrvS& server = plain();
	const int old_port = server.getServerPort();
	server.stop();
	server.setParams(m_params);
	server.start();
	const int new_port = server.getServerPort();
	ASSERT_NE(new_port, old_port);
	EXPECT_THROW(RawPeer::connectPlain(old_port), Poco::Exception);
	EXPECT_EQ(peer().sendFile("f.txt", "", "new"), 0x00);
}

TEST_F(Server, StopEndsIdleConnectionsWithinTheWaitLimit)
{
	RawPeer& idle = peer();
	RawPeer& inside = peer();
	inside.send(rawHeader("f.txt", "", 10));
	ASSERT_EQ(inside.readByte(), 0x00);
	inside.send("abc");
	const auto begin = std::chrono::steady_clock::now();
	plain().stop();
	const auto took = std::chrono::steady_clock::now() - begin;
	EXPECT_LT(took, std::chrono::milliseconds(1000) + std::chrono::milliseconds(1500));
	EXPECT_EQ(connectionsOf(plain()), 0u);
	EXPECT_TRUE(idle.waitClosed());
	EXPECT_TRUE(inside.waitClosed());
	EXPECT_FALSE(hasTempFile(m_in));
	EXPECT_FALSE(exists(inPath("f.txt")));
}

TEST_F(Server, DestroyingAStartedServerStopsItFirst)
{
	RawPeer& idle = peer();
	const auto begin = std::chrono::steady_clock::now();
	m_plain.reset();
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
	EXPECT_TRUE(idle.waitClosed());
}

TEST_F(Server, EleventhClientWaitsForAFreeConnectionThread)
{
	std::vector<RawPeer*> first;
	for (int i = 0; i < 10; ++i)
		first.push_back(&peer());
	m_peers.push_back(RawPeer::connectPlain(plain().getServerPort()));
	RawPeer& eleventh = *m_peers.back();
	EXPECT_EQ(eleventh.readByte(Poco::Timespan(0, 300000)), -2);
	first.front()->send(rawBatchEnd());
	EXPECT_EQ(first.front()->readByte(), 0x00);
	EXPECT_EQ(eleventh.readByte(), 0x00);
	EXPECT_EQ(eleventh.sendFile("f.txt", "", "eleven"), 0x00);
}

// A start removes what receivers of processes that are gone left behind
// (a server killed in the middle of a file), anywhere below the incoming
// directory; temporary files of running processes, look-alike names, links
// and what they point to stay.
TEST_F(Server, StartRemovesTemporaryFilesOfProcessesThatAreGone)
{
	namespace fs = std::filesystem;
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);

	const auto touch = [](const std::string& path) { std::ofstream(path) << "partial"; };
	fs::create_directories(m_in + "/sub/deep");
	const std::string outside = m_root + "/outside.part";
	touch(outside);
	const std::vector<std::string> stale = {
		m_in + "/" + qx_receiver_temp_name(gone, 1),
		m_in + "/sub/deep/" + qx_receiver_temp_name(gone, 7),
	};
	const std::vector<std::string> kept = {
		m_in + "/" + qx_receiver_temp_name(::getpid(), 2),
		m_in + "/sub/" + qx_receiver_temp_name(::getppid(), 3),
		m_in + "/" + qx_receiver_temp_name(gone, 4) + ".txt",
		m_in + "/sub/.qx_trasko_recv_x_5.part",
		m_in + "/qx_trasko_recv_" + std::to_string(gone) + "_6.part",
	};
	for (const std::string& path : stale)
		touch(path);
	for (const std::string& path : kept)
		touch(path);
	const std::string link = m_in + "/" + qx_receiver_temp_name(gone, 8);
	fs::create_symlink(outside, link);

	QXTraskoTcpSrvS server(kLimit);
	server.setParams(m_params);
	server.start();
	for (const std::string& path : stale)
		EXPECT_FALSE(fs::exists(path)) << path;
	for (const std::string& path : kept)
		EXPECT_TRUE(fs::exists(path)) << path;
	EXPECT_TRUE(fs::is_symlink(link));
	EXPECT_TRUE(fs::exists(outside));
}

// A temporary file beside a target near the longest path has a longer path
// than the system takes; the sweep removes it all the same, and leaves a
// running process's file beside it.
TEST_F(Server, SweepReachesTemporaryFilesBesideTheLongestTargets)
{
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	std::string sub_dir;
	while (m_in.size() + 1 + sub_dir.size() < 4090)
	{
		if (!sub_dir.empty())
			sub_dir += '/';
		sub_dir += std::string(std::min<size_t>(200, 4090 - m_in.size() - 1 - sub_dir.size()), 'd');
	}
	std::string reached;
	ASSERT_EQ(QXDirsMade::made, qx_make_dirs_below(m_in, sub_dir, reached, QXTraskoFiles::defaultFiles()));
	const int dir = ::open((m_in + "/" + sub_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(dir, 0);
	const std::string stale = qx_receiver_temp_name(gone, 1);
	const std::string running = qx_receiver_temp_name(::getppid(), 2);
	for (const std::string& name : {stale, running})
	{
		const int file = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		ASSERT_GE(file, 0) << name;
		::close(file);
	}
	ASSERT_GT(m_in.size() + 1 + sub_dir.size() + 1 + stale.size(), static_cast<size_t>(PATH_MAX));
	QXLogCategory site("SweepReachesTemporaryFilesBesideTheLongestTargets");
	EXPECT_EQ(qx_remove_stale_receiver_files(site, m_in, QXTraskoFiles::defaultFiles()), 1);
	struct stat status;
	EXPECT_NE(0, ::fstatat(dir, stale.c_str(), &status, AT_SYMLINK_NOFOLLOW));
	EXPECT_EQ(0, ::fstatat(dir, running.c_str(), &status, AT_SYMLINK_NOFOLLOW));
	::unlinkat(dir, running.c_str(), 0);
	::close(dir);
}

// The start sweeps the backup directory as it sweeps the incoming one: a
// private file that a killed backup left goes, at the top and below; one of
// a running process (this one) stays.
TEST_F(Server, StartSweepsTheBackupDirectory)
{
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	const std::string top = m_back + "/" + qx_receiver_temp_name(gone, 1);
	const std::string below = m_back + "/sub/dir/" + qx_receiver_temp_name(gone, 2);
	const std::string running = m_back + "/sub/" + qx_receiver_temp_name(::getpid(), 3);
	for (const std::string& path : {top, below, running})
		writeFile(path, "partial");
	plain();
	EXPECT_FALSE(exists(top));
	EXPECT_FALSE(exists(below));
	EXPECT_TRUE(exists(running));
}

// The sweep holds a few descriptors however deep the tree: in a child
// allowed 32 of them, the stale files at the bottom of a tree 200 levels
// deep, in a branch beside it and at the top all go; a running process's
// file at the bottom stays.
TEST_F(Server, SweepOfADeepTreeHoldsAFewDescriptors)
{
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	std::string deep = m_in + "/a";
	for (int level = 1; level < 200; ++level)
		deep += "/d";
	const std::vector<std::string> stale = {deep + "/" + qx_receiver_temp_name(gone, 1),
		m_in + "/b/c/" + qx_receiver_temp_name(gone, 2), m_in + "/" + qx_receiver_temp_name(gone, 3)};
	for (const std::string& path : stale)
		writeFile(path, "partial");
	const std::string running = deep + "/" + qx_receiver_temp_name(::getpid(), 4);
	writeFile(running, "partial");
	const std::string in_dir = m_in;
	const ChildResult child = runInChild([&in_dir] {
		const struct rlimit limit = {32, 32};
		if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
			return 2;
		QXLogCategory site("SweepOfADeepTreeHoldsAFewDescriptors");
		return qx_remove_stale_receiver_files(site, in_dir, QXTraskoFiles::defaultFiles()) == 3 ? 0 : 1;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
	for (const std::string& path : stale)
		EXPECT_FALSE(exists(path)) << path;
	EXPECT_TRUE(exists(running));
}

// The sweep of one incoming directory happens once per process, whichever
// spelling of it is given and however many threads ask at once; another
// directory has its own.
TEST_F(Server, SweepRunsOncePerDirectory)
{
	namespace fs = std::filesystem;
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	const auto touch = [](const std::string& path) { std::ofstream(path) << "partial"; };
	const std::string other = m_root + "/other";
	fs::create_directories(other);
	fs::create_directory_symlink(m_in, m_root + "/in_link");
	// The system resolves "back/../in" only through an existing "back": so
	// every spelling below names the incoming directory, whichever sweeps.
	fs::create_directories(m_back);
	touch(m_in + "/" + qx_receiver_temp_name(gone, 1));
	touch(m_in + "/" + qx_receiver_temp_name(gone, 2));
	touch(other + "/" + qx_receiver_temp_name(gone, 3));

	QXLogCategory site("SweepRunsOncePerDirectory");
	const std::vector<std::string> spellings = {m_in, m_in + "/", m_in + "/.", m_root + "/in_link",
		m_root + "/back/../in"};
	std::atomic<int> removed(0);
	std::vector<std::thread> threads;
	for (int i = 0; i < 10; ++i)
	{
		threads.emplace_back([&, i] {
			removed += qx_remove_stale_receiver_files_once(site, spellings[i % spellings.size()], QXTraskoFiles::defaultFiles());
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(removed.load(), 2);

	const std::string later = m_in + "/" + qx_receiver_temp_name(gone, 4);
	touch(later);
	for (const std::string& spelling : spellings)
		EXPECT_EQ(qx_remove_stale_receiver_files_once(site, spelling, QXTraskoFiles::defaultFiles()), 0) << spelling;
	EXPECT_TRUE(fs::exists(later));
	EXPECT_EQ(qx_remove_stale_receiver_files_once(site, other, QXTraskoFiles::defaultFiles()), 1);
	EXPECT_EQ(qx_remove_stale_receiver_files_once(site, other, QXTraskoFiles::defaultFiles()), 0);
}

// A spelling the system cannot resolve sweeps nothing, so it must not use up
// the one sweep of the directory it seems to name.
TEST_F(Server, UnresolvableSpellingLeavesTheSweepToTheDirectory)
{
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	const std::string stale = m_in + "/" + qx_receiver_temp_name(gone, 1);
	std::ofstream(stale) << "partial";
	QXLogCategory site("UnresolvableSpellingLeavesTheSweepToTheDirectory");
	EXPECT_EQ(qx_remove_stale_receiver_files_once(site, m_root + "/nowhere/../in", QXTraskoFiles::defaultFiles()), 0);
	EXPECT_TRUE(exists(stale));
	EXPECT_EQ(qx_remove_stale_receiver_files_once(site, m_in, QXTraskoFiles::defaultFiles()), 1);
	EXPECT_FALSE(exists(stale));
}

// The sweep belongs to the program's start: a restart of a server object, or
// the start of the program's other server, leaves even a stale file alone.
TEST_F(Server, RestartDoesNotSweepAgain)
{
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	const std::string before = m_in + "/" + qx_receiver_temp_name(gone, 1);
	std::ofstream(before) << "partial";
	QXTraskoTcpSrvS& server = plain();
	EXPECT_FALSE(exists(before));

	server.stop();
	const std::string after = m_in + "/" + qx_receiver_temp_name(gone, 2);
	std::ofstream(after) << "partial";
	server.setParams(m_params);
	server.start();
	tls();
	EXPECT_TRUE(exists(after));
	EXPECT_EQ(peer().sendFile("f.txt", "", "restarted"), 0x00);
}

TEST_F(Server, RecordIsCopiedIntoTheServer)
{
	STraskoSrvSParameters fresh;
	EXPECT_EQ(fresh.m_control_code, 0);
	EXPECT_EQ(fresh.m_port, 0);
	EXPECT_EQ(fresh.m_ssl_port, 0);
	EXPECT_TRUE(fresh.m_in_dir.empty() && fresh.m_back_dir.empty() && fresh.m_ssl_key_fpath.empty()
		&& fresh.m_ssl_cert_fpath.empty() && fresh.m_ssl_ca_cert_fpath.empty());
	QXTraskoTcpSrvS server(kLimit);
	STraskoSrvSParameters record = m_params;
	record.m_port = 4711;
	record.m_ssl_port = 4712;
	record.m_ssl_ca_cert_fpath = "/keys/ca.pem";
	server.setParams(record);
	record.m_in_dir = "/changed";
	record.m_port = 1;
	EXPECT_EQ(server.getParams().m_in_dir, m_in);
	EXPECT_EQ(server.getParams().m_back_dir, m_back);
	EXPECT_EQ(server.getParams().m_port, 4711);
	EXPECT_EQ(server.getParams().m_ssl_port, 4712);
	EXPECT_EQ(server.getParams().m_ssl_ca_cert_fpath, "/keys/ca.pem");
}

//
// The receiver on a host of another program
//

const _QXTraskoSrvConnectionTexts kOtherTexts =
{
	"TestSrvConnection",
	"TestSrvSslConnection",
	"TestSrvConnectionFactory",
	"TestSrvSslConnectionFactory",
	"Error of data, received from Client (QX_SEND_FILE_FSTOP_SERVER,QX_SEND_FILE_FFINISHED_ALL)"
};

// A host with its own set, map, mutex and stop flag, as another program has.
class TestHost: public QXTraskoSrvConnectionHost
{
public:
	explicit TestHost(const std::string& in_dir): m_in_dir(in_dir) {}

	void copyDirs(std::string& in_dir, std::string& back_dir) override
	{
		in_dir = m_in_dir;
		back_dir.clear();
	}

	QXTraskoSrvProcFiles& getProcFiles() override { return m_files; }
	QXTraskoSrvConnections& getServerConnections() override { return m_connections; }
	bool keepReceiving() override { return !m_stop; }
	Poco::Mutex& getServerMutex() override { return m_mutex; }
	Poco::Timespan getWaitLimit() override { return kLimit; }
	QXTraskoFiles& getFiles() override { return QXTraskoFiles::defaultFiles(); }

	size_t connections()
	{
		Poco::Mutex::ScopedLock lock(m_mutex);
		return m_connections.size();
	}

	std::atomic<bool> m_stop{false};

private:
	std::string m_in_dir;
	QXTraskoSrvProcFiles m_files;
	QXTraskoSrvConnections m_connections;
	Poco::Mutex m_mutex;
};

class OtherHost: public ReceiverTest
{
protected:
	// Serves factory on a loopback port.
	std::unique_ptr<Poco::Net::TCPServer> serve(Poco::Net::TCPServerConnectionFactory* factory)
	{
		Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
		std::unique_ptr<Poco::Net::TCPServer> server(new Poco::Net::TCPServer(factory, socket));
		server->start();
		m_port = server->port();
		return server;
	}

	int m_port = 0;
};

TEST_F(OtherHost, ReceivesWithItsOwnTextsAndStopFlag)
{
	const std::string log_dir = m_root + "/log";
	Poco::File(log_dir).createDirectories();
	ASSERT_TRUE(waitPoolIdle());
	ASSERT_TRUE(openTestLog(log_dir, "other"));
	TestHost host(m_in);
	std::unique_ptr<Poco::Net::TCPServer> server = serve(new QXTraskoSrvSConnectionFactory(host, kOtherTexts));
	{
		std::unique_ptr<RawPeer> p = RawPeer::connectPlain(m_port);
		ASSERT_TRUE(p->greeted());
		EXPECT_EQ(p->sendFile("f.txt", "o", "other"), 0x00);
		p->send(std::string("\x04\x01", 2));
		EXPECT_EQ(p->readByte(), 0x7F);
		EXPECT_TRUE(p->waitClosed());
	}
	{
		std::unique_ptr<RawPeer> p = RawPeer::connectPlain(m_port);
		ASSERT_TRUE(p->greeted());
		ASSERT_TRUE(waitUntil([&] { return host.connections() == 1; }));
		host.m_stop = true;
		EXPECT_TRUE(p->waitClosed(Poco::Timespan(kLimit.totalMicroseconds() * 3)));
		EXPECT_TRUE(waitUntil([&] { return host.connections() == 0; }));
	}
	server->stop();
	EXPECT_EQ(readFile(inPath("o/f.txt")), "other");
	EXPECT_TRUE(waitUntil([&] { return server->currentConnections() == 0; }));
	server.reset();
	ASSERT_TRUE(waitPoolIdle());
	qx_close_log();
	const std::string log = readFile(log_dir + "/other.000.log");
	EXPECT_NE(log.find("(TestSrvConnection::run()) Start run()..."), std::string::npos);
	EXPECT_NE(log.find("(TestSrvConnectionFactory::createConnection()) TestSrvConnectionFactory::createConnection()"),
		std::string::npos);
	EXPECT_NE(log.find("(QX_SEND_FILE_FSTOP_SERVER,QX_SEND_FILE_FFINISHED_ALL)"), std::string::npos);
	EXPECT_EQ(log.find("QXTraskoSrvSConnection"), std::string::npos);
}

TEST_F(OtherHost, TlsConnectionOnAPlainSocketEndsQuietly)
{
	TestHost host(m_in);
	std::unique_ptr<Poco::Net::TCPServer> server =
		serve(new QXTraskoSrvSSslConnectionFactory(host, kOtherTexts));
	std::unique_ptr<RawPeer> p = RawPeer::connectPlain(m_port);
	EXPECT_TRUE(p->waitClosed());
	EXPECT_TRUE(waitUntil([&] { return host.connections() == 0 && server->currentConnections() == 0; }));
	EXPECT_EQ(server->totalConnections(), 1);
	server->stop();
}

} // namespace
} // namespace qx_test
