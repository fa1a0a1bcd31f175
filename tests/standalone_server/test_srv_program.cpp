//
// test_srv_program.cpp
//
// End-to-end tests of the standalone server qx_trasko_srv: the real program,
// started from portable trees in temporary directories on free loopback
// ports: its command line against exit codes and texts, files received on
// both ports with backups, the single-instance lock, failed starts, and the
// end on a termination signal.
//

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"

#include "qx_trasko_tls_profile.h"
#include "support/child_process.h"
#include "support/portable_tree.h"
#include "support/raw_peer.h"
#include "support/trickling_peer.h"

namespace fs = std::filesystem;
using namespace qx_test;

namespace {

const char* const kProgram = "qx_trasko_srv";
const std::size_t npos = std::string::npos;
const std::string kHeader = "relaydock tool 0.0.9.9 ";

// A standalone server's tree with all key material and empty configuration
// files, and a scratch directory beside it for incoming and backup trees.
class SrvTree: public PortableTree
{
public:
	SrvTree():
		PortableTree(kProgram, QX_TRASKO_SRV_EXE)
	{
		addKeys();
		writeCommonConf({});
		writeOwnConf({});
		fs::create_directories(scratch());
	}

	// TREE/scratch/.
	std::string scratch() const { return root() + "scratch/"; }

	// Runs the program with args to its end; its exit code, the console
	// output in *output.
	int run(const std::vector<std::string>& args, std::string* output)
	{
		ChildProcess child;
		start(child, args);
		if (!child.waitExit())
		{
			*output = child.output();
			return -1;
		}
		*output = child.output();
		return child.exitCode();
	}
};

// The serving command line for in_dir, back_dir and the two ports.
std::vector<std::string> servingArgs(const std::string& in_dir, const std::string& back_dir, int port,
	int ssl_port)
{
	std::vector<std::string> args = {"--start_server", "--in_dir=" + in_dir, "-p", std::to_string(port),
		"--ssl_port", std::to_string(ssl_port)};
	if (!back_dir.empty())
		args.push_back("-b" + back_dir);
	return args;
}

std::unique_ptr<RawPeer> tlsPeer(int port)
{
	return RawPeer::connectTls(port, testClientContext(), QX_TLS_SERVER_PEER_NAME);
}

std::string plainStarted(int port)
{
	return "TCP Server has been started. port: " + std::to_string(port);
}

std::string tlsStarted(int port)
{
	return "TCP (SSL) Server has been started. port: " + std::to_string(port);
}

// Starts tree's program on the two ports, receiving into TREE/scratch/in
// without backups; true once both servers listen.
bool startServing(SrvTree& tree, ChildProcess& child, int port, int ssl_port)
{
	tree.start(child, servingArgs(tree.scratch() + "in", "", port, ssl_port));
	return child.waitOutput(tlsStarted(ssl_port)) != npos;
}

} // namespace


// Command lines that end before serving: the exit code and the texts the
// console shows, the header line always first.
TEST(SrvProgram, CommandLinesEndWithTheirExitCodesAndTexts)
{
	SrvTree tree;
	const std::string in = tree.scratch() + "in";
	const std::string file = tree.scratch() + "plain_file";
	const std::string nested = tree.scratch() + "nested";
	{
		std::FILE* f = std::fopen(file.c_str(), "w");
		ASSERT_NE(f, nullptr);
		std::fclose(f);
	}
	const std::string port = std::to_string(freePort());
	const std::string ssl_port = std::to_string(freePort());

	struct Case
	{
		std::vector<std::string> args;
		int code;
		std::vector<std::string> texts; // each must appear, in this order
	};
	const Case cases[] = {
		{{}, 0, {"usage: qx_trasko_srv [OPTION]", "--start_server", "--ssl_port=<ssl_port>"}},
		{{"--help"}, 0, {"usage: qx_trasko_srv [OPTION]"}},
		{{"ignored", "words"}, 0, {"usage: qx_trasko_srv [OPTION]"}},
		{{"-d", in, "-p", port}, 0, {"usage: qx_trasko_srv [OPTION]"}},
		{{"--help", "--start_server"}, 1, {"Exception: ClassName = Poco::Util::IncompatibleOptionsException"}},
		{{"-s", "-h"}, 1, {"Exception: ClassName = Poco::Util::IncompatibleOptionsException"}},
		{{"-h", "-p", "70000"}, 1, {"Exception: ClassName = Poco::Util::InvalidArgumentException",
			"argument for port must be in range 0 to 65535"}},
		{{"--ssl_port=-1"}, 1, {"Exception: ClassName = Poco::Util::InvalidArgumentException"}},
		{{"--in_dir=" + std::string(256, 'd')}, 1, {"Exception: ClassName = Poco::Util::InvalidArgumentException"}},
		{{"--back_dir", "a\nb"}, 1, {"Exception: ClassName = Poco::Util::InvalidArgumentException"}},
		{{"--unknown"}, 1, {"Exception: ClassName = Poco::Util::UnknownOptionException"}},
		{{"-p"}, 1, {"Exception: ClassName = Poco::Util::MissingArgumentException"}},
		{{"-p1", "--port=2"}, 1, {"Exception: ClassName = Poco::Util::DuplicateOptionException"}},
		{{"--start_server"}, 74, {"Server is started...", "\tm_params.m_op_code     = 1",
			"\tm_params.m_port        = 0", "Message = File exists: In directory: not defined..."}},
		{{"-s", "-d", in}, 74, {"Wrong value of port number:0"}},
		{{"-s", "-d", in, "-p", port}, 74, {"Wrong value of ssl port number:0"}},
		{{"-s", "-d", in, "-p", port, "-l", port}, 74,
			{"Wrong values of port number:" + port + " and ssl port number:" + port + ". They shouldn't be equal."}},
		{{"-s", "-d", file, "-p", port, "-l", ssl_port}, 74,
			{"Exception: ClassName = Poco::FileExistsException", "In directory:" + file + " is not a directory..."}},
		{{"-s", "-d", in, "-b", file, "-p", port, "-l", ssl_port}, 74,
			{"Backup directory: " + file + " is not a directory..."}},
		{{"-s", "-d", in, "-b", in + "/../in", "-p", port, "-l", ssl_port}, 74,
			{"Exception: ClassName = Poco::FileExistsException",
				"Backup directory: " + in + "/../in is the same as in directory: " + in + "..."}},
		{{"-s", "-d", in, "-b", in + "/back", "-p", port, "-l", ssl_port}, 74,
			{"Exception: ClassName = Poco::FileExistsException", "Backup directory: " + in
				+ "/back lies below in directory: " + in + ", whose sub-directories are received..."}},
		{{"-s", "-d", in + "/../nested/in", "-b", nested, "-p", port, "-l", ssl_port}, 74,
			{"Exception: ClassName = Poco::FileExistsException", "Backup directory: " + nested
				+ " lies above in directory: " + in + "/../nested/in..."}},
	};
	for (const Case& c : cases)
	{
		std::string joined;
		for (const std::string& arg : c.args)
			joined += " [" + arg + "]";
		SCOPED_TRACE("args:" + joined);
		std::string output;
		EXPECT_EQ(tree.run(c.args, &output), c.code) << output;
		EXPECT_EQ(output.rfind(kHeader, 0), 0u) << output;
		std::size_t at = 0;
		for (const std::string& text : c.texts)
		{
			at = output.find(text, at);
			EXPECT_NE(at, npos) << "missing: " << text << "\n" << output;
			if (at == npos)
				break;
			at += text.size();
		}
		if (c.code != 74)
		{
			EXPECT_EQ(output.find("Server is started..."), npos) << output;
		}
	}
	// The directory check created the incoming directory on the way.
	EXPECT_TRUE(fs::is_directory(in));
	EXPECT_NE(tree.readLog().find("Exception: ClassName = Poco::Util::IncompatibleOptionsException"), npos);
}

// One serving run: missing directories created, files over both ports with
// backups, one target refused on the second port while the first receives
// it, a second instance refused, and the end on SIGTERM.
TEST(SrvProgram, ServesBothPortsUntilTerminated)
{
	SrvTree tree;
	const std::string in = tree.scratch() + "deep/er/in";
	const std::string back = tree.scratch() + "deep/backups";
	const int port = freePort();
	const int ssl_port = freePort();
	ChildProcess child;
	tree.start(child, servingArgs(in, back, port, ssl_port));
	ASSERT_NE(child.waitOutput(tlsStarted(ssl_port)), npos) << child.output();
	const std::string console = child.output();
	EXPECT_NE(console.find(plainStarted(port)), npos);
	EXPECT_NE(console.find("\tm_params.m_in_dir      = " + in), npos);
	EXPECT_NE(console.find("\tm_params.m_ssl_port    = " + std::to_string(ssl_port)), npos);
	EXPECT_TRUE(fs::is_directory(in));
	EXPECT_TRUE(fs::is_directory(back));

	// A file over each port; the second replaces the first, which goes into
	// the backup directory.
	{
		auto peer = RawPeer::connectPlain(port);
		EXPECT_EQ(peer->sendOneFile("a.txt", "d", "first"), 0);
	}
	EXPECT_EQ(readFile(in + "/d/a.txt"), "first");
	const std::string big = patternBytes(200000, 7);
	{
		auto peer = tlsPeer(ssl_port);
		EXPECT_EQ(peer->sendOneFile("a.txt", "d", big), 0);
	}
	EXPECT_EQ(readFile(in + "/d/a.txt"), big);
	EXPECT_EQ(readFile(back + "/d/a.txt"), "first");

	// The same target on the other port while the first port receives it.
	{
		const std::string data = patternBytes(3000, 9);
		auto writer = tlsPeer(ssl_port);
		ASSERT_TRUE(writer->greeted());
		writer->send(rawHeader("b.bin", "", data.size()));
		ASSERT_EQ(writer->readByte(), 0x00);
		writer->send(data.substr(0, 1000));

		auto rival = RawPeer::connectPlain(port);
		ASSERT_TRUE(rival->greeted());
		rival->send(rawHeader("b.bin", "", 4));
		EXPECT_EQ(rival->readByte(), 0x7F);
		EXPECT_TRUE(rival->waitClosed());

		writer->send(data.substr(1000));
		writer->send(rawFileEnd(crc32Of(data)));
		EXPECT_EQ(writer->readByte(), 0x00);
		writer->send(rawBatchEnd());
		EXPECT_EQ(writer->readByte(), 0x00);
		writer->close();
		EXPECT_EQ(readFile(in + "/b.bin"), data);
	}
	EXPECT_NE(tree.waitLog("FileIsReceivingAlready"), npos);

	// A second instance is refused, even when it only asks for help.
	for (const std::vector<std::string>& args : {servingArgs(in, back, freePort(), freePort()),
		std::vector<std::string>{"--help"}})
	{
		std::string output;
		EXPECT_EQ(tree.run(args, &output), 74) << output;
		EXPECT_NE(output.find("Instance of this application has been launched already..."), npos) << output;
	}

	// SIGTERM stops both servers and ends the program normally.
	EXPECT_EQ(child.terminate(), 0) << child.output();
	EXPECT_FALSE(child.killedBySignal());
	const std::string end = child.output();
	const std::size_t plain_stop = end.find("TCP Server has been stopped.");
	const std::size_t tls_stop = end.find("TCP (SSL) Server has been stopped.");
	const std::size_t stopped = end.find("Server is stopped...");
	EXPECT_NE(plain_stop, npos) << end;
	EXPECT_NE(tls_stop, npos) << end;
	EXPECT_NE(stopped, npos) << end;
	EXPECT_LT(plain_stop, tls_stop);
	EXPECT_LT(tls_stop, stopped);
	const std::string log = tree.readLog();
	EXPECT_NE(log.find("terminate: call: m_terminate has been set"), npos);
	EXPECT_NE(log.find("Server is stopped " + std::string(85, '-') + " <<"), npos);
	EXPECT_NE(log.find("Finish of Logging..."), npos);
	EXPECT_NE(log.find(std::string(93, '#') + " <<"), npos);

	// The lock went with the process.
	std::string output;
	EXPECT_EQ(tree.run({"-h"}, &output), 0) << output;
}

// A termination signal while a client stalls in the middle of a file: the
// connection ends within its wait limit, the unfinished file is gone and the
// program ends normally; a second signal would end it at once.
TEST(SrvProgram, TerminationWaitsForAStalledClientOnlyUntilItsLimit)
{
	SrvTree tree;
	const std::string in = tree.scratch() + "in";
	const int port = freePort();
	const int ssl_port = freePort();
	ChildProcess child;
	tree.start(child, servingArgs(in, "", port, ssl_port));
	ASSERT_NE(child.waitOutput(tlsStarted(ssl_port)), npos) << child.output();

	auto peer = RawPeer::connectPlain(port);
	ASSERT_TRUE(peer->greeted());
	peer->send(rawHeader("half.bin", "", 100));
	ASSERT_EQ(peer->readByte(), 0x00);
	peer->send(std::string(40, 'h'));
	ASSERT_NE(tree.waitLog("Start Receiving file: half.bin"), npos);

	ASSERT_TRUE(child.sendSignal(SIGTERM));
	EXPECT_TRUE(child.waitExit(std::chrono::seconds(60)));
	EXPECT_EQ(child.exitCode(), 0) << child.output();
	EXPECT_TRUE(peer->waitClosed());
	EXPECT_TRUE(fs::is_empty(in)) << "an unfinished file stayed";
}

// Peers that trickle a long header into both ports, one byte a second (each
// well inside the wait limit of 30 s), do not hold the end on SIGTERM.
TEST(SrvProgram, TricklingPeersDoNotHoldTheEnd)
{
	SrvTree tree;
	const int port = freePort();
	const int ssl_port = freePort();
	ChildProcess child;
	ASSERT_TRUE(startServing(tree, child, port, ssl_port)) << child.output();

	const std::string header = rawHeader(std::string(2000, 'n'), "", 10);
	auto plain = RawPeer::connectPlain(port);
	auto tls = tlsPeer(ssl_port);
	ASSERT_TRUE(plain->greeted());
	ASSERT_TRUE(tls->greeted());
	TricklingPeer plain_trickle(std::move(plain), header, Poco::Timespan(1, 0));
	TricklingPeer tls_trickle(std::move(tls), header, Poco::Timespan(1, 0));
	ASSERT_TRUE(plain_trickle.waitSent(2, std::chrono::seconds(10)));
	ASSERT_TRUE(tls_trickle.waitSent(2, std::chrono::seconds(10)));

	const auto begin = std::chrono::steady_clock::now();
	ASSERT_TRUE(child.sendSignal(SIGTERM));
	EXPECT_TRUE(child.waitExit(std::chrono::seconds(30 + 15)));
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30 + 10));
	EXPECT_EQ(child.exitCode(), 0) << child.output();
	EXPECT_TRUE(plain_trickle.waitEnded(std::chrono::seconds(5)));
	EXPECT_TRUE(tls_trickle.waitEnded(std::chrono::seconds(5)));
}

// While the first termination signal waits for a stalled client, a second
// one ends the process at once.
TEST(SrvProgram, SecondSignalEndsTheProcessAtOnce)
{
	SrvTree tree;
	const int port = freePort();
	const int ssl_port = freePort();
	ChildProcess child;
	tree.start(child, servingArgs(tree.scratch() + "in", "", port, ssl_port));
	ASSERT_NE(child.waitOutput(tlsStarted(ssl_port)), npos) << child.output();

	auto peer = RawPeer::connectPlain(port);
	ASSERT_TRUE(peer->greeted());
	peer->send(rawHeader("half.bin", "", 100));
	ASSERT_EQ(peer->readByte(), 0x00);
	ASSERT_NE(tree.waitLog("Start Receiving file: half.bin"), npos);

	ASSERT_TRUE(child.sendSignal(SIGTERM));
	ASSERT_NE(tree.waitLog("terminate: start of call: app_instance->m_tcp_server.stop()"), npos);
	ASSERT_TRUE(child.sendSignal(SIGTERM));
	EXPECT_TRUE(child.waitExit(std::chrono::seconds(10)));
	EXPECT_TRUE(child.killedBySignal());
	EXPECT_EQ(child.output().find("Server is stopped..."), npos) << child.output();
}

// A port already in use: the plain server's start fails and the TLS server
// is never started.
TEST(SrvProgram, PortInUseEndsWith74BeforeTheTlsServer)
{
	SrvTree tree;
	Poco::Net::ServerSocket holder;
	holder.bind(Poco::Net::SocketAddress("0.0.0.0", 0), false);
	holder.listen();
	const int port = holder.address().port();
	std::string output;
	EXPECT_EQ(tree.run(servingArgs(tree.scratch() + "in", "", port, freePort()), &output), 74) << output;
	EXPECT_NE(output.find("Exception: ClassName = Poco::Net::"), npos) << output;
	EXPECT_EQ(output.find("TCP (SSL) Server has been started."), npos) << output;
	EXPECT_EQ(output.find("TCP Server has been started."), npos) << output;
}

// The TLS server fails to start without its CA file (start-up then leaves
// all three TLS paths empty): the plain server that had started is stopped
// again when the application goes, and the program ends with 74.
TEST(SrvProgram, TlsFileMissingEndsWith74AndStopsThePlainServer)
{
	SrvTree tree;
	tree.removeKey("ca.zq.qarvenix.pem");
	const int port = freePort();
	std::string output;
	EXPECT_EQ(tree.run(servingArgs(tree.scratch() + "in", "", port, freePort()), &output), 74) << output;
	EXPECT_NE(output.find("Error of SSL files initializing. "), npos) << output;
	EXPECT_NE(output.find(plainStarted(port)), npos) << output;
	EXPECT_EQ(output.find("TCP (SSL) Server has been started."), npos) << output;
	const std::string log = tree.readLog();
	EXPECT_NE(log.find("(QXTraskoTcpSrv::~QXTraskoTcpSrv()) The TCP Server has been stopped..."), npos) << log;
	EXPECT_NE(log.find("Finish of Logging..."), npos);
}
