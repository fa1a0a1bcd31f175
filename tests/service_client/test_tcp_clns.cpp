//
// test_tcp_clns.cpp
//
// The plain sender's batches against the fake receiver: the listing, the
// single file, links and special files, the record it follows, escaped
// names. What every sender does alike is typed over the senders in
// standalone_client/test_senders_scenarios.cpp.
//

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "fake_receiver.h"
#include "portable_tree.h"
#include "qx_trasko_clns_scan.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_tcp_clns.h"
#include "test_senders_kinds.h"
#include "test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

using TcpClnSTest = SenderAgainstFake<ServicePlain>;

} // namespace

TEST_F(TcpClnSTest, EmptyOutgoingDirectoryOpensNoConnection)
{
	Poco::File(out("only/dirs")).createDirectories();
	params.m_sub_dirs = 0;
	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_EQ(console.find("Attempt: "), std::string::npos);
	EXPECT_EQ(console.find("Total Spent: "), std::string::npos);
	EXPECT_TRUE(pathExists(out("only/dirs")));
	EXPECT_TRUE(fake.connections().empty());

	params.m_sub_dirs = 1;
	run();
	EXPECT_FALSE(pathExists(out("only")));
	EXPECT_TRUE(fake.connections().empty());
}

TEST_F(TcpClnSTest, EmptyPathToListFailsTheListing)
{
	params.m_out_dir.clear();
	params.m_file_path = root / "missing";
	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_NE(console.find("Exception: ClassName = "), std::string::npos);
	EXPECT_TRUE(fake.connections().empty());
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
	VanishingSender vanishing(&params, QXTraskoFiles::defaultFiles());
	vanishing.sendFiles();
	EXPECT_EQ(vanishing.getCurrResult(), 0);
	ASSERT_TRUE(fake.waitForConnections(1));
	EXPECT_TRUE(fake.connections()[0].received == std::string(1, '\x04'));
}

// A dangling link is passed over with its WARN line and counted; the rest
// of the listing is sent.
TEST_F(TcpClnSTest, DanglingLinkIsPassedOverAndTheRestIsSent)
{
	writeFile(out("file"), "f");
	ASSERT_EQ(::symlink((root / "nowhere").c_str(), out("dangling").c_str()), 0);
	std::string console = run();
	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(sender.getFileList(), std::vector<std::string>{out("file")});
	EXPECT_EQ(sender.getEntriesPassed(), 1);
	ASSERT_TRUE(fake.waitForConnections(1));
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"file", "f"}}));
	EXPECT_TRUE(pathExists(out("dangling")));
	EXPECT_NE(console.find("Entry: " + out("dangling") +
		" cannot be examined and is passed over: No such file or directory\n"), std::string::npos) << console;
	EXPECT_EQ(console.find("Exception: ClassName = "), std::string::npos) << console;
}

// latest.txt -> report.txt, a common layout, listed after its target: the
// pass sends report.txt and removes it, and latest.txt leads nowhere from
// then on. A file dropped afterwards is sent at the next pass, the link
// stays with its WARN line at each pass, and nothing else is touched.
TEST_F(TcpClnSTest, LinkToASiblingAlreadySentDanglesAndLaterFilesStillGo)
{
	// The listing order of the layout met: the target first.
	class TargetFirst: public QXTraskoTcpClnS
	{
	public:
		using QXTraskoTcpClnS::QXTraskoTcpClnS;
		void fillList(std::string path) override
		{
			QXTraskoTcpClnS::fillList(path);
			std::sort(m_file_list.begin(), m_file_list.end(), std::greater<std::string>());
		}
	};
	writeFile(out("report.txt"), "report");
	ASSERT_EQ(::symlink("report.txt", out("latest.txt").c_str()), 0);
	writeFile(out("keep/other"), "other");
	TargetFirst passes(&params, QXTraskoFiles::defaultFiles());
	passes.setLimits(fastLimits());

	::testing::internal::CaptureStdout();
	passes.sendFiles();
	std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(passes.getCurrResult(), 0) << console;
	EXPECT_EQ(readFile(back("report.txt")), "report");
	EXPECT_FALSE(pathExists(out("report.txt")));
	EXPECT_TRUE(pathExists(out("latest.txt")));

	const std::string warning = "Entry: " + out("latest.txt") +
		" cannot be examined and is passed over: No such file or directory\n";
	writeFile(out("dropped.txt"), "dropped");
	for (int pass = 2; pass <= 3; ++pass)
	{
		SCOPED_TRACE(pass);
		::testing::internal::CaptureStdout();
		passes.sendFiles();
		console = ::testing::internal::GetCapturedStdout();
		EXPECT_EQ(passes.getCurrResult(), 0) << console;
		EXPECT_EQ(passes.getEntriesPassed(), 1);
		EXPECT_EQ(countOf(console, warning), 1u) << console;
		EXPECT_TRUE(pathExists(out("latest.txt")));
	}
	ASSERT_TRUE(fake.waitForConnections(2));
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{
		{"report.txt", "report"}, {"keep/other", "other"}, {"dropped.txt", "dropped"}}));
	EXPECT_FALSE(pathExists(out("dropped.txt")));
	EXPECT_EQ(readFile(back("dropped.txt")), "dropped");
	EXPECT_EQ(fake.connections().size(), 2u); // the third pass had nothing to send
}

// A batch's log and console read the same, line for line, whether each
// file is prepared and its header sent while the receiver answers the one
// before it, or each file waits for the one before it to be settled (digits,
// the times among them, masked).
TEST_F(TcpClnSTest, FilesPreparedAheadLeaveTheLogAsItIs)
{
	class Listed: public QXTraskoTcpClnS
	{
	public:
		Listed(STraskoClnSParameters* params, bool ahead):
			QXTraskoTcpClnS(params, QXTraskoFiles::defaultFiles()), m_ahead(ahead)
		{
		}

		using QXTraskoTcpClnS::sendFile;

		void sendFile(std::string file_path) override
		{
			if (!m_ahead)
				setNextBatchFile(std::string());
			QXTraskoTcpClnS::sendFile(file_path);
		}

	protected:
		void fillList(std::string path) override
		{
			QXTraskoTcpClnS::fillList(path);
			std::sort(m_file_list.begin(), m_file_list.end());
		}

	private:
		bool m_ahead;
	};
	const std::vector<std::string> names = {"a", "b", "empty", "s/c", "s/d", "z"};
	const auto batch = [&](bool ahead) {
		if (pathExists(params.m_back_dir))
			Poco::File(params.m_back_dir).remove(true);
		for (const std::string& name : names)
			writeFile(out(name), name == "empty" ? std::string() : "content of " + name);
		Listed sender(&params, ahead);
		sender.setLimits(fastLimits());
		const size_t from = logText().size();
		const std::string console = kind.run(sender);
		EXPECT_EQ(sender.getCurrResult(), 0) << console;
		const std::regex digits("[0-9]+");
		return std::regex_replace(logText().substr(from), digits, "#") + "\n----\n" +
			std::regex_replace(console, digits, "#");
	};
	const std::string one_at_a_time = batch(false);
	Poco::File(out("empty")).remove();
	const std::string ahead = batch(true);
	EXPECT_EQ(one_at_a_time, ahead);
	EXPECT_NE(ahead.find("has been removed"), std::string::npos) << ahead;
	EXPECT_EQ(fake.deliveredFiles().size(), 2 * (names.size() - 1));
}

TEST_F(TcpClnSTest, DirectoryWithSpecialFileStays)
{
	Poco::File(out("pipes")).createDirectories();
	ASSERT_EQ(::mkfifo(out("pipes/fifo").c_str(), 0600), 0);
	run();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_TRUE(pathExists(out("pipes/fifo")));
	EXPECT_NE(logText().find("Error deleting of the empty directory: " + out("pipes")), std::string::npos);
}

// The sender sees every new value of its record without being given it again.
TEST_F(TcpClnSTest, FollowsTheRecordItPointsTo)
{
	FakeReceiver second;
	writeFile(out("first"), "1");
	run();
	params.m_srv_port = second.port();
	writeFile(out("second"), "2");
	run();
	EXPECT_EQ(fake.deliveredFiles().size(), 1u);
	ASSERT_EQ(second.deliveredFiles().size(), 1u);
	EXPECT_EQ(second.deliveredFiles()[0].file_name, "second");
}

// Names travel unchanged; log and console lines show their control
// characters escaped.
TEST_F(TcpClnSTest, ControlCharactersOfNamesAreEscapedInLines)
{
	writeFile(out("evil\x1B[2Jname"), "e");
	std::string console = run();
	EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"evil\x1B[2Jname", "e"}}));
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
