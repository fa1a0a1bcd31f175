//
// test_cln_support.h
//
// Helpers of the standalone client's sender tests, on top of the senders'
// test support: the parameters of one batch and a batch run with its console
// output captured.
//

#ifndef QX_TEST_CLN_SUPPORT_H
#define QX_TEST_CLN_SUPPORT_H

#include <string>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "qx_trasko_tcp_cln.h"
#include "service_client/test_senders_support.h"

namespace qx_cln_test {

// A batch of root/out (created) with backups in root/back, to 127.0.0.1:port,
// sub-directories walked, the client's test keys.
inline STraskoClnParameters batchParams(const qx_senders_test::TempDir& root, int port)
{
	STraskoClnParameters params;
	params.m_op_code = STraskoClnParameters::send_files;
	params.m_out_dir = root / "out";
	params.m_back_dir = root / "back";
	params.m_srv_address = "127.0.0.1";
	params.m_srv_port = static_cast<uint32_t>(port);
	params.m_sub_dirs = 1;
	const std::string& keys = qx_senders_test::keysDir();
	params.m_ssl_key_fpath = keys + "/cln.zq.qarvenix.key";
	params.m_ssl_cert_fpath = keys + "/cln.zq.qarvenix.cert";
	params.m_ssl_ca_cert_fpath = keys + "/ca.zq.qarvenix.pem";
	Poco::File(params.m_out_dir).createDirectories();
	return params;
}

// Runs one batch of sender and returns its console output.
inline std::string sendBatch(QXTraskoTcpCln& sender)
{
	::testing::internal::CaptureStdout();
	sender.sendFiles();
	return ::testing::internal::GetCapturedStdout();
}

} // namespace qx_cln_test

#endif // QX_TEST_CLN_SUPPORT_H
