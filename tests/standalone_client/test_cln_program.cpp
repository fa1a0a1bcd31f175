//
// test_cln_program.cpp
//
// The standalone client qx_trasko_cln started from a portable tree: its
// command line with exit codes and texts, start-up failures, the
// single-instance lock, the keys it needs, and whole batches to the fake
// receiver over plain TCP and TLS.
//

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_receiver.h"
#include "qx_trasko_temp_name.h"
#include "support/child_process.h"
#include "support/portable_tree.h"
#include "support/raw_peer.h"

namespace fs = std::filesystem;
using namespace qx_test;

namespace {

// Shorthand for the "not found" result of std::string::find, which every search of console output
// and log text below is compared against.
const std::size_t npos = std::string::npos;

// How often text occurs in haystack.
std::size_t occurrences(const std::string& haystack, const std::string& text)
{
	// Counts matches that do not overlap, because each search resumes just past the previous
	// match: "aa" in "aaaa" is found at 0, then searched for from 2 and found at 2, giving 2, not
	// 3.
	std::size_t count = 0;
	for (std::size_t at = haystack.find(text); at != npos; at = haystack.find(text, at + text.size()))
		++count;
	return count;
}

// Each test gets a fresh portable tree of the client, so no configuration, key, log or directory
// outlives a test.
class ClnProgramTest: public ::testing::Test
{
protected:
	ClnProgramTest()
	{
		// Key files first, then an empty common file and an empty own file; the out directory
		// under the tree root exists from the start because many command lines name it and expect
		// the directory checks to pass for it.
		m_tree.addKeys();
		m_tree.writeCommonConf({});
		m_tree.writeOwnConf({});
		fs::create_directories(outDir());
	}

	// Runs the program with args to its end; its exit code (-1 when it
	// did not end in time). The console output is kept in m_output.
	int run(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(60))
	{
		// Another test run may hold the machine-wide lock for a while.
		std::unique_ptr<ChildProcess> started;
		// The run goes through the same lock-retry helper as the service server tests, with the
		// refusal text the client prints; `started` then holds the child of the attempt that was
		// not refused.
		startPastLock(started, [&] (ChildProcess& attempt) { m_tree.start(attempt, args); },
			[] () { return false; }, "Instance of this application has been launched already...");
		ChildProcess& child = *started;
		// The output is kept even when the child did not end within the limit, so a failing
		// expectation can still show what it printed; -1 stands for "no exit code".
		const bool ended = child.waitExit(limit);
		m_output = child.output();
		return ended ? child.exitCode() : -1;
	}

	// outDir has no trailing slash, so out() adds one: out("s/b") is root + "out/s/b". The fixture
	// never creates backDir; a test or the program does.
	std::string outDir() const { return m_tree.root() + "out"; }
	std::string out(const std::string& relative) const { return outDir() + "/" + relative; }
	std::string backDir() const { return m_tree.root() + "back"; }

	PortableTree m_tree{"qx_trasko_cln", QX_TRASKO_CLN_EXE};
	// Overwritten by every run, so it always holds the output of the most recent one.
	std::string  m_output;
};

} // namespace

TEST_F(ClnProgramTest, CommandLinesGiveTheirExitCodesAndTexts)
{
	// `missing` is never created and `a_file` is a plain file, so they serve as paths that are
	// absent or that are not directories.
	const std::string missing = m_tree.root() + "missing";
	const std::string a_file = m_tree.root() + "a_file";
	writeFileAtomically(a_file, "x");
	// Pads the tree root with 'd' to exactly 256 characters: a root of 40 characters gets 216 of
	// them. longest_value cuts this to 255, one character under the length the validator refuses.
	const std::string long_value = m_tree.root() + std::string(256 - m_tree.root().size(), 'd');
	const std::string longest_value = long_value.substr(0, 255);
	// Port 1 is never reached: every case built on these arguments is expected to end in a check
	// before anything is sent.
	const std::vector<std::string> send = {"--send_files", "--server_address=127.0.0.1", "--server_port=1"};
	// An out directory below a backup directory, where the backup of
	// nested/out/f would land on the unsent nested/f.
	const std::string nest = m_tree.root() + "nest";
	// The nested layout gives a backup directory that lies above the out directory, which the
	// checks refuse.
	const std::string nested_out = nest + "/out";
	fs::create_directories(nested_out);

	struct Case { const char* name; std::vector<std::string> args; int code; std::string text; };
	// Appends a case's own options after the three common send options, so each such case differs
	// from the others only in its directories or file.
	auto with = [&send](std::vector<std::string> extra) {
		std::vector<std::string> args = send;
		args.insert(args.end(), extra.begin(), extra.end());
		return args;
	};
	// Exit code 1 marks a refusal while the options are parsed, 74 a refusal by the checks that
	// run after parsing, and 0 a help run.
	const std::vector<Case> cases = {
		{"no command shows the help", {}, 0, "-n, --send_files"},
		{"help", {"--help"}, 0, "scan subdirectoris..."},
		{"short help, arguments that are no options ignored", {"-h", "stray"}, 0, "display this help..."},
		{"help and send_files exclude each other", {"-h", "-n"}, 1,
			"Exception: ClassName = Poco::Util::IncompatibleOptionsException"},
		{"unknown option", {"--bogus"}, 1, "Exception: ClassName = Poco::Util::UnknownOptionException"},
		{"repeated option", {"-s", "-s"}, 1, "Exception: ClassName = Poco::Util::DuplicateOptionException"},
		{"repeated command", {"-n", "-n"}, 1, "Exception: ClassName = Poco::Util::IncompatibleOptionsException"},
		{"missing argument", {"--out_dir"}, 1, "Exception: ClassName = Poco::Util::MissingArgumentException"},
		{"a refused value after help still counts", {"--help", "--server_port=65536"}, 1,
			"Exception: ClassName = Poco::Util::InvalidArgumentException"},
		{"port above 65535", {"-p", "65536"}, 1, "Exception: ClassName = Poco::Util::InvalidArgumentException"},
		{"single-label host name", {"--server_address=localhost"}, 1, "InvalidArgumentException"},
		{"octet above 255", {"--server_address=256.1.1.1"}, 1, "InvalidArgumentException"},
		{"IPv6 address", {"--server_address=::1"}, 1, "InvalidArgumentException"},
		{"last label of 7 letters", {"--server_address=srv.qarveni"}, 1, "InvalidArgumentException"},
		{"out_dir of 256 characters", {"--out_dir=" + long_value}, 1, "InvalidArgumentException"},
		{"back_dir of 256 characters", {"-b", long_value}, 1, "InvalidArgumentException"},
		{"file of 256 characters", {"-f" + long_value}, 1, "InvalidArgumentException"},
		{"out_dir of 255 characters passes the validator", with({"--out_dir=" + longest_value}), 74,
			"Out directory: " + longest_value + " not exists..."},
		{"missing single file", with({"--file=" + missing}), 74, "File: " + missing + " not found..."},
		{"neither file nor out_dir", with({}), 74, "Out directory:  not defined..."},
		{"missing out_dir", with({"-d", missing}), 74, "Out directory: " + missing + " not exists..."},
		{"out_dir that is a file", with({"-d", a_file}), 74, "Out directory: " + a_file + " is not a directory..."},
		{"back_dir that is a file", with({"-d", outDir(), "-b", a_file}), 74,
			"Backup directory: " + a_file + " is not a directory..."},
		{"back_dir that is out_dir", with({"-d", outDir(), "-b", outDir() + "/."}), 74,
			"Backup directory: " + outDir() + "/. is the same as out directory: " + outDir() + "..."},
		{"back_dir below out_dir with sub_dirs", with({"-d", outDir(), "-b", out("bk"), "-s"}), 74,
			"Backup directory: " + out("bk") + " lies below out directory: " + outDir()
				+ ", whose sub-directories are sent..."},
		{"file that is a directory: the out_dir it walks is back_dir", with({"-f", outDir(), "-d", outDir(), "-b",
				outDir()}), 74, "Backup directory: " + outDir() + " is the same as out directory: " + outDir() + "..."},
		{"file named with a trailing slash names no file: the out_dir it walks is back_dir", with({"-f",
				a_file + "/", "-d", outDir(), "-b", outDir()}), 74,
			"Backup directory: " + outDir() + " is the same as out directory: " + outDir() + "..."},
		{"out_dir below back_dir", with({"-d", nested_out, "-b", nest}), 74,
			"Backup directory: " + nest + " lies above out directory: " + nested_out + "..."},
		{"out_dir below back_dir with sub_dirs, as x/../x", with({"-d", nested_out, "-b", nest + "/out/..", "-s"}),
			74, "Backup directory: " + nest + "/out/.. lies above out directory: " + nested_out + "..."},
		{"back_dir below out_dir without sub_dirs passes",
			{"-n", "-d", outDir(), "-b", out("bk"), "-a", "127.0.0.1", "-p", "0"}, 74,
			"Wrong value of port number: 0"},
		{"port 0 is refused by the check", {"-n", "-d", outDir(), "-a", "127.0.0.1", "-p", "0"}, 74,
			"Wrong value of port number: 0"},
		{"no server address", {"-n", "-d", outDir(), "-p", "1"}, 74, "Wrong value of server address: "},
	};
	// All cases share one tree; each run overwrites m_output, so every expectation reads only its
	// own run.
	for (const Case& c : cases)
	{
		EXPECT_EQ(run(c.args), c.code) << c.name << "\n" << m_output;
		EXPECT_NE(m_output.find(c.text), npos) << c.name << "\n" << m_output;
		// The header line is printed whatever the outcome, before parsing can fail.
		EXPECT_NE(m_output.find("relaydock tool 0.0.9.9 "), npos) << c.name;
		// Nothing is sent before the checks pass.
		EXPECT_EQ(m_output.find("Attempt: "), npos) << c.name;
	}
	// Both forms of the parameter print-out.
	EXPECT_NE(m_output.find("Client: Send Files..."), npos);
	// Here m_output still holds the last case, "no server address", whose "-p 1" appears in the
	// tab-separated print-out of the parameters.
	EXPECT_NE(m_output.find("\tm_params.m_srv_port\t    = 1"), npos);
}

// Host names with a dot and a last label of 2 to 6 letters, and dotted IPv4
// addresses (leading zeros too), pass the validator and the check: the run
// gets as far as the TLS files, which this tree lacks.
TEST_F(ClnProgramTest, AcceptedAddressesPassTheCheck)
{
	// Without the CA file, a run that passes the address check stops at the TLS files with 74.
	// That error message therefore proves the address got through.
	m_tree.removeKey(QX_TEST_CA);
	for (const std::string address : {"127.0.0.1", "010.000.255.001", "host.local.", "a-b.c9.qarvne"})
	{
		// 65535 is the highest port the validator accepts; 65536 is refused among the command-line
		// cases.
		EXPECT_EQ(run({"-n", "-d", outDir(), "-a", address, "-p", "65535"}), 74) << address << m_output;
		EXPECT_NE(m_output.find("Error of SSL files initializing."), npos) << address << m_output;
	}
}

TEST_F(ClnProgramTest, MissingBackupDirectoryIsCreatedOnlyWithoutAFile)
{
	// Three levels that do not exist yet; port 0 ends the run with 74 only after the directory
	// checks, so the backup directory has already been created by then.
	const std::string created = m_tree.root() + "new/deep/back";
	EXPECT_EQ(run({"-n", "-d", outDir(), "-b", created, "-a", "127.0.0.1", "-p", "0"}), 74);
	EXPECT_TRUE(fs::is_directory(created));

	const std::string not_created = m_tree.root() + "other/back";
	writeFileAtomically(out("single"), "s");
	// With --file, nothing is created: not even the first missing level, "other", may appear.
	EXPECT_EQ(run({"-n", "-f", out("single"), "-b", not_created, "-a", "127.0.0.1", "-p", "0"}), 74);
	EXPECT_FALSE(fs::exists(m_tree.root() + "other"));
}

// The run sweeps its backup directory after the directory checks: a private
// file that a killed run's backup left goes, at the top and below, and its
// removal is logged; one of a running process (the test) stays.
TEST_F(ClnProgramTest, StaleBackupFilesOfAKilledRunAreSwept)
{
	// A process id that no longer runs, so temporary names built from it count as left behind by a
	// killed run.
	const pid_t gone = goneProcessId();
	ASSERT_GT(gone, 0);
	// Two stale files, one at the top of the backup directory and one two levels down, plus one
	// named after the test's own running process, which must survive the sweep.
	const std::string top = backDir() + "/" + qx_receiver_temp_name(gone, 1);
	const std::string below = backDir() + "/sub/dir/" + qx_receiver_temp_name(gone, 2);
	const std::string running = backDir() + "/sub/" + qx_receiver_temp_name(::getpid(), 3);
	for (const std::string& path : {top, below, running})
		writeFile(path, "partial");
	// Port 0 ends the run with 74, but only after the sweep.
	EXPECT_EQ(run({"-n", "-d", outDir(), "-b", backDir(), "-a", "127.0.0.1", "-p", "0"}), 74) << m_output;
	EXPECT_FALSE(fs::exists(top));
	EXPECT_FALSE(fs::exists(below));
	EXPECT_TRUE(fs::exists(running));
	EXPECT_NE(m_tree.readLog().find("Stale temporary file: " + below + " has been removed."), npos);
}

// One batch of the program to the fake receiver: the tree with and without
// sub-directories, the single file, over plain TCP and TLS.
TEST_F(ClnProgramTest, BatchesReachTheFakeReceiver)
{
	FakeReceiver plain;
	// One plain and one TLS receiver serve every case; their delivered lists grow across the
	// cases.
	FakeReceiver secure(testServerContext());
	struct Case { const char* name; bool tls; bool sub_dirs; bool single; std::map<std::string, std::string> sent; };
	// File "a" has 65537 bytes, one more than 64 KiB; "s/b" and "s/t/c" lie one and two levels
	// down.
	const std::map<std::string, std::string> tree = {
		{"a", patternBytes(65537, 1)}, {"s/b", patternBytes(10, 2)}, {"s/t/c", patternBytes(3, 3)}};
	// With sub_dirs all three files go; without it only the top-level "a"; with a single file only
	// "s/b", even though the tree holds all three.
	const std::vector<Case> cases = {
		{"plain tree", false, true, false, tree},
		{"tls tree", true, true, false, tree},
		{"plain top level", false, false, false, {{"a", tree.at("a")}}},
		{"tls single file", true, false, true, {{"s/b", tree.at("s/b")}}},
	};
	for (const Case& c : cases)
	{
		// Both directories are rebuilt for each case, since a sent file is moved from out to back.
		fs::remove_all(outDir());
		fs::remove_all(backDir());
		for (const auto& file : tree)
			writeFileAtomically(out(file.first), file.second);
		FakeReceiver& fake = c.tls ? secure : plain;
		// Indices before this mark belong to earlier cases on the same receiver, so only files
		// from this run are compared.
		const std::size_t before = fake.deliveredFiles().size();
		std::vector<std::string> args = {"--send_files", "--out_dir=" + outDir(), "--back_dir=" + backDir(),
			"--server_address=127.0.0.1", "--server_port=" + std::to_string(fake.port())};
		if (c.tls)
			args.push_back("--use_ssl");
		if (c.sub_dirs)
			args.push_back("--sub_dirs");
		if (c.single)
			args.push_back("--file=" + out("s/b"));

		ASSERT_EQ(run(args), 0) << c.name << "\n" << m_output;

		EXPECT_EQ(occurrences(m_output, "Attempt: "), 1u) << c.name << "\n" << m_output;
		// Keys match the case's map: a file at the top has an empty sub_dir and maps to its bare
		// name, others map to "sub_dir/name".
		std::map<std::string, std::string> received;
		auto files = fake.deliveredFiles();
		for (std::size_t i = before; i < files.size(); ++i)
			received[files[i].sub_dir.empty() ? files[i].file_name : files[i].sub_dir + "/" + files[i].file_name] =
				files[i].data;
		EXPECT_EQ(received, c.sent) << c.name;
		// A sent file has left the out directory and its content is in back. An unsent file stays
		// in out, and its path in back is expected to read as empty.
		for (const auto& file : tree)
		{
			const bool sent = c.sent.count(file.first) != 0;
			EXPECT_EQ(fs::exists(out(file.first)), !sent) << c.name << " " << file.first;
			EXPECT_EQ(readFile(backDir() + "/" + file.first), sent ? file.second : "") << c.name << " " << file.first;
		}
		// After a run with sub-directories the emptied "s" is gone; without them "s" stays, since
		// its files were not sent.
		EXPECT_EQ(fs::exists(out("s")), !c.sub_dirs) << c.name;
	}
}

// The exit code says whether the batch was delivered: 0 only when every file
// it met has arrived, 75 when any of them is still in the outgoing directory
// after the run, whether all three attempts failed or a file was left there.
TEST_F(ClnProgramTest, ExitCodeTellsWhetherTheBatchWasDelivered)
{
	FakeReceiver plain;
	FakeReceiver secure(testServerContext());
	// elsewhere_ca is the ca2.pem file next to that new certificate. Copied over the client's CA,
	// it makes the client reject the receiver's certificate in the "failed certificate check"
	// case.
	const std::string other_ca = TestKeys::instance().makeCert("elsewhere", "elsewhere.zq.qarvenix", true);
	const std::string elsewhere_ca = fs::path(other_ca).parent_path().string() + "/ca2.pem";
	// Builds a script that answers events of one kind with `then` and leaves every other event to
	// the default reply.
	const auto reply = [](FakeEvent::Kind kind, FakeReply then) {
		return [kind, then](const FakeEvent& event) {
			return event.kind == kind ? then : FakeReceiver::defaultReply(event);
		};
	};

	struct Case
	{
		const char* name;
		int code;
		int attempts;
		std::map<std::string, std::string> files;
		std::vector<std::string> stay;
		FakeReceiver::Script script;
		bool tls = false;
		bool no_server = false;
		bool other_ca = false;
		// reported, together with attempts, says how many times the text must appear: once per
		// attempt.
		const char* reported = nullptr; // a text that each attempt shows once
	};
	const std::map<std::string, std::string> two = {{"a", "a"}, {"b", patternBytes(70000, 1)}};
	// Fields left out take the defaults from Case. "refused connection", for example, sets
	// no_server and has a null script, so the plain receiver keeps whatever script it already has.
	const std::vector<Case> cases = {
		{"delivered", 0, 1, two, {}, &FakeReceiver::defaultReply},
		{"delivered over tls", 0, 1, two, {}, &FakeReceiver::defaultReply, true},
		{"nothing to send", 0, 1, {}, {}, &FakeReceiver::defaultReply},
		{"refused connection", 75, 3, two, {"a", "b"}, nullptr, false, true, false, "ConnectionRefusedException"},
		{"reset", 75, 3, two, {"a", "b"}, reply(FakeEvent::Kind::Header, FakeReply::bytes({}, FakeReply::Then::Abort))},
		{"failed certificate check", 75, 3, two, {"a", "b"}, &FakeReceiver::defaultReply, true, false, true},
		{"refused file", 75, 2, {{"a", "a"}}, {"a"}, reply(FakeEvent::Kind::Header, FakeReply::refuse())},
		{"empty file left", 75, 1, {{"a", "a"}, {"empty", ""}}, {"empty"}, &FakeReceiver::defaultReply,
			false, false, false, "is empty and is not sent."},
		{"backslash name left", 75, 1, {{"a", "a"}, {"b\\c", "b"}}, {"b\\c"}, &FakeReceiver::defaultReply,
			false, false, false, "has a backslash in its name and is not sent."},
		{"temporary-file name left", 75, 1, {{"a", "a"}, {".qx_trasko_recv_99999_7.part", "b"}},
			{".qx_trasko_recv_99999_7.part"}, &FakeReceiver::defaultReply,
			false, false, false, "has the name of a receiver's temporary file and is not sent."},
		{"changed while it was sent", 75, 1, {{"a", "a"}}, {"a"}, [this](const FakeEvent& event) {
			// Rewrites "a" with other content once its end of file has arrived, so the file the
			// client reads afterwards differs from what it sent.
			if (event.kind == FakeEvent::Kind::EndOfFile)
				writeFileAtomically(out("a"), "A");
			return FakeReceiver::defaultReply(event);
		}, false, false, false, "has changed while it was sent and stays."},
	};
	for (const Case& c : cases)
	{
		fs::remove_all(outDir());
		fs::create_directories(outDir());
		for (const auto& file : c.files)
			writeFileAtomically(out(file.first), file.second);
		// Restores all key files every round, which also puts back the regular CA after the case
		// that replaced it.
		m_tree.addKeys();
		if (c.other_ca)
			fs::copy_file(elsewhere_ca, m_tree.keysDir() + QX_TEST_CA, fs::copy_options::overwrite_existing);
		FakeReceiver& fake = c.tls ? secure : plain;
		// Scripts persist on a receiver between cases: a null script leaves the previous one in
		// place, which is why several cases name the default reply explicitly.
		if (c.script)
			fake.setScript(c.script);
		// A free port with no listener gives the refused connection.
		const int port = c.no_server ? freePort() : fake.port();
		std::vector<std::string> args = {"-n", "-d", outDir(), "-a", "127.0.0.1", "-p", std::to_string(port)};
		if (c.tls)
			args.push_back("-l");

		const auto start = std::chrono::steady_clock::now();
		EXPECT_EQ(run(args), c.code) << c.name << "\n" << m_output;

		EXPECT_EQ(occurrences(m_output, "Attempt: "), static_cast<std::size_t>(c.attempts)) << c.name;
		// Three attempts must span at least 1900 ms, so the attempts are spaced out rather than
		// made back to back.
		if (c.attempts == 3)
		{
			EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900)) << c.name;
		}
		// Whatever the exit code, the run reports its total time and logs the end of sending.
		EXPECT_NE(m_output.find("Total Spent:  hour = 0 minutes = 0 seconds = "), npos) << c.name;
		EXPECT_NE(m_tree.readLog().find("Client: Sending Files finished..."), npos) << c.name;
		if (c.reported != nullptr)
		{
			EXPECT_EQ(occurrences(m_output, c.reported), static_cast<std::size_t>(c.attempts))
				<< c.name << "\n" << m_output;
		}
		for (const auto& file : c.files)
		{
			// Files listed in stay must still be in the out directory; every other file must have
			// left it.
			const bool stays = std::find(c.stay.begin(), c.stay.end(), file.first) != c.stay.end();
			EXPECT_EQ(fs::exists(out(file.first)), stays) << c.name << " " << file.first;
		}
	}
	// Leaves the plain receiver on the default reply instead of the last case's script, which
	// writes into this fixture's out directory.
	plain.setScript(&FakeReceiver::defaultReply);
}

// The client's key material must be there even for a batch over plain TCP.
// A keys directory that lacks any one of the three files publishes three
// empty paths, so the key file is the first the sender finds missing.
TEST_F(ClnProgramTest, AMissingTlsFileEndsAPlainBatchWith74)
{
	// Each round starts from a complete key set and removes just one file. That no "Attempt: "
	// line appears shows the failure comes before any connection.
	for (const char* file : {QX_TEST_CLN_CERT, QX_TEST_CLN_KEY, QX_TEST_CA})
	{
		m_tree.addKeys();
		m_tree.removeKey(file);
		EXPECT_EQ(run({"-n", "-d", outDir(), "-a", "127.0.0.1", "-p", "1"}), 74) << file;
		EXPECT_NE(m_output.find("Error of SSL files initializing. Key File Error..."), npos) << file << m_output;
		EXPECT_EQ(m_output.find("Attempt: "), npos) << file;
	}
}

TEST_F(ClnProgramTest, StartUpFailuresEndWith1BeforeTheLog)
{
	// An unclosed element makes the common file unreadable. Even --help then ends with 1, and no
	// usage text is printed.
	m_tree.writeCommonText("<config><unclosed></config>");
	EXPECT_EQ(run({"--help"}), 1);
	EXPECT_NE(m_output.find("Exception: ClassName = "), npos) << m_output;
	EXPECT_EQ(m_output.find("usage:"), npos);
	// The configuration files are loaded before the log is opened.
	EXPECT_FALSE(fs::exists(m_tree.logPath()));

	// A valid common file but no keys directory also ends with 1 before the help text.
	m_tree.writeCommonConf({});
	m_tree.removeKeysDir();
	EXPECT_EQ(run({"--help"}), 1);
	EXPECT_EQ(m_output.find("usage:"), npos) << m_output;
}

TEST_F(ClnProgramTest, TheLogRecordsTheRun)
{
	// A help run still goes through the whole logged life of the program: start, header,
	// initialize, help, end of main, uninitialize and finish.
	ASSERT_EQ(run({"--help"}), 0);
	const std::string log = m_tree.readLog();
	for (const char* text : {"(_tmain()) ", "Start of Logging...", "(QXTraskoClnAppl::printHeaderInfo()) ",
		"QXTraskoClnAppl::initialize()", "QXTraskoClnAppl::displayHelp()", "End of main()...",
		"QXTraskoClnAppl::uninitialize()", "Finish of Logging..."})
		EXPECT_NE(log.find(text), npos) << text;
	// A row of 93 '#' characters followed by " <<" must appear somewhere in the log.
	EXPECT_NE(log.find(std::string(93, '#') + " <<"), npos);
}

// While one client runs, a second one (from another tree too) ends with 74
// before it sends anything, even when it only asks for help.
TEST_F(ClnProgramTest, ASecondInstanceEndsWith74)
{
	FakeReceiver silent;
	// The silent receiver keeps the first client inside its first attempt, so it holds the
	// single-instance lock while the second one starts.
	silent.setScript([](const FakeEvent&) { return FakeReply::silent(); });
	writeFileAtomically(out("f"), "f");
	ChildProcess first;
	m_tree.start(first, {"-n", "-d", outDir(), "-a", "127.0.0.1", "-p", std::to_string(silent.port())});
	ASSERT_NE(first.waitOutput("Attempt: 1"), npos) << first.output();

	// A second tree with a root of its own shows the lock covers the whole machine, not a single
	// tree.
	PortableTree other("qx_trasko_cln", QX_TRASKO_CLN_EXE);
	other.addKeys();
	other.writeCommonConf({});
	other.writeOwnConf({});
	ChildProcess second;
	other.start(second, {"--help"});
	ASSERT_TRUE(second.waitExit());
	// The second client is refused before it parses its options, so even --help prints no usage.
	EXPECT_EQ(second.exitCode(), 74);
	EXPECT_NE(second.output().find("Instance of this application has been launched already..."), npos)
		<< second.output();
	EXPECT_EQ(second.output().find("usage:"), npos);

	// The first client is ended during its attempt; its file was never delivered, so it stays in
	// out unchanged.
	first.terminate(std::chrono::seconds(5));
	EXPECT_EQ(readFile(out("f")), "f");
}

// `cmake --install` of the component qx_trasko_cln lays out a portable tree
// that runs as it stands once the key script has filled its keys directory.
TEST(ClnInstallTest, InstalledTreeRuns)
{
	const TempDir temp;
	const std::string& tree = temp.dir();
	// Runs an executable to its end within 120 s, capturing its output into `output`; -1 marks a
	// run that did not end in time.
	auto runToEnd = [] (const std::string& executable, const std::vector<std::string>& args, std::string& output) {
		ChildProcess child;
		child.start(executable, args);
		const bool ended = child.waitExit(std::chrono::seconds(120));
		output = child.output();
		return ended ? child.exitCode() : -1;
	};
	std::string output;
	// Installs only the client component, with the temporary directory as prefix.
	ASSERT_EQ(runToEnd(QX_CMAKE_COMMAND, {"--install", QX_BINARY_DIR, "--prefix", tree, "--component",
		"qx_trasko_cln"}, output), 0) << output;

	// The installed layout: the binary under bin, the common and own configuration files under
	// share/qarvenix, and a keys directory that starts empty.
	const std::string share = tree + "share/qarvenix/";
	EXPECT_TRUE(fs::is_regular_file(tree + "bin/qx_trasko_cln"));
	EXPECT_TRUE(fs::is_regular_file(share + "common/qx_trasko_cln.xml"));
	EXPECT_TRUE(fs::is_regular_file(share + "qx_trasko_cln/qx_trasko_cln.xml"));
	ASSERT_TRUE(fs::is_directory(share + "qx_trasko_cln/keys"));
	EXPECT_TRUE(fs::is_empty(share + "qx_trasko_cln/keys"));

	// The key script fills the installed keys directory from the test keys.
	ASSERT_EQ(runToEnd("/bin/bash", {std::string(QX_SOURCE_DIR) + "/scripts/add_test_keys.sh", tree, testKeysDir()},
		output), 0) << output;
	for (const char* name : {QX_TEST_CLN_KEY, QX_TEST_CLN_CERT, QX_TEST_CA})
		EXPECT_TRUE(fs::is_regular_file(share + "qx_trasko_cln/keys/" + name)) << name;

	// The installed binary runs a help run and writes its first log file, numbered 000, under
	// var/log.
	EXPECT_EQ(runToEnd(tree + "bin/qx_trasko_cln", {"--help"}, output), 0) << output;
	EXPECT_NE(output.find("--send_files"), npos) << output;
	EXPECT_TRUE(fs::is_regular_file(tree + "var/log/qarvenix/qx_trasko_cln/qx_trasko_cln.000.log"));
}
