//
// test_srvs_install.cpp
//
// The installed tree of the service server: `cmake --install` of the
// component qx_trasko_srvs lays out a portable tree whose example
// configuration the program runs with once test keys have been added.
//

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/Util/XMLConfiguration.h"

#include "qx_trasko_tls_profile.h"
#include "support/child_process.h"
#include "support/portable_tree.h"
#include "support/raw_peer.h"

namespace fs = std::filesystem;
using namespace qx_test;

namespace {

const std::size_t npos = std::string::npos;

// Runs executable with args to its end; its exit code (-1 on timeout).
int runToEnd(const std::string& executable, const std::vector<std::string>& args, std::string* output = nullptr)
{
	ChildProcess child;
	child.start(executable, args);
	bool ended = child.waitExit(std::chrono::seconds(120));
	if (output)
		*output = child.output();
	return ended ? child.exitCode() : -1;
}

} // namespace


TEST(SrvsInstall, InstalledTreeRunsWithItsExampleConfiguration)
{
	TempDir tree;
	const std::string share = tree.dir() + "share/qarvenix/";
	std::string output;
	ASSERT_EQ(runToEnd(QX_CMAKE_COMMAND, {"--install", QX_BINARY_DIR, "--prefix", tree.dir(),
		"--component", "qx_trasko_srvs"}, &output), 0) << output;

	// The layout.
	const std::string program = tree.dir() + "bin/qx_trasko_srvs";
	const std::string common = share + "common/qx_trasko_srvs.xml";
	const std::string own = share + "qx_trasko_srvs/qx_trasko_srvs.xml";
	const std::string keys = share + "qx_trasko_srvs/keys/";
	EXPECT_EQ(::access(program.c_str(), X_OK), 0);
	ASSERT_TRUE(fs::is_regular_file(common));
	ASSERT_TRUE(fs::is_regular_file(own));
	ASSERT_TRUE(fs::is_directory(keys));
	EXPECT_TRUE(fs::is_empty(keys));

	// The example values: serve, default directories, two different ports.
	Poco::AutoPtr<Poco::Util::XMLConfiguration> conf = new Poco::Util::XMLConfiguration(common);
	EXPECT_EQ(conf->getInt("control_code"), 1);
	EXPECT_EQ(conf->getString("in_dir"), "");
	EXPECT_EQ(conf->getString("back_dir"), "");
	EXPECT_GT(conf->getInt("port"), 0);
	EXPECT_GT(conf->getInt("ssl_port"), 0);
	EXPECT_NE(conf->getInt("port"), conf->getInt("ssl_port"));
	Poco::AutoPtr<Poco::Util::XMLConfiguration> own_conf = new Poco::Util::XMLConfiguration(own);

	// The key script fills the keys directory (from this process's CA).
	ASSERT_EQ(runToEnd("/bin/bash", {std::string(QX_SOURCE_DIR) + "/scripts/add_test_keys.sh", tree.dir(),
		testKeysDir()}, &output), 0) << output;
	for (const char* name: {QX_TEST_SRV_KEY, QX_TEST_SRV_CERT, QX_TEST_CA})
		EXPECT_TRUE(fs::is_regular_file(keys + name)) << name;
	EXPECT_FALSE(fs::exists(keys + "ca.zq.qarvenix.key"));

	// The installed program serves with the example file, moved to free ports.
	const int port = freePort();
	const int ssl_port = freePort();
	conf->setInt("port", port);
	conf->setInt("ssl_port", ssl_port);
	conf->save(common);

	const std::string log = tree.dir() + "var/log/qarvenix/qx_trasko_srvs/qx_trasko_srvs.000.log";
	std::unique_ptr<ChildProcess> started;
	startPastLock(started, [&] (ChildProcess& attempt) { attempt.start(program, {}, {}, tree.dir()); },
		[&] { return fs::exists(log); }, "Instance of this application has been launched already...");
	ChildProcess& child = *started;
	ASSERT_NE(waitForText(log, "TCP Server has been started. port: " + std::to_string(port)), npos) << child.output();
	ASSERT_NE(waitForText(log, "TCP (SSL) Server has been started. port: " + std::to_string(ssl_port)), npos);

	auto peer = RawPeer::connectTls(ssl_port, testClientContext(), QX_TLS_SERVER_PEER_NAME);
	ASSERT_TRUE(peer->greeted());
	EXPECT_EQ(peer->sendFile("installed.txt", "", "from the installed tree"), 0);
	peer->send(rawBatchEnd());
	EXPECT_EQ(peer->readByte(), 0);
	peer->close();
	EXPECT_EQ(readFile(share + "qx_trasko_w/srv_in/installed.txt"), "from the installed tree");

	EXPECT_EQ(child.terminate(), 0);
}
