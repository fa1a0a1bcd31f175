//
// test_tcp_ssl_clns.cpp
//
// The TLS sender: its checks of the key files, its contexts and its bounded,
// name-checked connect, against the fake receiver over TLS.
//

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "fake_receiver.h"
#include "portable_tree.h"
#include "qx_trasko_tcp_ssl_clns.h"
#include "test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

class TcpSslClnSTest: public ::testing::Test
{
protected:
	explicit TcpSslClnSTest(Poco::Net::Context::Ptr context = serverContext()):
		fake(context),
		params(serviceBatchParams(root, fake.port())),
		sender(&params)
	{
		params.m_use_ssl = 1;
		useClientKeys(params);
		sender.setLimits(fastLimits());
	}

	std::string sendBatch()
	{
		::testing::internal::CaptureStdout();
		sender.sendFiles();
		return ::testing::internal::GetCapturedStdout();
	}

	std::string out(const std::string& relative) const
	{
		return params.m_out_dir + "/" + relative;
	}

	TempDir root;
	FakeReceiver fake;
	STraskoClnSParameters params;
	QXTraskoTcpSslClnS sender;
};

} // namespace

TEST_F(TcpSslClnSTest, DeliversOverTls)
{
	writeFile(out("a"), patternBytes(70000, 1));
	writeFile(out("sub/b"), patternBytes(3, 2));
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	ASSERT_EQ(fake.deliveredFiles().size(), 2u);
	for (const auto& file : fake.deliveredFiles())
	{
		std::string relative = file.sub_dir.empty() ? file.file_name : file.sub_dir + "/" + file.file_name;
		EXPECT_TRUE(readFile(params.m_back_dir + "/" + relative) == file.data) << relative;
		EXPECT_FALSE(pathExists(out(relative)));
	}
}

// Every batch builds its own context and leaves no socket behind; a key file
// replaced between two batches takes effect without a restart.
TEST_F(TcpSslClnSTest, EachBatchConnectsAfresh)
{
	writeFile(out("first"), "1");
	sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(sender.hasSocket());

	const std::string key = readFile(params.m_ssl_key_fpath);
	params.m_ssl_key_fpath = root / "client.key";
	writeFile(params.m_ssl_key_fpath, key);
	writeFile(out("second"), "2");
	sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(sender.hasSocket());
	ASSERT_TRUE(fake.waitForConnections(2));
	EXPECT_EQ(fake.deliveredFiles().size(), 2u);
}

struct MissingFileCase
{
	const char* name;
	std::string STraskoClnSParameters::*field;
	const char* text;
};

void PrintTo(const MissingFileCase& missing, std::ostream* out)
{
	*out << missing.name;
}

class TcpSslClnSMissingTest: public TcpSslClnSTest, public ::testing::WithParamInterface<MissingFileCase>
{
};

// A missing key, certificate or CA file fails every attempt before any
// connection; once the file is back, the next batch goes through.
TEST_P(TcpSslClnSMissingTest, FailsEachAttemptUntilTheFileIsBack)
{
	const MissingFileCase& missing = GetParam();
	const std::string kept = params.*missing.field;
	params.*missing.field = root / "missing.pem";
	writeFile(out("f"), "f");

	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, missing.text), 3u) << console;
	EXPECT_TRUE(fake.connections().empty());
	EXPECT_TRUE(pathExists(out("f")));

	writeFile(root / "missing.pem", readFile(kept));
	sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(pathExists(out("f")));
}

INSTANTIATE_TEST_SUITE_P(Files, TcpSslClnSMissingTest, ::testing::Values(
	MissingFileCase{"Key", &STraskoClnSParameters::m_ssl_key_fpath,
		"Error of SSL files initializing. Key File Error..."},
	MissingFileCase{"Certificate", &STraskoClnSParameters::m_ssl_cert_fpath,
		"Error of SSL files initializing. Certificate File Error..."},
	MissingFileCase{"Ca", &STraskoClnSParameters::m_ssl_ca_cert_fpath,
		"Error of SSL files initializing. CA Certificate File Error..."}),
	[](const ::testing::TestParamInfo<MissingFileCase>& info) { return std::string(info.param.name); });

TEST_F(TcpSslClnSTest, UnloadableKeyFailsLikeAMissingOne)
{
	params.m_ssl_key_fpath = root / "garbage.key";
	writeFile(params.m_ssl_key_fpath, "not a key");
	writeFile(out("f"), "f");
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_TRUE(fake.connections().empty());
}

TEST_F(TcpSslClnSTest, RefusedConnectionGivesThreeAttempts)
{
	params.m_srv_port = qx_test::freePort();
	writeFile(out("f"), "f");
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_EQ(countOf(console, "ConnectionRefusedException"), 3u);
}

// The TLS session ends with the confirmed end of batch and the receiver
// resets the connection at once: the shutdown fails, the batch counts.
TEST_F(TcpSslClnSTest, ResetAfterConfirmedEndOfBatchStillDelivers)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch ? FakeReply::okAndAbort() : FakeReceiver::defaultReply(event);
	});
	writeFile(out("f"), "f");
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_FALSE(pathExists(out("f")));
}

// A status sent again lies decrypted in the TLS layer; it is discarded, and
// the 0x7F that refuses the checksum keeps the file.
TEST_F(TcpSslClnSTest, RepeatedGreetingNeverDeletesARefusedFile)
{
	fake.setScript([](const FakeEvent& event) {
		switch (event.kind)
		{
		case FakeEvent::Kind::Greeting: return FakeReply::together({std::string(1, '\0'), std::string(1, '\0')});
		case FakeEvent::Kind::EndOfFile: return FakeReply::refuse();
		default: return FakeReceiver::defaultReply(event);
		}
	});
	writeFile(out("f"), "f");
	sendBatch();
	EXPECT_EQ(sender.getFilesLeft(), 1);
	EXPECT_TRUE(pathExists(out("f")));
	EXPECT_FALSE(pathExists(params.m_back_dir + "/f"));
}

namespace {

class TcpSslClnSOtherNameTest: public TcpSslClnSTest
{
protected:
	TcpSslClnSOtherNameTest():
		TcpSslClnSTest(otherNameServerContext())
	{
	}
};

} // namespace

// A server certificate of the right CA with another name is refused at every
// attempt, before any byte of the exchange.
TEST_F(TcpSslClnSOtherNameTest, ServerWithAnotherNameIsRefused)
{
	writeFile(out("f"), "f");
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, "CertificateValidationException"), 3u) << console;
	EXPECT_TRUE(fake.files().empty());
	EXPECT_TRUE(pathExists(out("f")));
	ASSERT_TRUE(fake.waitForConnections(3));
	for (const auto& connection : fake.connections())
		EXPECT_TRUE(connection.received.empty());
}

// A server that accepts the TCP connection and never answers the handshake
// fails each attempt at the connect limit instead of holding the sender.
TEST(TcpSslClnSHandshakeTest, SilentHandshakeIsBounded)
{
	TempDir root;
	FakeReceiver silent;
	silent.setScript([](const FakeEvent&) { return FakeReply::silent(); });
	STraskoClnSParameters params;
	params.m_out_dir = root / "out";
	params.m_srv_address = "127.0.0.1";
	params.m_srv_port = silent.port();
	useClientKeys(params);
	writeFile(root / "out/f", "f");
	QXTraskoTcpSslClnS sender(&params);
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_connect_wait = Poco::Timespan(0, 300000);
	sender.setLimits(limits);

	::testing::internal::CaptureStdout();
	auto start = std::chrono::steady_clock::now();
	sender.sendFiles();
	auto spent = std::chrono::steady_clock::now() - start;
	std::string console = ::testing::internal::GetCapturedStdout();

	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_EQ(countOf(console, "TimeoutException"), 3u) << console;
	EXPECT_GE(spent, std::chrono::milliseconds(900));
	EXPECT_LT(spent, std::chrono::milliseconds(3000));
	ASSERT_TRUE(silent.waitForConnections(3));
	EXPECT_TRUE(pathExists(root / "out/f"));
}
