//
// test_rel_bad_input.cpp
//
// Bad input against a running service server qx_trasko_srvs: a bounded
// number of connections on both ports carrying random byte streams and
// mutated exchanges (hostile names and sub-directories, broken header
// fields, cut and shuffled messages), made from a fixed seed. Afterwards the
// server still receives a good file, nothing was created outside its
// incoming and backup directories, no path outside the tree was touched, no
// temporary file is left, and the log shows every refusal.
//
// The size of the run: QX_BAD_INPUT_CONNECTIONS (default 2000) and
// QX_BAD_INPUT_SEED (default 20251).
//

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"

#include "qx_trasko_tls_profile.h"
#include "rel_support.h"
#include "support/raw_peer.h"

namespace fs = std::filesystem;
using namespace qx_rel;
using qx_test::rawBatchEnd;
using qx_test::rawFileEnd;
using qx_test::rawHeader;
using qx_test::rawRecord;
using qx_test::readFile;
using qx_test::waitFor;

namespace {

// How a stream reaches the server.
enum class Carrier { Plain, Tls, RawOnTlsPort };

// One connection's bytes, in the pieces they are sent in.
struct BadStream
{
	Carrier carrier = Carrier::Plain;
	std::vector<std::string> pieces;
};

// Names and sub-directories a hostile peer might send.
std::vector<std::string> hostileNames(const std::string& token)
{
	return {"", ".", "..", "../" + token, "a/" + token, "/" + token, "\\" + token, "..\\" + token,
		"x\\..\\..\\" + token, std::string("a\0b", 3) + token, std::string(255, 'n'), std::string(300, 'm'),
		" ", ".hidden", "\xff\xfe" + token, token + ".txt", "-" + token, "~" + token};
}

std::vector<std::string> hostileSubDirs(const std::string& token)
{
	std::string deep;
	for (int i = 0; i < 400; ++i)
		deep += "dddddddddd/";
	return {"", "..", "../..", "../../../../../../../../../../" + token, "a/../..", "a/..", "./.", "/", "/tmp/"
		+ token, "//" + token, "x//y", "\\..\\..\\" + token, "a\\..\\..\\" + token, ".../" + token, "..a/b",
		deep, "x/./y", "sub/" + token, std::string("z\0z", 3), "a/b/c/../../../../" + token};
}

class StreamMaker
{
public:
	StreamMaker(uint32_t seed, const std::string& token):
		m_random(seed),
		m_names(hostileNames(token)),
		m_sub_dirs(hostileSubDirs(token))
	{
	}

	BadStream next()
	{
		BadStream stream;
		const unsigned carrier = below(10);
		stream.carrier = carrier < 5 ? Carrier::Plain : (carrier < 9 ? Carrier::Tls : Carrier::RawOnTlsPort);
		std::string bytes;
		switch (below(5))
		{
		case 0:
			bytes = randomText(below(8) == 0 ? below(70000) : below(300));
			break;
		case 1:
		{
			static const char codes[] = {'\x00', '\x01', '\x02', '\x03', '\x04', '\x0f', '\x7f', '\xff'};
			bytes = std::string(1, codes[below(sizeof(codes))]) + randomText(below(40));
			break;
		}
		case 2:
			bytes = mutate(validBatch());
			break;
		case 3:
			bytes = hostileHeader();
			break;
		default:
			bytes = brokenFields();
			break;
		}
		// One to three pieces, each sent by itself.
		const unsigned cuts = below(3);
		std::vector<size_t> at;
		for (unsigned i = 0; i < cuts && !bytes.empty(); ++i)
			at.push_back(below(static_cast<unsigned>(bytes.size())));
		at.push_back(bytes.size());
		std::sort(at.begin(), at.end());
		size_t from = 0;
		for (size_t to : at)
		{
			if (to > from)
				stream.pieces.push_back(bytes.substr(from, to - from));
			from = to;
		}
		return stream;
	}

	// Every (sub-directory, name) pair the streams may carry.
	const std::vector<std::string>& names() const { return m_names; }
	const std::vector<std::string>& subDirs() const { return m_sub_dirs; }

private:
	unsigned below(size_t limit)
	{
		return limit == 0 ? 0u : static_cast<unsigned>(m_random() % limit);
	}

	std::string randomText(size_t size)
	{
		std::string text(size, '\0');
		for (char& c : text)
			c = static_cast<char>(m_random());
		return text;
	}

	std::string anyName()
	{
		return below(3) == 0 ? "f" + std::to_string(below(20)) : m_names[below(m_names.size())];
	}

	std::string anySubDir()
	{
		return below(3) == 0 ? "s" + std::to_string(below(5)) : m_sub_dirs[below(m_sub_dirs.size())];
	}

	std::string file(const std::string& name, const std::string& sub_dir)
	{
		const std::string data = randomText(below(3000) + 1);
		return rawHeader(name, sub_dir, data.size()) + data + rawFileEnd(qx_test::crc32Of(data));
	}

	std::string validBatch()
	{
		std::string bytes;
		for (unsigned i = 0, n = below(3); i <= n; ++i)
			bytes += file("f" + std::to_string(below(20)), "s" + std::to_string(below(5)));
		return bytes + rawBatchEnd();
	}

	std::string mutate(std::string bytes)
	{
		for (unsigned i = 0, n = 1 + below(3); i < n && !bytes.empty(); ++i)
		{
			const size_t at = below(bytes.size());
			switch (below(6))
			{
			case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8))); break;
			case 1: bytes[at] = static_cast<char>(m_random()); break;
			case 2: bytes.insert(at, randomText(1 + below(8))); break;
			case 3: bytes.erase(at, 1 + below(8)); break;
			case 4: bytes.resize(at); break;
			default: bytes.insert(at, bytes.substr(at, below(64))); break;
			}
		}
		return bytes;
	}

	std::string hostileHeader()
	{
		std::string bytes = below(2) == 0 ? file(anyName(), anySubDir()) : rawHeader(anyName(), anySubDir(), 1 + below(100));
		if (below(2) == 0)
			bytes += rawBatchEnd();
		return bytes;
	}

	std::string brokenFields()
	{
		const std::string name = anyName();
		const std::string sub_dir = anySubDir();
		std::string record = rawRecord(name, sub_dir, 1 + below(100));
		switch (below(6))
		{
		case 0:
		{
			static const long deltas[] = {-26, -5, -1, 1, 5, 40000};
			qx_test::putLittleEndian(record, 0, static_cast<uint16_t>(record.size() + deltas[below(6)]), 2);
			break;
		}
		case 1:
		{
			static const long values[] = {0, 1, 2, 65535};
			const long value = below(2) == 0 ? values[below(4)] : static_cast<long>(name.size()) + 1 + (below(5) - 2L);
			qx_test::putLittleEndian(record, 16, static_cast<uint64_t>(value), 2);
			break;
		}
		case 2:
		{
			static const uint64_t sizes[] = {0, ~0ull, 1ull << 40, 1ull << 63};
			qx_test::putLittleEndian(record, 8, sizes[below(4)], 8);
			break;
		}
		case 3:
			record.resize(below(record.size()));
			break;
		case 4:
			record.back() = 'x';
			record[record.size() - 7] = 'y';
			break;
		default:
			record += randomText(1 + below(20));
			break;
		}
		std::string bytes = "\x01" + record;
		if (below(2) == 0)
			bytes += randomText(below(200)) + rawFileEnd(static_cast<uint32_t>(m_random()));
		return bytes;
	}

	std::mt19937 m_random;
	std::vector<std::string> m_names;
	std::vector<std::string> m_sub_dirs;
};

// What one connection saw of the server.
struct Outcome
{
	bool greeted = false;   // the greeting came
	bool refused = false;   // a 0x7F came
};

int connectPlain(int port)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(static_cast<uint16_t>(port));
	if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
	{
		if (fd >= 0)
			::close(fd);
		return -1;
	}
	int on = 1;
	::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
	return fd;
}

// Reads what the server sends until it closes or timeout_ms pass.
std::string drain(int fd, int timeout_ms)
{
	std::string bytes;
	char buffer[4096];
	for (;;)
	{
		pollfd readable{fd, POLLIN, 0};
		if (::poll(&readable, 1, timeout_ms) <= 0)
			break;
		const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
		if (got <= 0)
			break;
		bytes.append(buffer, static_cast<size_t>(got));
	}
	return bytes;
}

// A plain connection (to either port): the pieces, then the end of sending,
// then everything the server says until it closes.
Outcome sendPlain(int port, const BadStream& stream, bool expect_greeting)
{
	Outcome outcome;
	const int fd = connectPlain(port);
	if (fd < 0)
		return outcome;
	std::string answers;
	if (expect_greeting)
	{
		pollfd readable{fd, POLLIN, 0};
		char byte = 0;
		if (::poll(&readable, 1, 10000) > 0 && ::recv(fd, &byte, 1, 0) == 1)
			answers.push_back(byte);
	}
	for (const std::string& piece : stream.pieces)
	{
		if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
			break;
	}
	::shutdown(fd, SHUT_WR);
	answers += drain(fd, 15000);
	::close(fd);
	outcome.greeted = !answers.empty() && answers[0] == '\x00';
	outcome.refused = answers.find('\x7f') != std::string::npos;
	return outcome;
}

// A TLS connection: the handshake, the greeting, the pieces, then what the
// server says until it closes or stays silent for a moment.
Outcome sendTls(int port, const BadStream& stream)
{
	Outcome outcome;
	try
	{
		auto peer = qx_test::RawPeer::connectTls(port, qx_test::testClientContext(), QX_TLS_SERVER_PEER_NAME);
		outcome.greeted = peer->greeted();
		try
		{
			for (const std::string& piece : stream.pieces)
				peer->send(piece);
		}
		catch (Poco::Exception&)
		{
		}
		for (;;)
		{
			const int value = peer->readByte(Poco::Timespan(0, 300000));
			if (value < 0)
				break;
			outcome.refused = outcome.refused || value == 0x7F;
		}
		peer->close();
	}
	catch (Poco::Exception&)
	{
	}
	return outcome;
}

// The tree's entries outside the incoming and backup directories, with the
// log file's changing size left out.
std::map<std::string, std::string> outsideListing(const SrvsTree& srv)
{
	const std::string in = fs::relative(srv.inDir(), srv.root()).generic_string();
	const std::string back = fs::relative(srv.backDir(), srv.root()).generic_string();
	const std::string logs = fs::relative(srv.logDir(), srv.root()).generic_string();
	std::map<std::string, std::string> listing = listTree(srv.root(), {in, back});
	for (auto& entry : listing)
	{
		if (entry.first.rfind(logs, 0) == 0)
			entry.second = entry.second.substr(0, 4);
	}
	return listing;
}

} // namespace

TEST(RelBadInput, HostileStreamsOnBothPortsAreRefusedAndTheServerGoesOn)
{
	const long connections = std::max(1L, envNumber("QX_BAD_INPUT_CONNECTIONS", 2000));
	const uint32_t seed = static_cast<uint32_t>(envNumber("QX_BAD_INPUT_SEED", 20251));
	RecordProperty("connections", static_cast<int>(connections));
	RecordProperty("seed", static_cast<int>(seed));

	SrvsTree srv;
	std::unique_ptr<ChildProcess> server;
	ASSERT_TRUE(srv.startServing(server));
	ASSERT_TRUE(waitFor([&] { return fs::is_directory(srv.inDir()) && fs::is_directory(srv.backDir()); }, kWait));
	const std::map<std::string, std::string> before = outsideListing(srv);
	const std::size_t mark = srv.logSize();

	const std::string token = "qx_rel_escape_" + std::to_string(::getpid());
	StreamMaker maker(seed, token);
	std::vector<BadStream> streams;
	for (long i = 0; i < connections; ++i)
		streams.push_back(maker.next());

	// Paths that a receiver which followed the names blindly would create
	// outside the tree.
	std::set<std::string> escapes;
	for (const std::string& sub_dir : maker.subDirs())
	{
		for (const std::string& name : maker.names())
		{
			for (bool slashes : {false, true})
			{
				std::string dir = sub_dir;
				std::string file = name;
				if (slashes)
				{
					std::replace(dir.begin(), dir.end(), '\\', '/');
					std::replace(file.begin(), file.end(), '\\', '/');
				}
				const fs::path naive = (fs::path(srv.inDir()) / dir / file).lexically_normal();
				if (naive.string().find(token) != std::string::npos
					&& naive.string().rfind(fs::path(srv.root()).lexically_normal().string(), 0) != 0)
				{
					escapes.insert(naive.string());
				}
			}
		}
	}
	escapes.insert("/tmp/" + token);
	escapes.insert("/" + token);

	const auto started = std::chrono::steady_clock::now();
	std::atomic<long> next(0);
	std::mutex mutex;
	long greeted = 0;
	long refused = 0;
	long tls_raw = 0;
	std::vector<std::thread> workers;
	for (int w = 0; w < 16; ++w)
	{
		workers.emplace_back([&] {
			for (long i = next++; i < connections; i = next++)
			{
				const BadStream& stream = streams[static_cast<size_t>(i)];
				Outcome outcome;
				switch (stream.carrier)
				{
				case Carrier::Plain: outcome = sendPlain(srv.port(), stream, true); break;
				case Carrier::Tls: outcome = sendTls(srv.sslPort(), stream); break;
				case Carrier::RawOnTlsPort: outcome = sendPlain(srv.sslPort(), stream, false); break;
				}
				std::lock_guard<std::mutex> lock(mutex);
				greeted += outcome.greeted;
				refused += outcome.refused;
				tls_raw += stream.carrier == Carrier::RawOnTlsPort;
			}
		});
	}
	for (std::thread& worker : workers)
		worker.join();
	RecordProperty("streams_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now() - started).count()));
	RecordProperty("greeted", static_cast<int>(greeted));
	RecordProperty("refused_with_0x7F", static_cast<int>(refused));
	RecordProperty("raw_bytes_on_the_tls_port", static_cast<int>(tls_raw));
	EXPECT_GT(refused, connections / 4) << "the streams were hardly refused: are they hostile?";

	// Every connection has ended and each was logged; every refusal is in the log.
	EXPECT_TRUE(waitFor([&] {
		return srv.countLog("Connection Thread Finished", mark) >= static_cast<size_t>(connections);
	}, kWait)) << srv.countLog("Connection Thread Finished", mark) << " of " << connections << " connections ended";
	const size_t logged = srv.countLog("Exception: ClassName = ", mark);
	RecordProperty("refusals_logged", static_cast<int>(logged));
	EXPECT_GE(logged, static_cast<size_t>(refused + tls_raw));
	EXPECT_TRUE(server->running()) << server->output();

	// A good file on each port.
	{
		auto plain = qx_test::RawPeer::connectPlain(srv.port());
		ASSERT_TRUE(plain->greeted());
		EXPECT_EQ(plain->sendFile("good.txt", "after", "good plain"), 0x00);
		auto tls = qx_test::RawPeer::connectTls(srv.sslPort(), qx_test::testClientContext(), QX_TLS_SERVER_PEER_NAME);
		ASSERT_TRUE(tls->greeted());
		EXPECT_EQ(tls->sendFile("good_tls.txt", "after", "good tls"), 0x00);
	}
	EXPECT_EQ(readFile(srv.inDir() + "after/good.txt"), "good plain");
	EXPECT_EQ(readFile(srv.inDir() + "after/good_tls.txt"), "good tls");

	// Nothing outside the incoming and backup directories changed, nothing
	// appeared outside the tree, and no temporary file is left.
	EXPECT_TRUE(waitFor([&] { return receiverTempFiles(srv.inDir()).empty(); }, kWait));
	const std::map<std::string, std::string> after = outsideListing(srv);
	for (const auto& entry : after)
	{
		auto it = before.find(entry.first);
		EXPECT_TRUE(it != before.end() && it->second == entry.second) << "changed: " << entry.first << " " << entry.second;
	}
	EXPECT_EQ(after.size(), before.size());
	for (const std::string& escape : escapes)
	{
		std::error_code ec;
		EXPECT_FALSE(fs::exists(fs::symlink_status(escape, ec))) << "created outside: " << escape;
	}
	// Nothing in the incoming directory carries a name a receiver must refuse.
	for (const auto& entry : listTree(srv.inDir()))
	{
		const std::string name = fs::path(entry.first).filename().string();
		EXPECT_TRUE(name != ".." && name != "." && name.find('\\') == std::string::npos) << entry.first;
	}
	EXPECT_EQ(server->terminate(), 0) << server->output();
}
