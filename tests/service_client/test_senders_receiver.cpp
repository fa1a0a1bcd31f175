//
// test_senders_receiver.cpp
//
// Both senders against the real receiver, on the plain and the TLS port of
// servers started in this process.
//

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "Poco/File.h"
#include "Poco/Path.h"

#include "qx_trasko_tcp_clns.h"
#include "qx_trasko_tcp_srvs.h"
#include "qx_trasko_tcp_ssl_clns.h"
#include "qx_trasko_tcp_ssl_srvs.h"
#include "test_senders_support.h"

using namespace qx_senders_test;

namespace {

// The service server's two server objects on free ports, and a sender of the
// kind the test parameter names.
class SendersReceiverTest: public ::testing::TestWithParam<bool>
{
protected:
	SendersReceiverTest():
		plain_server(Poco::Timespan(2, 0)),
		tls_server(Poco::Timespan(2, 0))
	{
		STraskoSrvSParameters server_params;
		server_params.m_control_code = 1;
		server_params.m_in_dir = root / "in";
		server_params.m_back_dir = root / "srv_back";
		server_params.m_ssl_key_fpath = keysDir() + "/srv.zq.qarvenix.key";
		server_params.m_ssl_cert_fpath = keysDir() + "/srv.zq.qarvenix.cert";
		server_params.m_ssl_ca_cert_fpath = keysDir() + "/ca.zq.qarvenix.pem";
		Poco::File(server_params.m_in_dir).createDirectories();
		Poco::File(server_params.m_back_dir).createDirectories();
		::testing::internal::CaptureStdout();
		plain_server.setParams(server_params);
		tls_server.setParams(server_params);
		plain_server.start();
		tls_server.start();
		::testing::internal::GetCapturedStdout();

		params = serviceBatchParams(root, GetParam() ? tls_server.getServerPort() : plain_server.getServerPort());
		params.m_back_dir = root / "cln_back";
		params.m_use_ssl = GetParam() ? 1 : 0;
		useClientKeys(params);
		if (GetParam())
			sender.reset(new QXTraskoTcpSslClnS(&params));
		else
			sender.reset(new QXTraskoTcpClnS(&params));
		sender->setLimits(fastLimits());
	}

	~SendersReceiverTest() override
	{
		::testing::internal::CaptureStdout();
		plain_server.stop();
		tls_server.stop();
		::testing::internal::GetCapturedStdout();
	}

	void sendBatch()
	{
		::testing::internal::CaptureStdout();
		sender->sendFiles();
		console = ::testing::internal::GetCapturedStdout();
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
	QXTraskoTcpSrvS plain_server;
	QXTraskoTcpSslSrvS tls_server;
	STraskoClnSParameters params;
	std::unique_ptr<QXTraskoTcpClnS> sender;
	std::string console;
};

} // namespace

TEST_P(SendersReceiverTest, DeliversATreeByteForByte)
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

	sendBatch();

	EXPECT_EQ(sender->getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	for (const auto& file : files)
	{
		EXPECT_TRUE(readFile(in(file.first)) == file.second) << file.first;
		EXPECT_TRUE(readFile(root / ("cln_back/" + file.first)) == file.second) << file.first;
		EXPECT_FALSE(pathExists(out(file.first))) << file.first;
	}
}

TEST_P(SendersReceiverTest, ReplacedFileIsBackedUpByTheServer)
{
	writeFile(out("doc"), "old");
	sendBatch();
	writeFile(out("doc"), "new");
	sendBatch();
	EXPECT_EQ(sender->getCurrResult(), 0) << console;
	EXPECT_EQ(readFile(in("doc")), "new");
	EXPECT_EQ(readFile(root / "srv_back/doc"), "old");
	EXPECT_EQ(readFile(root / "cln_back/doc"), "new");
	EXPECT_EQ(readFile(root / "cln_back/doc.000.bak"), "old");
}

// The receiver refuses an empty file, so the sender leaves it where it is
// and the files listed after it still arrive in the same batch.
TEST_P(SendersReceiverTest, EmptyFileStaysAndTheOthersArrive)
{
	writeFile(out("a"), "a");
	writeFile(out("empty"), "");
	writeFile(out("b"), "b");
	sendBatch();
	EXPECT_EQ(sender->getCurrResult(), 0);
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	for (const char* name : {"a", "b"})
	{
		EXPECT_FALSE(pathExists(out(name))) << name;
		EXPECT_EQ(readFile(in(name)), name) << name;
	}
	EXPECT_TRUE(pathExists(out("empty")));
	EXPECT_FALSE(pathExists(in("empty")));
	EXPECT_EQ(countOf(console, "is empty and is not sent."), 1u);
}

// The receiver refuses a name with a backslash, or of the form of its
// temporary files, at every attempt, so the sender leaves such a file where
// it is and the other files of the batch arrive, whatever their place in the
// listing.
TEST_P(SendersReceiverTest, RefusedNameStaysAndTheOthersArrive)
{
	for (const RefusedName& odd : REFUSED_NAMES)
	{
		const TwentyAndAnOddName files(params.m_out_dir, odd);
		sendBatch();
		EXPECT_EQ(sender->getCurrResult(), 0) << console;
		EXPECT_EQ(countOf(console, "Attempt: "), 1u);
		files.expectOnlyTheOddOneStays(root / "in", console);
		Poco::File(params.m_out_dir + "/" + odd.name).remove();
	}
}

// A file that fails on its own at every attempt (the receiver refuses it, or
// its backup fails) is set aside: the files after it arrive in the same
// batch, it stays, and the next pass tries it again.
TEST_P(SendersReceiverTest, FileFailingOnItsOwnIsSetAsideAndTheOthersArrive)
{
	for (const auto& cause : ownFailures())
	{
		const OneFailsOnItsOwn files(params.m_out_dir, root / "in", params.m_back_dir, cause.second);
		sendBatch();
		EXPECT_EQ(sender->getCurrResult(), 0) << cause.first << console;
		EXPECT_EQ(sender->getFilesLeft(), 1) << cause.first;
		files.expectOnlyTheBadOneStays(cause.first);
		EXPECT_EQ(countOf(console, "Sending file : " + files.bad()), 1u) << cause.first << console;

		sendBatch();
		EXPECT_EQ(sender->getFilesLeft(), 1) << cause.first;
		EXPECT_EQ(countOf(console, "Sending file : " + files.bad()), 1u) << cause.first << console;
		EXPECT_EQ(readFile(files.bad()), "bad") << cause.first;
	}
}

INSTANTIATE_TEST_SUITE_P(Ports, SendersReceiverTest, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Tls" : "Plain"); });
