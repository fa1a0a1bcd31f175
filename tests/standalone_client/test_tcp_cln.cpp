//
// test_tcp_cln.cpp
//
// The standalone client's plain sender against the fake receiver: the walk
// while sending, the single file and its latch, the attempts, backups,
// deletions and the removal of emptied sub-directories.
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
#include "test_cln_support.h"
#include "service_client/test_senders_support.h"

using namespace qx_senders_test;
using qx_cln_test::batchParams;
using qx_cln_test::sendBatch;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

class TcpClnTest: public ::testing::Test
{
protected:
	TcpClnTest():
		params(batchParams(root, fake.port()))
	{
		sender.setLimits(fastLimits());
	}

	// Gives the sender the current parameters and runs one batch.
	std::string run()
	{
		sender.setParams(params);
		return sendBatch(sender);
	}

	std::string out(const std::string& relative) const
	{
		return params.m_out_dir + "/" + relative;
	}

	std::string back(const std::string& relative) const
	{
		return params.m_back_dir + "/" + relative;
	}

	// "sub/name" (or "name") -> data of every file the fake confirmed.
	std::map<std::string, std::string> delivered() const
	{
		std::map<std::string, std::string> files;
		for (const auto& file : fake.deliveredFiles())
			files[file.sub_dir.empty() ? file.file_name : file.sub_dir + "/" + file.file_name] = file.data;
		return files;
	}

	TempDir root;
	FakeReceiver fake;
	STraskoClnParameters params;
	QXTraskoTcpCln sender;
};

// The tree with a hidden file and pieces of 1, 65536 and 65537 bytes.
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

TEST_F(TcpClnTest, WalksTheTreeSendsBacksUpAndDeletes)
{
	for (const auto& file : sampleTree())
		writeFile(out(file.first), file.second);

	std::string console = run();

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_EQ(delivered(), sampleTree());
	for (const auto& file : sampleTree())
	{
		EXPECT_FALSE(pathExists(out(file.first))) << file.first;
		EXPECT_EQ(readFile(back(file.first)), file.second) << file.first;
	}
	// Emptied sub-directories go; the top directory stays.
	EXPECT_FALSE(pathExists(out("s1")));
	EXPECT_TRUE(Poco::File(params.m_out_dir).isDirectory());
	ASSERT_TRUE(fake.waitForConnections(1));
	ASSERT_EQ(fake.connections().size(), 1u);
	EXPECT_TRUE(fake.connections()[0].batch_ended);
	EXPECT_NE(console.find("Directory: " + out("s1/s2") + " is empty. Removing..."), std::string::npos);
	EXPECT_NE(console.find("Total Spent:  hour = "), std::string::npos);
	EXPECT_FALSE(sender.hasSocket());
}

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

// The server refuses files of the walk, at their header or at their end of
// file, and ends the connection: each refused file is set aside and stays,
// the next attempt follows at once and goes on with the files after it,
// every other file is delivered once, the refusals count against no
// attempt, and the batch counts as not delivered.
TEST_F(TcpClnTest, RefusedFilesAreSetAsideAndTheRestGoes)
{
	const ThreeRefused files(fake, params.m_out_dir, params.m_back_dir);
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = 20000;
	sender.setLimits(limits);

	const auto start = std::chrono::steady_clock::now();
	const std::string console = run();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_FALSE(sender.isDelivered());
	EXPECT_EQ(sender.getFilesLeft(), 3);
	files.expectOnlyTheRefusedStay(console);
}

TEST_F(TcpClnTest, RefusedConnectionGivesThreeAttempts)
{
	params.m_srv_port = static_cast<uint32_t>(qx_test::freePort());
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = 200;
	sender.setLimits(limits);
	writeFile(out("stay"), "s");

	const auto start = std::chrono::steady_clock::now();
	std::string console = run();

	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, "ConnectionRefusedException"), 3u);
	EXPECT_NE(console.find("Total Spent:  hour = 0 minutes = 0 seconds = "), std::string::npos);
	EXPECT_TRUE(pathExists(out("stay")));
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

// A backup that fails keeps the delivered file and sets it aside; the batch
// goes on over the same connection with the files after it.
TEST_F(TcpClnTest, FailedBackupSetsTheFileAside)
{
	writeFile(params.m_back_dir, "a file where the backup directory should be");
	writeFile(out("keep"), "k");
	writeFile(out("also"), "a");
	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(sender.isDelivered());
	EXPECT_EQ(sender.getFilesLeft(), 2);
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_TRUE(pathExists(out("keep")));
	EXPECT_TRUE(pathExists(out("also")));
	EXPECT_EQ(fake.deliveredFiles().size(), 2u);
	EXPECT_EQ(countOf(console, "Exception: ClassName = Poco::IOException"), 2u);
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

// A 0x00 sent again before the 0x7F that refuses the checksum never makes
// the sender delete the file.
TEST_F(TcpClnTest, StaleOkBeforeRefusalKeepsTheFile)
{
	fake.setScript([](const FakeEvent& event) {
		switch (event.kind)
		{
		case FakeEvent::Kind::FirstData: return FakeReply::bytes({std::string(1, '\0')});
		case FakeEvent::Kind::EndOfFile: return FakeReply::refuse();
		default: return FakeReceiver::defaultReply(event);
		}
	});
	writeFile(out("big"), patternBytes(FakeReceiver::sizeBeyondBytesInFlight(), 9));
	run();
	EXPECT_FALSE(sender.isDelivered());
	EXPECT_TRUE(pathExists(out("big")));
	EXPECT_FALSE(pathExists(back("big")));
}

// Exactly the announced size travels: a file that shrinks or grows meanwhile
// fails before its end of file and stays.
TEST_F(TcpClnTest, FileChangedDuringTransferIsKept)
{
	for (long change : {-5L, 5L})
	{
		writeFile(out("moving"), patternBytes(100, 5));
		ChangingSender<QXTraskoTcpCln> changing(change);
		changing.setLimits(fastLimits());
		changing.setParams(params);
		sendBatch(changing);
		EXPECT_EQ(changing.getCurrResult(), 127) << change;
		EXPECT_TRUE(pathExists(out("moving"))) << change;
		EXPECT_FALSE(pathExists(back("moving"))) << change;
	}
	EXPECT_TRUE(fake.deliveredFiles().empty());
	for (const auto& file : fake.files())
		EXPECT_FALSE(file.ended);
}

// A producer puts new content under the name while the receiver holds back
// the status of the end of file: the new content was never sent, so it
// stays (not backed up, its directory too) and goes with the next batch.
TEST_F(TcpClnTest, FileReplacedWhileSentStaysForTheNextBatch)
{
	std::vector<ReplaceCase> cases = replaceCases();
	cases.push_back({"single file renamed over", Change::Rename, true});
	for (const ReplaceCase& c : cases)
	{
		if (pathExists(root / "back"))
			Poco::File(root / "back").remove(true);
		params.m_back_dir = c.backup ? root / "back" : std::string();
		params.m_file_path = &c == &cases.back() ? out("sub/doc") : std::string();
		const ReplacedWhileSent doc(fake, out("sub/doc"), c.how);

		const std::string console = run();
		EXPECT_EQ(sender.getCurrResult(), 0) << c.name;
		EXPECT_FALSE(sender.isDelivered()) << c.name;
		doc.expectKept(console, back("sub/doc"), c.name);

		run();
		EXPECT_EQ(sender.getCurrResult(), 0) << c.name;
		EXPECT_TRUE(sender.isDelivered()) << c.name;
		doc.expectDelivered(back("sub/doc"), c.backup, c.name);
	}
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

// A dotted address with leading zeros is read as decimal: 127.0.0.010 is
// 127.0.0.10, not the octal 127.0.0.8.
TEST(TcpClnAddressTest, LeadingZerosAreDecimal)
{
	TempDir root;
	FakeReceiver fake(nullptr, "127.0.0.10");
	STraskoClnParameters params = batchParams(root, fake.port());
	params.m_srv_address = "127.0.0.010";
	writeFile(params.m_out_dir + "/f", "f");
	QXTraskoTcpCln sender;
	sender.setLimits(fastLimits());
	sender.setParams(params);
	std::string console = sendBatch(sender);
	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(fake.deliveredFiles().size(), 1u);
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
