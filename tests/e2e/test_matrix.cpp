//
// test_matrix.cpp
//
// The suite end to end: both clients (qx_trasko_cln from its command line,
// qx_trasko_clns from its configuration) against both servers (qx_trasko_srvs
// from its configuration, qx_trasko_srv from its command line), on the plain
// and on the TLS port, all four programs started from portable trees with one
// set of test keys. Every file must arrive byte for byte under the server's
// incoming directory with its sub-directory, and leave the client's outgoing
// directory; an entry that no server takes stays at the client with its
// warning, and the rest arrives all the same.
//

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/portable_tree.h"
#include "support/raw_peer.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace qx_test;

namespace {

const std::size_t npos = std::string::npos;

// What a program says when another instance holds its lock.
const char* const kRefusal = "Instance of this application has been launched already...";

// The built program of name, or "" when it was not built.
std::string executableOf(const std::string& name)
{
	const std::map<std::string, std::string> programs = {
#ifdef QX_TRASKO_SRVS_EXE
		{"qx_trasko_srvs", QX_TRASKO_SRVS_EXE},
#endif
#ifdef QX_TRASKO_SRV_EXE
		{"qx_trasko_srv", QX_TRASKO_SRV_EXE},
#endif
#ifdef QX_TRASKO_CLNS_EXE
		{"qx_trasko_clns", QX_TRASKO_CLNS_EXE},
#endif
#ifdef QX_TRASKO_CLN_EXE
		{"qx_trasko_cln", QX_TRASKO_CLN_EXE},
#endif
	};
	auto found = programs.find(name);
	return found == programs.end() ? std::string() : found->second;
}

// Every regular file below dir: relative path -> content.
std::map<std::string, std::string> filesBelow(const std::string& dir)
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	if (!fs::exists(dir, ec))
		return files;
	for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
		it.increment(ec))
	{
		if (it->is_regular_file(ec))
			files[fs::relative(it->path(), dir).string()] = readFile(it->path().string());
	}
	return files;
}

// A running server program serving a plain and a TLS port into inDir().
class ServerProgram
{
public:
	explicit ServerProgram(const std::string& program):
		m_tree(program, executableOf(program)),
		m_port(freePort()),
		m_ssl_port(freePort())
	{
		m_tree.addKeys();
		m_tree.writeOwnConf({});
		fs::create_directories(inDir());
		fs::create_directories(backDir());
		std::vector<std::string> args;
		if (program == "qx_trasko_srvs")
		{
			m_tree.writeCommonConf(srvsConf(m_port, m_ssl_port, {{"in_dir", inDir()}, {"back_dir", backDir()}}));
		}
		else
		{
			m_tree.writeCommonConf({});
			args = {"--start_server", "--in_dir=" + inDir(), "--back_dir=" + backDir(),
				"--port=" + std::to_string(m_port), "--ssl_port=" + std::to_string(m_ssl_port)};
		}
		// Another test run may hold the machine-wide lock for a while.
		startPastLock(m_child, [&] (ChildProcess& attempt) { m_tree.start(attempt, args); },
			[this] () { return serving(); }, kRefusal);
	}

	~ServerProgram()
	{
		m_child->terminate(std::chrono::seconds(40));
	}

	// Waits until both ports listen; false (with the output) when they do not.
	::testing::AssertionResult waitServing()
	{
		// An ended program serves nothing: no need to wait for it.
		if (!waitFor([&] () { return serving() || !m_child->running(); }) || !serving())
			return ::testing::AssertionFailure() << m_child->output() << m_tree.readLog();
		return ::testing::AssertionSuccess();
	}

	int port(bool tls) const { return tls ? m_ssl_port : m_port; }
	std::string inDir() const { return m_tree.root() + "in"; }
	std::string backDir() const { return m_tree.root() + "srv_back"; }

private:
	// True once the log says that both ports listen.
	bool serving() const
	{
		const std::string log = m_tree.readLog();
		return log.find("TCP Server has been started. port: " + std::to_string(m_port)) != npos &&
			log.find("TCP (SSL) Server has been started. port: " + std::to_string(m_ssl_port)) != npos;
	}

	PortableTree m_tree;
	std::unique_ptr<ChildProcess> m_child;
	int          m_port;
	int          m_ssl_port;
};

// A client program's tree with an outgoing and a backup directory.
class ClientProgram
{
public:
	explicit ClientProgram(const std::string& program):
		m_program(program),
		m_tree(program, executableOf(program))
	{
		m_tree.addKeys();
		m_tree.writeOwnConf({});
		m_tree.writeCommonConf({});
		fs::create_directories(outDir());
	}

	// Sends everything below outDir() to 127.0.0.1:port (over TLS when tls)
	// with sub-directories and waits until done says the batch has arrived.
	::testing::AssertionResult send(int port, bool tls, const std::function<bool()>& done)
	{
		std::unique_ptr<ChildProcess> started;
		if (m_program == "qx_trasko_cln")
		{
			std::string output;
			const int code = runOnce(port, tls, output);
			if (code != 0)
				return ::testing::AssertionFailure() << "exit " << code << "\n" << output;
			if (!done())
				return ::testing::AssertionFailure() << output;
			return ::testing::AssertionSuccess();
		}
		m_tree.writeCommonConf(clnsConf(port, tls, {{"out_dir", outDir()}, {"back_dir", backDir()}}));
		// The service client takes its lock before it opens its log.
		startPastLock(started, [&] (ChildProcess& attempt) { m_tree.start(attempt); },
			[&] () { return fs::exists(m_tree.logPath()); }, kRefusal);
		ChildProcess& child = *started;
		const bool arrived = waitFor([&] () { return done() || !child.running(); }) && done();
		const int code = child.terminate();
		if (!arrived || code != 0)
			return ::testing::AssertionFailure() << "exit " << code << "\n" << child.output();
		return ::testing::AssertionSuccess();
	}

	// Sends everything below outDir() as send does, but without asking for
	// a wholly delivered batch: runs qx_trasko_cln once, or qx_trasko_clns
	// until done says the batch has arrived and the console holds every one
	// of lines. Its exit code (-1 when it did not end in time, -2 when the
	// service client's batch did not arrive); output receives its console
	// output.
	int sendLeaving(int port, bool tls, const std::function<bool()>& done, const std::vector<std::string>& lines,
		std::string& output)
	{
		if (m_program == "qx_trasko_cln")
			return runOnce(port, tls, output);
		m_tree.writeCommonConf(clnsConf(port, tls, {{"out_dir", outDir()}, {"back_dir", backDir()}}));
		std::unique_ptr<ChildProcess> started;
		startPastLock(started, [&] (ChildProcess& attempt) { m_tree.start(attempt); },
			[&] () { return fs::exists(m_tree.logPath()); }, kRefusal);
		ChildProcess& child = *started;
		bool arrived = waitFor([&] () { return done() || !child.running(); }) && done();
		for (const std::string& line : lines)
			arrived = arrived && child.waitOutput(line) != npos;
		const int code = child.terminate();
		output = child.output();
		return arrived ? code : -2;
	}

	// Runs qx_trasko_cln once on everything below outDir() to 127.0.0.1:port
	// (over TLS when tls) with sub-directories; its exit code, -1 when it did
	// not end in time. output receives its console output.
	int runOnce(int port, bool tls, std::string& output)
	{
		std::vector<std::string> args = {"--send_files", "--out_dir=" + outDir(), "--back_dir=" + backDir(),
			"--server_address=127.0.0.1", "--server_port=" + std::to_string(port), "--sub_dirs"};
		if (tls)
			args.push_back("--use_ssl");
		std::unique_ptr<ChildProcess> started;
		// Another test run may hold the machine-wide lock for a while.
		startPastLock(started, [&] (ChildProcess& attempt) { m_tree.start(attempt, args); },
			[] () { return false; }, kRefusal);
		ChildProcess& child = *started;
		const bool ended = child.waitExit();
		output = child.output();
		return ended ? child.exitCode() : -1;
	}

	std::string outDir() const { return m_tree.root() + "out"; }
	std::string backDir() const { return m_tree.root() + "back"; }

private:
	std::string  m_program;
	PortableTree m_tree;
};

// The batch of one combination: pieces around the 65536-byte boundary, a
// hidden file and a sub-directory, all below a directory named after it.
std::map<std::string, std::string> batchFor(const std::string& combination, unsigned seed)
{
	return {
		{combination + "/one", patternBytes(1, seed)},
		{combination + "/piece", patternBytes(65536, seed + 1)},
		{combination + "/piece_and_one", patternBytes(65537, seed + 2)},
		{combination + "/.hidden", patternBytes(100, seed + 3)},
		{combination + "/sub/big", patternBytes((1u << 20) + 3, seed + 4)},
	};
}

class MatrixTest: public ::testing::TestWithParam<std::string>
{
};

} // namespace

TEST_P(MatrixTest, BothClientsOnBothPortsDeliverByteForByte)
{
	for (const std::string& program : {GetParam(), std::string("qx_trasko_cln"), std::string("qx_trasko_clns")})
		if (executableOf(program).empty())
			GTEST_SKIP() << program << " is not built";

	ServerProgram server(GetParam());
	ASSERT_TRUE(server.waitServing());

	unsigned seed = 1;
	for (const std::string client_name : {"qx_trasko_cln", "qx_trasko_clns"})
	{
		for (const bool tls : {false, true})
		{
			const std::string combination = client_name + (tls ? "_tls" : "_plain");
			SCOPED_TRACE(combination + " to " + GetParam());
			ClientProgram client(client_name);
			const std::map<std::string, std::string> batch = batchFor(combination, seed);
			seed += 10;
			for (const auto& file : batch)
				writeFileAtomically(client.outDir() + "/" + file.first, file.second);

			auto arrived = [&] () {
				std::map<std::string, std::string> received;
				for (const auto& file : filesBelow(server.inDir()))
					if (file.first.compare(0, combination.size() + 1, combination + "/") == 0)
						received.insert(file);
				return received == batch && filesBelow(client.outDir()).empty();
			};
			ASSERT_TRUE(client.send(server.port(tls), tls, arrived));
			EXPECT_EQ(filesBelow(client.backDir()), batch);
		}
	}
}

// Each client on each port meets an outgoing tree in which one file fails
// on its own (an empty file, which every server refuses) and one entry
// cannot be examined (latest.txt, a link to a sibling that is gone) among
// good files: the good files arrive, the two odd ones stay at the client
// with their warnings, and qx_trasko_cln exits 75 for what it left.
TEST_P(MatrixTest, BothClientsOnBothPortsLeaveTheOddOnesAndDeliverTheRest)
{
	for (const std::string& program : {GetParam(), std::string("qx_trasko_cln"), std::string("qx_trasko_clns")})
		if (executableOf(program).empty())
			GTEST_SKIP() << program << " is not built";

	ServerProgram server(GetParam());
	ASSERT_TRUE(server.waitServing());

	unsigned seed = 100;
	for (const std::string client_name : {"qx_trasko_cln", "qx_trasko_clns"})
	{
		for (const bool tls : {false, true})
		{
			const std::string combination = client_name + (tls ? "_tls" : "_plain");
			SCOPED_TRACE(combination + " to " + GetParam());
			ClientProgram client(client_name);
			const std::map<std::string, std::string> good = {
				{combination + "/good", patternBytes(300, seed)},
				{combination + "/sub/good", patternBytes(70000, seed + 1)},
			};
			seed += 10;
			for (const auto& file : good)
				writeFileAtomically(client.outDir() + "/" + file.first, file.second);
			const std::string empty = client.outDir() + "/" + combination + "/sub/empty";
			writeFileAtomically(empty, "");
			const std::string link = client.outDir() + "/" + combination + "/latest.txt";
			ASSERT_EQ(::symlink("report.txt", link.c_str()), 0);

			auto arrived = [&] () {
				std::map<std::string, std::string> received;
				for (const auto& file : filesBelow(server.inDir()))
					if (file.first.compare(0, combination.size() + 1, combination + "/") == 0)
						received.insert(file);
				return received == good && filesBelow(client.outDir()).size() == 1;
			};
			const std::vector<std::string> warnings = {
				"File: " + empty + " is empty and is not sent.",
				"Entry: " + link + " cannot be examined and is passed over: No such file or directory",
			};
			std::string output;
			const int code = client.sendLeaving(server.port(tls), tls, arrived, warnings, output);
			EXPECT_EQ(code, client_name == "qx_trasko_cln" ? 75 : 0) << output;
			EXPECT_TRUE(arrived()) << output;
			for (const std::string& warning : warnings)
				EXPECT_NE(output.find(warning), npos) << warning << "\n" << output;
			std::vector<std::string> left;
			for (const auto& file : filesBelow(client.outDir()))
				left.push_back(file.first);
			EXPECT_EQ(left, std::vector<std::string>{combination + "/sub/empty"});
			EXPECT_TRUE(fs::is_symlink(link));
			EXPECT_TRUE(filesBelow(client.backDir()) == good);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Servers, MatrixTest, ::testing::Values("qx_trasko_srvs", "qx_trasko_srv"),
	[](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

namespace {

// A way in which a linked backup stayed a second name of its file.
struct StuckCase
{
	const char* name;
	bool        locked_run; // a run whose removal failed; otherwise a link made by hand
};

void PrintTo(const StuckCase& c, std::ostream* out)
{
	*out << c.name;
}

class StuckBackupTest: public ::testing::TestWithParam<StuckCase>
{
};

} // namespace

// A linked backup never leaves a delivered file stuck, whichever way the
// link stayed a second name of the file: a run whose removal failed (its
// outgoing directory read-only for that run, which exits 75), or a link that
// a killed run left (made by hand here). Every later run delivers the file
// once and exits 0, and the server's backups of the name do not fill with
// copies of it.
TEST_P(StuckBackupTest, LinkedBackupNeverLeavesTheFileStuck)
{
	for (const char* program : {"qx_trasko_srvs", "qx_trasko_cln"})
		if (executableOf(program).empty())
			GTEST_SKIP() << program << " is not built";
	ServerProgram server("qx_trasko_srvs");
	ASSERT_TRUE(server.waitServing());

	const StuckCase& c = GetParam();
	{
		ClientProgram client("qx_trasko_cln");
		const std::string content = patternBytes(70000, 5);
		const std::string doc = client.outDir() + "/" + c.name + "/doc";
		writeFileAtomically(doc, content);
		std::string output;
		if (c.locked_run)
		{
			RemovalLock lock(client.outDir() + "/" + c.name);
			if (!lock.locked())
				GTEST_SKIP() << "the directory cannot be locked against removals";
			EXPECT_EQ(client.runOnce(server.port(false), false, output), 75) << output;
			lock.unlock();
			EXPECT_TRUE(fs::exists(doc));
		}
		else
		{
			fs::create_directories(client.backDir() + "/" + c.name);
			ASSERT_EQ(::link(doc.c_str(), (client.backDir() + "/" + c.name + "/doc").c_str()), 0);
		}
		for (int run = 1; run <= 2; ++run)
			EXPECT_EQ(client.runOnce(server.port(false), false, output), 0) << "run " << run << "\n" << output;

		EXPECT_FALSE(fs::exists(doc));
		const std::map<std::string, std::string> received = filesBelow(server.inDir() + "/" + c.name);
		EXPECT_EQ(received, (std::map<std::string, std::string>{{"doc", content}}));
		EXPECT_EQ(filesBelow(server.backDir() + "/" + c.name).size(), c.locked_run ? 1u : 0u);
		const std::map<std::string, std::string> backups = filesBelow(client.backDir() + "/" + c.name);
		EXPECT_LE(backups.size(), c.locked_run ? 2u : 1u);
		for (const auto& backup : backups)
			EXPECT_TRUE(backup.second == content) << backup.first;
	}
}

INSTANTIATE_TEST_SUITE_P(Ways, StuckBackupTest,
	::testing::Values(StuckCase{"failed_removal", true}, StuckCase{"link_left", false}),
	[](const ::testing::TestParamInfo<StuckCase>& info) { return std::string(info.param.name); });
