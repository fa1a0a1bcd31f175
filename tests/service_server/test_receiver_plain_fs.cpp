//
// test_receiver_plain_fs.cpp
//
// A file system without renames that never replace and without links (as
// some FUSE mounts are), made so for a forked child by a system call
// filter: renameat2 with flags answers EINVAL, link and linkat EPERM. The
// receiver still replaces a target with numbered backups (copies), a sent
// file is still backed up and taken away under another name, and the
// window's renames that never replace still never replace. The child
// reports by its exit status; the parent checks the trees. Where no filter
// can be installed the test skips.
//

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/Mutex.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_posix_files.h"
#include "qx_trasko_recv_file.h"
#include "qx_trasko_recv_target.h"
#include "support/test_files.h"
#include "transfer/test_tree_snapshot.h"

using qx_test::TempDir;
using qx_test::readFile;
using qx_test::writeFile;
using qx_transfer_test::snapshot;

namespace {

#if defined(__x86_64__)
constexpr unsigned FILTER_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned FILTER_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned FILTER_ARCH = 0;
#endif

// The child's exit statuses.
enum Outcome
{
	PASSED = 0,
	NO_FILTER = 77,      // no filter could be installed
	FILTER_INACTIVE,     // a no-replace rename or a link still went through
	COMMIT_FAILED,       // a receiver commit raised
	BACKUP_FAILED,       // the sender's backup raised
	TAKE_AWAY_FAILED,    // the sent file could not be taken away
	RENAME_REPLACED,     // a rename that never replaces replaced, or refused a free name
	REMOVAL_FAILED       // the taken-away file could not be removed
};

// Installs the filter for this process and its threads: false when the
// system takes none.
bool installFilter()
{
	if (FILTER_ARCH == 0)
		return false;
	struct sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		// renameat2 with flags: the file system has no such rename.
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 3, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
		// link and linkat: the file system has no links.
#ifdef __NR_link
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0),
#else
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
#endif
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
	};
	struct sock_fprog program = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
	if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return false;
	return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// True when the filter answers as the file system would.
bool filterActive(const std::string& dir)
{
	writeFile(dir + "/probe.a", "a");
	const long renamed = ::syscall(SYS_renameat2, AT_FDCWD, (dir + "/probe.a").c_str(), AT_FDCWD,
		(dir + "/probe.b").c_str(), RENAME_NOREPLACE);
	const bool no_rename = renamed != 0 && errno == EINVAL;
	const bool no_link = ::link((dir + "/probe.a").c_str(), (dir + "/probe.c").c_str()) != 0 && errno == EPERM;
	::unlink((dir + "/probe.a").c_str());
	return no_rename && no_link;
}

class PlainFileSystem: public ::testing::Test
{
protected:
	// Runs body in a child behind the filter; its outcome.
	int runFiltered(const std::function<int()>& body)
	{
		const qx_test::ChildResult child = qx_test::runInChild([&] {
			if (!installFilter())
				return static_cast<int>(NO_FILTER);
			if (!filterActive(m_tmp / "probe"))
				return static_cast<int>(FILTER_INACTIVE);
			return body();
		});
		EXPECT_TRUE(child.exited) << child.output;
		return child.status;
	}

	void SetUp() override
	{
		writeFile(m_tmp / "probe/.keep", "");
	}

	TempDir m_tmp;
};

// Three commits over one target: each backup is a copy, the history shifts
// by renames that look first, and the target is replaced every time.
TEST_F(PlainFileSystem, ReceiverReplacesATargetWithBackups)
{
	const std::string in = m_tmp / "in";
	const std::string back = m_tmp / "back";
	QXReceiverLanding place;
	ASSERT_EQ("", qx_receiver_landing(in, "s", "f.txt", place));
	ASSERT_EQ("", qx_receiver_landing_path(in, "f.txt", place));
	writeFile(place.file_path, "version 0");
	const int outcome = runFiltered([&] {
		Poco::Mutex mutex;
		QXTraskoSrvProcFiles in_progress;
		QXTraskoPosixFiles files;
		for (int version = 1; version <= 3; ++version)
		{
			const std::string content = "version " + std::to_string(version);
			try
			{
				QXTraskoReceivedFile file(mutex, in_progress, files);
				file.open(place);
				file.write(content.data(), content.size());
				file.close();
				file.commit(back, place.sub_dir, QXLogCategory("test"));
			}
			catch (const Poco::Exception& e)
			{
				std::printf("commit %d: %s\n", version, e.displayText().c_str());
				return static_cast<int>(COMMIT_FAILED);
			}
		}
		return static_cast<int>(PASSED);
	});
	if (outcome == NO_FILTER)
		GTEST_SKIP() << "no system call filter can be installed here";
	ASSERT_EQ(PASSED, outcome);
	EXPECT_EQ("version 3", readFile(place.file_path));
	const std::map<std::string, std::string> history = {
		{"s", "<dir>"},
		{"s/f.txt", "version 2"},
		{"s/f.txt.000.bak", "version 1"},
		{"s/f.txt.001.bak", "version 0"},
	};
	EXPECT_EQ(history, snapshot(back));
	EXPECT_EQ(1u, snapshot(in + "/s").size()) << "no temporary file is left";
}

// The sender's settling of a delivered file: its backup (a copy, as no link
// can be made) shifts the history, and the file is taken away under another
// name without replacing anything, then removed.
TEST_F(PlainFileSystem, SentFileIsBackedUpAndTakenAway)
{
	const std::string source = m_tmp / "out/report.txt";
	const std::string taken = m_tmp / "out/report.txt.taken";
	const std::string back = m_tmp / "back";
	writeFile(source, "sent");
	writeFile(back + "/sub/report.txt", "earlier");
	writeFile(back + "/sub/report.txt.000.bak", "earliest");
	const int outcome = runFiltered([&] {
		QXTraskoFiles& files = QXTraskoFiles::defaultFiles();
		try
		{
			qx_backup_file(source, back, "sub", QX_BACKUP_SOURCE_GOES, files);
		}
		catch (const Poco::Exception& e)
		{
			std::printf("backup: %s\n", e.displayText().c_str());
			return static_cast<int>(BACKUP_FAILED);
		}
		if (!files.renameNoReplace(source, taken).ok())
			return static_cast<int>(TAKE_AWAY_FAILED);
		return files.removeFile(taken).ok() ? static_cast<int>(PASSED) : static_cast<int>(REMOVAL_FAILED);
	});
	if (outcome == NO_FILTER)
		GTEST_SKIP() << "no system call filter can be installed here";
	ASSERT_EQ(PASSED, outcome);
	const std::map<std::string, std::string> history = {
		{"sub", "<dir>"},
		{"sub/report.txt", "sent"},
		{"sub/report.txt.000.bak", "earlier"},
		{"sub/report.txt.001.bak", "earliest"},
	};
	EXPECT_EQ(history, snapshot(back));
	EXPECT_TRUE(snapshot(m_tmp / "out").empty());
}

// The window's renames that never replace, by path and in an open
// directory: a free name is taken, a taken one is refused with EEXIST and
// both entries stay as they were.
TEST_F(PlainFileSystem, RenamesThatNeverReplaceStillNeverReplace)
{
	const std::string dir = m_tmp / "d";
	writeFile(dir + "/a", "a");
	writeFile(dir + "/b", "b");
	writeFile(dir + "/c", "c");
	const int outcome = runFiltered([&] {
		QXTraskoFiles& files = QXTraskoFiles::defaultFiles();
		if (files.renameNoReplace(dir + "/a", dir + "/b").m_error != EEXIST)
			return static_cast<int>(RENAME_REPLACED);
		if (!files.renameNoReplace(dir + "/a", dir + "/free").ok())
			return static_cast<int>(RENAME_REPLACED);
		const std::unique_ptr<QXDirectory> open = files.openDirectory(dir, true).m_value;
		if (!open || open->renameNoReplace("c", "b").m_error != EEXIST || !open->renameNoReplace("c", "other").ok())
			return static_cast<int>(RENAME_REPLACED);
		return static_cast<int>(PASSED);
	});
	if (outcome == NO_FILTER)
		GTEST_SKIP() << "no system call filter can be installed here";
	ASSERT_EQ(PASSED, outcome);
	const std::map<std::string, std::string> left = {{"b", "b"}, {"free", "a"}, {"other", "c"}};
	EXPECT_EQ(left, snapshot(dir));
}

} // namespace
