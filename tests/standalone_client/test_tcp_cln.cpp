//
// test_tcp_cln.cpp
//
// The standalone client's plain sender against the fake receiver: the walk
// while sending, the single file and its latch, the walks that cannot start,
// the removal of emptied sub-directories and the links. What every sender
// does alike is typed over the senders in test_senders_scenarios.cpp.
//

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "fake_receiver.h"
#include "portable_tree.h"
#include "qx_trasko_tcp_cln.h"
#include "test_cln_kinds.h"
#include "test_cln_support.h"
#include "service_client/test_senders_support.h"

using namespace qx_senders_test;
using qx_cln_test::batchParams;
using qx_cln_test::sendBatch;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

using TcpClnTest = SenderAgainstFake<StandalonePlain>;

} // namespace

// Nothing to send still makes one connection: greeting, end of batch, close.
TEST_F(TcpClnTest, NothingToSendStillEndsOneBatch)
{
	struct Case { const char* name; int sub_dirs; std::vector<std::string> dirs; };
	const std::vector<Case> cases = {
		{"empty directory", 1, {}},
		{"only sub-directories, not walked", 0, {"x/y", "z"}},
	};
	size_t connections = 0;
	for (const Case& c : cases)
	{
		params.m_sub_dirs = c.sub_dirs;
		for (const std::string& dir : c.dirs)
			Poco::File(out(dir)).createDirectories();
		run();
		++connections;
		EXPECT_EQ(sender.getCurrResult(), 0) << c.name;
		ASSERT_TRUE(fake.waitForConnections(connections)) << c.name;
		EXPECT_TRUE(fake.connections().back().batch_ended) << c.name;
		for (const std::string& dir : c.dirs)
			EXPECT_TRUE(pathExists(out(dir))) << c.name;
	}
	EXPECT_TRUE(fake.files().empty());
}

// The end of batch fails after the single file was delivered: the next
// attempt stays on the single-file way, sends nothing and only ends the
// batch.
TEST_F(TcpClnTest, SingleFileLatchHoldsAfterTheFileWasDelivered)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch && event.connection == 0 ? FakeReply::refuse()
			: FakeReceiver::defaultReply(event);
	});
	writeFile(out("single"), "single");
	writeFile(out("not_sent"), "not sent");
	params.m_file_path = out("single");

	std::string console = run();

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 2u);
	ASSERT_TRUE(fake.waitForConnections(2));
	auto connections = fake.connections();
	ASSERT_EQ(connections.size(), 2u);
	EXPECT_TRUE(connections[1].batch_ended);
	auto files = fake.files();
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0].connection, 0);
	EXPECT_EQ(files[0].file_name, "single");
	EXPECT_TRUE(pathExists(out("not_sent")));
}

// Walks that cannot start fail every attempt after the greeting.
TEST_F(TcpClnTest, UnwalkableOutDirectoryFailsEveryAttempt)
{
	struct Case { const char* name; std::string out_dir; std::string text; };
	writeFile(root / "plain_file", "x");
	const std::vector<Case> cases = {
		{"missing", root / "missing", "FileNotFoundException"},
		{"a file", root / "plain_file", "Path:  " + (root / "plain_file") + " isn't a directory. Error..."},
		{"empty", "", "FileNotFoundException"},
	};
	size_t connections = 0;
	for (const Case& c : cases)
	{
		params.m_out_dir = c.out_dir;
		std::string console = run();
		connections += 3;
		EXPECT_EQ(sender.getCurrResult(), 127) << c.name;
		EXPECT_EQ(countOf(console, c.text), 3u) << c.name << console;
		ASSERT_TRUE(fake.waitForConnections(connections)) << c.name;
	}
	for (const auto& connection : fake.connections())
		EXPECT_FALSE(connection.batch_ended);
	EXPECT_TRUE(fake.files().empty());
}

// Empty sub-directories and those holding only a named pipe are removed with
// the walk, innermost first; the top directory stays.
TEST_F(TcpClnTest, EmptiedSubDirectoriesAreRemoved)
{
	writeFile(out("d1/d2/d3/file"), "f");
	Poco::File(out("e1/e2")).createDirectories();
	Poco::File(out("p")).createDirectories();
	ASSERT_EQ(::mkfifo(out("p/fifo").c_str(), 0600), 0);

	std::string console = run();

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	for (const char* dir : {"d1", "e1", "p"})
		EXPECT_FALSE(pathExists(out(dir))) << dir;
	EXPECT_TRUE(Poco::File(params.m_out_dir).isDirectory());
	const size_t inner = console.find("Directory: " + out("d1/d2/d3") + " is empty");
	const size_t outer = console.find("Directory: " + out("d1") + " is empty");
	EXPECT_LT(inner, outer);
}

// A file that arrives in a sub-directory after the walk listed it is not
// sent in this attempt and survives the removal of the emptied directory.
TEST_F(TcpClnTest, FileArrivingDuringTheWalkSurvives)
{
	struct Case { std::string late; std::string content; };
	const std::vector<Case> cases = {{"late", ""}, {"new/late", ""}, {"late_data", "data"}};
	for (const Case& c : cases)
	{
		writeFile(out("s/a"), "a");
		const std::string late = out("s/" + c.late);
		fake.setScript([late, c](const FakeEvent& event) {
			if (event.kind == FakeEvent::Kind::EndOfFile && event.file_name == "a")
				writeFile(late, c.content);
			return FakeReceiver::defaultReply(event);
		});

		std::string console = run();

		EXPECT_EQ(sender.getCurrResult(), 0) << c.late << console;
		EXPECT_FALSE(pathExists(out("s/a"))) << c.late;
		EXPECT_TRUE(pathExists(late)) << c.late;
		EXPECT_EQ(readFile(late), c.content) << c.late;
		Poco::File(out("s")).remove(true);
	}
	EXPECT_EQ(fake.deliveredFiles().size(), cases.size());
}

// Closing without a connection is quiet, as it is for every sender.
TEST(TcpClnConnectionTest, OpeningTwiceIsRefusedAndClosingNothingIsQuiet)
{
	TempDir root;
	FakeReceiver fake;
	STraskoClnParameters params = batchParams(root, fake.port());
	QXTraskoTcpCln sender(QXTraskoFiles::defaultFiles());
	sender.setParams(params);
	EXPECT_NO_THROW(sender.closeConnection());
	EXPECT_FALSE(sender.hasSocket());
	sender.openConnection();
	try
	{
		sender.openConnection();
		FAIL() << "opening twice";
	}
	catch (Poco::Exception& e)
	{
		EXPECT_EQ(e.message(), "Stream Socket already is created and connected...");
	}
	sender.closeConnection();
	EXPECT_FALSE(sender.hasSocket());
}

// setParams copies: later changes of the caller's record do not reach the
// sender.
TEST(TcpClnParamsTest, SetParamsTakesACopy)
{
	STraskoClnParameters params;
	params.m_out_dir = "first";
	QXTraskoTcpCln sender(QXTraskoFiles::defaultFiles());
	sender.setParams(params);
	params.m_out_dir = "second";
	EXPECT_EQ(sender.getParams().m_out_dir, "first");
	EXPECT_EQ(sender.getCurrResult(), 127);
}
