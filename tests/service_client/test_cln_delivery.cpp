//
// test_cln_delivery.cpp
//
// The delivery of one file of a batch on its own, without a socket: a
// stand-in for the bytes records what it was given to send (or fails as a
// refusing receiver or a failing source does), and the files window is the
// system's own or a fault window that fails a chosen step. What is sent,
// what stays, what is backed up, set aside and recorded as unsettled.
//

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Path.h"

#include "qx_trasko_cln_delivery.h"
#include "service_client/test_cln_faulty_files.h"
#include "service_client/test_senders_support.h"
#include "support/fault_files.h"

using namespace qx_senders_test;
using qx_test::FaultFiles;
using qx_test::FaultyFiles;

namespace {

// The names an entry's directory holds, sorted.
std::vector<std::string> namesIn(const std::string& dir)
{
	std::vector<std::string> names;
	Poco::File(dir).list(names);
	std::sort(names.begin(), names.end());
	return names;
}

// Stands for the bytes of the exchange: takes in what it is given as the
// receiver would, with the identity of the file it read, or fails the way
// m_failure says; m_after runs once the file was read (a producer at work).
class Bytes
{
public:
	struct Sent
	{
		std::string path;
		std::string sub_dir;
		uint64_t    size;
		std::string content;
	};

	explicit Bytes(QXTraskoFiles& files): m_files(files)
	{
	}

	QXClnSendOne send()
	{
		return [this](const std::string& path, const std::string& sub_dir, uint64_t size, _QXClnSendReport& report) {
			EXPECT_FALSE(report.m_identity_known || report.m_refused || report.m_source_failed ||
				report.m_source_gone) << "the report is given empty";
			if (m_failure.m_refused || m_failure.m_source_failed || m_failure.m_source_gone || m_fails)
			{
				report = m_failure;
				throw Poco::Exception("the send failed", 0);
			}
			report.m_identity_known = qx_cln_file_identity(path, report.m_identity, m_files);
			m_sent.push_back({path, sub_dir, size, readFile(path)});
			if (m_after)
				m_after();
		};
	}

	std::vector<Sent>     m_sent;
	_QXClnSendReport      m_failure; // its flags set: the send raises with them
	bool                  m_fails = false; // the send raises with no flag (the connection broke)
	std::function<void()> m_after;

private:
	QXTraskoFiles& m_files;
};

// One delivery on a tree of dir: out/ (the outgoing directory), back/.
class Delivery
{
public:
	explicit Delivery(QXTraskoFiles& files = QXTraskoFiles::defaultFiles()):
		delivery(files), bytes(files), m_site("QXTraskoTestCln::sendFile()")
	{
		Poco::File(dir / "out/s").createDirectories();
		Poco::File(dir / "back").createDirectories();
		delivery.beginBatch();
		delivery.beginAttempt();
	}

	// Delivers path (below out/) with or without backups; the console lines
	// it printed.
	std::string deliver(const std::string& path, bool backup = true)
	{
		::testing::internal::CaptureStdout();
		try
		{
			delivery.deliver(m_site, path, dir / "out", backup ? dir / "back" : std::string(), false, bytes.send());
		}
		catch (...)
		{
			m_console += ::testing::internal::GetCapturedStdout();
			throw;
		}
		const std::string console = ::testing::internal::GetCapturedStdout();
		m_console += console;
		return console;
	}

	// A new batch and its first attempt.
	void nextBatch()
	{
		delivery.beginBatch();
		delivery.beginAttempt();
	}

	TempDir       dir;
	QXClnDelivery delivery;
	Bytes         bytes;
	std::string   m_console; // every console line so far

private:
	QXLogCategory m_site;
};

// A confirmed file goes, its backup stays below back/ under its
// sub-directory, and nothing but the backup is left of it.
TEST(ClnDelivery, DeliversBacksUpAndRemovesTheFile)
{
	Delivery d;
	const std::string file = d.dir / "out/s/doc";
	writeFile(file, "content");

	const std::string console = d.deliver(file);

	ASSERT_EQ(d.bytes.m_sent.size(), 1u);
	EXPECT_EQ(d.bytes.m_sent[0].path, file);
	EXPECT_EQ(d.bytes.m_sent[0].sub_dir, "s");
	EXPECT_EQ(d.bytes.m_sent[0].size, 7u);
	EXPECT_EQ(d.bytes.m_sent[0].content, "content");
	EXPECT_FALSE(pathExists(file));
	EXPECT_EQ(readFile(d.dir / "back/s/doc"), "content");
	EXPECT_TRUE(namesIn(d.dir / "out/s").empty());
	EXPECT_EQ(d.delivery.filesLeft(), 0);
	EXPECT_FALSE(d.delivery.endedByFile());
	EXPECT_TRUE(d.delivery.unsettled().empty());
	EXPECT_EQ(countOf(console, "Sending file : " + file), 1u) << console;
	EXPECT_EQ(countOf(console, "File: " + file + " has been sent. Removing."), 1u) << console;
	EXPECT_EQ(countOf(console, "File: " + file + " has been removed."), 1u) << console;
	EXPECT_EQ(countOf(console, "Spent:"), 1u) << console;
}

// The file goes under the reserved taken-away name of this process in its
// own directory right before its removal, and that name is the one removed.
TEST(ClnDelivery, TakesTheFileAwayUnderItsReservedNameBeforeTheRemoval)
{
	FaultFiles files;
	Delivery d(files);
	const std::string file = d.dir / "out/s/doc";
	writeFile(file, "content");

	d.deliver(file, false);

	const std::vector<std::string> calls = files.callNames();
	std::string taken;
	const std::string take_away = "renameNoReplace " + file + " -> ";
	for (const std::string& call : calls)
		if (call.rfind(take_away, 0) == 0)
			taken = call.substr(take_away.size());
	ASSERT_FALSE(taken.empty()) << ::testing::PrintToString(calls);
	const Poco::Path at(taken);
	EXPECT_EQ(at.parent().toString(), Poco::Path(file).parent().toString());
	std::string original;
	int pid = 0;
	ASSERT_TRUE(qx_cln_taken_original(at.getFileName(), original, pid)) << taken;
	EXPECT_EQ(original, "doc");
	EXPECT_EQ(pid, static_cast<int>(::getpid()));
	EXPECT_EQ(at.getFileName().rfind(".qx_trasko_taken_", 0), 0u) << taken;
	bool removed_taken = false;
	for (const std::string& call : calls)
		removed_taken = removed_taken || call == "removeFile " + taken;
	EXPECT_TRUE(removed_taken) << ::testing::PrintToString(calls);
	EXPECT_FALSE(pathExists(file));
	EXPECT_FALSE(pathExists(taken));
}

// A file that every receiver refuses, or that is no file, is never sent.
struct NotSent
{
	const char* what;
	const char* name;    // below out/s/
	const char* content; // null: a directory
	int         left;    // counted as left
	const char* warning; // the end of the console line, empty: none
};

void PrintTo(const NotSent& c, std::ostream* out)
{
	*out << c.what;
}

class ClnDeliveryNotSent: public ::testing::TestWithParam<NotSent>
{
};

TEST_P(ClnDeliveryNotSent, StaysWhereItIsUnsent)
{
	const NotSent& c = GetParam();
	Delivery d;
	const std::string path = d.dir / (std::string("out/s/") + c.name);
	if (c.content)
		writeFile(path, c.content);
	else
		Poco::File(path).createDirectories();

	const std::string console = d.deliver(path);

	EXPECT_TRUE(d.bytes.m_sent.empty());
	EXPECT_TRUE(pathExists(path));
	EXPECT_EQ(d.delivery.filesLeft(), c.left);
	EXPECT_FALSE(d.delivery.endedByFile());
	if (*c.warning)
	{
		EXPECT_EQ(countOf(console, "File: " + qx_escape_text(path) + " " + c.warning), 1u) << console;
	}
	EXPECT_TRUE(namesIn(d.dir / "back").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClnDeliveryNotSent, ::testing::Values(
	NotSent{"empty", "empty", "", 1, "is empty and is not sent."},
	NotSent{"backslash", "a\\b", "x", 1, "has a backslash in its name and is not sent."},
	NotSent{"receiver temporary name", ".qx_trasko_recv_1_2.part", "x", 1,
		"has the name of a receiver's temporary file and is not sent."},
	NotSent{"directory", "dir", nullptr, 0, ""}));

// How the send of a file fails, and what that makes of the file.
struct SendFailure
{
	const char* what;
	bool refused;
	bool source_failed;
	bool source_gone;
	bool set_aside;
	bool ends_attempt;
	int  refusals;
};

void PrintTo(const SendFailure& c, std::ostream* out)
{
	*out << c.what;
}

class ClnDeliverySendFails: public ::testing::TestWithParam<SendFailure>
{
};

// The failure passes on and the file stays; a file that failed on its own
// is set aside: a later delivery in the batch passes it without a frame,
// and the next batch tries it again.
TEST_P(ClnDeliverySendFails, PassesTheFailureOnAndSetsOwnFailuresAside)
{
	const SendFailure& c = GetParam();
	Delivery d;
	const std::string file = d.dir / "out/s/doc";
	writeFile(file, "content");
	d.bytes.m_failure.m_refused = c.refused;
	d.bytes.m_failure.m_source_failed = c.source_failed;
	d.bytes.m_failure.m_source_gone = c.source_gone;
	d.bytes.m_fails = !c.refused && !c.source_failed && !c.source_gone;

	EXPECT_THROW(d.deliver(file), Poco::Exception);
	EXPECT_EQ(readFile(file), "content");
	EXPECT_EQ(d.delivery.endedByFile(), c.ends_attempt);
	EXPECT_EQ(d.delivery.refusalsInRow(), c.refusals);
	EXPECT_EQ(d.delivery.filesLeft(), c.set_aside ? 1 : 0);
	EXPECT_TRUE(d.delivery.unsettled().empty());

	d.delivery.beginAttempt();
	EXPECT_EQ(d.delivery.filesLeft(), c.set_aside ? 1 : 0);
	d.bytes.m_failure = _QXClnSendReport();
	d.bytes.m_fails = false;
	if (c.set_aside)
	{
		const std::string console = d.deliver(file);
		EXPECT_EQ(countOf(console, "Sending file : "), 0u) << console;
		EXPECT_TRUE(d.bytes.m_sent.empty());
		EXPECT_TRUE(pathExists(file));
		d.nextBatch();
		EXPECT_EQ(d.delivery.filesLeft(), 0);
	}
	d.deliver(file);
	EXPECT_EQ(d.bytes.m_sent.size(), 1u);
	EXPECT_FALSE(pathExists(file));
	EXPECT_EQ(d.delivery.refusalsInRow(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClnDeliverySendFails, ::testing::Values(
	SendFailure{"refused", true, false, false, true, true, 1},
	SendFailure{"source failed", false, true, false, true, true, 0},
	SendFailure{"source gone", false, false, true, false, true, 0},
	SendFailure{"connection broke", false, false, false, false, false, 0}));

// Refusals in a row count until the receiver confirms a file.
TEST(ClnDelivery, CountsRefusalsInARowUntilAFileIsConfirmed)
{
	Delivery d;
	d.bytes.m_failure.m_refused = true;
	for (int i = 1; i <= 3; ++i)
	{
		const std::string file = d.dir / ("out/r" + std::to_string(i));
		writeFile(file, "r");
		EXPECT_THROW(d.deliver(file), Poco::Exception);
		EXPECT_EQ(d.delivery.refusalsInRow(), i);
	}
	EXPECT_EQ(d.delivery.filesLeft(), 3);
	d.bytes.m_failure = _QXClnSendReport();
	writeFile(d.dir / "out/ok", "ok");
	d.deliver(d.dir / "out/ok");
	EXPECT_EQ(d.delivery.refusalsInRow(), 0);
	d.nextBatch();
	EXPECT_EQ(d.delivery.refusalsInRow(), 0);
	EXPECT_EQ(d.delivery.filesLeft(), 0);
}

// A settling step that fails after the receiver confirmed the file leaves
// the file whole under its own name, set aside and recorded as unsettled,
// with the failure reported and no backup; the next batch does not send it
// again but settles it.
struct SettleFault
{
	const char* what;
	void (*set)(FaultyFiles& files, const std::string& file); // the fault, until the window is reset
	bool backup;
};

void PrintTo(const SettleFault& c, std::ostream* out)
{
	*out << c.what;
}

class ClnDeliverySettleFails: public ::testing::TestWithParam<SettleFault>
{
};

TEST_P(ClnDeliverySettleFails, LeavesTheFileUnsettledAndSettlesItNextBatch)
{
	const SettleFault& c = GetParam();
	FaultyFiles files;
	Delivery d(files);
	const std::string file = d.dir / "out/s/doc";
	writeFile(file, "content");
	c.set(files, file);

	const std::string console = d.deliver(file, c.backup);

	EXPECT_EQ(d.bytes.m_sent.size(), 1u);
	EXPECT_EQ(readFile(file), "content");
	EXPECT_EQ(namesIn(d.dir / "out/s"), std::vector<std::string>{"doc"});
	EXPECT_FALSE(pathExists(d.dir / "back/s/doc"));
	EXPECT_EQ(d.delivery.filesLeft(), 1);
	EXPECT_EQ(d.delivery.unsettled().count(file), 1u);
	EXPECT_EQ(countOf(console, "Exception: ClassName = "), 1u) << console;
	EXPECT_EQ(countOf(console, "Spent:"), 0u) << console;
	EXPECT_EQ(countOf(d.deliver(file), "Sending file : "), 0u);

	files.reset();
	files.m_take_away_error = 0;
	files.m_removal_error = 0;
	d.nextBatch();
	EXPECT_EQ(d.delivery.filesLeft(), 0);
	d.deliver(file, c.backup);
	EXPECT_EQ(d.bytes.m_sent.size(), 1u) << "a confirmed file is not sent again";
	EXPECT_FALSE(pathExists(file));
	if (c.backup)
	{
		EXPECT_EQ(readFile(d.dir / "back/s/doc"), "content");
	}
	EXPECT_TRUE(d.delivery.unsettled().empty());
	EXPECT_EQ(d.delivery.filesLeft(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClnDeliverySettleFails, ::testing::Values(
	SettleFault{"backup directory cannot be made", [](FaultyFiles& files, const std::string&) {
		files.fail(FaultFiles::Op::makeDirectory, EACCES);
	}, true},
	SettleFault{"backup cannot be written", [](FaultyFiles& files, const std::string&) {
		files.fail(FaultFiles::Op::link, EPERM);
		files.fail(FaultFiles::Op::write, ENOSPC);
	}, true},
	SettleFault{"take-away refused", [](FaultyFiles& files, const std::string& file) {
		files.m_take_away_error = EACCES;
		files.m_take_away_path = file;
	}, false},
	SettleFault{"removal refused", [](FaultyFiles& files, const std::string& file) {
		files.m_removal_error = EACCES;
		files.m_taken_removal_of = file;
	}, false},
	SettleFault{"removal refused after a backup", [](FaultyFiles& files, const std::string& file) {
		files.m_removal_error = EACCES;
		files.m_taken_removal_of = file;
	}, true}));

// Without a reserved name that fits, the file is removed under its own
// name; a refusal of that removal leaves it whole and unsettled.
TEST(ClnDelivery, ARefusedRemovalUnderItsOwnNameLeavesTheFile)
{
	FaultyFiles files;
	Delivery d(files);
	const std::string file = d.dir / ("out/" + std::string(250, 'n'));
	writeFile(file, "content");
	files.m_removal_error = EPERM;
	files.m_removal_path = file;

	d.deliver(file);

	EXPECT_EQ(files.m_take_aways, 0);
	EXPECT_EQ(readFile(file), "content");
	EXPECT_EQ(d.delivery.unsettled().count(file), 1u);
	EXPECT_EQ(d.delivery.filesLeft(), 1);
	EXPECT_FALSE(pathExists(d.dir / ("back/" + std::string(250, 'n')))) << "the backup is taken back";
}

// A new content under the name between the send and the settling stays
// and goes with a later batch; nothing of it is backed up or removed.
TEST(ClnDelivery, AFileChangedAfterItsSendStays)
{
	Delivery d;
	const std::string file = d.dir / "out/s/doc";
	writeFile(file, "old");
	d.bytes.m_after = [&] {
		writeFile(d.dir / "out/new", "new content");
		ASSERT_EQ(std::rename((d.dir / "out/new").c_str(), file.c_str()), 0);
	};

	const std::string console = d.deliver(file);

	EXPECT_EQ(readFile(file), "new content");
	EXPECT_TRUE(namesIn(d.dir / "back").empty());
	EXPECT_EQ(d.delivery.filesLeft(), 1);
	EXPECT_TRUE(d.delivery.unsettled().empty());
	EXPECT_EQ(countOf(console, "File: " + file + " has changed while it was sent and stays."), 1u) << console;
	EXPECT_EQ(countOf(console, "has been removed."), 0u) << console;
}

// A file window that puts a new content under the file's name right before
// its take-away: what is taken is then not the file that was sent.
class ReplacingFiles: public FaultFiles
{
public:
	std::string m_path;

protected:
	int chosenFault(const Call& call) override
	{
		std::string original;
		if (!m_path.empty() && call.op == Op::renameNoReplace && !call.in_dir && call.path == m_path &&
			qx_cln_taken_original(Poco::Path(call.to).getFileName(), original))
		{
			const std::string fresh = m_path + ".fresh";
			writeFile(fresh, "new content");
			EXPECT_EQ(std::rename(fresh.c_str(), m_path.c_str()), 0);
			m_path.clear();
		}
		return 0;
	}
};

// Changed right before its removal (after its backup, when one is made),
// the file is put back under its name and stays; the backup of what was
// sent is kept, since the file sent has left its name.
TEST(ClnDelivery, AFileChangedBeforeItsRemovalIsPutBack)
{
	for (const bool backup : {false, true})
	{
		ReplacingFiles files;
		Delivery d(files);
		const std::string file = d.dir / "out/s/doc";
		writeFile(file, "old");
		files.m_path = file;

		const std::string console = d.deliver(file, backup);

		EXPECT_TRUE(files.m_path.empty()) << backup;
		ASSERT_EQ(d.bytes.m_sent.size(), 1u) << backup;
		EXPECT_EQ(d.bytes.m_sent[0].content, "old") << backup;
		EXPECT_EQ(readFile(file), "new content") << backup;
		EXPECT_EQ(namesIn(d.dir / "out/s"), std::vector<std::string>{"doc"}) << backup;
		if (backup)
		{
			EXPECT_EQ(readFile(d.dir / "back/s/doc"), "old");
		}
		EXPECT_EQ(d.delivery.filesLeft(), 1) << backup;
		EXPECT_TRUE(d.delivery.unsettled().empty()) << backup;
		EXPECT_EQ(countOf(console, "File: " + file + " has changed while it was sent and stays."), 1u) << console;
		EXPECT_EQ(countOf(console, "has been removed."), 0u) << console;
	}
}

// Removed by someone else once it was read, the file is delivered: nothing
// stays and nothing counts.
TEST(ClnDelivery, AFileGoneAfterItsSendIsDelivered)
{
	Delivery d;
	const std::string file = d.dir / "out/s/doc";
	writeFile(file, "content");
	d.bytes.m_after = [&] { Poco::File(file).remove(); };

	const std::string console = d.deliver(file);

	EXPECT_EQ(d.delivery.filesLeft(), 0);
	EXPECT_TRUE(d.delivery.unsettled().empty());
	EXPECT_TRUE(namesIn(d.dir / "back").empty());
	EXPECT_EQ(countOf(console, "File: " + file + " has gone while it was sent."), 1u) << console;
}

// An unsettled record goes once its file has changed (it is sent again) or
// has gone (at the next batch); two deliveries that share the record see
// each other's files.
TEST(ClnDelivery, UnsettledRecordsAreSharedAndForgotten)
{
	FaultFiles files;
	Delivery d(files);
	QXClnDelivery other(files);
	other.shareUnsettled(d.delivery);
	const std::string changed = d.dir / "out/changed";
	const std::string gone = d.dir / "out/gone";
	writeFile(changed, "one");
	writeFile(gone, "two");
	files.fail(FaultFiles::Op::remove, EACCES);
	d.deliver(changed, false);
	d.deliver(gone, false);
	ASSERT_EQ(other.unsettled().size(), 2u);
	files.reset();

	writeFile(changed, "other content");
	Poco::File(gone).remove();
	d.nextBatch();
	EXPECT_EQ(other.unsettled().size(), 1u);
	d.deliver(changed, false);
	ASSERT_EQ(d.bytes.m_sent.size(), 3u);
	EXPECT_EQ(d.bytes.m_sent[2].content, "other content");
	EXPECT_TRUE(other.unsettled().empty());
	EXPECT_FALSE(pathExists(changed));
}

} // namespace
