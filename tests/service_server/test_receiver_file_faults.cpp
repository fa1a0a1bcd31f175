//
// test_receiver_file_faults.cpp
//
// The receiver's file on a window on the file system that fails one step: a
// full disk while the pieces are written, a store that fails at the close,
// a temporary file that cannot be created, a rename over the target or a
// backup that the system refuses, a temporary file that cannot be removed.
// Each failure is reported as the receiver reports it and leaves the target
// (and its backups) as they were; the release frees every path and leaves
// no temporary file that can be removed. The stale sweep passes over a file
// that the system will not remove. A link or a directory put at the
// target's name after the commit's look refuses the commit and reaches no
// backup; a target near the system's path limit is backed up at every
// commit.
//

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Mutex.h"

#include "qx_trasko_recv_file.h"
#include "qx_trasko_recv_target.h"
#include "qx_trasko_temp_name.h"
#include "qx_trasko_text.h"
#include "qx_trasko_tcp_srv_host.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "support/fault_files.h"
#include "transfer/test_hooked_files.h"
#include "transfer/test_tree_snapshot.h"

using qx_test::TempDir;
using qx_test::deepSubDir;
using qx_test::readFile;
using qx_test::writeFile;
using qx_test::FaultFiles;
using qx_transfer_test::HookedFiles;
using qx_transfer_test::snapshot;

namespace {

using Op = FaultFiles::Op;

// Where the failure shows.
enum class Stage
{
	open,   // open() raises
	write,  // write() raises
	close,  // close() raises
	commit, // commit() raises
	none    // nothing raises
};

struct ReceiverFault
{
	const char* title;
	Op          op;
	int         error;
	int         nth;         // the call of op that fails; 0: every call
	Op          also;        // a second step that fails with error as well (op again: none)
	bool        old_target;  // a target is there before
	bool        backup;      // a backup directory is set
	Stage       stage;
	const char* message;     // what is raised before the path it names; null: the system's own exception
};

void PrintTo(const ReceiverFault& fault, std::ostream* out)
{
	*out << fault.title;
}

const ReceiverFault kFaults[] = {
	{"FullDiskWhileWriting", Op::write, ENOSPC, 0, Op::write, true, true, Stage::write,
		"QX_SEND_FILE_FDATA: Error of writing file: file_path = "},
	{"FullDiskAtTheSecondPiece", Op::write, ENOSPC, 2, Op::write, false, true, Stage::write,
		"QX_SEND_FILE_FDATA: Error of writing file: file_path = "},
	{"StoreFailsAtTheClose", Op::close, EIO, 0, Op::close, true, true, Stage::close,
		"QX_SEND_FILE_FFINISHED: Error of closing file: file_path = "},
	{"NoTemporaryFileCanBeCreated", Op::create, EACCES, 0, Op::create, true, false, Stage::open,
		"QX_TRASKO_FHEADER: Error of creating of a temporary file in: m_in_dir = "},
	// The receiver's rename over the target is the only replacing rename.
	{"RenameOverTheOldTargetRefused", Op::renameOver, EXDEV, 1, Op::renameOver, true, true, Stage::commit,
		nullptr},
	{"RenameOverTheOldTargetRefusedWithoutBackups", Op::renameOver, EIO, 0, Op::renameOver, true, false,
		Stage::commit, nullptr},
	{"RenameToANewTargetRefused", Op::renameOver, EXDEV, 0, Op::renameOver, false, true, Stage::commit, nullptr},
	// The receiver's own file is the first created; the backup's copy, the
	// second, finds the disk full after its link was refused.
	{"BackupDoesNotFit", Op::create, ENOSPC, 2, Op::link, true, true, Stage::commit, nullptr},
};

class ReceiverFileFaults: public ::testing::TestWithParam<ReceiverFault>
{
protected:
	void SetUp() override
	{
		m_in = m_tmp / "in";
		m_back = m_tmp / "back";
		Poco::File(m_in).createDirectories();
		Poco::File(m_back + "/s").createDirectories();
		EXPECT_EQ("", qx_receiver_landing(m_in, "s", "f.txt", m_place));
		EXPECT_EQ("", qx_receiver_landing_path(m_in, "f.txt", m_place));
		std::string reached;
		EXPECT_EQ(QXDirsMade::made, qx_make_dirs_below(m_in, m_place.sub_dir, reached, m_files));
	}

	// The names in the target's directory.
	std::map<std::string, std::string> landed() const
	{
		return namesIn(m_place.dir);
	}

	// The names in the backup's directory, with their contents.
	std::map<std::string, std::string> backups() const
	{
		return namesIn(m_back + "/s");
	}

	static std::map<std::string, std::string> namesIn(const std::string& dir)
	{
		std::map<std::string, std::string> names;
		std::vector<std::string> entries;
		Poco::File(dir).list(entries);
		for (const std::string& name : entries)
			names[name] = readFile(dir + "/" + name);
		return names;
	}

	TempDir              m_tmp;
	std::string          m_in;
	std::string          m_back;
	QXReceiverLanding    m_place;
	Poco::Mutex          m_mutex;
	QXTraskoSrvProcFiles m_in_progress;
	FaultFiles           m_files;
};

TEST_P(ReceiverFileFaults, FailureLeavesTheTargetAsItWas)
{
	const ReceiverFault& fault = GetParam();
	if (fault.old_target)
		writeFile(m_place.file_path, "old");
	// A history of two earlier versions, which no failed commit may bend.
	writeFile(m_back + "/s/f.txt", "older");
	writeFile(m_back + "/s/f.txt.000.bak", "oldest");
	const std::map<std::string, std::string> before = landed();
	const std::map<std::string, std::string> history = backups();
	m_files.fail(fault.op, fault.error, fault.nth);
	if (fault.also != fault.op)
		m_files.fail(fault.also, fault.error);

	QXTraskoReceivedFile file(m_mutex, m_in_progress, m_files);
	Stage reached = Stage::none;
	std::string temp;
	try
	{
		reached = Stage::open;
		file.open(m_place);
		temp = file.tempPath();
		reached = Stage::write;
		file.write("ne", 2);
		file.write("w", 1);
		reached = Stage::close;
		file.close();
		reached = Stage::commit;
		file.commit(fault.backup ? m_back : std::string(), m_place.sub_dir, QXLogCategory("test"));
		reached = Stage::none;
	}
	catch (const Poco::Exception& e)
	{
		if (fault.message != nullptr)
			EXPECT_EQ(fault.message + (reached == Stage::open ? m_place.dir : temp), e.message());
		else
			EXPECT_EQ(fault.error, e.code()) << e.displayText();
	}
	EXPECT_EQ(fault.stage, reached);
	EXPECT_EQ(fault.stage == Stage::write, file.isOpen()) << "open until the close or the release";
	if (fault.stage == Stage::open)
		EXPECT_EQ(1, m_files.calls(Op::create)) << "the open ends at the first failure";
	else
		EXPECT_FALSE(temp.empty());

	file.release();
	EXPECT_FALSE(file.isOpen());
	EXPECT_TRUE(m_in_progress.empty());
	EXPECT_TRUE(file.tempPath().empty());
	EXPECT_TRUE(file.targetPath().empty());
	// The target and its directory as they were: no temporary file stays.
	EXPECT_EQ(before, landed());
	// The backup directory exactly as it was: a failed commit takes its
	// backup back, so a retried delivery never shifts the history.
	EXPECT_EQ(history, backups());
	if (fault.old_target)
	{
		struct stat info {};
		ASSERT_EQ(0, ::stat(m_place.file_path.c_str(), &info));
		EXPECT_EQ(1u, info.st_nlink);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiverFileFaults, ::testing::ValuesIn(kFaults),
	[](const ::testing::TestParamInfo<ReceiverFault>& info) { return std::string(info.param.title); });

// A release whose removal the system refuses raises nothing and frees both
// paths; the temporary file stays for the sweep of a later start.
TEST_F(ReceiverFileFaults, RefusedRemovalAtTheReleaseFreesThePaths)
{
	m_files.fail(Op::remove, EBUSY);
	QXTraskoReceivedFile file(m_mutex, m_in_progress, m_files);
	file.open(m_place);
	const std::string temp = file.tempPath();
	file.write("part", 4);
	EXPECT_NO_THROW(file.release());
	EXPECT_TRUE(m_in_progress.empty());
	EXPECT_EQ(1, m_files.calls(Op::remove));
	EXPECT_EQ("part", readFile(temp));
	EXPECT_FALSE(qx_test::pathExists(m_place.file_path));
}

// The sweep counts and logs only what it removed: a stale file that the
// system will not remove stays, and the next one is still swept.
TEST_F(ReceiverFileFaults, SweepPassesOverAFileItCannotRemove)
{
	const pid_t gone = qx_test::goneProcessId();
	ASSERT_GT(gone, 0);
	const std::string first = m_in + "/" + qx_receiver_temp_name(gone, 1);
	const std::string second = m_place.dir + "/" + qx_receiver_temp_name(gone, 2);
	writeFile(first, "a");
	writeFile(second, "b");
	m_files.fail(Op::remove, EBUSY, 1);
	const QXLogCategory site("test");
	EXPECT_EQ(1, qx_remove_stale_receiver_files(site, m_in, m_files));
	EXPECT_EQ(2, m_files.calls(Op::remove));
	EXPECT_EQ(1, qx_test::pathExists(first) + qx_test::pathExists(second));
	EXPECT_EQ(1, qx_remove_stale_receiver_files(site, m_in, m_files));
	EXPECT_FALSE(qx_test::pathExists(first));
	EXPECT_FALSE(qx_test::pathExists(second));
}

// What a local process puts at the target's name between the commit's look
// at the regular file there and the backup's open of it.
struct TargetSwap
{
	const char* title;
	// Makes the entry that replaces the target at path; dir is a scratch
	// directory below the test's, secret a file that no backup may hold.
	std::function<void(const std::string& path, const std::string& dir, const std::string& secret)> swap;
};

void PrintTo(const TargetSwap& swap, std::ostream* out)
{
	*out << swap.title;
}

// Renames the entry made at dir/name over path: the swap is one step.
void swapIn(const std::string& made, const std::string& path)
{
	ASSERT_EQ(0, std::rename(made.c_str(), path.c_str())) << path;
}

const TargetSwap kSwaps[] = {
	{"LinkToASecretFile", [](const std::string& path, const std::string& dir, const std::string& secret) {
		ASSERT_EQ(0, ::symlink(secret.c_str(), (dir + "/link").c_str()));
		swapIn(dir + "/link", path);
	}},
	{"LinkToADirectoryTree", [](const std::string& path, const std::string& dir, const std::string& secret) {
		ASSERT_EQ(0, ::symlink(std::filesystem::path(secret).parent_path().c_str(), (dir + "/link").c_str()));
		swapIn(dir + "/link", path);
	}},
	{"DirectoryTree", [](const std::string& path, const std::string& dir, const std::string& secret) {
		Poco::File(dir + "/tree/deeper").createDirectories();
		writeFile(dir + "/tree/deeper/copy", readFile(secret));
		ASSERT_EQ(0, ::unlink(path.c_str()));
		swapIn(dir + "/tree", path);
	}},
	{"AnotherRegularFile", [](const std::string& path, const std::string& dir, const std::string& secret) {
		writeFile(dir + "/other", readFile(secret));
		swapIn(dir + "/other", path);
	}},
};

class ReceiverTargetSwaps: public ::testing::TestWithParam<TargetSwap>
{
protected:
	void SetUp() override
	{
		m_in = m_tmp / "in";
		m_back = m_tmp / "back";
		m_secret = m_tmp / "secret/key.pem";
		Poco::File(m_in).createDirectories();
		Poco::File(m_tmp / "scratch").createDirectories();
		writeFile(m_secret, "secret");
		EXPECT_EQ("", qx_receiver_landing(m_in, "s", "f.txt", m_place));
		EXPECT_EQ("", qx_receiver_landing_path(m_in, "f.txt", m_place));
		std::string reached;
		EXPECT_EQ(QXDirsMade::made, qx_make_dirs_below(m_in, m_place.sub_dir, reached, m_files));
	}

	TempDir              m_tmp;
	std::string          m_in;
	std::string          m_back;
	std::string          m_secret;
	QXReceiverLanding    m_place;
	Poco::Mutex          m_mutex;
	QXTraskoSrvProcFiles m_in_progress;
	HookedFiles          m_files;
};

// The backup reads only the regular file that the commit looked at: any
// other entry put at the target's name meanwhile refuses the commit, stays
// as it is, and nothing of what it leads to reaches the backup directory.
TEST_P(ReceiverTargetSwaps, CommitRefusesAnEntrySwappedInAfterItsLook)
{
	writeFile(m_place.file_path, "old");
	writeFile(m_back + "/s/f.txt", "older");
	writeFile(m_back + "/s/f.txt.000.bak", "oldest");
	const std::map<std::string, std::string> history = snapshot(m_back);
	QXTraskoReceivedFile file(m_mutex, m_in_progress, m_files);
	file.open(m_place);
	file.write("new", 3);
	file.close();

	const std::string temp_name = file.tempPath().substr(m_place.dir.size() + 1);
	bool swapped = false;
	std::map<std::string, std::string> at_swap;
	m_files.afterLook([&](const std::string& dir, const std::string& name, QXFsResult& result,
		const QXFileLook& look) {
		if (!swapped && dir == m_place.dir && name == "f.txt" && result.ok() && look.m_kind == QXEntryKind::file)
		{
			swapped = true;
			GetParam().swap(m_place.file_path, m_tmp / "scratch", m_secret);
			at_swap = snapshot(m_place.dir);
		}
	});
	EXPECT_THROW(file.commit(m_back, m_place.sub_dir, QXLogCategory("test")), Poco::Exception);
	m_files.afterLook(nullptr);
	ASSERT_TRUE(swapped) << "the commit never looked at its target";
	file.release();

	EXPECT_EQ(history, snapshot(m_back)) << "the backup directory is as it was";
	EXPECT_EQ("secret", readFile(m_secret));
	EXPECT_EQ(1u, std::filesystem::hard_link_count(m_secret));
	// The swapped-in entry stays as it is; only the temporary file goes.
	std::map<std::string, std::string> left = snapshot(m_place.dir);
	EXPECT_EQ(0u, left.count(temp_name));
	at_swap.erase(temp_name);
	EXPECT_EQ(at_swap, left);
	EXPECT_TRUE(m_in_progress.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiverTargetSwaps, ::testing::ValuesIn(kSwaps),
	[](const ::testing::TestParamInfo<TargetSwap>& info) { return std::string(info.param.title); });

// A target whose path, and so its backup's, comes close to the system's
// path limit is received and backed up again and again: every name of the
// backup is relative to its open directory.
TEST(ReceiverLongPaths, TargetNearThePathLimitIsBackedUpAtEveryCommit)
{
	TempDir tmp;
	const std::string in = tmp / "in";
	const std::string back = tmp / "bk";
	const std::string sub = deepSubDir(in, "f.txt", 4080);
	Poco::Mutex mutex;
	QXTraskoSrvProcFiles in_progress;
	QXTraskoPosixFiles files;
	QXReceiverLanding place;
	ASSERT_EQ("", qx_receiver_landing(in, sub, "f.txt", place));
	ASSERT_EQ("", qx_receiver_landing_path(in, "f.txt", place));
	ASSERT_EQ(4080u, place.file_path.size());
	std::string reached;
	ASSERT_EQ(QXDirsMade::made, qx_make_dirs_below(in, place.sub_dir, reached, files));
	for (int version = 1; version <= 5; ++version)
	{
		const std::string content = "version " + std::to_string(version);
		QXTraskoReceivedFile file(mutex, in_progress, files);
		ASSERT_NO_THROW(file.open(place)) << version;
		file.write(content.data(), content.size());
		file.close();
		ASSERT_NO_THROW(file.commit(back, place.sub_dir, QXLogCategory("test"))) << version;
	}
	const std::string backup = back + "/" + place.sub_dir + "/f.txt";
	ASSERT_EQ(4080u, backup.size());
	EXPECT_EQ("version 5", readFile(place.file_path));
	EXPECT_EQ("version 4", readFile(backup));
	for (int n = 0; n < 3; ++n)
		EXPECT_EQ("version " + std::to_string(3 - n), readFile(backup + format_string(".%03d.bak", n)));
	EXPECT_EQ(4u, snapshot(back + "/" + place.sub_dir).size()) << "no private file is left";
	EXPECT_TRUE(in_progress.empty());
}

} // namespace
