//
// test_cln_receivers.cpp
//
// Both senders of the standalone client against the real receiver, on the
// plain and the TLS port of the service server's and of the standalone
// server's server objects, started in this process.
//

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "qx_trasko_tcp_cln.h"
#include "qx_trasko_tcp_srv.h"
#include "qx_trasko_tcp_srvs.h"
#include "qx_trasko_tcp_ssl_cln.h"
#include "qx_trasko_tcp_ssl_srv.h"
#include "qx_trasko_tcp_ssl_srvs.h"
#include "service_client/test_senders_support.h"
#include "test_cln_support.h"

using namespace qx_senders_test;
using qx_cln_test::batchParams;
using qx_cln_test::sendBatch;

namespace {

const Poco::Timespan kServerWait(2, 0);

// A plain and a TLS server object receiving into in_dir, on free ports.
class Servers
{
public:
	virtual ~Servers() = default;
	virtual int plainPort() const = 0;
	virtual int tlsPort() const = 0;
};

template <class Params>
void fillServerParams(Params& params, const std::string& in_dir, const std::string& back_dir)
{
	params.m_in_dir = in_dir;
	params.m_back_dir = back_dir;
	params.m_ssl_key_fpath = keysDir() + "/srv.zq.qarvenix.key";
	params.m_ssl_cert_fpath = keysDir() + "/srv.zq.qarvenix.cert";
	params.m_ssl_ca_cert_fpath = keysDir() + "/ca.zq.qarvenix.pem";
}

// The service server's objects.
class ServiceServers: public Servers
{
public:
	ServiceServers(const std::string& in_dir, const std::string& back_dir):
		m_plain(kServerWait),
		m_tls(kServerWait)
	{
		STraskoSrvSParameters params;
		params.m_control_code = 1;
		fillServerParams(params, in_dir, back_dir);
		m_plain.setParams(params);
		m_tls.setParams(params);
		m_plain.start();
		m_tls.start();
	}

	~ServiceServers() override
	{
		m_plain.stop();
		m_tls.stop();
	}

	int plainPort() const override { return m_plain.getServerPort(); }
	int tlsPort() const override { return m_tls.getServerPort(); }

private:
	QXTraskoTcpSrvS    m_plain;
	QXTraskoTcpSslSrvS m_tls;
};

// The standalone server's objects.
class StandaloneServers: public Servers
{
public:
	StandaloneServers(const std::string& in_dir, const std::string& back_dir):
		m_plain(kServerWait),
		m_tls(kServerWait)
	{
		QXTraskoSrvParameters params;
		params.m_op_code = QXTraskoSrvParameters::start_server;
		fillServerParams(params, in_dir, back_dir);
		m_plain.setParams(params);
		m_tls.setParams(params);
		m_plain.start();
		m_tls.start();
	}

	~StandaloneServers() override
	{
		m_plain.stop();
		m_tls.stop();
	}

	int plainPort() const override { return m_plain.getServerPort(); }
	int tlsPort() const override { return m_tls.getServerPort(); }

private:
	QXTraskoTcpSrv    m_plain;
	QXTraskoTcpSslSrv m_tls;
};

// (standalone server, over TLS)
using ReceiverCase = std::tuple<bool, bool>;

class ClnReceiversTest: public ::testing::TestWithParam<ReceiverCase>
{
protected:
	ClnReceiversTest()
	{
		Poco::File(root / "in").createDirectories();
		Poco::File(root / "srv_back").createDirectories();
		::testing::internal::CaptureStdout();
		if (std::get<0>(GetParam()))
			servers.reset(new StandaloneServers(root / "in", root / "srv_back"));
		else
			servers.reset(new ServiceServers(root / "in", root / "srv_back"));
		::testing::internal::GetCapturedStdout();

		const bool tls = std::get<1>(GetParam());
		params = batchParams(root, tls ? servers->tlsPort() : servers->plainPort());
		params.m_use_ssl = tls ? 1 : 0;
		plain.setLimits(fastLimits());
		secure.setLimits(fastLimits());
	}

	~ClnReceiversTest() override
	{
		::testing::internal::CaptureStdout();
		servers.reset();
		::testing::internal::GetCapturedStdout();
	}

	// Gives both senders the parameters, as the application does, and runs
	// the batch on the one m_use_ssl chooses.
	QXTraskoTcpCln& run()
	{
		plain.setParams(params);
		secure.setParams(params);
		QXTraskoTcpCln& sender = params.m_use_ssl != 0 ? static_cast<QXTraskoTcpCln&>(secure) : plain;
		console = sendBatch(sender);
		return sender;
	}

	std::string out(const std::string& relative) const
	{
		return params.m_out_dir + "/" + relative;
	}

	std::string in(const std::string& relative) const
	{
		return root / ("in/" + relative);
	}

	TempDir root;
	std::unique_ptr<Servers> servers;
	STraskoClnParameters params;
	QXTraskoTcpCln plain;
	QXTraskoTcpSslCln secure;
	std::string console;
};

} // namespace

TEST_P(ClnReceiversTest, DeliversATreeByteForByte)
{
	const std::map<std::string, std::string> files = {
		{"one", patternBytes(1, 1)},
		{"piece", patternBytes(65536, 2)},
		{"piece_and_one", patternBytes(65537, 3)},
		{".dot", patternBytes(300000, 4)},
		{"sub/inner", patternBytes(17, 5)},
		{"sub/deeper/leaf", patternBytes(1u << 20, 6)},
	};
	for (const auto& file : files)
		writeFile(out(file.first), file.second);

	QXTraskoTcpCln& sender = run();

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_TRUE(sender.isDelivered());
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	for (const auto& file : files)
	{
		EXPECT_TRUE(readFile(in(file.first)) == file.second) << file.first;
		EXPECT_TRUE(readFile(root / ("back/" + file.first)) == file.second) << file.first;
		EXPECT_FALSE(pathExists(out(file.first))) << file.first;
	}
	EXPECT_FALSE(pathExists(out("sub")));
}

TEST_P(ClnReceiversTest, DeliversASingleFile)
{
	const std::string data = patternBytes(70000, 7);
	writeFile(out("s/single"), data);
	writeFile(out("other"), "stays");
	params.m_file_path = out("s/single");

	QXTraskoTcpCln& sender = run();

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_TRUE(readFile(in("s/single")) == data);
	EXPECT_FALSE(pathExists(out("s/single")));
	EXPECT_EQ(readFile(out("other")), "stays");
	EXPECT_FALSE(pathExists(in("other")));
}

// An empty file, which every receiver refuses, is left where it is and the
// batch still succeeds at its first attempt.
TEST_P(ClnReceiversTest, EmptyFileStaysAndTheBatchSucceeds)
{
	writeFile(out("empty"), "");
	writeFile(out("full"), "full");
	QXTraskoTcpCln& sender = run();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(sender.isDelivered());
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_TRUE(pathExists(out("empty")));
	EXPECT_FALSE(pathExists(in("empty")));
	EXPECT_EQ(readFile(in("full")), "full");
	EXPECT_FALSE(pathExists(out("full")));
}

// A name that every receiver refuses (a backslash in it, or the form of a
// receiver's temporary files) is left where it is; the twenty other files
// arrive in the first attempt.
TEST_P(ClnReceiversTest, RefusedNameStaysAndTheOthersArrive)
{
	for (const RefusedName& odd : REFUSED_NAMES)
	{
		const TwentyAndAnOddName files(params.m_out_dir, odd);
		QXTraskoTcpCln& sender = run();
		EXPECT_EQ(sender.getCurrResult(), 0) << console;
		EXPECT_FALSE(sender.isDelivered());
		EXPECT_EQ(countOf(console, "Attempt: "), 1u);
		files.expectOnlyTheOddOneStays(root / "in", console);
		Poco::File(params.m_out_dir + "/" + odd.name).remove();
	}
}

// A file that fails on its own at every attempt (the receiver refuses it, or
// its backup fails) is set aside: the files after it arrive in the same
// batch, it stays, and the batch counts as not delivered.
TEST_P(ClnReceiversTest, FileFailingOnItsOwnIsSetAsideAndTheOthersArrive)
{
	for (const auto& cause : ownFailures())
	{
		const OneFailsOnItsOwn files(params.m_out_dir, root / "in", params.m_back_dir, cause.second);
		QXTraskoTcpCln& sender = run();
		EXPECT_EQ(sender.getCurrResult(), 0) << cause.first << console;
		EXPECT_FALSE(sender.isDelivered()) << cause.first;
		EXPECT_EQ(sender.getFilesLeft(), 1) << cause.first;
		files.expectOnlyTheBadOneStays(cause.first);
		EXPECT_EQ(countOf(console, "Sending file : " + files.bad()), 1u) << cause.first << console;
	}
}

INSTANTIATE_TEST_SUITE_P(Servers, ClnReceiversTest,
	::testing::Combine(::testing::Bool(), ::testing::Bool()),
	[](const ::testing::TestParamInfo<ReceiverCase>& info) {
		return std::string(std::get<0>(info.param) ? "Standalone" : "Service") +
			(std::get<1>(info.param) ? "Tls" : "Plain");
	});
