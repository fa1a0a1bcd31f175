//
// test_rel_faults.cpp
//
// Faults end to end: the service server qx_trasko_srvs and the service
// client qx_trasko_clns from portable trees on loopback, with a proxy of the
// test between them. The server killed in the middle of a large file, the
// client killed in the middle of a file, the server's writes failing, and
// the connection cut at every step of the exchange: no file is lost, no
// partial or unverified file appears under a real name, nothing arrives
// twice under another name, and the client's next attempt finishes the
// batch.
//

#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rel_proxy.h"
#include "rel_support.h"
#include "support/raw_peer.h"

namespace fs = std::filesystem;
using namespace qx_rel;
using qx_test::readFile;
using qx_test::waitFor;

namespace {

bool exists(const std::string& path)
{
	std::error_code ec;
	return fs::exists(path, ec);
}

// The files of one batch, old (already at the server) and new (at the client).
struct Versions
{
	std::string old_data;
	std::string new_data;
};

// A server, a client sending plain TCP through the proxy, and the files in
// play.
class FaultTest: public ::testing::Test
{
protected:
	FaultTest():
		m_proxy(m_srv.port()),
		m_cln(m_proxy.port(), false)
	{
	}

	void TearDown() override
	{
		if (m_client)
			m_client->terminate();
		if (m_server)
			m_server->terminate();
	}

	// Places the old version at the server and the new one at the client.
	void place(const std::map<std::string, Versions>& files)
	{
		for (const auto& file : files)
		{
			if (!file.second.old_data.empty())
				dropFile(m_srv.workDir() + "stage", m_srv.inDir() + file.first, file.second.old_data);
			m_cln.drop(file.first, file.second.new_data);
		}
	}

	// No file is lost or partial: each is still at the client, or it has
	// arrived whole and the client kept its copy in the backup directory;
	// the target holds the old or the new version, nothing else.
	void expectNothingLost(const std::map<std::string, Versions>& files)
	{
		for (const auto& file : files)
		{
			const std::string source = m_cln.outDir() + file.first;
			const std::string target = readFile(m_srv.inDir() + file.first);
			if (exists(source))
			{
				EXPECT_TRUE(readFile(source) == file.second.new_data) << file.first << ": the source changed";
			}
			else
			{
				EXPECT_TRUE(target == file.second.new_data) << file.first << ": deleted but not delivered";
				EXPECT_TRUE(readFile(m_cln.backDir() + file.first) == file.second.new_data) << file.first;
			}
			EXPECT_TRUE(target == file.second.old_data || target == file.second.new_data)
				<< file.first << ": the target is neither version (" << target.size() << " bytes)";
		}
	}

	// Waits until every source has gone, then checks that each arrived once
	// and whole, and that the incoming directory holds nothing else.
	void expectDelivered(const std::map<std::string, Versions>& files)
	{
		ASSERT_TRUE(waitFor([&] {
			for (const auto& file : files)
			{
				if (exists(m_cln.outDir() + file.first))
					return false;
			}
			return true;
		}, kWait)) << "the batch was not finished\n" << m_cln.readLog();
		std::map<std::string, std::string> arrived = filesBelow(m_srv.inDir());
		for (const auto& file : files)
		{
			EXPECT_TRUE(arrived[file.first] == file.second.new_data) << file.first;
			EXPECT_TRUE(readFile(m_cln.backDir() + file.first) == file.second.new_data) << file.first;
			arrived.erase(file.first);
		}
		for (const std::string& left : receiverTempFiles(m_srv.inDir()))
			arrived.erase(left);
		EXPECT_TRUE(arrived.empty()) << "an unexpected file arrived: " << arrived.begin()->first;
		// The client's backup directory holds one copy of each file: none
		// was confirmed twice.
		EXPECT_EQ(filesBelow(m_cln.backDir()).size(), files.size());
	}

	// Waits until the receiver holds no temporary file below its incoming
	// directory.
	bool noTempFiles()
	{
		return waitFor([&] { return receiverTempFiles(m_srv.inDir()).empty(); }, kWait);
	}

	SrvsTree m_srv;
	CutProxy m_proxy;
	ClnsTree m_cln;
	std::unique_ptr<ChildProcess> m_server;
	std::unique_ptr<ChildProcess> m_client;
};

} // namespace

// SIGKILL to the server in the middle of a large file: the client keeps its
// source, the target keeps its previous version, and once the server is back
// the file arrives whole.
TEST_F(FaultTest, ServerKilledInTheMiddleOfALargeFile)
{
	const size_t size = static_cast<size_t>(envNumber("QX_REL_LARGE_MIB", 50)) << 20;
	const std::map<std::string, Versions> files = {
		{"large/file.bin", {randomBytes(4096, 1), randomBytes(size, 2)}},
	};
	place(files);
	ASSERT_TRUE(m_srv.startServing(m_server));
	m_proxy.armNext({CutStep::InsideData, 0, 0, true});
	ASSERT_TRUE(m_cln.startScanning(m_client));

	ASSERT_TRUE(m_proxy.waitFired(kWait)) << m_cln.readLog();
	ASSERT_TRUE(waitFor([&] { return !receiverTempFiles(m_srv.inDir()).empty(); }, kWait))
		<< "the server is not in the middle of the file";
	ASSERT_TRUE(m_server->sendSignal(SIGKILL));
	ASSERT_TRUE(m_server->waitExit());
	m_proxy.release();

	// The client tries again while the server is down and keeps its file.
	ASSERT_TRUE(waitFor([&] {
		for (size_t i = 1; i < m_proxy.connections(); ++i)
		{
			if (m_proxy.upstreamRefused(i))
				return true;
		}
		return false;
	}, kWait));
	expectNothingLost(files);
	EXPECT_TRUE(exists(m_cln.outDir() + "large/file.bin"));
	EXPECT_TRUE(readFile(m_srv.inDir() + "large/file.bin") == files.at("large/file.bin").old_data);

	// The killed server could not remove its temporary file; it stays hidden.
	const size_t left_behind = receiverTempFiles(m_srv.inDir()).size();
	RecordProperty("temporary_files_left_by_the_killed_server", static_cast<int>(left_behind));

	// The server started again removes it.
	ASSERT_TRUE(m_srv.startServing(m_server));
	expectDelivered(files);
	EXPECT_TRUE(readFile(m_srv.backDir() + "large/file.bin") == files.at("large/file.bin").old_data);
	EXPECT_TRUE(noTempFiles()) << "the temporary file of the killed server is still there";
}

// SIGKILL to the client in the middle of a file: the server drops its
// temporary file, the previous target stays, the source stays; a client
// started again delivers it. The connection is held after 1 MiB of data; the
// file is far larger than what the client's send buffer and the proxy's
// receive buffer can still hold when the client dies, so the receiver sees
// the connection end inside the file.
TEST_F(FaultTest, ClientKilledInTheMiddleOfAFile)
{
	const std::map<std::string, Versions> files = {
		{"k/file.bin", {randomBytes(1000, 3), randomBytes(24u << 20, 4)}},
	};
	place(files);
	ASSERT_TRUE(m_srv.startServing(m_server));
	m_proxy.armNext({CutStep::InsideData, 0, 1u << 20, true});
	ASSERT_TRUE(m_cln.startScanning(m_client));

	ASSERT_TRUE(m_proxy.waitFired(kWait)) << m_cln.readLog();
	ASSERT_TRUE(waitFor([&] { return !receiverTempFiles(m_srv.inDir()).empty(); }, kWait));
	ASSERT_TRUE(m_client->sendSignal(SIGKILL));
	ASSERT_TRUE(m_client->waitExit());
	m_proxy.release();

	EXPECT_TRUE(noTempFiles()) << "the server kept the temporary file of a client that is gone";
	expectNothingLost(files);
	EXPECT_TRUE(readFile(m_srv.inDir() + "k/file.bin") == files.at("k/file.bin").old_data);
	EXPECT_TRUE(readFile(m_cln.outDir() + "k/file.bin") == files.at("k/file.bin").new_data);

	ASSERT_TRUE(m_cln.startScanning(m_client));
	expectDelivered(files);
}

// The server's process may not write files beyond 4 MiB (RLIMIT_FSIZE, with
// SIGXFSZ ignored): a larger file is answered 0x7F, leaves no temporary file,
// and the client keeps it; the previous target stays; the server goes on
// serving.
TEST_F(FaultTest, WriteFailureIsRefusedAndTheClientKeepsItsFile)
{
	const std::map<std::string, Versions> files = {
		{"w/big.bin", {randomBytes(2000, 5), randomBytes(12u << 20, 6)}},
	};
	place(files);
	ASSERT_TRUE(m_srv.startServing(m_server, "trap '' XFSZ; exec prlimit --fsize=4194304:4194304"));
	ASSERT_TRUE(ignoresSignal(m_server->pid(), SIGXFSZ));
	const std::size_t mark = m_srv.logSize();
	ASSERT_TRUE(m_cln.startScanning(m_client));

	ASSERT_NE(m_srv.waitLog("Error of writing file", kWait, mark), std::string::npos) << m_srv.readLog();
	ASSERT_NE(m_cln.waitLog("Attempt: count = 3", kWait), std::string::npos) << m_cln.readLog();
	m_client->terminate();
	EXPECT_TRUE(noTempFiles());
	expectNothingLost(files);
	EXPECT_TRUE(readFile(m_cln.outDir() + "w/big.bin") == files.at("w/big.bin").new_data);
	EXPECT_TRUE(readFile(m_srv.inDir() + "w/big.bin") == files.at("w/big.bin").old_data);

	// The receiver greeted, accepted the header and refused the data.
	bool refused = false;
	for (size_t i = 0; i < m_proxy.connections(); ++i)
		refused = refused || m_proxy.fromReceiver(i) == std::string("\x00\x00\x7f", 3);
	EXPECT_TRUE(refused) << "no connection was answered 0x7F after its header";

	// A file within the limit still arrives.
	auto peer = qx_test::RawPeer::connectPlain(m_srv.port());
	ASSERT_TRUE(peer->greeted());
	EXPECT_EQ(peer->sendFile("small.txt", "w", "within the limit"), 0x00);
	peer->send(qx_test::rawBatchEnd());
	EXPECT_EQ(peer->readByte(), 0x00);
	EXPECT_EQ(readFile(m_srv.inDir() + "w/small.txt"), "within the limit");
}

namespace {

class CutTest: public FaultTest, public ::testing::WithParamInterface<CutStep>
{
};

} // namespace

// The proxy cuts the client's first connection at one step of a batch of
// three files (at the second file for the steps of a file). Right after the
// cut nothing is lost or partial; the client's next attempt finishes the
// batch; every file arrives once, whole, under its own name.
TEST_P(CutTest, NothingIsLostAndTheNextAttemptFinishes)
{
	const std::map<std::string, Versions> files = {
		{"cut/a.txt", {"old a", randomBytes(1000, 7)}},
		{"cut/sub/b.bin", {"old b", randomBytes(200000, 8)}},
		{"cut/sub/deep/c.bin", {"old c", randomBytes(70000, 9)}},
	};
	place(files);
	ASSERT_TRUE(m_srv.startServing(m_server));
	// The client's next attempt waits at the gate until the state after the
	// cut has been checked.
	m_proxy.armNext({GetParam(), 1, 0, false, true});
	ASSERT_TRUE(m_cln.startScanning(m_client));

	if (GetParam() != CutStep::None)
	{
		ASSERT_TRUE(m_proxy.waitFired(kWait)) << m_cln.readLog();
		EXPECT_TRUE(noTempFiles()) << "the receiver kept a temporary file after the cut";
		expectNothingLost(files);
		m_proxy.setGate(true);
	}
	// A later connection of the client ends its batch: every answer of the
	// receiver on it, the end of batch's included, is 0x00.
	EXPECT_TRUE(waitFor([&] {
		for (size_t i = GetParam() == CutStep::None ? 0 : 1; i < m_proxy.connections(); ++i)
		{
			const std::string answers = m_proxy.fromReceiver(i);
			if (m_proxy.ended(i) && answers.size() >= 2 && answers.size() % 2 == 0
				&& answers.find_first_not_of('\x00') == std::string::npos)
			{
				return true;
			}
		}
		return false;
	}, kWait)) << m_cln.readLog();
	expectDelivered(files);
}

INSTANTIATE_TEST_SUITE_P(Steps, CutTest,
	::testing::Values(CutStep::None, CutStep::AfterGreeting, CutStep::InsideHeader, CutStep::InsideData,
		CutStep::BeforeFileEnd, CutStep::InsideFileEnd, CutStep::FileEndStatusLost, CutStep::BeforeBatchEnd,
		CutStep::BatchEndStatusLost),
	[](const ::testing::TestParamInfo<CutStep>& info) { return std::string(cutStepName(info.param)); });
