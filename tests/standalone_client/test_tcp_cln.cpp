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

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Path.h"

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

// A tree with a hidden file and pieces of 1, 65536 and 65537 bytes.
const std::map<std::string, std::string>& sampleTree()
{
	static const std::map<std::string, std::string> tree = {
		{"a", patternBytes(1, 1)},
		{".hidden", patternBytes(65537, 2)},
		{"s1/b", patternBytes(65536, 3)},
		{"s1/s2/c", patternBytes(3, 4)},
	};
	return tree;
}

} // namespace

TEST_F(TcpClnTest, WithoutSubDirsOnlyTheTopLevelTravels)
{
	params.m_sub_dirs = 0;
	for (const auto& file : sampleTree())
		writeFile(out(file.first), file.second);

	run();

	EXPECT_EQ(sender.getCurrResult(), 0);
	std::map<std::string, std::string> expected = {{"a", sampleTree().at("a")}, {".hidden", sampleTree().at(".hidden")}};
	EXPECT_EQ(delivered(), expected);
	EXPECT_EQ(readFile(out("s1/b")), sampleTree().at("s1/b"));
	EXPECT_EQ(readFile(out("s1/s2/c")), sampleTree().at("s1/s2/c"));
}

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

// A single regular file is the whole batch; its sub-directory is its parent
// below the out directory.
TEST_F(TcpClnTest, SingleFileIsTheWholeBatch)
{
	struct Case { const char* name; std::string file; std::string out_dir; std::string sub_dir; };
	const std::string parent = root / "elsewhere";
	const std::vector<Case> cases = {
		{"inside the out directory", out("s1/one"), params.m_out_dir, "s1"},
		{"outside the out directory", root / "elsewhere/two", params.m_out_dir, ""},
		{"no out directory", root / "elsewhere/three", "", parent.substr(1)},
	};
	const std::string other = out("other");
	writeFile(other, "stays");
	for (const Case& c : cases)
	{
		writeFile(c.file, c.name);
		params.m_file_path = c.file;
		params.m_out_dir = c.out_dir;
		const size_t before = fake.deliveredFiles().size();

		run();

		EXPECT_EQ(sender.getCurrResult(), 0) << c.name;
		auto files = fake.deliveredFiles();
		ASSERT_EQ(files.size(), before + 1) << c.name;
		EXPECT_EQ(files.back().sub_dir, c.sub_dir) << c.name;
		EXPECT_EQ(files.back().data, c.name);
		EXPECT_FALSE(pathExists(c.file)) << c.name;
		const std::string name = Poco::Path(c.file).getFileName();
		EXPECT_EQ(readFile(back(c.sub_dir.empty() ? name : c.sub_dir + "/" + name)), c.name);
	}
	EXPECT_EQ(readFile(other), "stays");
}

// A file option naming a directory or a missing path gives the walk of the
// out directory.
TEST_F(TcpClnTest, FileThatIsNoRegularFileTakesTheDirectoryWay)
{
	for (const std::string& file : {out("dir"), out("missing")})
	{
		Poco::File(out("dir")).createDirectories();
		writeFile(out("f"), file);
		params.m_file_path = file;
		run();
		EXPECT_EQ(sender.getCurrResult(), 0) << file;
		EXPECT_FALSE(pathExists(out("f"))) << file;
		EXPECT_EQ(fake.deliveredFiles().back().data, file);
	}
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

// A link to a directory is never walked, and removing an emptied
// sub-directory never reaches through a link.
TEST_F(TcpClnTest, LinksToDirectoriesAreNeitherWalkedNorFollowed)
{
	writeFile(root / "outside/keep", "outside");
	ASSERT_EQ(::symlink((root / "outside").c_str(), out("top_link").c_str()), 0);
	Poco::File(out("k")).createDirectories();
	ASSERT_EQ(::symlink((root / "outside").c_str(), out("k/inner_link").c_str()), 0);

	std::string console = run();

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_TRUE(fake.files().empty());
	EXPECT_EQ(readFile(root / "outside/keep"), "outside");
	EXPECT_TRUE(pathExists(out("top_link")));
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

// A delivered file that a killed run left under its reserved name is put
// back under its own name by the next walk and goes under that name.
TEST_F(TcpClnTest, LeftoverUnderTheTakenNameIsPutBackAndSent)
{
	writeFile(out("sub/" + qx_cln_taken_name("doc")), "left");
	writeFile(out(qx_cln_taken_name("top")), "top");
	run();
	EXPECT_TRUE(sender.isDelivered());
	const std::map<std::string, std::string> expected = {{"sub/doc", "left"}, {"top", "top"}};
	EXPECT_EQ(delivered(), expected);
	EXPECT_EQ(readFile(back("sub/doc")), "left");
	EXPECT_FALSE(pathExists(out("sub")));
	EXPECT_FALSE(pathExists(out(qx_cln_taken_name("top"))));
}

TEST(TcpClnConnectionTest, OpeningTwiceAndClosingNothingAreRefused)
{
	TempDir root;
	FakeReceiver fake;
	STraskoClnParameters params = batchParams(root, fake.port());
	QXTraskoTcpCln sender;
	sender.setParams(params);
	try
	{
		sender.closeConnection();
		FAIL() << "closing without a socket";
	}
	catch (Poco::Exception& e)
	{
		EXPECT_EQ(e.message(), "Stream Socket isn't created yet...");
	}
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
	QXTraskoTcpCln sender;
	sender.setParams(params);
	params.m_out_dir = "second";
	EXPECT_EQ(sender.getParams().m_out_dir, "first");
	EXPECT_EQ(sender.getCurrResult(), 127);
}
