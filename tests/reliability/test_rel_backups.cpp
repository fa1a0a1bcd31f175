//
// test_rel_backups.cpp
//
// Backups end to end: the service server qx_trasko_srvs and the service
// client qx_trasko_clns from portable trees on loopback, one side's backup
// directory on a small file system. A backup that does not fit fails the
// file at every attempt and leaves that backup directory exactly as it was;
// once space comes back the next attempt delivers the file and makes a
// correct history. Mounting needs root: the cases skip without it.
//

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "rel_support.h"

namespace fs = std::filesystem;
using namespace qx_rel;
using qx_test::pathExists;
using qx_test::readFile;
using qx_test::waitFor;

namespace {

// A tmpfs of 1 MiB at dir for the life of the object.
class SmallFileSystem
{
public:
	explicit SmallFileSystem(const std::string& dir):
		m_dir(dir)
	{
		std::error_code ec;
		fs::create_directories(dir, ec);
		m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
	}

	~SmallFileSystem()
	{
		if (m_mounted)
			::umount2(m_dir.c_str(), MNT_DETACH);
	}

	SmallFileSystem(const SmallFileSystem&) = delete;
	SmallFileSystem& operator = (const SmallFileSystem&) = delete;

	bool mounted() const
	{
		return m_mounted;
	}

private:
	std::string m_dir;
	bool        m_mounted = false;
};

// Which side's backup directory is small: the server's, whose backup of the
// target that a file replaces fails (the file is refused), or the client's,
// whose backup of a delivered file fails (the file stays).
struct SmallSide
{
	const char* title;
	bool        server;
};

void PrintTo(const SmallSide& side, std::ostream* out)
{
	*out << side.title;
}

// A server and a client sending plain TCP to it.
class SmallBackupDirTest: public ::testing::TestWithParam<SmallSide>
{
protected:
	SmallBackupDirTest():
		m_cln(m_srv.port(), false)
	{
	}

	void TearDown() override
	{
		if (m_client)
			m_client->terminate();
		if (m_server)
			m_server->terminate();
	}

	// Drops content under relative at the client and waits until it has gone.
	::testing::AssertionResult deliver(const std::string& relative, const std::string& content)
	{
		m_cln.drop(relative, content);
		if (!waitFor([&] { return !pathExists(m_cln.outDir() + relative); }, kWait))
			return ::testing::AssertionFailure() << relative << " was not delivered\n" << m_cln.readLog();
		return ::testing::AssertionSuccess();
	}

	std::string backDir() const
	{
		return GetParam().server ? m_srv.backDir() : m_cln.backDir();
	}

	SrvsTree m_srv;
	ClnsTree m_cln;
	std::unique_ptr<qx_test::ChildProcess> m_server;
	std::unique_ptr<qx_test::ChildProcess> m_client;
};

} // namespace

// Versions of one name go to the server until the backup directory of one
// side is nearly full; the next backup does not fit: at every attempt of
// two passes the file fails and stays at the client, the server keeps the
// previous version, and the backup directory holds the same entries with
// the same bytes, nothing partial among them. Once space comes back the
// file is delivered and every version lies in its numbered place.
TEST_P(SmallBackupDirTest, FailedBackupLeavesTheBackupDirectoryAsItWas)
{
	const SmallFileSystem small(backDir());
	if (!small.mounted())
		GTEST_SKIP() << "a tmpfs cannot be mounted here";
	const std::string filler = backDir() + "filler";
	qx_test::writeFile(filler, std::string(400 * 1024, 'f'));
	const std::string name = "h/report.bin";
	// The server backs up the target a version replaces, the client the
	// version it delivered: the version whose backup does not fit is the
	// fourth at the server, the last at the client.
	const std::string versions[] = {
		randomBytes(150 * 1024, 1), randomBytes(150 * 1024, 2), randomBytes(150 * 1024, 3),
		randomBytes(250 * 1024, 4), randomBytes(250 * 1024, 5)};
	ASSERT_TRUE(m_srv.startServing(m_server));
	ASSERT_TRUE(m_cln.startScanning(m_client));
	const int made = GetParam().server ? 4 : 3;
	for (int v = 0; v < made; ++v)
		ASSERT_TRUE(deliver(name, versions[v])) << v;
	const std::map<std::string, std::string> before = filesBelow(backDir());
	const std::map<std::string, std::string> before_tree = listTree(backDir());
	ASSERT_EQ(4u, before.size());

	const std::string last = versions[made];
	const std::size_t mark = m_cln.logSize();
	m_cln.drop(name, last);
	ASSERT_TRUE(waitFor([&] { return m_cln.countLog("Attempt: count = 1", mark) >= 3; }, kWait))
		<< m_cln.readLog();
	m_client->terminate();
	EXPECT_EQ(before_tree, listTree(backDir()));
	EXPECT_TRUE(before == filesBelow(backDir())) << "a backup changed";
	EXPECT_TRUE(readFile(m_cln.outDir() + name) == last) << "the client's file changed";
	if (GetParam().server)
	{
		EXPECT_TRUE(readFile(m_srv.inDir() + name) == versions[made - 1]) << "the target changed";
	}

	ASSERT_EQ(0, ::unlink(filler.c_str()));
	ASSERT_TRUE(m_cln.startScanning(m_client));
	ASSERT_TRUE(waitFor([&] { return !pathExists(m_cln.outDir() + name); }, kWait)) << m_cln.readLog();
	EXPECT_TRUE(readFile(m_srv.inDir() + name) == last);
	std::map<std::string, std::string> expected;
	const int kept = GetParam().server ? made : made + 1;
	const std::string base = name;
	expected[base] = versions[kept - 1];
	for (int n = 0; n + 1 < kept; ++n)
	{
		char suffix[16];
		std::snprintf(suffix, sizeof(suffix), ".%03d.bak", n);
		expected[base + suffix] = versions[kept - 2 - n];
	}
	EXPECT_EQ(expected.size(), filesBelow(backDir()).size());
	EXPECT_TRUE(expected == filesBelow(backDir())) << "the history is not the versions in order";
}

INSTANTIATE_TEST_SUITE_P(Sides, SmallBackupDirTest, ::testing::Values(
	SmallSide{"server", true},
	SmallSide{"client", false}),
	[](const ::testing::TestParamInfo<SmallSide>& info) { return std::string(info.param.title); });
