//
// test_fault_files.cpp
//
// The tests' fault window over the system's files: every call through it,
// or through a directory or file it opened, is one call of a single
// sequence; the call at a chosen place fails the way its member reports a
// failure and is not made, or ends the process before it is made.
//

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"

#include "qx_trasko_posix_files.h"
#include "support/fault_files.h"
#include "test_transfer_support.h"

using qx_test::FaultFiles;
using qx_transfer_test::TempDir;
using qx_transfer_test::pathExists;
using qx_transfer_test::readFile;

namespace {

// A short delivery through the window: a directory opened, a file created
// in it, written and closed, looked at, renamed into place and a leftover
// removed by its path. Each step answers the error it met (0: none), and
// the script ends at the first one.
class Script
{
public:
	Script(FaultFiles& files, const std::string& dir):
		m_files(files),
		m_dir_path(dir)
	{
	}

	// The error of the step that failed and its number (1 the first); 0 and
	// 0 when every step went through.
	std::pair<int, int> run()
	{
		const std::vector<std::function<int()>> steps = {
			[&] {
				QXFsDirectory opened = m_files.openDirectory(m_dir_path, true);
				m_dir = std::move(opened.m_value);
				return opened.m_error;
			},
			[&] { return raised([&] { m_file = m_dir->createExclusive("part", 0644, m_dir_path + "/part"); }); },
			[&] { return raised([&] { m_file->append("data", 4); }); },
			[&] { return raised([&] { m_file->close(); }); },
			[&] {
				QXFileLook look;
				return m_dir->lookAt("part", look).m_error;
			},
			[&] { return m_dir->renameNoReplace("part", "whole").m_error; },
			[&] { return m_files.removeFile(m_dir_path + "/left").m_error; },
		};
		for (size_t step = 0; step < steps.size(); ++step)
		{
			errno = 0;
			if (const int error = steps[step]())
				return {error, static_cast<int>(step + 1)};
		}
		return {0, 0};
	}

	static constexpr int kSteps = 7;

private:
	static int raised(const std::function<void()>& body)
	{
		try
		{
			body();
			return 0;
		}
		catch (const Poco::Exception& e)
		{
			return e.code() != 0 ? e.code() : -1;
		}
	}

	FaultFiles&                     m_files;
	std::string                     m_dir_path;
	std::unique_ptr<QXDirectory>    m_dir;
	std::unique_ptr<QXWritableFile> m_file;
};

class FaultFilesTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		qx_transfer_test::writeFile(m_dir / "left", "x");
	}

	TempDir    m_dir;
	FaultFiles m_files;
};

TEST_F(FaultFilesTest, EveryCallOfWhatItOpenedCountsInOneSequence)
{
	Script script(m_files, m_dir.path());
	EXPECT_EQ(std::make_pair(0, 0), script.run());
	EXPECT_EQ(Script::kSteps, m_files.callCount());
	const std::vector<std::string> names = m_files.callNames();
	ASSERT_EQ(static_cast<size_t>(Script::kSteps), names.size());
	EXPECT_EQ("openDirectory " + m_dir.path(), names[0]);
	EXPECT_EQ("dir.createExclusive part", names[1]);
	EXPECT_EQ("file.append " + m_dir / "part", names[2]);
	EXPECT_EQ("dir.renameNoReplace part -> whole", names[5]);
	EXPECT_EQ(names[6], m_files.callName(7));
	EXPECT_EQ(1, m_files.calls(FaultFiles::Op::write));
	EXPECT_EQ(1, m_files.calls(FaultFiles::Op::remove));
	EXPECT_EQ("data", readFile(m_dir / "whole"));
	EXPECT_FALSE(pathExists(m_dir / "left"));
}

// The chosen call reports EIO through its own channel (a null directory, a
// raise, a QXFsResult, false) with errno set, and is not made: the script
// stops there, what came before stands, nothing after it happened.
TEST_F(FaultFilesTest, CallAtAPlaceFailsTheWayItsMemberReportsAFailure)
{
	for (int n = 1; n <= Script::kSteps; ++n)
	{
		SCOPED_TRACE("n = " + std::to_string(n));
		TempDir dir;
		qx_transfer_test::writeFile(dir / "left", "x");
		FaultFiles files;
		files.failAt(n, EIO);
		Script script(files, dir.path());
		EXPECT_EQ(std::make_pair(EIO, n), script.run());
		EXPECT_EQ(n, files.callCount());
		EXPECT_EQ(n > 2 && n < 7, pathExists(dir / "part"));
		EXPECT_EQ(n == 7, pathExists(dir / "whole"));
		EXPECT_TRUE(pathExists(dir / "left"));
		if (n == 3)
		{
			EXPECT_EQ("da", readFile(dir / "part")) << "a failing write stores half";
		}
	}
}

TEST_F(FaultFilesTest, CallOfAKindFailsAtItsNthCall)
{
	m_files.fail(FaultFiles::Op::renameNoReplace, EXDEV, 1);
	Script script(m_files, m_dir.path());
	EXPECT_EQ(std::make_pair(EXDEV, 6), script.run());
	EXPECT_EQ(1, m_files.calls(FaultFiles::Op::renameNoReplace));
	m_files.reset();
	EXPECT_EQ(0, m_files.callCount());
	EXPECT_EQ(0, m_files.calls(FaultFiles::Op::renameNoReplace));
}

// The crash ends the process before the call is made: in a forked child,
// whose exit code the parent sees, with the steps before it done.
TEST_F(FaultFilesTest, CrashEndsTheProcessBeforeTheCall)
{
	const qx_test::ChildResult child = qx_test::runInChild([&] {
		FaultFiles files;
		files.crashAt(6, 42);
		Script script(files, m_dir.path());
		script.run();
		return 0;
	});
	EXPECT_TRUE(child.exited);
	EXPECT_EQ(42, child.status);
	EXPECT_EQ("data", readFile(m_dir / "part"));
	EXPECT_FALSE(pathExists(m_dir / "whole"));
}

} // namespace
