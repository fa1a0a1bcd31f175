//
// test_receiver_tls.cpp
//
// The TLS server and the receiver on its port: large headers
// split into TLS records, the files in progress shared with the plain port,
// the clients that the TLS profile refuses, and the checks of the key files.
//

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "Poco/File.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/SocketAddress.h"

#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"
#include "test_receiver_fixture.h"

namespace qx_test {
namespace {

using Tls = ReceiverTest;

// A loopback relay that cuts each connection it forwards: after a number of
// bytes (both directions counted) drawn at random for each connection, it
// resets both sides (linger 0), as a middlebox that drops a connection does;
// for every other connection, drawn at random too, it passes the end of the
// stream on to the receiver just before its reset. One connection at a
// time, on a thread of its own.
class ResetRelay
{
public:
	// Listens on a free loopback port and forwards to 127.0.0.1:upstream;
	// cuts fall between fewest and most bytes, drawn from seed.
	ResetRelay(int upstream, size_t fewest, size_t most, unsigned seed):
		m_upstream(upstream),
		m_fewest(fewest),
		m_most(most),
		m_random(seed),
		m_stop(false)
	{
		m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = loopback(0);
		socklen_t size = sizeof(address);
		if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
			|| ::listen(m_listen, 8) != 0
			|| ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0)
		{
			ADD_FAILURE() << "the relay cannot listen";
		}
		m_port = ntohs(address.sin_port);
		m_thread = std::thread([this] { serve(); });
	}

	~ResetRelay()
	{
		m_stop = true;
		m_thread.join();
		::close(m_listen);
	}

	ResetRelay(const ResetRelay&) = delete;
	ResetRelay& operator = (const ResetRelay&) = delete;

	int port() const
	{
		return m_port;
	}

	// Connections cut so far.
	int cuts() const
	{
		return m_cuts;
	}

private:
	static sockaddr_in loopback(int port)
	{
		sockaddr_in address {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = htons(static_cast<uint16_t>(port));
		return address;
	}

	static void reset(int fd)
	{
		const linger abort_now {1, 0};
		::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof(abort_now));
		::close(fd);
	}

	// Waits up to 50 ms for fd; false when the relay stops.
	bool ready(int fd)
	{
		pollfd entry {fd, POLLIN, 0};
		return !m_stop && ::poll(&entry, 1, 50) > 0;
	}

	void serve()
	{
		while (!m_stop)
		{
			if (!ready(m_listen))
				continue;
			const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
			if (client < 0)
				continue;
			const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
			const sockaddr_in address = loopback(m_upstream);
			if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
			{
				reset(client);
				if (server >= 0)
					::close(server);
				continue;
			}
			const int one = 1;
			::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			forward(client, server, std::uniform_int_distribution<size_t>(m_fewest, m_most)(m_random));
			reset(client);
			if (std::bernoulli_distribution(0.5)(m_random))
				::shutdown(server, SHUT_WR);
			reset(server);
			++m_cuts;
		}
	}

	// Forwards both ways until left bytes went through or a side ended.
	void forward(int client, int server, size_t left)
	{
		char buffer[16384];
		while (!m_stop && left > 0)
		{
			pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
			if (::poll(entries, 2, 50) <= 0)
				continue;
			for (int i = 0; i < 2 && left > 0; ++i)
			{
				if (entries[i].revents == 0)
					continue;
				const ssize_t got = ::recv(entries[i].fd, buffer, std::min(sizeof(buffer), left), 0);
				if (got <= 0)
					return;
				const int to = i == 0 ? server : client;
				for (ssize_t done = 0; done < got;)
				{
					const ssize_t sent = ::send(to, buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
					if (sent <= 0)
						return;
					done += sent;
				}
				left -= static_cast<size_t>(got);
			}
		}
	}

	const int         m_upstream;
	const size_t      m_fewest;
	const size_t      m_most;
	std::mt19937      m_random;
	std::atomic<bool> m_stop;
	std::atomic<int>  m_cuts {0};
	int               m_listen = -1;
	int               m_port = 0;
	std::thread       m_thread;
};

// A TLS stream of small files cut again and again at random points, both
// sides reset: every connection's failure is logged as what it met, never
// as a write retried against the TLS library's rules, and the server goes
// on receiving.
TEST_F(Tls, StreamCutAtRandomPointsLogsWhatCutIt)
{
	const std::string log_dir = m_root + "/log";
	Poco::File(log_dir).createDirectories();
	ASSERT_TRUE(waitPoolIdle());
	ASSERT_TRUE(openTestLog(log_dir, "cut"));
	const std::string data = patternBytes(300, 3);
	{
		// Most cuts fall after the handshake, among the files.
		ResetRelay relay(tls().getServerPort(), 2000, 8000, 23);
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		while (relay.cuts() < 200 && std::chrono::steady_clock::now() < until)
		{
			try
			{
				std::unique_ptr<RawPeer> p = RawPeer::connectTls(relay.port(), testClientContext(),
					"srv.zq.qarvenix");
				p->socket().setNoDelay(true);
				if (!p->greeted())
					continue;
				for (int i = 0; i < 60 && p->sendFile("f" + std::to_string(i) + ".bin", "cut", data) == 0x00; ++i)
				{
				}
			}
			catch (const Poco::Exception&)
			{
				// The cut met the client first.
			}
		}
		EXPECT_GT(relay.cuts(), 20);
	}
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(tls()) == 0; }));
	RawPeer& p = tlsPeer();
	EXPECT_EQ(p.sendFile("after.bin", "cut", data), 0x00);
	m_peers.clear();
	m_tls.reset();
	ASSERT_TRUE(waitPoolIdle());
	qx_close_log();
	const std::string log = readFile(log_dir + "/cut.000.log");
	EXPECT_EQ(log.find("bad length"), std::string::npos);
	EXPECT_EQ(log.find("bad write retry"), std::string::npos);
	EXPECT_EQ(readFile(inPath("cut/after.bin")), data);
	EXPECT_FALSE(hasTempFile(m_in));
}

TEST_F(Tls, HeaderLargerThanOneRecordIsAccepted)
{
	// 40000 bytes of sub-directory that name one directory.
	std::string sub_dir;
	while (sub_dir.size() < 40000)
		sub_dir += "./";
	sub_dir += "deep";
	const std::string header = rawHeader("big-header.txt", sub_dir, 3);
	ASSERT_GT(header.size(), 40000u);
	RawPeer& p = tlsPeer();
	p.send(header);
	EXPECT_EQ(p.readByte(), 0x00);
	p.send("xyz");
	p.send(rawFileEnd(crc32Of("xyz")));
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_EQ(readFile(inPath("deep/big-header.txt")), "xyz");
}

TEST_F(Tls, SameTargetOnBothPortsIsReceivedOnce)
{
	RawPeer& plain_peer = peer();
	plain_peer.send(rawHeader("f.txt", "both", 4));
	ASSERT_EQ(plain_peer.readByte(), 0x00);

	RawPeer& tls_peer = tlsPeer();
	tls_peer.send(rawHeader("f.txt", "both", 4));
	EXPECT_EQ(tls_peer.readByte(), 0x7F);
	EXPECT_TRUE(tls_peer.waitClosed());

	plain_peer.send("plan");
	plain_peer.send(rawFileEnd(crc32Of("plan")));
	EXPECT_EQ(plain_peer.readByte(), 0x00);

	// And the other way round.
	RawPeer& tls_again = tlsPeer();
	tls_again.send(rawHeader("f.txt", "both", 4));
	ASSERT_EQ(tls_again.readByte(), 0x00);
	RawPeer& plain_again = peer();
	plain_again.send(rawHeader("f.txt", "both", 4));
	EXPECT_EQ(plain_again.readByte(), 0x7F);
	tls_again.send("tlsx");
	tls_again.send(rawFileEnd(crc32Of("tlsx")));
	EXPECT_EQ(tls_again.readByte(), 0x00);
	EXPECT_EQ(readFile(inPath("both/f.txt")), "tlsx");
}

//
// Clients that the profile refuses never reach the exchange; the plain port
// goes on serving.
//

enum class Refused { Tls13Only, OtherCipherOnly, NoClientCertificate, OtherCa, OtherName, PlainClient };

Poco::Net::Context::Ptr clientContext(Refused kind)
{
	Poco::Net::initializeSSL();
	TestKeys& keys = TestKeys::instance();
	Poco::Net::Context::Params params;
	params.privateKeyFile = keys.path("cln.zq.qarvenix.key");
	params.certificateFile = keys.path("cln.zq.qarvenix.cert");
	params.caLocation = keys.path("ca.zq.qarvenix.pem");
	params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
	params.loadDefaultCAs = false;
	params.cipherList = "ECDHE-ECDSA-AES256-GCM-SHA384";
	Poco::Net::Context::Usage usage = Poco::Net::Context::TLSV1_2_CLIENT_USE;
	switch (kind)
	{
	case Refused::Tls13Only:
		usage = Poco::Net::Context::TLS_CLIENT_USE;
		break;
	case Refused::OtherCipherOnly:
		params.cipherList = "ECDHE-ECDSA-AES128-GCM-SHA256";
		break;
	case Refused::NoClientCertificate:
		params.privateKeyFile.clear();
		params.certificateFile.clear();
		break;
	case Refused::OtherCa:
	{
		const std::string stem = keys.makeCert("foreign", "cln.zq.qarvenix", true);
		params.privateKeyFile = stem + ".key";
		params.certificateFile = stem + ".cert";
		break;
	}
	case Refused::OtherName:
	{
		const std::string stem = keys.makeCert("renamed", "other.zq.qarvenix", false);
		params.privateKeyFile = stem + ".key";
		params.certificateFile = stem + ".cert";
		break;
	}
	case Refused::PlainClient:
		break;
	}
	Poco::Net::Context::Ptr context = new Poco::Net::Context(usage, params);
	if (kind == Refused::Tls13Only)
		context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_3);
	else
		context->disableProtocols(Poco::Net::Context::PROTO_TLSV1_3);
	return context;
}

std::string refusedName(const ::testing::TestParamInfo<Refused>& info)
{
	const char* const names[] = {"Tls13Only", "OtherCipherOnly", "NoClientCertificate", "OtherCa", "OtherName",
		"PlainClient"};
	return names[static_cast<int>(info.param)];
}

class TlsRefusal: public ReceiverTest, public ::testing::WithParamInterface<Refused>
{
};

TEST_P(TlsRefusal, ClientGetsNoByteOfTheExchange)
{
	const int port = tls().getServerPort();
	if (GetParam() == Refused::PlainClient)
	{
		std::unique_ptr<RawPeer> p = RawPeer::connectPlain(port);
		p->send(rawHeader("f.txt", "", 3));
		std::string extra;
		EXPECT_TRUE(p->waitClosed(Poco::Timespan(10, 0), &extra));
		EXPECT_EQ(extra.find('\0'), std::string::npos) << "a status reached a plain client";
	}
	else
	{
		bool reached_exchange = false;
		try
		{
			std::unique_ptr<RawPeer> p = RawPeer::connectTls(port, clientContext(GetParam()), "srv.zq.qarvenix");
			// The handshake may finish on the client's side first; the server
			// then ends the connection without a greeting.
			reached_exchange = p->readByte() >= 0;
		}
		catch (Poco::Exception&)
		{
		}
		EXPECT_FALSE(reached_exchange);
	}
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(tls()) == 0; }));
	EXPECT_EQ(treeOf(m_in), std::vector<std::string>());

	RawPeer& plain_peer = peer();
	EXPECT_EQ(plain_peer.sendFile("after.txt", "", "plain"), 0x00);
	RawPeer& tls_peer = tlsPeer();
	EXPECT_EQ(tls_peer.sendFile("after-tls.txt", "", "tls"), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Clients, TlsRefusal, ::testing::Values(Refused::Tls13Only, Refused::OtherCipherOnly,
	Refused::NoClientCertificate, Refused::OtherCa, Refused::OtherName, Refused::PlainClient),
	refusedName);

TEST_F(Tls, ProfileClientContextIsAccepted)
{
	// The same profile built by the system's helper on the client side.
	Poco::Net::Context::Ptr context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_CLIENT_USE,
		TestKeys::instance().path("cln.zq.qarvenix.key"), TestKeys::instance().path("cln.zq.qarvenix.cert"),
		TestKeys::instance().path("ca.zq.qarvenix.pem"));
	std::unique_ptr<RawPeer> p = RawPeer::connectTls(tls().getServerPort(), context, QX_TLS_SERVER_PEER_NAME);
	EXPECT_TRUE(p->greeted());
	EXPECT_EQ(p->sendFile("profile.txt", "", "ok"), 0x00);
}

TEST_F(Tls, IdlePeerBeforeHandshakeIsDropped)
{
	std::unique_ptr<RawPeer> p = RawPeer::connectPlain(tls().getServerPort());
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(tls()) == 1; }));
	EXPECT_TRUE(p->waitClosed(Poco::Timespan(kLimit.totalMicroseconds() * 4)));
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(tls()) == 0; }));
}

//
// Key files
//

struct MissingFile
{
	const char* name;
	std::string STraskoSrvSParameters::*field;
	const char* text;
};

std::ostream& operator<<(std::ostream& out, const MissingFile& m)
{
	return out << m.name;
}

class TlsKeyFiles: public ReceiverTest, public ::testing::WithParamInterface<MissingFile>
{
};

TEST_P(TlsKeyFiles, MissingFileFailsTheStart)
{
	useTestKeys();
	for (const std::string& bad : {m_root + "/missing", m_in})
	{
		m_params.*(GetParam().field) = bad;
		QXTraskoTcpSslSrvS server(kLimit);
		server.setParams(m_params);
		try
		{
			server.start();
			ADD_FAILURE() << "start succeeded with " << bad;
		}
		catch (Poco::Exception& e)
		{
			EXPECT_EQ(e.message(), GetParam().text);
		}
		EXPECT_FALSE(server.getServerStarted());
		EXPECT_EQ(server.getServerPort(), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Files, TlsKeyFiles, ::testing::Values(
	MissingFile{"Key", &STraskoSrvSParameters::m_ssl_key_fpath, "Error of SSL files initializing. Key File Error..."},
	MissingFile{"Certificate", &STraskoSrvSParameters::m_ssl_cert_fpath,
		"Error of SSL files initializing. Certificate File Error..."},
	MissingFile{"Ca", &STraskoSrvSParameters::m_ssl_ca_cert_fpath,
		"Error of SSL files initializing. CA Certificate File Error..."}),
	[](const ::testing::TestParamInfo<MissingFile>& info) { return std::string(info.param.name); });

TEST_F(Tls, CaRemovedWhileRunningMattersOnlyAtTheNextStart)
{
	useTestKeys();
	const std::string ca = m_root + "/ca.pem";
	Poco::File(m_params.m_ssl_ca_cert_fpath).copyTo(ca);
	m_params.m_ssl_ca_cert_fpath = ca;
	QXTraskoTcpSslSrvS& server = tls();
	Poco::File(ca).remove();
	RawPeer& p = tlsPeer();
	EXPECT_EQ(p.sendFile("still.txt", "", "up"), 0x00);
	server.stop();
	EXPECT_THROW(server.start(), Poco::Exception);
	EXPECT_FALSE(server.getServerStarted());
}

} // namespace
} // namespace qx_test
