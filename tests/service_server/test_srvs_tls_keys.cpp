//
// test_srvs_tls_keys.cpp
//
// The service server's TLS server reads its key files at every start: a key
// and certificate replaced while it runs (a new key, so other content) leave
// its listening socket as it was, and serve from the next start on.
//

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "test_receiver_fixture.h"

namespace qx_test {
namespace {

// Puts content under path in one rename, as a key roll-over would.
void replaceWith(const std::string& path, const std::string& content)
{
	writeFile(path + ".new", content);
	ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0) << path;
}

class TlsKeyRollOver: public ReceiverTest
{
};

TEST_F(TlsKeyRollOver, ANewKeyAndCertificateServeFromTheNextStart)
{
	useTestKeys();
	const std::string key = m_root + "/srv.key";
	const std::string cert = m_root + "/srv.cert";
	writeFile(key, readFile(m_params.m_ssl_key_fpath));
	writeFile(cert, readFile(m_params.m_ssl_cert_fpath));
	m_params.m_ssl_key_fpath = key;
	m_params.m_ssl_cert_fpath = cert;
	const std::string first = certificatePem(cert);

	QXTraskoTcpSslSrvS& server = tls();
	EXPECT_EQ(certificatePemOf(tlsPeer().socket()), first);

	// A new key pair under the server's name, from the same CA.
	const std::string renewed = TestKeys::instance().makeCert("srv_renewed", "srv.zq.qarvenix", false);
	replaceWith(key, readFile(renewed + ".key"));
	replaceWith(cert, readFile(renewed + ".cert"));
	const std::string second = certificatePem(cert);
	ASSERT_NE(second, first);

	// The running server keeps the context it was started with.
	EXPECT_EQ(certificatePemOf(tlsPeer().socket()), first);

	m_peers.clear();
	server.stop();
	server.start();
	ASSERT_TRUE(server.getServerStarted());
	RawPeer& after = tlsPeer();
	EXPECT_EQ(certificatePemOf(after.socket()), second);
	EXPECT_EQ(after.sendFile("after.txt", "", "renewed"), 0x00);
	EXPECT_EQ(readFile(inPath("after.txt")), "renewed");
}

} // namespace
} // namespace qx_test
