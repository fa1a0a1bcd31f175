//
// test_srv_clns.cpp
//
// The standalone server qx_trasko_srv receiving from the service client
// qx_trasko_clns, each started from a portable tree of its own on free
// loopback ports, over plain TCP and over TLS.
//

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/portable_tree.h"
#include "support/raw_peer.h"

using namespace qx_test;
namespace fs = std::filesystem;

namespace {

const std::size_t npos = std::string::npos;

// Long enough for a few scan passes of the client.
constexpr std::chrono::seconds kWait{30};

bool exists(const std::string& path)
{
	std::error_code ignored;
	return fs::exists(path, ignored);
}

// A standalone server's tree and a service client's tree sharing one CA; the
// client sends to the server's plain port, or to its TLS port when the
// parameter is true.
class SrvFromClns: public ::testing::TestWithParam<bool>
{
protected:
	void SetUp() override
	{
		m_srv.addKeys();
		m_srv.writeOwnConf({});
		m_srv.writeCommonConf({});

		m_cln.addKeys();
		m_cln.writeOwnConf({});
		m_cln.writeCommonConf(clnsConf(tls() ? m_ssl_port : m_port, tls()));
		fs::create_directories(outDir());
	}

	bool tls() const { return GetParam(); }

	std::string inDir() const { return m_srv.root() + "in/"; }
	std::string backDir() const { return m_srv.root() + "back/"; }
	std::string outDir() const { return m_cln.workDir() + "cln_out/"; }
	std::string clnBackups() const { return m_cln.workDir() + "cln_backups/"; }

	bool waitContent(const std::string& path, const std::string& content)
	{
		return waitFor([&] () { return exists(path) && readFile(path) == content; }, kWait);
	}

	bool waitGone(const std::string& path)
	{
		return waitFor([&] () { return !exists(path); }, kWait);
	}

	int          m_port = freePort();
	int          m_ssl_port = freePort();
	PortableTree m_srv{"qx_trasko_srv", QX_TRASKO_SRV_EXE};
	PortableTree m_cln{"qx_trasko_clns", QX_TRASKO_CLNS_EXE};
};

INSTANTIATE_TEST_SUITE_P(Transport, SrvFromClns, ::testing::Values(false, true),
	[] (const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

TEST_P(SrvFromClns, FilesArriveByteIdenticalAndReplacedOnesAreBackedUp)
{
	ChildProcess server;
	m_srv.start(server, {"--start_server", "--in_dir", inDir(), "--back_dir", backDir(),
		"--port", std::to_string(m_port), "--ssl_port", std::to_string(m_ssl_port)});
	ASSERT_NE(server.waitOutput("TCP (SSL) Server has been started. port: " + std::to_string(m_ssl_port)),
		npos) << server.output();

	const std::vector<std::pair<std::string, std::string>> files = {
		{"one.bin", patternBytes(1, 1)},
		{"sub/exact.bin", patternBytes(65536, 2)},
		{"sub/deeper/above.bin", patternBytes(65537, 3)},
	};
	for (const auto& file: files)
	{
		fs::create_directories(fs::path(outDir() + file.first).parent_path());
		writeFileAtomically(outDir() + file.first, file.second);
	}
	ChildProcess client;
	m_cln.start(client);
	ASSERT_NE(m_cln.waitLog("Scanner of files has been started."), npos) << client.output();
	for (const auto& file: files)
	{
		ASSERT_TRUE(waitContent(inDir() + file.first, file.second)) << file.first;
		EXPECT_TRUE(waitGone(outDir() + file.first)) << file.first;
	}

	// The same name again: the server keeps the old copy as a backup.
	writeFileAtomically(outDir() + "one.bin", "replacement");
	EXPECT_TRUE(waitContent(inDir() + "one.bin", "replacement"));
	EXPECT_TRUE(waitContent(backDir() + "one.bin", files[0].second));
	EXPECT_TRUE(waitGone(outDir() + "one.bin"));
	EXPECT_EQ(m_cln.countLog("ERROR"), 0u) << m_cln.readLog();
	EXPECT_EQ(m_srv.countLog("ERROR"), 0u) << m_srv.readLog();

	EXPECT_EQ(client.terminate(), 0);
	EXPECT_EQ(server.terminate(), 0) << server.output();
}

} // namespace
