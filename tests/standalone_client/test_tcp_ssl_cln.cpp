//
// test_tcp_ssl_cln.cpp
//
// The standalone client's TLS sender against the fake receiver over TLS:
// its checks of the key files, the one context per setParams, the bounded
// and name-checked connect, and the closing after a confirmed batch.
//

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Net/SSLException.h"

#include "fake_receiver.h"
#include "qx_trasko_tcp_ssl_cln.h"
#include "service_client/test_senders_support.h"
#include "test_cln_support.h"

using namespace qx_senders_test;
using qx_cln_test::batchParams;
using qx_cln_test::sendBatch;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

class TcpSslClnTest: public ::testing::Test
{
protected:
	explicit TcpSslClnTest(Poco::Net::Context::Ptr context = serverContext()):
		fake(context),
		params(batchParams(root, fake.port()))
	{
		params.m_use_ssl = 1;
		sender.setLimits(fastLimits());
	}

	std::string run()
	{
		sender.setParams(params);
		return sendBatch(sender);
	}

	std::string out(const std::string& relative) const
	{
		return params.m_out_dir + "/" + relative;
	}

	TempDir root;
	FakeReceiver fake;
	STraskoClnParameters params;
	QXTraskoTcpSslCln sender;
};

class TcpSslClnOtherNameTest: public TcpSslClnTest
{
protected:
	TcpSslClnOtherNameTest():
		TcpSslClnTest(otherNameServerContext())
	{
	}
};

} // namespace

TEST_F(TcpSslClnTest, DeliversTheTreeOverTls)
{
	const std::map<std::string, std::string> tree = {
		{"a", patternBytes(65537, 1)},
		{"s/b", patternBytes(5, 2)},
	};
	for (const auto& file : tree)
		writeFile(out(file.first), file.second);

	std::string console = run();

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	std::map<std::string, std::string> received;
	for (const auto& file : fake.deliveredFiles())
		received[file.sub_dir.empty() ? file.file_name : file.sub_dir + "/" + file.file_name] = file.data;
	EXPECT_EQ(received, tree);
	EXPECT_FALSE(pathExists(out("s")));
	EXPECT_FALSE(sender.hasSocket());
}

// The context built by setParams serves every attempt of the batch; the next
// setParams builds a new one.
TEST_F(TcpSslClnTest, OneContextPerSetParams)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch && event.connection < 2 ? FakeReply::refuse()
			: FakeReceiver::defaultReply(event);
	});
	sender.setParams(params);
	const Poco::Net::Context::Ptr first = sender.getContext();
	ASSERT_TRUE(first);

	std::string console = sendBatch(sender);

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(sender.getContext().get(), first.get());
	sender.setParams(params);
	EXPECT_NE(sender.getContext().get(), first.get());
}

// Each missing file fails setParams with its own text, in the order key,
// certificate, CA; a file that exists but cannot be loaded fails in the
// framework's context.
TEST_F(TcpSslClnTest, TlsFilesAreCheckedBySetParams)
{
	struct Case { const char* name; std::string STraskoClnParameters::* field; std::string text; };
	const std::vector<Case> cases = {
		{"key", &STraskoClnParameters::m_ssl_key_fpath, "Error of SSL files initializing. Key File Error..."},
		{"cert", &STraskoClnParameters::m_ssl_cert_fpath,
			"Error of SSL files initializing. Certificate File Error..."},
		{"ca", &STraskoClnParameters::m_ssl_ca_cert_fpath,
			"Error of SSL files initializing. CA Certificate File Error..."},
	};
	for (const Case& c : cases)
	{
		for (const std::string& path : {std::string(), root / "missing", root.path()})
		{
			STraskoClnParameters broken = params;
			broken.*c.field = path;
			QXTraskoTcpSslCln fresh;
			try
			{
				fresh.setParams(broken);
				ADD_FAILURE() << c.name << " " << path;
			}
			catch (Poco::Exception& e)
			{
				EXPECT_EQ(e.message(), c.text) << c.name << " " << path;
			}
			EXPECT_FALSE(fresh.getContext());
		}
	}

	writeFile(root / "garbage.key", "not a key");
	STraskoClnParameters unloadable = params;
	unloadable.m_ssl_key_fpath = root / "garbage.key";
	QXTraskoTcpSslCln fresh;
	EXPECT_THROW(fresh.setParams(unloadable), Poco::Net::SSLException);
}

// A server certificate of the right CA with another name is refused at every
// attempt, before any byte of the exchange.
TEST_F(TcpSslClnOtherNameTest, ServerWithAnotherNameIsRefused)
{
	writeFile(out("f"), "f");
	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, "CertificateValidationException"), 3u) << console;
	EXPECT_TRUE(fake.files().empty());
	EXPECT_TRUE(pathExists(out("f")));
	ASSERT_TRUE(fake.waitForConnections(3));
	for (const auto& connection : fake.connections())
		EXPECT_TRUE(connection.received.empty());
}

// The end of batch is confirmed and the receiver resets the connection at
// once: the failing TLS shutdown does not fail the delivered batch.
TEST_F(TcpSslClnTest, ResetAfterConfirmedEndOfBatchStillDelivers)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch ? FakeReply::okAndAbort() : FakeReceiver::defaultReply(event);
	});
	writeFile(out("f"), "f");
	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_FALSE(pathExists(out("f")));
}

// A server that accepts the TCP connection and never answers the handshake
// fails each attempt at the connect limit instead of holding the client.
TEST(TcpSslClnHandshakeTest, SilentHandshakeIsBounded)
{
	TempDir root;
	FakeReceiver silent;
	silent.setScript([](const FakeEvent&) { return FakeReply::silent(); });
	STraskoClnParameters params = batchParams(root, silent.port());
	params.m_use_ssl = 1;
	writeFile(params.m_out_dir + "/f", "f");
	QXTraskoTcpSslCln sender;
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_connect_wait = Poco::Timespan(0, 300000);
	sender.setLimits(limits);
	sender.setParams(params);

	const auto start = std::chrono::steady_clock::now();
	std::string console = sendBatch(sender);
	const auto spent = std::chrono::steady_clock::now() - start;

	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_EQ(countOf(console, "TimeoutException"), 3u) << console;
	EXPECT_GE(spent, std::chrono::milliseconds(900));
	// Far below the default limit of 30 s per attempt, even on a loaded machine.
	EXPECT_LT(spent, std::chrono::milliseconds(15000));
	EXPECT_TRUE(pathExists(params.m_out_dir + "/f"));
}

TEST(TcpSslClnConnectionTest, ClosingNothingIsQuietAndOpeningNeedsAContext)
{
	QXTraskoTcpSslCln sender;
	EXPECT_NO_THROW(sender.closeConnection());
	EXPECT_THROW(sender.openConnection(), Poco::Net::SSLException);
	EXPECT_FALSE(sender.hasSocket());
}
