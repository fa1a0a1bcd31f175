//
// test_receiver_every_step.cpp
//
// The receiver's delivery of a file that replaces one with a history,
// failed and crashed at every call it makes on the files window in turn.
// A counting run finds the number of calls, so that a step added later is
// enumerated as well. After each failure (the receiver releases) or crash
// (a forked child ends at the call, nothing of it is undone), the next
// start sweeps the incoming and the backup directory and the delivery is
// made again; then the target is the newest version, every version is in
// the target or the history, no entry of the history is lost or doubled
// beyond the one re-delivery, and no private file is left.
//

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/Mutex.h"

#include "qx_trasko_log.h"
#include "qx_trasko_recv_file.h"
#include "qx_trasko_recv_target.h"
#include "qx_trasko_tcp_srv_host.h"
#include "qx_trasko_temp_name.h"
#include "support/fault_files.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

using qx_test::FaultFiles;
using qx_test::TempDir;
using qx_test::readFile;
using qx_test::writeFile;

namespace {

// The exit code of a child that ended at the chosen call.
constexpr int kCrashed = 77;

// The versions of the file, oldest first: two in the history, the target,
// the one handed over.
const char* const kOldest = "version -1";
const char* const kV0 = "version 0";
const char* const kV1 = "version 1";
const char* const kV2 = "version 2";

// Runs body with the standard output (the programs' console lines) dropped;
// what body raises passes.
template <class Body>
void quietly(Body body)
{
	::testing::internal::CaptureStdout();
	try
	{
		body();
	}
	catch (...)
	{
		::testing::internal::GetCapturedStdout();
		throw;
	}
	::testing::internal::GetCapturedStdout();
}

// One way the target's backup is made.
struct BackupWay
{
	const char* title;
	unsigned    mode;   // the target's mode under umask 022
	bool        linked; // the backup is a second name of the target
};

void PrintTo(const BackupWay& way, std::ostream* out)
{
	*out << way.title;
}

// A copy keeps the mode only when the umask takes nothing of it: 0644 is
// linked, 0666 copied.
const BackupWay kWays[] = {
	{"LinkedBackup", 0644, true},
	{"CopiedBackup", 0666, false},
};

class ReceiverEveryStep: public ::testing::TestWithParam<BackupWay>
{
protected:
	void SetUp() override
	{
		m_umask = ::umask(022);
		m_in = m_tmp / "in";
		m_back = m_tmp / "back";
		ASSERT_EQ("", qx_receiver_landing(m_in, "s", "f.txt", m_place));
		ASSERT_EQ("", qx_receiver_landing_path(m_in, "f.txt", m_place));
	}

	void TearDown() override
	{
		::umask(m_umask);
	}

	// The state before the delivery: the target (v1) and its history, v0
	// as its backup and the oldest one numbered.
	void prepare()
	{
		std::error_code ignored;
		fs::remove_all(m_in, ignored);
		fs::remove_all(m_back, ignored);
		writeFile(m_place.file_path, kV1);
		ASSERT_EQ(0, ::chmod(m_place.file_path.c_str(), GetParam().mode));
		writeFile(m_back + "/s/f.txt", kV0);
		writeFile(m_back + "/s/f.txt.000.bak", kOldest);
	}

	// The receiver's delivery of v2 through files, as a connection makes it:
	// the target's directories, the temporary file, its piece, its close and
	// the commit with the backup. A failure raises after the release.
	void deliver(QXTraskoFiles& files)
	{
		quietly([&] { deliverLoudly(files); });
	}

	void deliverLoudly(QXTraskoFiles& files)
	{
		Poco::Mutex mutex;
		QXTraskoSrvProcFiles in_progress;
		QXReceiverDirs dirs(files);
		QXTraskoReceivedFile file(mutex, in_progress, files);
		std::string reached;
		if (dirs.reach(m_in, m_place.sub_dir, reached) != QXDirsMade::made)
			throw Poco::IOException("no directory for " + m_place.file_path);
		try
		{
			file.open(m_place, dirs.current());
			file.write(kV2, std::string(kV2).size());
			file.close();
			file.commit(m_back, m_place.sub_dir, QXLogCategory("test"));
		}
		catch (...)
		{
			file.release();
			throw;
		}
	}

	// The next start: the stale sweep of both directories, then the
	// delivery once more on the system's own files.
	void startAgain()
	{
		const QXLogCategory site("test");
		qx_remove_stale_receiver_files(site, m_in, QXTraskoFiles::defaultFiles());
		qx_remove_stale_receiver_files(site, m_back, QXTraskoFiles::defaultFiles());
		deliver(QXTraskoFiles::defaultFiles());
	}

	// What the delivery made, retried or not, must leave.
	void expectSettled()
	{
		EXPECT_EQ(kV2, readFile(m_place.file_path)) << "the target is the newest version";
		// The history, newest first: the backup's name, then .000.bak up.
		std::vector<std::string> history;
		std::map<std::string, int> count{{kOldest, 0}, {kV0, 0}, {kV1, 0}, {kV2, 1}};
		const std::string base = m_back + "/s/f.txt";
		if (qx_test::pathExists(base))
			history.push_back(readFile(base));
		for (int n = 0; n < 100; ++n)
		{
			char suffix[16];
			std::snprintf(suffix, sizeof(suffix), ".%03d.bak", n);
			if (qx_test::pathExists(base + suffix))
				history.push_back(readFile(base + suffix));
		}
		std::vector<std::string> distinct;
		for (const std::string& entry : history)
		{
			++count[entry];
			if (distinct.empty() || distinct.back() != entry)
				distinct.push_back(entry);
		}
		EXPECT_EQ((std::vector<std::string>{kV1, kV0, kOldest}), distinct)
			<< "every version is kept, in its order";
		EXPECT_EQ(1, count[kV2]) << "the newest version is only the target";
		EXPECT_EQ(1, count[kV0]);
		EXPECT_EQ(1, count[kOldest]);
		EXPECT_LE(count[kV1], 2) << "one re-delivery backs the target up once more at most";
		EXPECT_EQ(4u, count.size()) << "nothing but the versions is in the history";
		// Nothing but the target and the numbered history stands anywhere.
		for (const std::string& root : {m_in, m_back})
		{
			for (const auto& entry : fs::recursive_directory_iterator(root))
			{
				const std::string name = entry.path().filename().string();
				EXPECT_FALSE(qx_is_receiver_temp_name(name)) << entry.path();
				if (!entry.is_directory())
				{
					EXPECT_EQ(0u, name.rfind("f.txt", 0)) << entry.path();
				}
			}
		}
	}

	// A call's name with the test's directory left out.
	std::string shown(std::string name) const
	{
		for (std::string::size_type at; (at = name.find(m_tmp.dir())) != std::string::npos;)
			name.erase(at, m_tmp.dir().size());
		return name;
	}

	mode_t            m_umask = 022;
	TempDir           m_tmp{qx_test::memoryTempRoot()};
	std::string       m_in;
	std::string       m_back;
	QXReceiverLanding m_place;
};

TEST_P(ReceiverEveryStep, FailureOrCrashAtEveryCallLeavesEveryVersion)
{
	// The counting run: the delivery as it goes when nothing fails.
	prepare();
	struct stat target {};
	ASSERT_EQ(0, ::stat(m_place.file_path.c_str(), &target));
	FaultFiles counting;
	deliver(counting);
	const int calls = counting.callCount();
	ASSERT_GT(calls, 0);
	RecordProperty("calls", calls);
	expectSettled();
	struct stat backup {};
	ASSERT_EQ(0, ::stat((m_back + "/s/f.txt").c_str(), &backup));
	ASSERT_EQ(GetParam().linked, backup.st_ino == target.st_ino) << "the backup is made the way the row says";

	for (int n = 1; n <= calls; ++n)
	{
		SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + ": "
			+ shown(counting.callName(n)));
		{
			SCOPED_TRACE("failed");
			prepare();
			FaultFiles files;
			files.failAt(n, EIO);
			bool delivered = true;
			try
			{
				deliver(files);
			}
			catch (const Poco::Exception&)
			{
				delivered = false;
			}
			EXPECT_GE(files.callCount(), n) << "the failing call is reached";
			// A delivery that reported its failure is retried by its sender.
			if (!delivered)
				startAgain();
			expectSettled();
		}
		{
			SCOPED_TRACE("crashed");
			prepare();
			const qx_test::ChildResult child = qx_test::runInChild([&] {
				FaultFiles files;
				files.crashAt(n, kCrashed);
				try
				{
					deliverLoudly(files);
				}
				catch (...)
				{
				}
				return 0;
			});
			EXPECT_TRUE(child.exited);
			EXPECT_EQ(kCrashed, child.status) << "the child ends at the call";
			startAgain();
			expectSettled();
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Ways, ReceiverEveryStep, ::testing::ValuesIn(kWays),
	[](const ::testing::TestParamInfo<BackupWay>& info) { return std::string(info.param.title); });

} // namespace
