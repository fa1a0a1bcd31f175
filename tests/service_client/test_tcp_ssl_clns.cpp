//
// test_tcp_ssl_clns.cpp
//
// The TLS sender against the fake receiver over TLS: its checks of the key
// files and its context for each batch. Its bounded, name-checked connect is
// typed over the senders in standalone_client/test_senders_scenarios.cpp.
//


#include <gtest/gtest.h>

#include "Poco/File.h"

#include "fake_receiver.h"
#include "portable_tree.h"
#include "qx_trasko_tcp_ssl_clns.h"
#include "test_senders_kinds.h"
#include "test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

using TcpSslClnSTest = SenderAgainstFake<ServiceTls>;

} // namespace

// Every batch builds its own context and leaves no socket behind; a key file
// replaced between two batches takes effect without a restart.
TEST_F(TcpSslClnSTest, EachBatchConnectsAfresh)
{
	writeFile(out("first"), "1");
	run();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(sender.hasSocket());

	const std::string key = readFile(params.m_ssl_key_fpath);
	params.m_ssl_key_fpath = root / "client.key";
	writeFile(params.m_ssl_key_fpath, key);
	writeFile(out("second"), "2");
	run();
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

	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, missing.text), 3u) << console;
	EXPECT_TRUE(fake.connections().empty());
	EXPECT_TRUE(pathExists(out("f")));

	writeFile(root / "missing.pem", readFile(kept));
	run();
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
	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_TRUE(fake.connections().empty());
}

