//
// test_srv_hosts.cpp
//
// The one start and stop path of the server objects of both programs, typed
// over the service server's and the standalone server's plain and TLS
// servers: a stop without a start as each program's rules say, where a stop
// is reported against the wait for the connections, and the set of files in
// progress that a program gives its servers, which no other server sees.
//

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/ThreadPool.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_tcp_ssl_srv.h"
#include "qx_trasko_tcp_ssl_srvs.h"
#include "qx_trasko_tls_profile.h"
#include "support/raw_peer.h"
#include "support/test_files.h"
#include "support/test_log.h"

namespace qx_test {
namespace {

const Poco::Timespan kLimit(1, 0);

const std::size_t npos = std::string::npos;

// What a test needs to know of one server class: its parameter record, the
// category its start and stop log under, its stop text, whether it is the
// standalone program's and how a peer reaches it.
template <class TServer, class TParams, bool TStandalone, bool TSecure>
struct ServerKind
{
	using Server = TServer;
	using Params = TParams;
	static constexpr bool standalone = TStandalone;
	static constexpr bool secure = TSecure;

	static std::unique_ptr<RawPeer> connect(int port)
	{
		if (secure)
			return RawPeer::connectTls(port, testClientContext(), QX_TLS_SERVER_PEER_NAME);
		return RawPeer::connectPlain(port);
	}

	static std::string stoppedText()
	{
		return secure ? "TCP (SSL) Server has been stopped." : "TCP Server has been stopped.";
	}
};

struct ServicePlain: ServerKind<QXTraskoTcpSrvS, STraskoSrvSParameters, false, false>
{
	static constexpr const char* name = "QXTraskoTcpSrvS";
};

struct ServiceTls: ServerKind<QXTraskoTcpSslSrvS, STraskoSrvSParameters, false, true>
{
	static constexpr const char* name = "QXTraskoTcpSslSrvS";
};

struct StandalonePlain: ServerKind<QXTraskoTcpSrv, QXTraskoSrvParameters, true, false>
{
	static constexpr const char* name = "QXTraskoTcpSrv";
};

struct StandaloneTls: ServerKind<QXTraskoTcpSslSrv, QXTraskoSrvParameters, true, true>
{
	static constexpr const char* name = "QXTraskoTcpSslSrv";
};

template <class TKind>
class SrvHosts: public ::testing::Test
{
protected:
	using Server = typename TKind::Server;

	void SetUp() override
	{
		m_root = m_root_dir.path();
		m_in = m_root + "/in";
		Poco::File(m_in).createDirectories();
		m_params.m_in_dir = m_in;
		TestKeys& keys = TestKeys::instance();
		m_params.m_ssl_key_fpath = keys.path("srv.zq.qarvenix.key");
		m_params.m_ssl_cert_fpath = keys.path("srv.zq.qarvenix.cert");
		m_params.m_ssl_ca_cert_fpath = keys.path("ca.zq.qarvenix.pem");
	}

	// Opens the process's log in the test's directory; its path.
	std::string openLog()
	{
		const std::string dir = m_root + "/log";
		Poco::File(dir).createDirectories();
		EXPECT_TRUE(openTestLog(dir, "srv_hosts"));
		return dir + "/srv_hosts.000.log";
	}

	// Closes the log once the pooled threads that log have ended; its text.
	static std::string closeLog(const std::string& path)
	{
		Poco::ThreadPool::defaultPool().joinAll();
		qx_close_log();
		return readFile(path);
	}

	// The line text under the server's category of operation.
	static std::string line(const char* operation, const std::string& text)
	{
		return std::string("(") + TKind::name + "::" + operation + "()) " + text;
	}

	// server, given the parameters and started on a free port.
	void start(Server& server)
	{
		server.setParams(m_params);
		server.start();
		ASSERT_NE(server.getServerPort(), 0);
	}

	TempDir     m_root_dir; // removed with its content when the test ends
	std::string m_root;
	std::string m_in;
	typename TKind::Params m_params;
};

using Kinds = ::testing::Types<ServicePlain, ServiceTls, StandalonePlain, StandaloneTls>;
TYPED_TEST_SUITE(SrvHosts, Kinds);

// The service server's stop without a start only waits for the connections
// and reports no stop; the standalone server's raises before it waits. Both
// leave the connections not receiving.
TYPED_TEST(SrvHosts, StopWithoutAStartFollowsTheProgramsRule)
{
	const std::string log = this->openLog();
	{
		typename TypeParam::Server server(kLimit);
		if (TypeParam::standalone)
		{
			try
			{
				server.stop();
				ADD_FAILURE() << "stop did not throw";
			}
			catch (Poco::Exception& e)
			{
				EXPECT_EQ(e.message(), "TCP Server hasn't been created...");
			}
		}
		else
		{
			EXPECT_NO_THROW(server.stop());
		}
		EXPECT_FALSE(server.keepReceiving());
		EXPECT_EQ(server.getServerPort(), 0);
	}
	const std::string text = this->closeLog(log);
	const bool waited = !TypeParam::standalone;
	EXPECT_EQ(text.find(this->line("stop", "Start of closing of all TCP connections")) != npos, waited) << text;
	EXPECT_EQ(text.find(this->line("stop", "All TCP connections have been stopped...")) != npos, waited) << text;
	EXPECT_EQ(text.find(TypeParam::stoppedText()), npos) << text;
}

// The service server reports its stop as soon as it stops accepting, the
// standalone server once its connections have ended; each reports it once.
TYPED_TEST(SrvHosts, StopIsReportedWhereTheProgramSays)
{
	const std::string log = this->openLog();
	{
		typename TypeParam::Server server(kLimit);
		this->start(server);
		EXPECT_TRUE(server.keepReceiving());
		server.stop();
		EXPECT_FALSE(server.keepReceiving());
		EXPECT_EQ(server.getServerPort(), 0);
	}
	const std::string text = this->closeLog(log);
	EXPECT_NE(text.find(this->line("start", TypeParam::secure ? "TCP (SSL) Server has been started. port: "
		: "TCP Server has been started. port: ")), npos) << text;
	const std::size_t stopped = text.find(this->line("stop", TypeParam::stoppedText()));
	const std::size_t closing = text.find(this->line("stop", "Start of closing of all TCP connections"));
	const std::size_t closed = text.find(this->line("stop", "All TCP connections have been stopped..."));
	ASSERT_NE(stopped, npos) << text;
	ASSERT_NE(closing, npos) << text;
	ASSERT_NE(closed, npos) << text;
	EXPECT_LT(closing, closed);
	if (TypeParam::standalone)
		EXPECT_LT(closed, stopped);
	else
		EXPECT_LT(stopped, closing);
	EXPECT_EQ(text.find(this->line("stop", TypeParam::stoppedText()), stopped + 1), npos) << text;
}

// Two servers given one set refuse a target that one of them is receiving;
// a server with a set of its own receives it meanwhile.
TYPED_TEST(SrvHosts, OnlyServersOfOneSetRefuseATwin)
{
	QXTraskoSrvFilesInProgress program;
	typename TypeParam::Server first({program, kLimit});
	typename TypeParam::Server second({program, kLimit});
	typename TypeParam::Server other(kLimit);
	this->start(first);
	this->start(second);
	this->start(other);

	auto writer = TypeParam::connect(first.getServerPort());
	ASSERT_TRUE(writer->greeted());
	writer->send(rawHeader("same.bin", "s", 4));
	ASSERT_EQ(writer->readByte(), 0x00);
	{
		Poco::Mutex::ScopedLock lock(program.mutex());
		EXPECT_FALSE(program.paths().empty());
	}

	auto twin = TypeParam::connect(second.getServerPort());
	ASSERT_TRUE(twin->greeted());
	twin->send(rawHeader("same.bin", "s", 4));
	EXPECT_EQ(twin->readByte(), 0x7F);
	EXPECT_TRUE(twin->waitClosed());

	auto stranger = TypeParam::connect(other.getServerPort());
	EXPECT_EQ(stranger->sendOneFile("same.bin", "s", "mine"), 0);
	EXPECT_EQ(readFile(this->m_in + "/s/same.bin"), "mine");

	writer->send("last");
	writer->send(rawFileEnd(crc32Of("last")));
	EXPECT_EQ(writer->readByte(), 0x00);
	writer->send(rawBatchEnd());
	EXPECT_EQ(writer->readByte(), 0x00);
	EXPECT_TRUE(writer->waitClosed());
	EXPECT_EQ(readFile(this->m_in + "/s/same.bin"), "last");
	{
		Poco::Mutex::ScopedLock lock(program.mutex());
		EXPECT_TRUE(program.paths().empty());
	}
}

} // namespace
} // namespace qx_test
