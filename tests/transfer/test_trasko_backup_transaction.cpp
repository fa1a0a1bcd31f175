//
// test_trasko_backup_transaction.cpp
//
// The numbered backup as an object: while one backup of a name is open a
// second one of that name is refused; a take-back never replaces an entry
// that appeared meanwhile; a backup path near the system's path limit is
// backed up again and again; a backup name that already is a second name of
// the source stays one only where a linked backup would be made; a copy
// that cannot be looked at is refused before anything moves; the backup's
// directory is closed once the backup is kept or taken back.
//

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "qx_trasko_backup.h"
#include "qx_trasko_lib.h"
#include "support/test_files.h"
#include "test_hooked_files.h"
#include "test_transfer_support.h"
#include "test_tree_snapshot.h"

using qx_test::deepSubDir;
using qx_transfer_test::HookedFiles;
using qx_transfer_test::TempDir;
using qx_transfer_test::UmaskScope;
using qx_transfer_test::numbered;
using qx_transfer_test::readFile;
using qx_transfer_test::snapshot;
using qx_transfer_test::statOf;
using qx_transfer_test::writeFile;

namespace {

// The descriptors the process has open.
int openDescriptors()
{
	int count = 0;
	for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
	{
		(void)entry;
		++count;
	}
	return count;
}

// Two sources of one name in two directories, and a backup directory with a
// history of the name below one temporary directory.
class TraskoBackupTransaction: public ::testing::Test
{
protected:
	void SetUp() override
	{
		writeFile(source(1), "first source");
		writeFile(source(2), "second source");
		writeFile(target(), "current");
		writeFile(numbered(target(), 0), "copy 0");
	}

	std::string source(int n) const
	{
		return m_dir / ("in" + std::to_string(n) + "/report.txt");
	}

	std::string backupDir() const
	{
		return m_dir / "backup";
	}

	std::string target() const
	{
		return backupDir() + "/sub/report.txt";
	}

	// The backup of source n, open until the object goes.
	std::unique_ptr<QXTraskoBackup> backUp(int n, _QXBackupSourceFate fate = QX_BACKUP_SOURCE_STAYS)
	{
		m_source_dirs[n] = m_files.openDirectory(m_dir / ("in" + std::to_string(n)), true).m_value;
		QXBackupSource from;
		from.m_dir = m_source_dirs[n].get();
		from.m_name = "report.txt";
		from.m_shown = source(n);
		return std::unique_ptr<QXTraskoBackup>(new QXTraskoBackup(m_files, from, backupDir(), "sub", fate));
	}

	UmaskScope  m_umask{022};
	TempDir     m_dir;
	HookedFiles m_files;
	std::map<int, std::unique_ptr<QXDirectory>> m_source_dirs;
};

// Two backups of one name at once (two targets backed up into one backup
// name): the second is refused while the first is open, and nothing of the
// first is touched; once the first is kept, the second shifts it in turn.
TEST_F(TraskoBackupTransaction, SecondBackupOfAnOpenNameIsRefused)
{
	std::unique_ptr<QXTraskoBackup> first = backUp(1);
	const std::map<std::string, std::string> made = snapshot(backupDir());
	EXPECT_THROW(backUp(2), Poco::IOException);
	EXPECT_EQ(made, snapshot(backupDir()));
	first->keep();
	std::unique_ptr<QXTraskoBackup> second = backUp(2);
	second->keep();
	const std::map<std::string, std::string> history = {
		{"sub", "<dir>"},
		{"sub/report.txt", "second source"},
		{"sub/report.txt.000.bak", "first source"},
		{"sub/report.txt.001.bak", "current"},
		{"sub/report.txt.002.bak", "copy 0"},
	};
	EXPECT_EQ(history, snapshot(backupDir()));
}

// A backup taken back frees its name: the next backup of it goes through.
TEST_F(TraskoBackupTransaction, TakenBackBackupFreesItsName)
{
	backUp(1)->takeBack();
	std::unique_ptr<QXTraskoBackup> second = backUp(2);
	second->keep();
	EXPECT_EQ("second source", readFile(target()));
	EXPECT_EQ("current", readFile(numbered(target(), 0)));
	EXPECT_EQ("copy 0", readFile(numbered(target(), 1)));
}

// An entry put at the backup's name while the backup is open (by another
// process backing the same name up) is never replaced by the take-back:
// what cannot move back stays shifted, and no entry is lost.
TEST_F(TraskoBackupTransaction, TakeBackNeverReplacesAnEntryThatAppeared)
{
	std::unique_ptr<QXTraskoBackup> backup = backUp(1);
	writeFile(m_dir / "newcomer", "newcomer");
	ASSERT_EQ(0, ::rename((m_dir / "newcomer").c_str(), target().c_str()));
	backup->takeBack();
	const std::map<std::string, std::string> left = {
		{"sub", "<dir>"},
		{"sub/report.txt", "newcomer"},
		{"sub/report.txt.000.bak", "current"},
		{"sub/report.txt.001.bak", "copy 0"},
	};
	EXPECT_EQ(left, snapshot(backupDir()));
}

// A take-back that meets a gap (a copy removed meanwhile) goes on past it:
// every other entry moves back, the oldest copy moved aside for the shift
// included, and no private name is left.
TEST_F(TraskoBackupTransaction, TakeBackMovesBackWhatItCan)
{
	for (int n = 1; n < 100; ++n)
		writeFile(numbered(target(), n), "copy " + std::to_string(n));
	std::unique_ptr<QXTraskoBackup> backup = backUp(1);
	ASSERT_EQ("copy 49", readFile(numbered(target(), 50)));
	ASSERT_EQ(0, ::unlink(numbered(target(), 50).c_str()));
	backup->takeBack();
	std::map<std::string, std::string> left = snapshot(backupDir());
	EXPECT_EQ("current", left["sub/report.txt"]);
	for (int n = 0; n < 100; ++n)
	{
		if (n != 49)
		{
			EXPECT_EQ("copy " + std::to_string(n), left["sub/" + numbered("report.txt", n)]) << n;
		}
	}
	EXPECT_EQ(0u, left.count("sub/" + numbered("report.txt", 49)));
	EXPECT_EQ(101u, left.size()) << "no private name is left";
}

// A backup is kept and taken back on the descriptors it opened only: none
// stays open once its transaction has ended, kept, refused or taken back.
TEST_F(TraskoBackupTransaction, NoDescriptorOutlivesTheTransaction)
{
	m_source_dirs[1] = m_files.openDirectory(m_dir / "in1", true).m_value;
	m_source_dirs[2] = m_files.openDirectory(m_dir / "in2", true).m_value;
	const int before = openDescriptors();
	std::unique_ptr<QXTraskoBackup> kept = backUp(1);
	kept->keep();
	EXPECT_EQ(before, openDescriptors()) << "kept";
	std::unique_ptr<QXTraskoBackup> taken = backUp(2);
	EXPECT_THROW(backUp(1), Poco::IOException);
	taken->takeBack();
	EXPECT_EQ(before, openDescriptors()) << "taken back";
	::chmod((m_dir / "in1/report.txt").c_str(), 0);
	if (::access((m_dir / "in1/report.txt").c_str(), R_OK) != 0)
	{
		EXPECT_THROW(backUp(1), Poco::Exception);
		EXPECT_EQ(before, openDescriptors()) << "refused";
	}
}

// A backup name that is a second name of the source and of a third name
// besides is no finished backup to keep as a link: a write through the
// third name would change it. It becomes a copy of its own.
TEST_F(TraskoBackupTransaction, SecondNameSharedWithAThirdNameBecomesACopy)
{
	ASSERT_EQ(0, ::unlink(target().c_str()));
	ASSERT_EQ(0, ::link(source(1).c_str(), target().c_str()));
	ASSERT_EQ(0, ::link(source(1).c_str(), (m_dir / "third").c_str()));
	std::unique_ptr<QXTraskoBackup> backup = backUp(1, QX_BACKUP_SOURCE_GOES);
	backup->keep();
	EXPECT_FALSE(backup->linked());
	EXPECT_EQ("first source", readFile(target()));
	EXPECT_EQ(1u, statOf(target()).st_nlink);
	EXPECT_NE(statOf(source(1)).st_ino, statOf(target()).st_ino);
	EXPECT_EQ("copy 0", readFile(numbered(target(), 0))) << "a finished backup moves nothing";
}

// The finished backup of one source that goes stays its second name.
TEST_F(TraskoBackupTransaction, SecondNameOfTheSourceAloneIsTheFinishedBackup)
{
	ASSERT_EQ(0, ::unlink(target().c_str()));
	ASSERT_EQ(0, ::link(source(1).c_str(), target().c_str()));
	std::unique_ptr<QXTraskoBackup> backup = backUp(1, QX_BACKUP_SOURCE_GOES);
	backup->keep();
	if (!backup->linked())
		GTEST_SKIP() << "no linked backup is made here (no lease, an access list or the umask)";
	EXPECT_EQ(statOf(source(1)).st_ino, statOf(target()).st_ino);
	EXPECT_EQ("copy 0", readFile(numbered(target(), 0)));
}

// A new copy whose look cannot be taken could not be told from an entry
// that replaced it, so the take-back could not remove it: the backup is
// refused before anything moves.
TEST_F(TraskoBackupTransaction, CopyThatCannotBeLookedAtIsRefused)
{
	const std::map<std::string, std::string> before = snapshot(backupDir());
	bool failed = false;
	m_files.afterLook([&](const std::string& dir, const std::string& name, QXFsResult& result,
		const QXFileLook&) {
		// The first look at a private name: the new copy.
		if (!failed && dir == backupDir() + "/sub" && result.ok() && name.find("report.txt") == std::string::npos)
		{
			failed = true;
			result.m_error = EIO;
		}
	});
	EXPECT_THROW(backUp(1), Poco::Exception);
	m_files.afterLook(nullptr);
	ASSERT_TRUE(failed) << "the copy was never looked at";
	EXPECT_EQ(before, snapshot(backupDir()));
}

// A backup path close to the system's path limit: the private and the
// numbered names are relative to the backup's directory, so the backup is
// made at every try, not only while no private name is needed.
TEST(TraskoBackupLongPaths, BackupNearThePathLimitIsMadeAgainAndAgain)
{
	TempDir dir;
	const std::string source = dir / "src/report.txt";
	const std::string back = dir / "bk";
	const std::string sub = deepSubDir(back, "report.txt", 4080);
	const std::string target = back + "/" + sub + "/report.txt";
	ASSERT_EQ(4080u, target.size());
	QXTraskoPosixFiles files;
	for (int version = 1; version <= 4; ++version)
	{
		writeFile(source, "version " + std::to_string(version));
		ASSERT_NO_THROW(qx_backup_file(source, back, sub, QX_BACKUP_SOURCE_STAYS, files)) << version;
	}
	EXPECT_EQ("version 4", readFile(target));
	for (int n = 0; n < 3; ++n)
		EXPECT_EQ("version " + std::to_string(3 - n), readFile(numbered(target, n)));
	EXPECT_EQ(4u, snapshot(back + "/" + sub).size()) << "no private file is left";
}

} // namespace
