//
// test_cln_exchange_files.cpp
//
// The exchange's delivery of a batch file on a file system that fails it:
// a files implementation that refuses the take-away of a delivered file or
// its removal is given to the exchange, and nothing is lost: the receiver
// has the file, the file stays under its own name with its content, and it
// is set aside for the rest of the batch. The senders give their files to
// their walks.
//

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/File.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Path.h"

#include "fake_receiver.h"
#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_posix_files.h"
#include "qx_trasko_tcp_clns.h"
#include "service_client/test_cln_faulty_files.h"
#include "service_client/test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeReceiver;
using qx_test::FaultyFiles;

namespace {

// The exchange on the given files, over a connection of the test's making.
class FilesExchange: public QXTraskoClnExchange
{
public:
	explicit FilesExchange(QXTraskoFiles& files):
		QXTraskoClnExchange("QXTraskoTestCln", files)
	{
		setLimits(fastLimits());
	}

	~FilesExchange() override
	{
		try
		{
			closeConnection();
		}
		catch (...)
		{
		}
	}

	using QXTraskoClnExchange::sendBatchFile;

	int port = 0;

protected:
	_QXClnEndpoint endpoint() const override
	{
		return {"127.0.0.1", port};
	}
};

// How a delivered file's settling fails.
struct Fault
{
	const char* what;
	int take_away_error; // of the rename to the reserved name
	int removal_error;   // of the removal of what was taken away (or of the file)
	bool long_name;      // no reserved name fits: the file is removed under its own name
	bool backup;         // a backup directory is set
};

void PrintTo(const Fault& fault, std::ostream* out)
{
	*out << fault.what;
}

class ExchangeFaultTest: public ::testing::TestWithParam<Fault>
{
};

// Whatever step of the settling fails, the receiver has the file, the file
// stays under its own name with its content and no leftover beside it, it
// is set aside (one report, a later call passes it without a line), the
// files after it go over the same connection, and a backup that was made
// is taken back.
TEST_P(ExchangeFaultTest, NothingIsLostWhenTheSettlingFails)
{
	const Fault& fault = GetParam();
	TempDir dir;
	FakeReceiver fake;
	FaultyFiles files;
	const std::string name = fault.long_name ? std::string(250, 'n') : std::string("doc");
	const std::string file = dir / ("out/" + name);
	files.m_take_away_error = fault.take_away_error;
	files.m_take_away_path = file;
	files.m_removal_error = fault.removal_error;
	if (fault.long_name)
		files.m_removal_path = file;
	else
		files.m_taken_removal_of = file;
	const std::string back_dir = fault.backup ? dir / "back" : std::string();
	writeFile(file, "delivered");
	writeFile(dir / "out/next", "next");
	if (fault.backup)
		Poco::File(back_dir).createDirectories();

	FilesExchange ex(files);
	ex.port = fake.port();
	ex.openConnection();
	ex.recvStatus(QX_SEND_FILE_FOK);
	::testing::internal::CaptureStdout();
	ex.sendBatchFile(file, dir / "out", back_dir, false);
	ex.sendBatchFile(file, dir / "out", back_dir, false);
	ex.sendBatchFile(dir / "out/next", dir / "out", back_dir, false);
	ex.sendFinishSendFiles();
	const std::string console = ::testing::internal::GetCapturedStdout();
	ex.closeConnection();

	EXPECT_EQ(countOf(console, "Exception: ClassName = "), 1u) << console;
	EXPECT_EQ(countOf(console, "Sending file : "), 2u) << console;
	EXPECT_EQ(ex.getFilesLeft(), 1);
	EXPECT_EQ(readFile(file), "delivered");
	EXPECT_FALSE(pathExists(dir / "out/next"));
	std::vector<std::string> names;
	Poco::File(dir / "out").list(names);
	EXPECT_EQ(names, std::vector<std::string>{name});
	struct stat info;
	ASSERT_EQ(::lstat(file.c_str(), &info), 0);
	EXPECT_EQ(info.st_nlink, 1u);
	// The backup is taken back while the file stays: the next batch backs
	// it up once, with its removal.
	if (fault.backup)
	{
		EXPECT_FALSE(pathExists(back_dir + "/" + name));
	}
	ASSERT_TRUE(fake.waitForConnections(1));
	ASSERT_EQ(fake.deliveredFiles().size(), 2u);
	EXPECT_EQ(fake.deliveredFiles()[0].data, "delivered");
	EXPECT_EQ(fake.deliveredFiles()[1].data, "next");
	// Every file with a reserved name that fits is taken away first.
	EXPECT_EQ(files.m_take_aways, fault.long_name ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, ExchangeFaultTest, ::testing::Values(
	Fault{"TakeAwayRenameFails", EACCES, 0, false, false},
	Fault{"TakeAwayRenameFailsAfterALinkedBackup", EACCES, 0, false, true},
	Fault{"RemovalOfTheTakenFileFails", 0, EBUSY, false, false},
	Fault{"RemovalOfTheTakenFileFailsAfterALinkedBackup", 0, EBUSY, false, true},
	Fault{"RemovalUnderItsOwnNameFails", 0, EPERM, true, false}),
	[](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.what); });

// A link planted at the backup's sub-directory is never followed: the
// delivered file's backup fails, the file stays with its content and is set
// aside, the batch goes on, and nothing is written where the link leads.
TEST(ExchangeBackupTest, ALinkBelowTheBackupDirectoryKeepsTheDeliveredFile)
{
	TempDir dir;
	FakeReceiver fake;
	QXTraskoPosixFiles files;
	const std::string back_dir = dir / "back";
	const std::string outside = dir / "outside";
	Poco::File(back_dir).createDirectories();
	Poco::File(outside).createDirectories();
	ASSERT_EQ(0, ::symlink(outside.c_str(), (back_dir + "/s").c_str()));
	writeFile(dir / "out/s/doc", "delivered");
	writeFile(dir / "out/next", "next");

	FilesExchange ex(files);
	ex.port = fake.port();
	ex.openConnection();
	ex.recvStatus(QX_SEND_FILE_FOK);
	::testing::internal::CaptureStdout();
	ex.sendBatchFile(dir / "out/s/doc", dir / "out", back_dir, false);
	ex.sendBatchFile(dir / "out/next", dir / "out", back_dir, false);
	ex.sendFinishSendFiles();
	const std::string console = ::testing::internal::GetCapturedStdout();
	ex.closeConnection();

	EXPECT_EQ(countOf(console, "Too many levels of symbolic links"), 1u) << console;
	EXPECT_EQ(ex.getFilesLeft(), 1);
	EXPECT_EQ(readFile(dir / "out/s/doc"), "delivered");
	EXPECT_FALSE(pathExists(dir / "out/next"));
	EXPECT_EQ(readFile(back_dir + "/next"), "next");
	std::vector<std::string> names;
	Poco::File(outside).list(names);
	EXPECT_TRUE(names.empty());
	EXPECT_TRUE(Poco::File(back_dir + "/s").isLink());
	ASSERT_TRUE(fake.waitForConnections(1));
	ASSERT_EQ(fake.deliveredFiles().size(), 2u);
}

// Where the file system has no such rename (some mounts), the take-away
// fails with an error other than a taken or too long name; the delivered
// file is then removed under its own name after the last check, with and
// without a backup, and nothing stays behind.
class NoTakeAwayTest: public ::testing::TestWithParam<std::tuple<int, bool>>
{
};

TEST_P(NoTakeAwayTest, TheFileIsRemovedUnderItsOwnName)
{
	const int error = std::get<0>(GetParam());
	const bool backup = std::get<1>(GetParam());
	TempDir dir;
	FakeReceiver fake;
	FaultyFiles files;
	const std::string file = dir / "out/doc";
	files.m_take_away_error = error;
	files.m_take_away_path = file;
	const std::string back_dir = backup ? dir / "back" : std::string();
	writeFile(file, "delivered");

	FilesExchange ex(files);
	ex.port = fake.port();
	ex.openConnection();
	ex.recvStatus(QX_SEND_FILE_FOK);
	::testing::internal::CaptureStdout();
	ex.sendBatchFile(file, dir / "out", back_dir, false);
	ex.sendFinishSendFiles();
	const std::string console = ::testing::internal::GetCapturedStdout();
	ex.closeConnection();

	EXPECT_EQ(countOf(console, "Exception: ClassName = "), 0u) << console;
	EXPECT_EQ(countOf(console, "File: " + file + " has been removed."), 1u) << console;
	EXPECT_EQ(ex.getFilesLeft(), 0);
	EXPECT_EQ(files.m_take_aways, 1);
	std::vector<std::string> names;
	Poco::File(dir / "out").list(names);
	EXPECT_TRUE(names.empty());
	if (backup)
	{
		EXPECT_EQ(readFile(back_dir + "/doc"), "delivered");
	}
	ASSERT_TRUE(fake.waitForConnections(1));
	ASSERT_EQ(fake.deliveredFiles().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Errors, NoTakeAwayTest, ::testing::Combine(
	::testing::Values(EINVAL, ENOSYS, EOPNOTSUPP, EPERM), ::testing::Bool()),
	[](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
		return std::string(strerrorname_np(std::get<0>(info.param))) + (std::get<1>(info.param) ? "WithBackup" : "");
	});

// Files whose renames to a reserved name run into a producer: the content
// at the name is replaced just before the take-away, and a newer file
// takes the name right after it.
class RacingProducer: public QXTraskoPosixFiles
{
public:
	QXFsResult renameNoReplace(const std::string& from, const std::string& to) override
	{
		std::string original;
		if (qx_cln_taken_original(Poco::Path(to).getFileName(), original) && !m_raced)
		{
			m_raced = true;
			writeFile(from + ".new", "unsent");
			QXTraskoPosixFiles::renameOver(from + ".new", from);
			const QXFsResult moved = QXTraskoPosixFiles::renameNoReplace(from, to);
			writeFile(from, "newest");
			return moved;
		}
		return QXTraskoPosixFiles::renameNoReplace(from, to);
	}

	bool m_raced = false;
};

// Content that the take-away took but that was never sent, and whose name
// a newer file holds meanwhile, is never left under the reserved name of
// a confirmed file (which a walk removes): it waits under its waiting name,
// and a walk puts it back once its name is free.
TEST(ExchangeRaceTest, UnsentContentTakenAwayWaitsForItsName)
{
	TempDir dir;
	FakeReceiver fake;
	RacingProducer files;
	const std::string file = dir / "out/doc";
	writeFile(file, "delivered");

	FilesExchange ex(files);
	ex.port = fake.port();
	ex.openConnection();
	ex.recvStatus(QX_SEND_FILE_FOK);
	::testing::internal::CaptureStdout();
	ex.sendBatchFile(file, dir / "out", std::string(), false);
	ex.sendFinishSendFiles();
	::testing::internal::GetCapturedStdout();
	ex.closeConnection();

	EXPECT_EQ(readFile(file), "newest");
	std::vector<std::string> names;
	Poco::File(dir / "out").list(names);
	ASSERT_EQ(names.size(), 2u);
	std::string waiting;
	for (const std::string& name : names)
	{
		std::string original;
		if (qx_cln_waiting_original(name, original))
			waiting = dir / ("out/" + name);
	}
	ASSERT_NE(waiting, "") << names[0] << " " << names[1];
	EXPECT_EQ(readFile(waiting), "unsent");
	EXPECT_EQ(ex.getFilesLeft(), 1);

	Poco::File(file).remove();
	std::string path = waiting;
	EXPECT_EQ(qx_cln_walk_entry(path, QXLogCategory("ExchangeRaceTest::walk()"), QXTraskoFiles::defaultFiles()), QX_CLN_ENTRY_SENT);
	EXPECT_EQ(readFile(file), "unsent");
}

// A confirmed file that cannot be taken away nor removed (a read-only
// outgoing directory) is delivered once by the service client: later
// batches retry only its removal, until it goes without a delivery.
TEST(SenderFilesTest, ServiceRetriesOnlyTheRemovalOfAConfirmedFile)
{
	TempDir root;
	FakeReceiver fake;
	FaultyFiles files;
	STraskoClnSParameters params = serviceBatchParams(root, fake.port());
	const std::string file = params.m_out_dir + "/doc";
	writeFile(file, "doc");
	files.m_take_away_error = EACCES;
	files.m_take_away_path = file;
	QXTraskoTcpClnS sender(&params, files);
	sender.setLimits(fastLimits());
	for (int pass = 0; pass < 3; ++pass)
	{
		::testing::internal::CaptureStdout();
		sender.sendFiles();
		::testing::internal::GetCapturedStdout();
		EXPECT_EQ(sender.getCurrResult(), 0) << pass;
		EXPECT_EQ(sender.getFilesLeft(), 1) << pass;
		EXPECT_EQ(readFile(file), "doc") << pass;
	}
	EXPECT_EQ(files.m_take_aways, 3);
	EXPECT_EQ(sender.getUnsettled().size(), 1u);
	files.m_take_away_error = 0;
	::testing::internal::CaptureStdout();
	sender.sendFiles();
	const std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(countOf(console, "File: " + file + " has been removed."), 1u) << console;
	EXPECT_FALSE(pathExists(file));
	EXPECT_TRUE(sender.getUnsettled().empty());
	ASSERT_TRUE(fake.waitForConnections(1));
	ASSERT_EQ(fake.deliveredFiles().size(), 1u);
	EXPECT_EQ(fake.deliveredFiles()[0].data, "doc");
}

} // namespace

namespace {

// The service client's sender gives its files to its walk: a walked
// directory without files that cannot be removed stays with its ERROR line,
// and the batch is delivered whole.
TEST(SenderFilesTest, ServiceWalkKeepsADirectoryThatCannotBeRemoved)
{
	TempDir root;
	FakeReceiver fake;
	FaultyFiles files;
	files.m_dir_removal_error = EBUSY;
	STraskoClnSParameters params = serviceBatchParams(root, fake.port());
	writeFile(params.m_out_dir + "/sub/doc", "doc");
	Poco::File(params.m_out_dir + "/hollow").createDirectories();
	QXTraskoTcpClnS sender(&params, files);
	sender.setLimits(fastLimits());
	::testing::internal::CaptureStdout();
	sender.sendFiles();
	::testing::internal::GetCapturedStdout();
	EXPECT_EQ(sender.getCurrResult(), 0);
	EXPECT_TRUE(pathExists(params.m_out_dir + "/hollow"));
	EXPECT_FALSE(pathExists(params.m_out_dir + "/sub/doc"));
	EXPECT_NE(logLine("Error deleting of the empty directory: " + params.m_out_dir + "/hollow"), "");
	ASSERT_TRUE(fake.waitForConnections(1));
	ASSERT_EQ(fake.deliveredFiles().size(), 1u);
	EXPECT_EQ(fake.deliveredFiles()[0].data, "doc");
}

} // namespace
