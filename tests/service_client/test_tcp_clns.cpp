//
// test_tcp_clns.cpp
//
// The plain sender's batches: listing, attempts, backups and deletion,
// against the fake receiver.
//

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Path.h"

#include "fake_receiver.h"
#include "portable_tree.h"
#include "qx_trasko_clns_scan.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_tcp_clns.h"
#include "test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

class TcpClnSTest: public ::testing::Test
{
protected:
	TcpClnSTest():
		params(serviceBatchParams(root, fake.port())),
		sender(&params)
	{
		sender.setLimits(fastLimits());
	}

	// Runs one batch and returns its console output.
	std::string sendBatch()
	{
		::testing::internal::CaptureStdout();
		sender.sendFiles();
		return ::testing::internal::GetCapturedStdout();
	}

	std::string out(const std::string& relative) const
	{
		return params.m_out_dir + "/" + relative;
	}

	// name -> sub-directory of every file the fake confirmed.
	std::map<std::string, std::string> delivered() const
	{
		std::map<std::string, std::string> names;
		for (const auto& file : fake.deliveredFiles())
			names[file.file_name] = file.sub_dir;
		return names;
	}

	TempDir root;
	FakeReceiver fake;
	STraskoClnSParameters params;
	QXTraskoTcpClnS sender;
};

} // namespace

TEST_F(TcpClnSTest, DeliversTreeBacksUpAndDeletes)
{
	const std::map<std::string, std::string> files = {
		{"a.txt", patternBytes(10, 1)},
		{".hidden", patternBytes(70000, 2)},
		{"sub/b.bin", patternBytes(65536, 3)},
		{"sub/deeper/c", patternBytes(1, 4)},
	};
	for (const auto& file : files)
		writeFile(out(file.first), file.second);

	std::string console = sendBatch();

	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_NE(console.find("Total Spent: "), std::string::npos);
	ASSERT_TRUE(fake.waitForConnections(1));
	EXPECT_EQ(fake.connections().size(), 1u);
	EXPECT_TRUE(fake.connections()[0].batch_ended);
	const std::map<std::string, std::string> expected = {
		{"a.txt", ""}, {".hidden", ""}, {"b.bin", "sub"}, {"c", "sub/deeper"}};
	EXPECT_EQ(delivered(), expected);
	for (const auto& file : fake.deliveredFiles())
	{
		std::string relative = file.sub_dir.empty() ? file.file_name : file.sub_dir + "/" + file.file_name;
		EXPECT_TRUE(file.data == files.at(relative)) << relative;
		EXPECT_FALSE(pathExists(out(relative))) << relative;
		EXPECT_TRUE(readFile(params.m_back_dir + "/" + relative) == files.at(relative)) << relative;
	}
	// The emptied sub-directories go with the next listing; the outgoing
	// directory itself stays.
	EXPECT_TRUE(pathExists(out("sub/deeper")));
	sendBatch();
	EXPECT_FALSE(pathExists(out("sub")));
	EXPECT_TRUE(pathExists(params.m_out_dir));
	EXPECT_EQ(fake.connections().size(), 1u);
}

TEST_F(TcpClnSTest, EmptyOutgoingDirectoryOpensNoConnection)
{
	Poco::File(out("only/dirs")).createDirectories();
	params.m_sub_dirs = 0;
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_EQ(console.find("Attempt: "), std::string::npos);
	EXPECT_EQ(console.find("Total Spent: "), std::string::npos);
	EXPECT_TRUE(pathExists(out("only/dirs")));
	EXPECT_TRUE(fake.connections().empty());

	params.m_sub_dirs = 1;
	sendBatch();
	EXPECT_FALSE(pathExists(out("only")));
	EXPECT_TRUE(fake.connections().empty());
}

TEST_F(TcpClnSTest, WithoutSubDirsOnlyTheTopLevelIsSent)
{
	writeFile(out("top"), "t");
	writeFile(out("sub/inner"), "i");
	params.m_sub_dirs = 0;
	sendBatch();
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"top", ""}}));
	EXPECT_TRUE(pathExists(out("sub/inner")));
}

TEST_F(TcpClnSTest, SingleFileIsTheWholeBatch)
{
	writeFile(out("one"), "1");
	writeFile(out("two"), "2");
	params.m_file_path = out("one");
	sendBatch();
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"one", ""}}));
	EXPECT_TRUE(pathExists(out("two")));
}

TEST_F(TcpClnSTest, MissingSingleFileListsTheOutgoingDirectory)
{
	writeFile(out("two"), "2");
	params.m_file_path = out("gone");
	sendBatch();
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"two", ""}}));
}

TEST_F(TcpClnSTest, SingleFileSubDirectoryFollowsTheOutgoingDirectory)
{
	writeFile(root / "elsewhere/x/file", "f");
	params.m_file_path = root / "elsewhere/x/file";
	sendBatch();
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"file", ""}}));

	// Without an outgoing directory the whole parent path travels.
	writeFile(root / "elsewhere/x/file", "f");
	params.m_out_dir.clear();
	sendBatch();
	std::string parent = (root / "elsewhere/x").substr(1);
	ASSERT_EQ(fake.deliveredFiles().size(), 2u);
	EXPECT_EQ(fake.deliveredFiles()[1].sub_dir, parent);
}

TEST_F(TcpClnSTest, EmptyPathToListFailsTheListing)
{
	params.m_out_dir.clear();
	params.m_file_path = root / "missing";
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_NE(console.find("Exception: ClassName = "), std::string::npos);
	EXPECT_TRUE(fake.connections().empty());
}

// The server refuses files in the middle of the batch, at their header or at
// their end of file, and ends the connection: each refused file is set aside
// and stays, the next attempt follows at once and goes on with the files
// after it, every other file is delivered once, and the refusals count
// against no attempt.
TEST_F(TcpClnSTest, RefusedFilesAreSetAsideAndTheRestGoes)
{
	const ThreeRefused files(fake, params.m_out_dir, params.m_back_dir);
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = 20000;
	sender.setLimits(limits);

	const auto start = std::chrono::steady_clock::now();
	const std::string console = sendBatch();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(sender.getFilesLeft(), 3);
	files.expectOnlyTheRefusedStay(console);
}

// A backup that fails keeps the delivered file and sets it aside; the batch
// goes on over the same connection with the files after it.
TEST_F(TcpClnSTest, FailedBackupSetsTheFileAside)
{
	writeFile(root / "back", "a file where the backup directory should be");
	writeFile(out("keep"), "k");
	writeFile(out("also"), "a");
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_EQ(sender.getFilesLeft(), 2);
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_TRUE(pathExists(out("keep")));
	EXPECT_TRUE(pathExists(out("also")));
	EXPECT_EQ(fake.deliveredFiles().size(), 2u);
	EXPECT_EQ(countOf(console, "Exception: ClassName = Poco::IOException"), 2u);
}

TEST_F(TcpClnSTest, RefusedConnectionGivesThreeAttempts)
{
	params.m_srv_port = qx_test::freePort();
	writeFile(out("stay"), "s");
	auto start = std::chrono::steady_clock::now();
	std::string console = sendBatch();
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, "ConnectionRefusedException"), 3u);
	EXPECT_NE(console.find("Total Spent: "), std::string::npos);
	EXPECT_TRUE(pathExists(out("stay")));
}

// A 0x00 sent again before the 0x7F that refuses the file's checksum never
// makes the sender delete the file.
TEST_F(TcpClnSTest, StaleOkBeforeRefusalKeepsTheFile)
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
	sendBatch();
	EXPECT_EQ(sender.getFilesLeft(), 1);
	EXPECT_TRUE(pathExists(out("big")));
	EXPECT_FALSE(pathExists(params.m_back_dir + "/big"));
}

// The end of batch is confirmed and the receiver resets the connection at
// once: the batch is delivered, no further attempt follows.
TEST_F(TcpClnSTest, ResetAfterConfirmedEndOfBatchStillDelivers)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch ? FakeReply::okAndAbort() : FakeReceiver::defaultReply(event);
	});
	writeFile(out("f"), "f");
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_FALSE(sender.hasSocket());
	EXPECT_FALSE(pathExists(out("f")));
}

TEST_F(TcpClnSTest, FileChangedDuringTransferIsKept)
{
	for (long change : {-5L, 5L})
	{
		writeFile(out("moving"), patternBytes(100, 5));
		ChangingSender<QXTraskoTcpClnS> changing(change, &params);
		changing.setLimits(fastLimits());
		changing.sendFiles();
		EXPECT_EQ(changing.getCurrResult(), 127) << change;
		EXPECT_TRUE(pathExists(out("moving"))) << change;
		EXPECT_FALSE(pathExists(params.m_back_dir + "/moving")) << change;
	}
	EXPECT_TRUE(fake.deliveredFiles().empty());
	for (const auto& file : fake.files())
		EXPECT_FALSE(file.ended);
}

// A producer puts new content under the name while the receiver holds back
// the status of the end of file: the new content was never sent, so it
// stays (not backed up) and goes with the next pass.
TEST_F(TcpClnSTest, FileReplacedWhileSentStaysForTheNextPass)
{
	for (const ReplaceCase& c : replaceCases())
	{
		if (pathExists(root / "back"))
			Poco::File(root / "back").remove(true);
		params.m_back_dir = c.backup ? root / "back" : std::string();
		const ReplacedWhileSent doc(fake, out("doc"), c.how);

		const std::string console = sendBatch();
		EXPECT_EQ(sender.getCurrResult(), 0) << c.name;
		doc.expectKept(console, root / "back/doc", c.name);

		sendBatch();
		EXPECT_EQ(sender.getCurrResult(), 0) << c.name;
		doc.expectDelivered(root / "back/doc", c.backup, c.name);
	}
}

// A delivered file that a killed run left under its reserved name is put
// back under its own name by the next listing and goes under that name; one
// whose name is taken meanwhile stays under the reserved name, is not sent,
// and is put back by a later listing once the name is free.
TEST_F(TcpClnSTest, LeftoverUnderTheTakenNameIsPutBackAndSent)
{
	writeFile(out("sub/" + qx_cln_taken_name("doc")), "left");
	writeFile(out(qx_cln_taken_name("kept")), "left too");
	writeFile(out("kept"), "new");

	sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	const std::map<std::string, std::string> first = {{"doc", "sub"}, {"kept", ""}};
	EXPECT_EQ(delivered(), first);
	EXPECT_FALSE(pathExists(out("sub/" + qx_cln_taken_name("doc"))));
	EXPECT_EQ(readFile(params.m_back_dir + "/sub/doc"), "left");
	EXPECT_EQ(readFile(out(qx_cln_taken_name("kept"))), "left too");

	sendBatch();
	ASSERT_EQ(fake.deliveredFiles().size(), 3u);
	EXPECT_EQ(fake.deliveredFiles()[2].file_name, "kept");
	EXPECT_EQ(fake.deliveredFiles()[2].data, "left too");
	EXPECT_FALSE(pathExists(out(qx_cln_taken_name("kept"))));
	EXPECT_FALSE(pathExists(out("kept")));
}

// A batch whose files have all gone still connects and ends the batch.
TEST_F(TcpClnSTest, VanishedFilesGiveAnEmptyBatch)
{
	class VanishingSender: public QXTraskoTcpClnS
	{
	public:
		using QXTraskoTcpClnS::QXTraskoTcpClnS;
		using QXTraskoTcpClnS::sendFile;
		void sendFile(std::string file_path) override
		{
			Poco::File(file_path).remove();
			QXTraskoTcpClnS::sendFile(file_path);
		}
	};
	writeFile(out("gone"), "g");
	VanishingSender vanishing(&params);
	vanishing.sendFiles();
	EXPECT_EQ(vanishing.getCurrResult(), 0);
	ASSERT_TRUE(fake.waitForConnections(1));
	EXPECT_TRUE(fake.connections()[0].received == std::string(1, '\x04'));
}

// Links to directories are never walked, whether they lead out of the tree
// or back into it; a link to a file sends the file's content, removes only
// the link and leaves the target's permissions alone.
TEST_F(TcpClnSTest, LinksToDirectoriesAreNotWalked)
{
	writeFile(root / "outside/secret", "s");
	writeFile(root / "outside/target", "t");
	ASSERT_EQ(::chmod((root / "outside/target").c_str(), 0444), 0);
	ASSERT_EQ(::symlink((root / "outside").c_str(), out("to_outside").c_str()), 0);
	ASSERT_EQ(::symlink(params.m_out_dir.c_str(), out("loop").c_str()), 0);
	Poco::File(out("sub")).createDirectories();
	ASSERT_EQ(::symlink((root / "outside/target").c_str(), out("sub/file_link").c_str()), 0);
	writeFile(out("plain"), "p");

	sendBatch();

	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"plain", ""}, {"file_link", "sub"}}));
	EXPECT_TRUE(pathExists(root / "outside/secret"));
	EXPECT_TRUE(pathExists(root / "outside/target"));
	EXPECT_FALSE(pathExists(out("sub/file_link")));
	EXPECT_TRUE(pathExists(out("to_outside")));
	EXPECT_TRUE(pathExists(out("loop")));
	struct stat info;
	ASSERT_EQ(::stat((root / "outside/target").c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0444u);
}

TEST_F(TcpClnSTest, DanglingLinkFailsTheListing)
{
	writeFile(out("file"), "f");
	ASSERT_EQ(::symlink((root / "nowhere").c_str(), out("dangling").c_str()), 0);
	std::string console = sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_TRUE(fake.connections().empty());
	EXPECT_TRUE(pathExists(out("file")));
	EXPECT_NE(console.find("Exception: ClassName = "), std::string::npos);
}

TEST_F(TcpClnSTest, DirectoryWithSpecialFileStays)
{
	Poco::File(out("pipes")).createDirectories();
	ASSERT_EQ(::mkfifo(out("pipes/fifo").c_str(), 0600), 0);
	sendBatch();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_TRUE(pathExists(out("pipes/fifo")));
	EXPECT_NE(logText().find("Error deleting of the empty directory: " + out("pipes")), std::string::npos);
}

// A dotted address with leading zeros is read as decimal: "127.0.0.010" is
// 127.0.0.10, where the fake listens, not 127.0.0.8.
TEST(TcpClnSAddressTest, LeadingZerosAreDecimal)
{
	TempDir root;
	FakeReceiver fake(nullptr, "127.0.0.10");
	STraskoClnSParameters params;
	params.m_out_dir = root / "out";
	params.m_srv_address = "127.0.0.010";
	params.m_srv_port = fake.port();
	writeFile(root / "out/f", "f");
	QXTraskoTcpClnS sender(&params);
	sender.setLimits(fastLimits());
	sender.sendFiles();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_EQ(fake.deliveredFiles().size(), 1u);
}

// The sender sees every new value of its record without being given it again.
TEST_F(TcpClnSTest, FollowsTheRecordItPointsTo)
{
	FakeReceiver second;
	writeFile(out("first"), "1");
	sendBatch();
	params.m_srv_port = second.port();
	writeFile(out("second"), "2");
	sendBatch();
	EXPECT_EQ(fake.deliveredFiles().size(), 1u);
	ASSERT_EQ(second.deliveredFiles().size(), 1u);
	EXPECT_EQ(second.deliveredFiles()[0].file_name, "second");
}

// Names travel unchanged; log and console lines show their control
// characters escaped.
TEST_F(TcpClnSTest, ControlCharactersOfNamesAreEscapedInLines)
{
	writeFile(out("evil\x1B[2Jname"), "e");
	std::string console = sendBatch();
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"evil\x1B[2Jname", ""}}));
	EXPECT_EQ(console.find('\x1B'), std::string::npos);
	EXPECT_NE(console.find("evil\\x1B[2Jname has been removed."), std::string::npos) << console;
	const std::string log = logText();
	EXPECT_EQ(log.find('\x1B'), std::string::npos);
	EXPECT_NE(log.find("Sending file: file_path = " + out("evil\\x1B[2Jname")), std::string::npos);
}

// How the service client's tasks report a failed step: a POCO exception by
// value or by pointer (which is deleted) with its class and text, a null
// pointer and anything else as an unknown exception; a step that returns is
// not reported.
TEST(ClnsRunReportedTest, ReportsEachFailureOnce)
{
	struct ReportCase
	{
		const char*           name;
		std::function<void()> step;
		bool                  ok;
		const char*           class_name; // of the report line; null: an unknown exception
	};
	const ReportCase cases[] = {
		{"returns", [] {}, true, nullptr},
		{"by-value", [] { throw Poco::IOException("by-value step"); }, false, "Poco::IOException"},
		{"by-pointer", [] { throw new ReceivingStatusException("by-pointer step"); }, false,
			"ReceivingStatusException"},
		{"null-pointer", [] { throw static_cast<Poco::Exception*>(nullptr); }, false, nullptr},
		{"other", [] { throw 42; }, false, nullptr},
	};
	QXLogCategory site("ClnsRunReportedTest");
	for (const ReportCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		const size_t unknown_before = countOf(logText(), "Some Exception happened...");
		EXPECT_EQ(qx_clns_run_reported(site, c.step), c.ok);
		const size_t unknown = countOf(logText(), "Some Exception happened...") - unknown_before;
		if (c.class_name != nullptr)
		{
			const std::string line = logLine(std::string(c.name) + " step");
			EXPECT_NE(line.find(std::string("Exception: ClassName = ") + c.class_name + " Message = "),
				std::string::npos) << line;
			EXPECT_NE(line.find("ERROR"), std::string::npos) << line;
		}
		EXPECT_EQ(unknown, !c.ok && c.class_name == nullptr ? 1u : 0u);
	}
}
