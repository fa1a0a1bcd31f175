//
// test_srv_objects.cpp
//
// The standalone server's plain and TLS server objects in-process, on free
// loopback ports with a short wait limit, fed by the raw test peer: files on
// both ports with backups, one set of files in progress for both, the
// standalone texts of the connections, the stop flag and the failures of
// start and stop, and the TLS server's destruction with a live connection.
//

#include <unistd.h>

#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/DirectoryIterator.h"
#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/FileStream.h"
#include "Poco/Path.h"
#include "Poco/ThreadPool.h"
#include "Poco/Net/NetException.h"
#include "Poco/Net/SSLException.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_tcp_srv.h"
#include "qx_trasko_tcp_ssl_srv.h"
#include "qx_trasko_tls_profile.h"
#include "support/child_process.h"
#include "support/raw_peer.h"
#include "support/test_log.h"

namespace qx_test {
namespace {

// The wait limit of the servers under test.
const Poco::Timespan kLimit(1, 0);

const std::size_t npos = std::string::npos;

// The names of the entries of dir, sorted by the iterator's order.
std::vector<std::string> entriesOf(const std::string& dir)
{
	std::vector<std::string> names;
	for (Poco::DirectoryIterator it(dir), end; it != end; ++it)
		names.push_back(it.name());
	return names;
}

class SrvObjects: public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_root = m_root_dir.path();
		m_in = m_root + "/in";
		m_back = m_root + "/back";
		Poco::File(m_in).createDirectories();
		m_params.m_op_code = QXTraskoSrvParameters::start_server;
		m_params.m_in_dir = m_in;
		m_params.m_back_dir = m_back;
		TestKeys& keys = TestKeys::instance();
		m_params.m_ssl_key_fpath = keys.path("srv.zq.qarvenix.key");
		m_params.m_ssl_cert_fpath = keys.path("srv.zq.qarvenix.cert");
		m_params.m_ssl_ca_cert_fpath = keys.path("ca.zq.qarvenix.pem");
	}

	void TearDown() override
	{
		m_tls.reset();
		m_plain.reset();
		{
			Poco::Mutex::ScopedLock lock(m_in_progress.mutex());
			EXPECT_TRUE(m_in_progress.paths().empty()) << "a path stayed in the set of files in progress";
		}
	}

	// The plain server on a free port, started at the first call.
	QXTraskoTcpSrv& plain()
	{
		if (!m_plain)
		{
			m_plain.reset(new QXTraskoTcpSrv({m_in_progress, kLimit}));
			m_plain->setParams(m_params);
			m_plain->start();
		}
		return *m_plain;
	}

	// The TLS server on a free port, started at the first call.
	QXTraskoTcpSslSrv& tls()
	{
		if (!m_tls)
		{
			m_tls.reset(new QXTraskoTcpSslSrv({m_in_progress, kLimit}));
			m_tls->setParams(m_params);
			m_tls->start();
		}
		return *m_tls;
	}

	std::unique_ptr<RawPeer> plainPeer()
	{
		return RawPeer::connectPlain(plain().getServerPort());
	}

	std::unique_ptr<RawPeer> tlsPeer()
	{
		return RawPeer::connectTls(tls().getServerPort(), testClientContext(), QX_TLS_SERVER_PEER_NAME);
	}

	static size_t connectionsOf(QXTraskoTcpSrv& server)
	{
		Poco::Mutex::ScopedLock lock(server.getServerMutex());
		return server.getServerConnections().size();
	}

	// Opens the process's log in the test's directory; its path.
	std::string openLog()
	{
		const std::string dir = m_root + "/log";
		Poco::File(dir).createDirectories();
		EXPECT_TRUE(openTestLog(dir, "srv_objects"));
		return dir + "/srv_objects.000.log";
	}

	TempDir     m_root_dir; // removed with its content when the test ends
	std::string m_root;
	std::string m_in;
	std::string m_back;
	QXTraskoSrvParameters m_params;
	QXTraskoSrvFilesInProgress m_in_progress; // the servers' shared set; outlives them
	std::unique_ptr<QXTraskoTcpSrv> m_plain;
	std::unique_ptr<QXTraskoTcpSslSrv> m_tls;
};

//
// Receiving
//

TEST_F(SrvObjects, FilesOnBothPortsLandWithBackupsOfReplacedOnes)
{
	auto first = plainPeer();
	EXPECT_EQ(first->sendOneFile("a.txt", "d/e", "first"), 0);
	EXPECT_EQ(readFile(m_in + "/d/e/a.txt"), "first");

	auto second = tlsPeer();
	const std::string data = patternBytes(65537, 3);
	EXPECT_EQ(second->sendOneFile("a.txt", "d/e", data), 0);
	EXPECT_EQ(readFile(m_in + "/d/e/a.txt"), data);
	EXPECT_EQ(readFile(m_back + "/d/e/a.txt"), "first");
	EXPECT_EQ(entriesOf(m_in + "/d/e"), std::vector<std::string>{"a.txt"});
}

TEST_F(SrvObjects, TargetInProgressOnOnePortIsRefusedOnTheOther)
{
	const std::string data = patternBytes(1000, 5);
	auto writer = plainPeer();
	ASSERT_TRUE(writer->greeted());
	writer->send(rawHeader("same.bin", "s", data.size()));
	ASSERT_EQ(writer->readByte(), 0x00);
	writer->send(data.substr(0, 400));

	auto rival = tlsPeer();
	ASSERT_TRUE(rival->greeted());
	rival->send(rawHeader("same.bin", "s", data.size()));
	EXPECT_EQ(rival->readByte(), 0x7F);
	EXPECT_TRUE(rival->waitClosed());

	writer->send(data.substr(400));
	writer->send(rawFileEnd(crc32Of(data)));
	EXPECT_EQ(writer->readByte(), 0x00);
	writer->send(rawBatchEnd());
	EXPECT_EQ(writer->readByte(), 0x00);
	writer->close();
	EXPECT_EQ(readFile(m_in + "/s/same.bin"), data);

	// Free again after its end of file, on the other port too.
	auto later = tlsPeer();
	EXPECT_EQ(later->sendOneFile("same.bin", "s", "later"), 0);
	EXPECT_EQ(readFile(m_in + "/s/same.bin"), "later");
}

// A file named like the receiver's temporary files would be taken for one
// that a receiver left behind and be removed at a later start: refused on
// both ports, while a name that only looks like one is received.
TEST_F(SrvObjects, NameOfATemporaryFileIsRefusedOnBothPorts)
{
	for (const bool secure : {false, true})
	{
		auto peer = secure ? tlsPeer() : plainPeer();
		ASSERT_TRUE(peer->greeted());
		EXPECT_EQ(peer->sendFile(".qx_trasko_recv_99999_7.part", "t", "confirmed?"), 0x7F) << secure;
		EXPECT_TRUE(peer->waitClosed());
	}
	EXPECT_EQ(entriesOf(m_in), std::vector<std::string>());
	auto peer = plainPeer();
	EXPECT_EQ(peer->sendOneFile(".qx_trasko_recv_99999_7.part.txt", "", "kept"), 0);
	EXPECT_EQ(readFile(m_in + "/.qx_trasko_recv_99999_7.part.txt"), "kept");
}

// One sweep per program start: the program's other server and a restart of
// a server object leave a stale temporary file alone.
TEST_F(SrvObjects, RestartDoesNotSweepAgain)
{
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	const std::string before = m_in + "/" + qx_receiver_temp_name(gone, 1);
	writeFile(before, "partial");
	plain();
	EXPECT_FALSE(Poco::File(before).exists());

	const std::string after = m_in + "/" + qx_receiver_temp_name(gone, 2);
	writeFile(after, "partial");
	tls();
	plain().stop();
	plain().start();
	EXPECT_TRUE(Poco::File(after).exists());
	auto peer = plainPeer();
	EXPECT_EQ(peer->sendOneFile("f.txt", "", "restarted"), 0);
}

// The start sweeps the backup directory as it sweeps the incoming one: a
// private file that a killed backup left goes, at the top and below; one of
// a running process (this one) stays.
TEST_F(SrvObjects, StartSweepsTheBackupDirectory)
{
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	const std::string top = m_back + "/" + qx_receiver_temp_name(gone, 1);
	const std::string below = m_back + "/sub/dir/" + qx_receiver_temp_name(gone, 2);
	const std::string running = m_back + "/sub/" + qx_receiver_temp_name(::getpid(), 3);
	for (const std::string& path : {top, below, running})
		writeFile(path, "partial");
	plain();
	EXPECT_FALSE(Poco::File(top).exists());
	EXPECT_FALSE(Poco::File(below).exists());
	EXPECT_TRUE(Poco::File(running).exists());
}

TEST_F(SrvObjects, ConnectionsLogUnderTheStandaloneNames)
{
	const std::string log = openLog();
	{
		auto peer = plainPeer();
		ASSERT_TRUE(peer->greeted());
		peer->send(rawBatchEnd() + "x");
		EXPECT_EQ(peer->readByte(), 0x7F);
		EXPECT_TRUE(peer->waitClosed());
	}
	{
		auto peer = tlsPeer();
		EXPECT_EQ(peer->sendOneFile("t.txt", "", "tls"), 0);
	}
	EXPECT_TRUE(waitFor([&] { return connectionsOf(plain()) == 0 && connectionsOf(tls()) == 0; }));
	m_tls.reset();
	m_plain.reset();
	// The factories go on pooled threads, and they log.
	Poco::ThreadPool::defaultPool().joinAll();
	qx_close_log();

	const std::string text = readFile(log);
	for (const char* expected : {
		"Error of data, received from Client (QX_SEND_FILE_FSTOP_SERVER,QX_SEND_FILE_FFINISHED_ALL)",
		"(QXTraskoSrvConnectionFactory::createConnection()) ",
		"(QXTraskoSrvConnection::run()) Connection Thread Started: ",
		"(QXTraskoSrvConnection::QXTraskoSrvConnection()) New connection is created: ",
		"(QXTraskoSrvSslConnectionFactory::createConnection()) ",
		"(QXTraskoSrvSslConnection::QXTraskoSrvSslConnection()) New connection is created: ",
		"(QXTraskoTcpSrv::start()) TCP Server has been started. port: ",
		"(QXTraskoTcpSslSrv::start()) TCP (SSL) Server has been started. port: ",
		"(QXTraskoTcpSslSrv::stop()) TCP server (SSL) has been stopped...",
		"(QXTraskoTcpSrv::~QXTraskoTcpSrv()) The TCPServerParams has been releaed..."})
	{
		EXPECT_NE(text.find(expected), npos) << expected;
	}
	EXPECT_EQ(text.find("QXTraskoSrvSConnection"), npos);
	EXPECT_EQ(text.find("QXTraskoSrvSSsl"), npos);
}

//
// Start, stop and the stop flag
//

TEST_F(SrvObjects, NewObjectIsEmptyAndNotStopping)
{
	QXTraskoTcpSrv server(kLimit);
	EXPECT_EQ(server.getParams().m_op_code, 0);
	EXPECT_EQ(server.getParams().m_port, 0);
	EXPECT_EQ(server.getParams().m_ssl_port, 0);
	EXPECT_TRUE(server.getParams().m_in_dir.empty());
	EXPECT_TRUE(server.getParams().m_ssl_ca_cert_fpath.empty());
	EXPECT_FALSE(server.getStopServer());
	EXPECT_TRUE(server.keepReceiving());
	EXPECT_EQ(server.getServerPort(), 0);
}

TEST_F(SrvObjects, StopOfNeverStartedServerSetsTheFlagAndThrows)
{
	QXTraskoTcpSrv plain_server(kLimit);
	try
	{
		plain_server.stop();
		ADD_FAILURE() << "stop did not throw";
	}
	catch (Poco::Exception& e)
	{
		EXPECT_EQ(e.message(), "TCP Server hasn't been created...");
	}
	EXPECT_TRUE(plain_server.getStopServer());

	QXTraskoTcpSslSrv tls_server(kLimit);
	EXPECT_THROW(tls_server.stop(), Poco::Exception);
	EXPECT_TRUE(tls_server.getStopServer());
}

TEST_F(SrvObjects, SecondStartIsRefusedAndTheServerGoesOn)
{
	for (QXTraskoTcpSrv* server : {static_cast<QXTraskoTcpSrv*>(&plain()), static_cast<QXTraskoTcpSrv*>(&tls())})
	{
		const Poco::UInt16 port = server->getServerPort();
		try
		{
			server->start();
			ADD_FAILURE() << "second start did not throw";
		}
		catch (Poco::Exception& e)
		{
			EXPECT_EQ(e.message(), "Server Socket already has been created...");
		}
		EXPECT_EQ(server->getServerPort(), port);
		EXPECT_FALSE(server->getStopServer());
	}
	auto plain_peer = plainPeer();
	EXPECT_EQ(plain_peer->sendOneFile("p.txt", "", "plain"), 0);
	auto tls_peer = tlsPeer();
	EXPECT_EQ(tls_peer->sendOneFile("t.txt", "", "tls"), 0);
}

TEST_F(SrvObjects, PortHeldElsewhereFailsTheStartAndLeavesTheObjectStartable)
{
	std::unique_ptr<Poco::Net::ServerSocket> holder(new Poco::Net::ServerSocket);
	holder->bind(Poco::Net::SocketAddress("0.0.0.0", 0), false);
	holder->listen();
	m_params.m_port = holder->address().port();
	QXTraskoTcpSrv server(kLimit);
	server.setParams(m_params);
	EXPECT_THROW(server.start(), Poco::Net::NetException);
	EXPECT_EQ(server.getServerPort(), 0);
	holder.reset();
	server.start();
	EXPECT_EQ(server.getServerPort(), m_params.m_port);
	server.stop();
	EXPECT_EQ(server.getServerPort(), 0);
}

TEST_F(SrvObjects, StopDuringAStalledTransferEndsItAndKeepsTheOldTarget)
{
	writeFile(m_in + "/keep.txt", "old");
	auto peer = plainPeer();
	ASSERT_TRUE(peer->greeted());
	peer->send(rawHeader("keep.txt", "", 100));
	ASSERT_EQ(peer->readByte(), 0x00);
	peer->send(std::string(10, 'n'));
	ASSERT_TRUE(waitFor([&] { return connectionsOf(plain()) == 1; }));

	const auto begin = std::chrono::steady_clock::now();
	plain().stop();
	const auto took = std::chrono::steady_clock::now() - begin;
	EXPECT_LT(took, std::chrono::milliseconds(4000));
	EXPECT_TRUE(plain().getStopServer());
	EXPECT_EQ(connectionsOf(plain()), 0u);
	EXPECT_EQ(plain().getServerPort(), 0);
	EXPECT_TRUE(peer->waitClosed());
	EXPECT_EQ(readFile(m_in + "/keep.txt"), "old");
	EXPECT_EQ(entriesOf(m_in), std::vector<std::string>{"keep.txt"});
}

TEST_F(SrvObjects, DestroyingTheTlsServerStopsItsLiveConnectionFirst)
{
	auto peer = tlsPeer();
	ASSERT_TRUE(peer->greeted());
	peer->send(rawHeader("open.bin", "", 50));
	ASSERT_EQ(peer->readByte(), 0x00);
	ASSERT_TRUE(waitFor([&] { return connectionsOf(tls()) == 1; }));

	m_tls.reset();
	// The connection ended inside the destructor, over the still working TLS
	// support, and left nothing behind.
	EXPECT_TRUE(peer->waitClosed(Poco::Timespan(0, 200000)));
	EXPECT_TRUE(entriesOf(m_in).empty());
}

//
// The TLS files
//

TEST_F(SrvObjects, MissingTlsFileFailsSetParamsWithItsText)
{
	const std::string missing = m_root + "/none.pem";
	struct Case
	{
		std::string QXTraskoSrvParameters::* field;
		const char* text;
	};
	const Case cases[] = {
		{&QXTraskoSrvParameters::m_ssl_key_fpath, "Error of SSL files initializing. Key File Error..."},
		{&QXTraskoSrvParameters::m_ssl_cert_fpath, "Error of SSL files initializing. Certificate File Error..."},
		{&QXTraskoSrvParameters::m_ssl_ca_cert_fpath,
			"Error of SSL files initializing. CA Certificate File Error..."},
	};
	for (const Case& c : cases)
	{
		for (const std::string& wrong : {missing, m_root})
		{
			QXTraskoSrvParameters params = m_params;
			params.*(c.field) = wrong;
			QXTraskoTcpSslSrv server(kLimit);
			try
			{
				server.setParams(params);
				ADD_FAILURE() << "setParams did not throw for " << c.text;
			}
			catch (Poco::Exception& e)
			{
				EXPECT_EQ(e.message(), c.text);
			}
		}
	}
}

TEST_F(SrvObjects, CaRemovedAfterSetParamsFailsTheStart)
{
	const std::string ca = m_root + "/ca.pem";
	Poco::File(m_params.m_ssl_ca_cert_fpath).copyTo(ca);
	m_params.m_ssl_ca_cert_fpath = ca;
	QXTraskoTcpSslSrv server(kLimit);
	server.setParams(m_params);
	Poco::File(ca).remove();
	try
	{
		server.start();
		ADD_FAILURE() << "start did not throw";
	}
	catch (Poco::Exception& e)
	{
		EXPECT_EQ(e.message(), "Error of SSL files initializing. CA Certificate File Error...");
	}
	EXPECT_EQ(server.getServerPort(), 0);
}

} // namespace
} // namespace qx_test
