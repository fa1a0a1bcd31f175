//
// test_senders_scenarios.cpp
//
// What every sender does the same way against the fake receiver, written
// once and typed over the senders: the delivery of a tree, the attempts on
// a refused connection, the batch confirmed before a reset, refused files
// and failed backups set aside, stale statuses that never delete a refused
// file; over plain TCP the decimal address and the files that change while
// they are sent, the single file, the top level alone, leftovers under the
// reserved name and links; over TLS the server of another name and the
// silent handshake. Where the two programs differ by design (the service
// client lists before it sends, the standalone client walks while it
// sends) a test says so; what only one program does stays with that
// program's own tests.
//

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/File.h"
#include "Poco/Path.h"
#include "Poco/Timespan.h"

#include "fake_receiver.h"
#include "portable_tree.h"
#include "test_cln_kinds.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

template <class Kind>
class EverySender: public SenderAgainstFake<Kind>
{
};

TYPED_TEST_SUITE(EverySender, AllSenders, KindNames);

template <class Kind>
class PlainSender: public SenderAgainstFake<Kind>
{
};

TYPED_TEST_SUITE(PlainSender, PlainSenders, KindNames);

template <class Kind>
class TlsSender: public SenderAgainstFake<Kind>
{
};

TYPED_TEST_SUITE(TlsSender, TlsSenders, KindNames);

// A TLS sender against a server whose certificate is issued by the right CA
// for another name.
template <class Kind>
class TlsSenderOtherName: public SenderAgainstFake<Kind>
{
protected:
	TlsSenderOtherName():
		SenderAgainstFake<Kind>(otherNameServerContext())
	{
	}
};

TYPED_TEST_SUITE(TlsSenderOtherName, TlsSenders, KindNames);

// A tree with a hidden file, files of 1, 3, 10, 65536, 65537 and 70000 bytes
// and sub-directories at two depths.
const std::map<std::string, std::string>& sampleTree()
{
	static const std::map<std::string, std::string> tree = {
		{"a.txt", patternBytes(10, 1)},
		{"one", patternBytes(1, 2)},
		{".hidden", patternBytes(65537, 3)},
		{"big", patternBytes(70000, 4)},
		{"sub/b.bin", patternBytes(65536, 5)},
		{"sub/deeper/c", patternBytes(3, 6)},
	};
	return tree;
}

} // namespace

// The whole tree arrives byte for byte over one connection in one attempt,
// each file backed up and deleted. The emptied sub-directories go (the
// service client's with its next listing, the standalone client's with the
// walk); the outgoing directory stays.
TYPED_TEST(EverySender, DeliversTheTreeBacksUpAndDeletes)
{
	for (const auto& file : sampleTree())
		writeFile(this->out(file.first), file.second);

	const std::string console = this->run();

	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	EXPECT_FALSE(this->sender.hasSocket());
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_NE(console.find("Total Spent:  hour = "), std::string::npos) << console;
	ASSERT_TRUE(this->fake.waitForConnections(1));
	ASSERT_EQ(this->fake.connections().size(), 1u);
	EXPECT_TRUE(this->fake.connections()[0].batch_ended);
	EXPECT_EQ(this->delivered(), sampleTree());
	for (const auto& file : sampleTree())
	{
		EXPECT_FALSE(pathExists(this->out(file.first))) << file.first;
		EXPECT_TRUE(readFile(this->back(file.first)) == file.second) << file.first;
	}
	this->kind.expectDelivered(true);
	if (TypeParam::kService)
	{
		EXPECT_TRUE(pathExists(this->out("sub/deeper")));
		this->run();
		EXPECT_EQ(this->fake.connections().size(), 1u);
	}
	else
	{
		EXPECT_NE(console.find("Directory: " + this->out("sub/deeper") + " is empty. Removing..."),
			std::string::npos) << console;
	}
	EXPECT_FALSE(pathExists(this->out("sub")));
	EXPECT_TRUE(Poco::File(this->params.m_out_dir).isDirectory());
}

// A sender opens and closes its connection under its own name with the
// address and port of its record, refuses to open a second one while it
// holds one, and closing without one is quiet.
TYPED_TEST(EverySender, ConnectionIsOpenedAndClosedUnderTheSendersOwnName)
{
	const char* const names[2][2] = {{"QXTraskoTcpCln", "QXTraskoTcpSslCln"}, {"QXTraskoTcpClnS", "QXTraskoTcpSslClnS"}};
	const std::string name = names[TypeParam::kService ? 1 : 0][TypeParam::kTls ? 1 : 0];
	const std::string at = "Connection: address = 127.0.0.1 port = " + std::to_string(this->fake.port());
	writeFile(this->out("f"), "f");
	this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0);
	EXPECT_NE(logLine(name + "::openConnection()").find(at + " is opened"), std::string::npos) << name;
	EXPECT_NE(logLine(name + "::closeConnection()").find(at + " is closed"), std::string::npos) << name;

	EXPECT_NO_THROW(this->sender.closeConnection());
	this->sender.openConnection();
	try
	{
		this->sender.openConnection();
		ADD_FAILURE() << "opening twice";
	}
	catch (Poco::Exception& e)
	{
		EXPECT_EQ(e.message(), "Stream Socket already is created and connected...");
	}
	EXPECT_TRUE(this->sender.hasSocket());
	this->sender.closeConnection();
	EXPECT_FALSE(this->sender.hasSocket());
}

// Nobody listens: three attempts, the attempt pause apart, each refused; the
// file stays.
TYPED_TEST(EverySender, RefusedConnectionGivesThreeAttempts)
{
	this->params.m_srv_port = static_cast<decltype(this->params.m_srv_port)>(qx_test::freePort());
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = 200;
	this->sender.setLimits(limits);
	writeFile(this->out("stay"), "s");

	const auto start = std::chrono::steady_clock::now();
	const std::string console = this->run();

	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
	EXPECT_EQ(this->sender.getCurrResult(), 127);
	EXPECT_FALSE(this->sender.hasSocket());
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, "ConnectionRefusedException"), 3u);
	EXPECT_NE(console.find("Total Spent:  hour = 0 minutes = 0 seconds = "), std::string::npos) << console;
	EXPECT_TRUE(pathExists(this->out("stay")));
	this->kind.expectDelivered(false);
}

// The end of batch is confirmed and the receiver resets the connection at
// once: the failing shutdown (over TLS, of the session) does not fail the
// delivered batch, and no further attempt follows.
TYPED_TEST(EverySender, ResetAfterConfirmedEndOfBatchStillDelivers)
{
	this->fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch ? FakeReply::okAndAbort() : FakeReceiver::defaultReply(event);
	});
	writeFile(this->out("f"), "f");
	const std::string console = this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_FALSE(this->sender.hasSocket());
	EXPECT_FALSE(pathExists(this->out("f")));
	this->kind.expectDelivered(true);
}

// The server refuses files in the middle of the batch, at their header or
// at their end of file, and ends the connection: each refused file is set
// aside and stays, the next attempt follows at once and goes on with the
// files after it, every other file is delivered once, the refusals count
// against no attempt, and the batch counts as not delivered.
TYPED_TEST(EverySender, RefusedFilesAreSetAsideAndTheRestGoes)
{
	const ThreeRefused files(this->fake, this->params.m_out_dir, this->params.m_back_dir);
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = 60000;
	this->sender.setLimits(limits);

	const auto start = std::chrono::steady_clock::now();
	const std::string console = this->run();
	// Below one attempt pause: no pause came between the attempts.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));

	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	this->kind.expectDelivered(false);
	EXPECT_EQ(this->sender.getFilesLeft(), 3);
	files.expectOnlyTheRefusedStay(console);
}

// A backup that fails keeps the delivered file and sets it aside; the batch
// goes on over the same connection with the files after it.
TYPED_TEST(EverySender, FailedBackupSetsTheFileAside)
{
	writeFile(this->params.m_back_dir, "a file where the backup directory should be");
	writeFile(this->out("keep"), "k");
	writeFile(this->out("also"), "a");
	const std::string console = this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	this->kind.expectDelivered(false);
	EXPECT_EQ(this->sender.getFilesLeft(), 2);
	EXPECT_EQ(countOf(console, "Attempt: "), 1u);
	EXPECT_TRUE(pathExists(this->out("keep")));
	EXPECT_TRUE(pathExists(this->out("also")));
	EXPECT_EQ(this->fake.deliveredFiles().size(), 2u);
	EXPECT_EQ(countOf(console, "Exception: ClassName = Poco::IOException"), 2u);
}

namespace {

// A status that arrives early or twice before the 0x7F that refuses the
// file's checksum.
struct StaleStatusCase
{
	const char*         name;
	FakeEvent::Kind     after;   // the event the fake answers early or twice
	FakeReply           reply;
	size_t              size;    // of the file
};

const std::vector<StaleStatusCase>& staleStatusCases()
{
	static const std::vector<StaleStatusCase> cases = {
		// A 0x00 sent again before the refusal: beyond what is in flight, so
		// that it lies waiting while the data still goes.
		{"ok after the first data", FakeEvent::Kind::FirstData, FakeReply::bytes({std::string(1, '\0')}),
			FakeReceiver::sizeBeyondBytesInFlight()},
		// Two sent again that arrive together: over TLS one read takes one
		// record, and the second is discarded all the same.
		{"ok twice after the first data", FakeEvent::Kind::FirstData,
			FakeReply::together({std::string(1, '\0'), std::string(1, '\0')}),
			FakeReceiver::sizeBeyondBytesInFlight()},
	};
	return cases;
}

} // namespace

// A status sent again is discarded, and the 0x7F that refuses the checksum
// keeps the file: it is never deleted nor backed up.
TYPED_TEST(EverySender, StaleStatusBeforeRefusalKeepsTheFile)
{
	for (const StaleStatusCase& c : staleStatusCases())
	{
		SCOPED_TRACE(c.name);
		this->fake.setScript([&c](const FakeEvent& event) {
			if (event.kind == c.after)
				return c.reply;
			if (event.kind == FakeEvent::Kind::EndOfFile)
				return FakeReply::refuse();
			return FakeReceiver::defaultReply(event);
		});
		writeFile(this->out("big"), patternBytes(c.size, 9));
		this->run();
		EXPECT_EQ(this->sender.getFilesLeft(), 1);
		this->kind.expectDelivered(false);
		EXPECT_TRUE(pathExists(this->out("big")));
		EXPECT_FALSE(pathExists(this->back("big")));
	}
}

// A dotted address with leading zeros is read as decimal: "127.0.0.010" is
// 127.0.0.10, where the fake listens, not the octal 127.0.0.8.
TYPED_TEST(PlainSender, LeadingZerosAreDecimal)
{
	FakeReceiver fake(nullptr, "127.0.0.10");
	TypeParam kind(this->root, fake.port());
	kind.params.m_srv_address = "127.0.0.010";
	writeFile(kind.params.m_out_dir + "/f", "f");
	const std::string console = kind.run();
	EXPECT_EQ(kind.sender.getCurrResult(), 0) << console;
	EXPECT_EQ(fake.deliveredFiles().size(), 1u);
}

// Exactly the announced size travels: a file that shrinks or grows between
// the reading of its size and its transfer fails before its end of file and
// stays, without a backup; it is set aside, so the batch ends without a
// failure after the next attempt.
TYPED_TEST(PlainSender, FileChangedDuringTransferIsKept)
{
	using Changing = ChangingSender<typename TypeParam::SenderClass>;
	for (long change : {-5L, 5L})
	{
		writeFile(this->out("moving"), patternBytes(100, 5));
		std::unique_ptr<Changing> changing = this->kind.template make<Changing>(change);
		changing->setLimits(fastLimits());
		const std::string console = this->kind.run(*changing);
		EXPECT_EQ(changing->getCurrResult(), 0) << change;
		EXPECT_EQ(changing->getFilesLeft(), 1) << change;
		EXPECT_EQ(countOf(console, "Attempt: "), 2u) << change << console;
		EXPECT_TRUE(pathExists(this->out("moving"))) << change;
		EXPECT_FALSE(pathExists(this->back("moving"))) << change;
	}
	EXPECT_TRUE(this->fake.deliveredFiles().empty());
	for (const auto& file : this->fake.files())
		EXPECT_FALSE(file.ended);
}

// A producer puts new content under the name while the receiver holds back
// the status of the end of file: the new content was never sent, so it
// stays (not backed up, its directory too) and goes with the next batch;
// at the top of the outgoing directory, below it, and as the single file.
TYPED_TEST(PlainSender, FileReplacedWhileSentStaysForTheNextBatch)
{
	struct Case
	{
		ReplaceCase c;
		const char* relative;
		bool        single;
	};
	std::vector<Case> cases;
	for (const ReplaceCase& c : replaceCases())
		for (const char* relative : {"doc", "sub/doc"})
			cases.push_back({c, relative, false});
	cases.push_back({{"single file renamed over", Change::Rename, true}, "sub/doc", true});
	const std::string back_dir = this->root / "back";
	for (const Case& each : cases)
	{
		const ReplaceCase& c = each.c;
		const std::string name = std::string(c.name) + " " + each.relative;
		if (pathExists(back_dir))
			Poco::File(back_dir).remove(true);
		this->params.m_back_dir = c.backup ? back_dir : std::string();
		this->params.m_file_path = each.single ? this->out(each.relative) : std::string();
		const ReplacedWhileSent doc(this->fake, this->out(each.relative), c.how);
		const std::string back = back_dir + "/" + each.relative;

		const std::string console = this->run();
		EXPECT_EQ(this->sender.getCurrResult(), 0) << name;
		this->kind.expectDelivered(false, name);
		doc.expectKept(console, back, name);

		this->run();
		EXPECT_EQ(this->sender.getCurrResult(), 0) << name;
		this->kind.expectDelivered(true, name);
		doc.expectDelivered(back, c.backup, name);
	}
}

// A server certificate of the right CA with another name is refused at
// every attempt, before any byte of the exchange.
TYPED_TEST(TlsSenderOtherName, ServerWithAnotherNameIsRefused)
{
	writeFile(this->out("f"), "f");
	const std::string console = this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 127);
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(countOf(console, "CertificateValidationException"), 3u) << console;
	EXPECT_TRUE(this->fake.files().empty());
	EXPECT_TRUE(pathExists(this->out("f")));
	ASSERT_TRUE(this->fake.waitForConnections(3));
	for (const auto& connection : this->fake.connections())
		EXPECT_TRUE(connection.received.empty());
}

// A server that accepts the TCP connection and never answers the handshake
// (a plain fake that stays silent) fails each attempt at the connect limit
// instead of holding the sender.
TYPED_TEST(TlsSender, SilentHandshakeIsBounded)
{
	FakeReceiver silent;
	silent.setScript([](const FakeEvent&) { return FakeReply::silent(); });
	TypeParam kind(this->root, silent.port());
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_connect_wait = Poco::Timespan(0, 300000);
	kind.sender.setLimits(limits);
	writeFile(kind.params.m_out_dir + "/f", "f");

	const auto start = std::chrono::steady_clock::now();
	const std::string console = kind.run();
	const auto spent = std::chrono::steady_clock::now() - start;

	EXPECT_EQ(kind.sender.getCurrResult(), 127);
	EXPECT_FALSE(kind.sender.hasSocket());
	EXPECT_EQ(countOf(console, "TimeoutException"), 3u) << console;
	// Three attempts that each waited out the limit.
	EXPECT_GE(spent, std::chrono::milliseconds(900));
	// Far below the default limit of 30 s per attempt, even on a loaded machine.
	EXPECT_LT(spent, std::chrono::milliseconds(15000));
	ASSERT_TRUE(silent.waitForConnections(3));
	EXPECT_TRUE(pathExists(kind.params.m_out_dir + "/f"));
}

// Without sub-directories only the top level of the outgoing directory
// travels; the files below stay as they are.
TYPED_TEST(EverySender, WithoutSubDirsOnlyTheTopLevelTravels)
{
	this->params.m_sub_dirs = 0;
	std::map<std::string, std::string> top;
	for (const auto& file : sampleTree())
	{
		writeFile(this->out(file.first), file.second);
		if (file.first.find('/') == std::string::npos)
			top.insert(file);
	}

	const std::string console = this->run();

	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	EXPECT_EQ(this->delivered(), top);
	for (const auto& file : sampleTree())
	{
		if (top.count(file.first) == 0)
		{
			EXPECT_EQ(readFile(this->out(file.first)), file.second) << file.first;
		}
	}
}

// A single regular file is the whole batch; its sub-directory is its parent
// below the outgoing directory, none for a file outside it, and its whole
// parent path without an outgoing directory. It is backed up below that
// sub-directory and deleted; the other files stay.
TYPED_TEST(PlainSender, SingleFileIsTheWholeBatch)
{
	struct Case { const char* name; std::string file; std::string out_dir; std::string sub_dir; };
	const std::string parent = this->root / "elsewhere";
	const std::vector<Case> cases = {
		{"at the top of the out directory", this->out("top"), this->params.m_out_dir, ""},
		{"inside the out directory", this->out("s1/one"), this->params.m_out_dir, "s1"},
		{"outside the out directory", this->root / "elsewhere/two", this->params.m_out_dir, ""},
		{"no out directory", this->root / "elsewhere/three", "", parent.substr(1)},
	};
	const std::string other = this->out("other");
	writeFile(other, "stays");
	for (const Case& c : cases)
	{
		writeFile(c.file, c.name);
		this->params.m_file_path = c.file;
		this->params.m_out_dir = c.out_dir;
		const size_t before = this->fake.deliveredFiles().size();

		const std::string console = this->run();

		EXPECT_EQ(this->sender.getCurrResult(), 0) << c.name << console;
		auto files = this->fake.deliveredFiles();
		ASSERT_EQ(files.size(), before + 1) << c.name;
		EXPECT_EQ(files.back().sub_dir, c.sub_dir) << c.name;
		EXPECT_EQ(files.back().file_name, Poco::Path(c.file).getFileName()) << c.name;
		EXPECT_EQ(files.back().data, c.name);
		EXPECT_FALSE(pathExists(c.file)) << c.name;
		const std::string name = Poco::Path(c.file).getFileName();
		EXPECT_EQ(readFile(this->back(c.sub_dir.empty() ? name : c.sub_dir + "/" + name)), c.name);
	}
	EXPECT_EQ(readFile(other), "stays");
}

// A single file that is missing gives the outgoing directory's files (the
// standalone client also takes a directory given as the single file that
// way).
TYPED_TEST(PlainSender, SingleFileThatIsNoRegularFileTakesTheDirectoryWay)
{
	std::vector<std::string> files = {this->out("missing")};
	if (!TypeParam::kService)
		files.push_back(this->out("dir"));
	for (const std::string& file : files)
	{
		Poco::File(this->out("dir")).createDirectories();
		writeFile(this->out("f"), file);
		this->params.m_file_path = file;
		const size_t before = this->fake.deliveredFiles().size();
		const std::string console = this->run();
		EXPECT_EQ(this->sender.getCurrResult(), 0) << file << console;
		EXPECT_FALSE(pathExists(this->out("f"))) << file;
		const auto files = this->fake.deliveredFiles();
		ASSERT_EQ(files.size(), before + 1) << file;
		EXPECT_EQ(files.back().file_name, "f") << file;
		EXPECT_EQ(files.back().sub_dir, "") << file;
		EXPECT_EQ(files.back().data, file);
	}
}

// A delivered file that a killed run left under its reserved name (the
// receiver confirmed it, its backup is made) never reaches the receiver
// again, also when a newer file of its name is there: the next listing or
// walk removes it with the lines of a removal, and only the newer file
// goes. A producer's file named like the reserved form without its marks
// goes under its own name as any other file.
TYPED_TEST(PlainSender, LeftoverUnderTheTakenNameIsRemovedAndNeverSent)
{
	const std::string sub_leftover = this->out("sub/" + qx_cln_taken_name("doc"));
	const std::string top_leftover = this->out(qx_cln_taken_name("top"));
	writeFile(sub_leftover, "old");
	writeFile(this->out("sub/doc"), "new");
	writeFile(top_leftover, "top");
	writeFile(this->out(".qx_trasko_taken_e.sent"), "a producer's");

	const std::string console = this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0);
	EXPECT_EQ(this->delivered(), (std::map<std::string, std::string>{{"sub/doc", "new"},
		{".qx_trasko_taken_e.sent", "a producer's"}}));
	for (const std::string& leftover : {sub_leftover, top_leftover})
	{
		EXPECT_FALSE(pathExists(leftover)) << leftover;
		EXPECT_EQ(countOf(console, "File: " + leftover + " has been sent. Removing."), 1u) << console;
		EXPECT_EQ(countOf(console, "File: " + leftover + " has been removed."), 1u) << console;
	}
	EXPECT_FALSE(pathExists(this->out("top")));
	EXPECT_FALSE(pathExists(this->out(".qx_trasko_taken_e.sent")));
	EXPECT_EQ(readFile(this->back("sub/doc")), "new");
	EXPECT_EQ(readFile(this->back(".qx_trasko_taken_e.sent")), "a producer's");
	this->kind.expectDelivered(true);

	this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0);
	EXPECT_EQ(this->fake.deliveredFiles().size(), 2u);
	EXPECT_FALSE(pathExists(this->out("sub")));
}

// A confirmed file whose backup fails is delivered once: while it stays
// the file that was sent, later batches retry only its backup and its
// removal, and it counts as left; once the backup directory takes it, it
// is backed up and removed without a delivery. A file that changed
// meanwhile is sent again.
TYPED_TEST(PlainSender, ConfirmedFileWhoseBackupFailsIsNotDeliveredAgain)
{
	writeFile(this->params.m_back_dir, "a file where the backup directory should be");
	writeFile(this->out("keep"), "k");
	writeFile(this->out("changes"), "c1");
	this->run();
	ASSERT_EQ(this->fake.deliveredFiles().size(), 2u);

	writeFile(this->out("changes"), "c2 longer");
	const std::string second = this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0) << second;
	EXPECT_EQ(this->sender.getFilesLeft(), 2);
	this->kind.expectDelivered(false);
	ASSERT_EQ(this->fake.deliveredFiles().size(), 3u) << second;
	EXPECT_EQ(this->fake.deliveredFiles()[2].data, "c2 longer");
	EXPECT_EQ(countOf(second, "Exception: ClassName = Poco::IOException"), 2u) << second;
	EXPECT_TRUE(pathExists(this->out("keep")));

	Poco::File(this->params.m_back_dir).remove();
	const std::string third = this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0) << third;
	EXPECT_EQ(this->fake.deliveredFiles().size(), 3u) << third;
	this->kind.expectDelivered(true);
	EXPECT_EQ(readFile(this->back("keep")), "k");
	EXPECT_EQ(readFile(this->back("changes")), "c2 longer");
	EXPECT_FALSE(pathExists(this->out("keep")));
	EXPECT_FALSE(pathExists(this->out("changes")));
	EXPECT_EQ(countOf(third, "File: " + this->out("keep") + " has been removed."), 1u) << third;
	EXPECT_TRUE(this->sender.getUnsettled().empty());
}

// The client's own shift of its backups renames a second name of a source
// whose earlier linked backup is still in the history; that moves the
// source's status-change time, and is no change of the source: the file is
// delivered once, backed up and removed.
TYPED_TEST(PlainSender, ShiftOfABackupThatIsASecondNameIsNoChangeOfTheSource)
{
	Poco::File(this->params.m_back_dir).createDirectories();
	writeFile(this->out("doc"), "current");
	writeFile(this->back("doc"), "former");
	ASSERT_EQ(::link(this->out("doc").c_str(), this->back("doc.000.bak").c_str()), 0);

	const std::string console = this->run();
	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "has changed while it was sent and stays."), 0u) << console;
	EXPECT_FALSE(pathExists(this->out("doc")));
	EXPECT_EQ(readFile(this->back("doc")), "current");
	EXPECT_EQ(readFile(this->back("doc.000.bak")), "former");
	EXPECT_EQ(readFile(this->back("doc.001.bak")), "current");
	this->kind.expectDelivered(true);
	this->run();
	ASSERT_EQ(this->fake.deliveredFiles().size(), 1u);
	EXPECT_EQ(this->fake.deliveredFiles()[0].data, "current");
}

// Links to directories are never walked, whether they lead out of the tree
// or back into it, and removing an emptied sub-directory never reaches
// through a link; a link to a file sends the file's content, removes only
// the link and leaves the target's permissions alone.
TYPED_TEST(PlainSender, LinksToDirectoriesAreNeitherWalkedNorFollowed)
{
	writeFile(this->root / "outside/secret", "s");
	writeFile(this->root / "outside/target", "t");
	ASSERT_EQ(::chmod((this->root / "outside/target").c_str(), 0444), 0);
	ASSERT_EQ(::symlink((this->root / "outside").c_str(), this->out("to_outside").c_str()), 0);
	ASSERT_EQ(::symlink(this->params.m_out_dir.c_str(), this->out("loop").c_str()), 0);
	Poco::File(this->out("k")).createDirectories();
	ASSERT_EQ(::symlink((this->root / "outside").c_str(), this->out("k/inner_link").c_str()), 0);
	Poco::File(this->out("sub")).createDirectories();
	ASSERT_EQ(::symlink((this->root / "outside/target").c_str(), this->out("sub/file_link").c_str()), 0);
	writeFile(this->out("plain"), "p");

	const std::string console = this->run();

	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	EXPECT_EQ(this->delivered(), (std::map<std::string, std::string>{{"plain", "p"}, {"sub/file_link", "t"}}));
	// Nothing else was even begun.
	EXPECT_EQ(this->fake.files().size(), 2u);
	EXPECT_EQ(readFile(this->root / "outside/secret"), "s");
	EXPECT_EQ(readFile(this->root / "outside/target"), "t");
	EXPECT_FALSE(pathExists(this->out("sub/file_link")));
	EXPECT_TRUE(pathExists(this->out("to_outside")));
	EXPECT_TRUE(pathExists(this->out("loop")));
	struct stat info;
	ASSERT_EQ(::stat((this->root / "outside/target").c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0444u);
}
