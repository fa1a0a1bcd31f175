//
// test_clns_tls_keys.cpp
//
// The TLS sender reads its key files again for every connection: a key and
// certificate replaced between two batches (a new key, so other content) is
// the one the receiver sees at the next connection, and a replaced CA file
// decides whether the next server is trusted. The sender object lives on
// across the batches, as the scan task's does.
//

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fake_receiver.h"
#include "qx_trasko_tcp_ssl_clns.h"
#include "raw_peer.h"
#include "test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeReceiver;

namespace {

// Moves from over to in one rename, as a key roll-over would.
void replaceFile(const std::string& from, const std::string& to)
{
	ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

class TlsKeysReplaced: public ::testing::Test
{
protected:
	TlsKeysReplaced():
		fake(serverContext()),
		params(serviceBatchParams(root, fake.port())),
		sender(&params, QXTraskoFiles::defaultFiles())
	{
		params.m_use_ssl = 1;
		params.m_ssl_key_fpath = keys / "cln.key";
		params.m_ssl_cert_fpath = keys / "cln.cert";
		params.m_ssl_ca_cert_fpath = keys / "ca.pem";
		writeFile(params.m_ssl_key_fpath, readFile(keysDir() + "/cln.zq.qarvenix.key"));
		writeFile(params.m_ssl_cert_fpath, readFile(keysDir() + "/cln.zq.qarvenix.cert"));
		writeFile(params.m_ssl_ca_cert_fpath, readFile(keysDir() + "/ca.zq.qarvenix.pem"));
		sender.setLimits(fastLimits());
	}

	// Puts one file named name into the outgoing directory and runs a batch;
	// the batch's result.
	int sendOne(const std::string& name)
	{
		writeFile(params.m_out_dir + "/" + name, patternBytes(1000, 3));
		::testing::internal::CaptureStdout();
		sender.sendFiles();
		::testing::internal::GetCapturedStdout();
		return sender.getCurrResult();
	}

	// True when the fake has confirmed a file named name.
	bool delivered(const std::string& name) const
	{
		for (const auto& file: fake.deliveredFiles())
		{
			if (file.file_name == name)
				return true;
		}
		return false;
	}

	// The certificate the client presented at the last connection.
	std::string lastPeerCertificate() const
	{
		const auto connections = fake.connections();
		return connections.empty() ? std::string() : connections.back().peer_certificate;
	}

	TempDir               root;
	TempDir               keys;
	TempDir               staging;
	FakeReceiver          fake;
	STraskoClnSParameters params;
	QXTraskoTcpSslClnS    sender;
};

} // namespace

TEST_F(TlsKeysReplaced, ANewKeyAndCertificateServeTheNextConnection)
{
	const std::string first = qx_test::certificatePem(params.m_ssl_cert_fpath);
	ASSERT_EQ(sendOne("a"), 0);
	ASSERT_TRUE(fake.waitForConnections(1));
	EXPECT_TRUE(delivered("a"));
	EXPECT_EQ(lastPeerCertificate(), first);

	// A new key pair under the same name, from the same CA.
	const std::string old_key = readFile(params.m_ssl_key_fpath);
	const std::string renewed = qx_test::TestKeys::instance().makeCert("cln_renewed", "cln.zq.qarvenix", false);
	writeFile(staging / "cln.key", readFile(renewed + ".key"));
	writeFile(staging / "cln.cert", readFile(renewed + ".cert"));
	replaceFile(staging / "cln.key", params.m_ssl_key_fpath);
	replaceFile(staging / "cln.cert", params.m_ssl_cert_fpath);
	const std::string second = qx_test::certificatePem(params.m_ssl_cert_fpath);
	ASSERT_NE(second, first);
	ASSERT_NE(readFile(params.m_ssl_key_fpath), old_key);

	ASSERT_EQ(sendOne("b"), 0);
	ASSERT_TRUE(fake.waitForConnections(2));
	EXPECT_TRUE(delivered("b"));
	EXPECT_EQ(lastPeerCertificate(), second);
}

TEST_F(TlsKeysReplaced, AReplacedCaFileDecidesTheNextConnection)
{
	ASSERT_EQ(sendOne("a"), 0);
	EXPECT_TRUE(delivered("a"));

	// A CA that did not issue the receiver's certificate: the next batch
	// cannot trust the receiver, and its file stays.
	const std::string ca = params.m_ssl_ca_cert_fpath;
	qx_test::TestKeys& test_keys = qx_test::TestKeys::instance();
	test_keys.makeCert("elsewhere", "cln.zq.qarvenix", true);
	replaceFile(ca, staging / "ca.saved");
	writeFile(staging / "ca.other", readFile(test_keys.path("ca2.pem")));
	replaceFile(staging / "ca.other", ca);

	EXPECT_NE(sendOne("b"), 0);
	EXPECT_FALSE(delivered("b"));
	EXPECT_TRUE(pathExists(params.m_out_dir + "/b"));

	// The CA back in place: the next batch delivers the file left behind.
	replaceFile(staging / "ca.saved", ca);
	ASSERT_EQ(sendOne("c"), 0);
	EXPECT_TRUE(delivered("b"));
	EXPECT_TRUE(delivered("c"));
}
