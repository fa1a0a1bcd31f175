//
// test_tcp_ssl_cln.cpp
//
// The standalone client's TLS sender against the fake receiver over TLS:
// its checks of the key files and the one context per setParams. The
// bounded and name-checked connect and the closing after a confirmed batch
// are typed over the senders in test_senders_scenarios.cpp.
//

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Net/SSLException.h"

#include "fake_receiver.h"
#include "qx_trasko_tcp_ssl_cln.h"
#include "service_client/test_senders_support.h"
#include "test_cln_kinds.h"
#include "test_cln_support.h"

using namespace qx_senders_test;
using qx_cln_test::batchParams;
using qx_cln_test::sendBatch;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

using TcpSslClnTest = SenderAgainstFake<StandaloneTls>;

} // namespace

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
			QXTraskoTcpSslCln fresh(QXTraskoFiles::defaultFiles());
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
	QXTraskoTcpSslCln fresh(QXTraskoFiles::defaultFiles());
	EXPECT_THROW(fresh.setParams(unloadable), Poco::Net::SSLException);
}

TEST(TcpSslClnConnectionTest, ClosingNothingIsQuietAndOpeningNeedsAContext)
{
	QXTraskoTcpSslCln sender(QXTraskoFiles::defaultFiles());
	EXPECT_NO_THROW(sender.closeConnection());
	EXPECT_THROW(sender.openConnection(), Poco::Net::SSLException);
	EXPECT_FALSE(sender.hasSocket());
}
