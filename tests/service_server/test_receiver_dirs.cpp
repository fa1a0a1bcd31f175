//
// test_receiver_dirs.cpp
//
// The directories that a receiver keeps open from one file to the next: what
// is reused, what is walked anew when a directory no longer stands where its
// name leads, and that a file always lands where its path leads.
//

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "qx_trasko_recv_target.h"
#include "support/fault_files.h"
#include "support/test_files.h"

using namespace qx_test;
using Op = FaultFiles::Op;

namespace {

// The device and inode of what path leads to.
std::pair<dev_t, ino_t> placeOf(const std::string& path)
{
	struct stat info {};
	EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
	return {info.st_dev, info.st_ino};
}

// The device and inode of an open directory.
std::pair<dev_t, ino_t> placeOf(QXDirectory& dir)
{
	const QXFileLook look = dir.look();
	return {static_cast<dev_t>(look.m_identity.m_device), static_cast<ino_t>(look.m_identity.m_inode)};
}

class ReceiverDirs: public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_in = m_tmp / "in";
	}

	// reach() of rel below m_in; expects it made and its directory to be
	// what the path leads to now.
	std::shared_ptr<QXDirectory> reachMade(const std::string& rel)
	{
		std::string at;
		EXPECT_EQ(QXDirsMade::made, m_dirs.reach(m_in, rel, at)) << rel;
		EXPECT_EQ(rel.empty() ? m_in : m_in + "/" + rel, at);
		std::shared_ptr<QXDirectory> dir = m_dirs.current();
		EXPECT_TRUE(dir != nullptr);
		if (dir)
		{
			EXPECT_EQ(placeOf(rel.empty() ? m_in : m_in + "/" + rel), placeOf(*dir)) << rel;
		}
		return dir;
	}

	TempDir        m_tmp;
	std::string    m_in;
	FaultFiles     m_files;
	QXReceiverDirs m_dirs{m_files};
};

TEST_F(ReceiverDirs, TheSameDirectoryIsReusedWithoutOpeningIt)
{
	Poco::File(m_in + "/a/b").createDirectories();
	Poco::File(m_in + "/a/c").createDirectories();
	const std::shared_ptr<QXDirectory> first = reachMade("a/b");
	EXPECT_EQ(3, m_files.calls(Op::openDirectory)) << "the base and both components";
	const std::shared_ptr<QXDirectory> again = reachMade("a/b");
	EXPECT_EQ(first.get(), again.get());
	EXPECT_EQ(3, m_files.calls(Op::openDirectory)) << "nothing opened again";

	// A sibling: the common part stays, the other component is opened.
	reachMade("a/c");
	EXPECT_EQ(4, m_files.calls(Op::openDirectory));
	reachMade("");
	EXPECT_EQ(4, m_files.calls(Op::openDirectory)) << "the base itself is reused";
	EXPECT_EQ(0, m_files.calls(Op::makeDirectory)) << "nothing was missing";
}

TEST_F(ReceiverDirs, MissingDirectoriesAreMadeOnce)
{
	reachMade("a/b");
	const int made = m_files.calls(Op::makeDirectory);
	EXPECT_EQ(3, made) << "the base with its parents, then each component";
	reachMade("a/b");
	EXPECT_EQ(made, m_files.calls(Op::makeDirectory));
}

// What happens to a directory between two files.
struct ChangeCase
{
	const char* name;
	const char* rel;
	const char* moved;   // renamed away (below the test's directory)
	const char* link;    // then a link to the moved one in its place; null: none
	QXDirsMade  outcome;
	const char* reached; // where the walk stops (below m_in; "" the base)
};

const ChangeCase kChanges[] = {
	{"SubDirectoryMovedAway", "a/b", "in/a/b", nullptr, QXDirsMade::made, "a/b"},
	{"MiddleComponentMovedAway", "a/b", "in/a", nullptr, QXDirsMade::made, "a/b"},
	{"IncomingDirectoryMovedAway", "a", "in", nullptr, QXDirsMade::made, "a"},
	{"IncomingDirectoryMovedWithoutSubDirectory", "", "in", nullptr, QXDirsMade::made, ""},
	{"ComponentReplacedByALink", "a/b", "in/a", "in/a", QXDirsMade::link, "a"},
	{"LastComponentReplacedByALink", "a/b", "in/a/b", "in/a/b", QXDirsMade::link, "a/b"},
};

class ReceiverDirsChange: public ReceiverDirs, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(ReceiverDirsChange, ADirectoryThatNoLongerStandsIsWalkedAnew)
{
	const ChangeCase& c = GetParam();
	const std::shared_ptr<QXDirectory> before = reachMade(c.rel);
	reachMade(c.rel);
	const std::string moved = m_tmp / (std::string(c.moved) + ".old");
	ASSERT_EQ(0, std::rename((m_tmp / c.moved).c_str(), moved.c_str()));
	if (c.link != nullptr)
	{
		ASSERT_EQ(0, ::symlink(moved.c_str(), (m_tmp / c.link).c_str()));
	}

	std::string at;
	EXPECT_EQ(c.outcome, m_dirs.reach(m_in, c.rel, at));
	EXPECT_EQ(*c.reached == '\0' ? m_in : m_in + "/" + c.reached, at);
	if (c.outcome != QXDirsMade::made)
	{
		EXPECT_TRUE(m_dirs.current() == nullptr);
		return;
	}
	ASSERT_TRUE(m_dirs.current() != nullptr);
	const std::string path = *c.rel == '\0' ? m_in : m_in + "/" + c.rel;
	EXPECT_EQ(placeOf(path), placeOf(*m_dirs.current())) << "the directory the path leads to now";
	EXPECT_NE(placeOf(*before), placeOf(*m_dirs.current()));
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiverDirsChange, ::testing::ValuesIn(kChanges),
	[](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiverDirs, AnotherBaseIsOpenedAfresh)
{
	reachMade("a");
	const std::string other = m_tmp / "other";
	std::string at;
	EXPECT_EQ(QXDirsMade::made, m_dirs.reach(other, "a", at));
	EXPECT_EQ(other + "/a", at);
	ASSERT_TRUE(m_dirs.current() != nullptr);
	EXPECT_EQ(placeOf(other + "/a"), placeOf(*m_dirs.current()));
}

TEST_F(ReceiverDirs, ADeepSubDirectoryHoldsOnlyItsFirstLevels)
{
	std::string rel;
	for (int level = 0; level < 20; ++level)
		rel += (rel.empty() ? "d" : "/d") + std::to_string(level);
	reachMade(rel);
	const int opened = m_files.calls(Op::openDirectory);
	reachMade(rel);
	const int reopened = m_files.calls(Op::openDirectory) - opened;
	EXPECT_GT(reopened, 0) << "the levels below the held ones are walked again";
	EXPECT_LT(reopened, 20) << "the first levels are held";
}

TEST_F(ReceiverDirs, AFailedReachHoldsNoCurrentDirectory)
{
	reachMade("a");
	writeFile(m_in + "/plain", "p");
	std::string at;
	EXPECT_EQ(QXDirsMade::not_directory, m_dirs.reach(m_in, "plain/x", at));
	EXPECT_EQ(m_in + "/plain", at);
	EXPECT_TRUE(m_dirs.current() == nullptr);
	reachMade("a");
	m_dirs.clear();
	EXPECT_TRUE(m_dirs.current() == nullptr);
	reachMade("a");
}

} // namespace
