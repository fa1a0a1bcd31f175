//
// test_trasko_backup_faults.cpp
//
// The numbered backup as one transaction, on a window on the file system
// that fails one step: a full disk while the new backup is written, a
// refused rename in the shift or of the new backup into its place, a
// removal of the oldest copy that the system refuses. Each failure is
// raised with the system's error and leaves the backup directory and the
// source as they were; a refused link makes the backup a copy instead.
//

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_posix_files.h"
#include "support/fault_files.h"
#include "test_transfer_support.h"
#include "test_tree_snapshot.h"

using qx_test::FaultFiles;
using qx_transfer_test::TempDir;
using qx_transfer_test::UmaskScope;
using qx_transfer_test::numbered;
using qx_transfer_test::readFile;
using qx_transfer_test::snapshot;
using qx_transfer_test::statOf;
using qx_transfer_test::writeFile;

namespace {

using Op = FaultFiles::Op;

// The full set of numbered copies: 000 to 099.
constexpr int FULL_SET = 100;

// One step of the transaction that the system refuses.
struct BackupFault
{
	const char* title;
	Op          op;
	int         error;
	int         nth;      // the call of op that fails; 0: every call
	int         numbered; // numbered copies before the backup; -1: not even the backup's name
	_QXBackupSourceFate fate;
};

void PrintTo(const BackupFault& fault, std::ostream* out)
{
	*out << fault.title;
}

const BackupFault kFailures[] = {
	{"FullDiskWhileTheCopyIsWritten", Op::write, ENOSPC, 0, 2, QX_BACKUP_SOURCE_STAYS},
	{"FullDiskBeforeAnyBackup", Op::write, ENOSPC, 0, -1, QX_BACKUP_SOURCE_STAYS},
	{"QuotaAtTheSync", Op::sync, EDQUOT, 0, 1, QX_BACKUP_SOURCE_STAYS},
	{"StoreFailsAtTheClose", Op::close, EIO, 0, 1, QX_BACKUP_SOURCE_STAYS},
	{"NoPrivateFileCanBeCreated", Op::create, EACCES, 0, 1, QX_BACKUP_SOURCE_STAYS},
	// Every rename of the shift and of the new backup never replaces: with
	// three numbered copies, 002, 001 and 000 move up first, then the name
	// to .000.bak, then the new backup takes the name.
	{"FirstShiftRenameRefused", Op::renameNoReplace, EXDEV, 1, 3, QX_BACKUP_SOURCE_STAYS},
	{"MiddleShiftRenameRefused", Op::renameNoReplace, EBUSY, 2, 3, QX_BACKUP_SOURCE_STAYS},
	{"NameToTheNewestCopyRefused", Op::renameNoReplace, EIO, 4, 3, QX_BACKUP_SOURCE_STAYS},
	{"NewBackupCannotTakeItsName", Op::renameNoReplace, EIO, 2, 0, QX_BACKUP_SOURCE_STAYS},
	{"LinkedBackupCannotTakeItsName", Op::renameNoReplace, EIO, 4, 2, QX_BACKUP_SOURCE_GOES},
	{"OldestCannotMoveAside", Op::renameNoReplace, EIO, 1, FULL_SET, QX_BACKUP_SOURCE_STAYS},
	{"OldestCannotBeRemoved", Op::remove, EBUSY, 1, FULL_SET, QX_BACKUP_SOURCE_STAYS},
};

// A source and a backup directory with a history of copies below one
// temporary directory; the backup's sub-directory exists already, so that a
// failed backup has nothing to leave behind.
class TraskoBackupFaults: public ::testing::TestWithParam<BackupFault>
{
protected:
	void SetUp() override
	{
		Poco::File(m_dir / "in").createDirectories();
		Poco::File(backupDir() + "/sub").createDirectories();
		writeFile(sourcePath(), std::string(200 * 1024, 'n'));
		::chmod(sourcePath().c_str(), 0644);
	}

	std::string sourcePath() const
	{
		return m_dir / "in/report.txt";
	}

	std::string backupDir() const
	{
		return m_dir / "backup";
	}

	std::string target() const
	{
		return backupDir() + "/sub/report.txt";
	}

	// The backup's name and count numbered copies, each of its own content.
	void history(int count)
	{
		if (count < 0)
			return;
		writeFile(target(), "current");
		for (int n = 0; n < count; ++n)
			writeFile(numbered(target(), n), "copy " + std::to_string(n));
	}

	UmaskScope  m_umask{022};
	TempDir     m_dir;
	FaultFiles  m_files;
};

TEST_P(TraskoBackupFaults, FailedStepLeavesEverythingAsItWas)
{
	const BackupFault& fault = GetParam();
	history(fault.numbered);
	const std::map<std::string, std::string> backups = snapshot(backupDir());
	const std::map<std::string, std::string> sources = snapshot(m_dir / "in");
	const struct stat source = statOf(sourcePath());

	m_files.fail(fault.op, fault.error, fault.nth);
	try
	{
		qx_backup_file(sourcePath(), backupDir(), "sub", fault.fate, m_files);
		ADD_FAILURE() << "the backup succeeded";
	}
	catch (const Poco::Exception& e)
	{
		EXPECT_EQ(fault.error, e.code()) << e.displayText();
	}
	EXPECT_GT(m_files.calls(fault.op), 0) << "the step was never made";
	EXPECT_EQ(backups, snapshot(backupDir()));
	EXPECT_EQ(sources, snapshot(m_dir / "in"));
	EXPECT_EQ(1u, statOf(sourcePath()).st_nlink) << "no second name of the source is left";
	EXPECT_EQ(source.st_ino, statOf(sourcePath()).st_ino);

	// The same backup goes through once the system takes every step again.
	QXTraskoPosixFiles system;
	qx_backup_file(sourcePath(), backupDir(), "sub", fault.fate, system);
	EXPECT_EQ(readFile(sourcePath()), readFile(target()));
	if (fault.numbered >= 0)
	{
		EXPECT_EQ("current", readFile(numbered(target(), 0)));
	}
}

INSTANTIATE_TEST_SUITE_P(Table, TraskoBackupFaults, ::testing::ValuesIn(kFailures),
	[](const ::testing::TestParamInfo<BackupFault>& info) { return std::string(info.param.title); });

// A link that the system refuses (a file system without links, a
// protected source) leaves a backup made as a copy: the same bytes under
// the backup's name, a file of its own, with the history shifted as always.
class TraskoBackupRefusedLink: public TraskoBackupFaults
{
};

TEST_P(TraskoBackupRefusedLink, BackupIsACopyOfItsOwn)
{
	const int count = GetParam().numbered;
	history(count);
	m_files.fail(Op::link, EPERM);
	const QXBackupMade made = qx_backup_file(sourcePath(), backupDir(), "sub", QX_BACKUP_SOURCE_GOES, m_files);
	if (m_files.calls(Op::link) == 0)
		GTEST_SKIP() << "no link is tried here (a default access list or the umask forbids it)";
	EXPECT_FALSE(made.linked());
	EXPECT_EQ(target(), made.path());
	EXPECT_EQ(readFile(sourcePath()), readFile(target()));
	EXPECT_EQ(1u, statOf(target()).st_nlink);
	EXPECT_EQ(1u, statOf(sourcePath()).st_nlink);
	EXPECT_NE(statOf(sourcePath()).st_ino, statOf(target()).st_ino);
	if (count >= 0)
	{
		EXPECT_EQ("current", readFile(numbered(target(), 0)));
	}
	for (int n = 0; n < count; ++n)
		EXPECT_EQ("copy " + std::to_string(n), readFile(numbered(target(), n + 1)));
	// Nothing but the backups: no private file is left.
	EXPECT_EQ(static_cast<size_t>(2 + (count >= 0 ? 1 + count : 0)), snapshot(backupDir()).size());
}

const BackupFault kRefusedLinks[] = {
	{"ToAFreeName", Op::link, EPERM, 0, -1, QX_BACKUP_SOURCE_GOES},
	{"BesideAHistory", Op::link, EPERM, 0, 2, QX_BACKUP_SOURCE_GOES},
};

INSTANTIATE_TEST_SUITE_P(Table, TraskoBackupRefusedLink, ::testing::ValuesIn(kRefusedLinks),
	[](const ::testing::TestParamInfo<BackupFault>& info) { return std::string(info.param.title); });

// A linked backup that cannot become a file of its own (a full disk) stays
// as it was: the source and the backup keep sharing their bytes, and no
// private copy is left beside them.
TEST_F(TraskoBackupFaults, FailedSeparationLeavesTheLinkedBackup)
{
	history(1);
	const QXBackupMade made = qx_backup_file(sourcePath(), backupDir(), "sub", QX_BACKUP_SOURCE_GOES, m_files);
	if (!made.linked())
		GTEST_SKIP() << "no linked backup is made here";
	const std::map<std::string, std::string> backups = snapshot(backupDir());
	m_files.fail(Op::write, ENOSPC);
	try
	{
		qx_separate_backup(m_files, made.path());
		ADD_FAILURE() << "the separation succeeded";
	}
	catch (const Poco::Exception& e)
	{
		EXPECT_EQ(ENOSPC, e.code()) << e.displayText();
	}
	EXPECT_EQ(backups, snapshot(backupDir()));
	EXPECT_EQ(statOf(sourcePath()).st_ino, statOf(made.path()).st_ino);
	EXPECT_EQ(2u, statOf(made.path()).st_nlink);
}

} // namespace
