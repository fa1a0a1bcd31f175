//
// test_receiver_limits.cpp
//
// The bounds that no peer can stretch, on the plain and the TLS port: a
// message that trickles in is refused one wait limit after its first byte, a
// TLS handshake is abandoned one wait limit after the connect, and a stop
// ends every connection at once, whatever its peer is doing.
//

#include <atomic>
#include <chrono>
#include <thread>

#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"

#include "support/trickling_peer.h"
#include "test_receiver_fixture.h"

namespace qx_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The connect of a peer that never starts its handshake: the first bytes of a
// TLS record that announces 16384 bytes of a handshake message.
const std::string kRecordStart("\x16\x03\x01\x40\x00", 5);

// Milliseconds of span.
long long ms(const Poco::Timespan& span)
{
	return span.totalMilliseconds();
}

// Milliseconds since begin.
long long since(Clock::time_point begin)
{
	return std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count();
}

// A long header: far more bytes than a trickle of one byte every 100 ms brings
// within any limit of these tests.
std::string longHeader()
{
	return rawHeader(std::string(400, 'n') + ".txt", "t", 10);
}

class LimitTest: public ReceiverTest
{
protected:
	// A plain TCP connection to the TLS port, before any handshake.
	RawPeer& rawTlsPeer(Poco::Timespan limit)
	{
		m_peers.push_back(RawPeer::connectPlain(server(Port::Tls, limit).getServerPort()));
		return *m_peers.back();
	}
};

//
// A message is complete within one limit from its first byte.
//

enum class Message { Header, FileEnd };

struct MessageCase
{
	Port port;
	Message message;
};

class MessageLimit: public LimitTest, public ::testing::WithParamInterface<MessageCase>
{
};

TEST_P(MessageLimit, TrickledMessageIsRefusedOneLimitAfterItsFirstByte)
{
	RawPeer& p = greetedPeer(GetParam().port, kLimit);
	std::string message = longHeader();
	Poco::Timespan interval(0, 100000);
	if (GetParam().message == Message::FileEnd)
	{
		p.send(rawHeader("f.txt", "", 3));
		ASSERT_EQ(p.readByte(), 0x00);
		p.send("abc");
		// Five bytes, each well inside the limit, all of them well past it.
		message = rawFileEnd(crc32Of("abc"));
		interval = Poco::Timespan(0, 400000);
	}
	const Clock::time_point first_byte = Clock::now();
	EXPECT_EQ(tricklePeer(p, message, interval), 0x7F);
	const long long took = since(first_byte);
	EXPECT_GE(took, ms(kLimit) - 100);
	EXPECT_LT(took, ms(kLimit) + 1000);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(server(GetParam().port, kLimit)) == 0; }));
	EXPECT_FALSE(exists(inPath("f.txt")));
	EXPECT_FALSE(hasTempFile(m_in));
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageLimit, ::testing::Values(
	MessageCase{Port::Plain, Message::Header}, MessageCase{Port::Tls, Message::Header},
	MessageCase{Port::Plain, Message::FileEnd}, MessageCase{Port::Tls, Message::FileEnd}),
	[](const ::testing::TestParamInfo<MessageCase>& info)
	{
		return portName(info.param.port) + (info.param.message == Message::Header ? "Header" : "FileEnd");
	});

//
// The TLS handshake is complete within one limit from the connect.
//

class HandshakeLimit: public LimitTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(HandshakeLimit, UnfinishedHandshakeIsAbandonedOneLimitAfterTheConnect)
{
	// Long enough that a wait of twice the limit stands out.
	const Poco::Timespan limit(2, 0);
	const bool trickling = GetParam();
	RawPeer& p = rawTlsPeer(limit);
	const Clock::time_point connected = Clock::now();
	if (trickling)
		EXPECT_EQ(tricklePeer(p, kRecordStart + std::string(200, '\0'), Poco::Timespan(0, 100000)), -1);
	else
		EXPECT_TRUE(p.waitClosed(Poco::Timespan(limit.totalMicroseconds() * 3)));
	const long long took = since(connected);
	EXPECT_GE(took, ms(limit) - 100);
	EXPECT_LT(took, ms(limit) + 1000);
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(server(Port::Tls, limit)) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Peers, HandshakeLimit, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Trickling" : "Silent"; });

//
// A stop ends every connection at once.
//

enum class Peer { TrickledHeader, SilentAfterGreeting, SilentInsideFile, TrickledHandshake, SilentHandshake };

struct StopCase
{
	const char* name;
	Port port;
	Peer peer;
};

std::ostream& operator<<(std::ostream& out, const StopCase& c)
{
	return out << c.name;
}

class StopWithPeer: public LimitTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(StopWithPeer, StopReturnsWithoutWaitingOutTheLimit)
{
	// Far longer than the stop may take.
	const Poco::Timespan limit(5, 0);
	const StopCase& c = GetParam();
	const bool handshake = c.peer == Peer::TrickledHandshake || c.peer == Peer::SilentHandshake;
	RawPeer& p = handshake ? rawTlsPeer(limit) : greetedPeer(c.port, limit);
	QXTraskoTcpSrvS& srv = server(c.port, limit);
	ASSERT_TRUE(waitUntil([&] { return connectionsOf(srv) == 1; }));

	long long stop_took = 0;
	std::thread stopper;
	auto stop = [&]
	{
		stopper = std::thread([&]
		{
			const Clock::time_point begin = Clock::now();
			srv.stop();
			stop_took = since(begin);
		});
	};
	const Poco::Timespan interval(0, 100000);
	switch (c.peer)
	{
	case Peer::TrickledHeader:
		tricklePeer(p, longHeader(), interval, [&](size_t sent) { if (sent == 3) stop(); return true; });
		break;
	case Peer::TrickledHandshake:
		tricklePeer(p, kRecordStart + std::string(200, '\0'), interval,
			[&](size_t sent) { if (sent == 7) stop(); return true; });
		break;
	case Peer::SilentInsideFile:
		p.send(rawHeader("f.txt", "", 100));
		ASSERT_EQ(p.readByte(), 0x00);
		p.send(std::string(10, 'x'));
		ASSERT_TRUE(waitUntil([&] { return hasTempFile(m_in); }));
		stop();
		break;
	case Peer::SilentAfterGreeting:
	case Peer::SilentHandshake:
		stop();
		break;
	}
	ASSERT_TRUE(stopper.joinable());
	EXPECT_TRUE(p.waitClosed(Poco::Timespan(limit.totalMicroseconds() * 2)));
	stopper.join();
	EXPECT_LT(stop_took, 1500);
	EXPECT_EQ(connectionsOf(srv), 0u);
	EXPECT_FALSE(srv.getServerStarted());
	EXPECT_FALSE(exists(inPath("f.txt")));
	EXPECT_FALSE(hasTempFile(m_in));
}

INSTANTIATE_TEST_SUITE_P(Cases, StopWithPeer, ::testing::Values(
	StopCase{"PlainTrickledHeader", Port::Plain, Peer::TrickledHeader},
	StopCase{"TlsTrickledHeader", Port::Tls, Peer::TrickledHeader},
	StopCase{"PlainSilentAfterGreeting", Port::Plain, Peer::SilentAfterGreeting},
	StopCase{"TlsSilentAfterGreeting", Port::Tls, Peer::SilentAfterGreeting},
	StopCase{"PlainSilentInsideFile", Port::Plain, Peer::SilentInsideFile},
	StopCase{"TlsSilentInsideFile", Port::Tls, Peer::SilentInsideFile},
	StopCase{"TlsTrickledHandshake", Port::Tls, Peer::TrickledHandshake},
	StopCase{"TlsSilentHandshake", Port::Tls, Peer::SilentHandshake}),
	[](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

//
// A TLS record that trickles in
//

// A loopback relay for one connection: it forwards the receiver's bytes at
// once, and the peer's at once until trickle() is called, then one byte
// every 50 ms, so that TLS records arrive in pieces.
class TrickleRelay
{
public:
	// Listens on a free loopback port for one peer of 127.0.0.1:upstream.
	explicit TrickleRelay(int upstream):
		m_listener(Poco::Net::SocketAddress("127.0.0.1", 0)),
		m_trickle(false),
		m_stop(false),
		m_trickled(0)
	{
		m_thread = std::thread([this, upstream] { run(upstream); });
	}

	~TrickleRelay()
	{
		m_stop = true;
		m_thread.join();
	}

	int port() const
	{
		return m_listener.address().port();
	}

	// From now on the peer's bytes go one at a time.
	void trickle()
	{
		m_trickle = true;
	}

	// Bytes that went one at a time so far.
	size_t trickled() const
	{
		return m_trickled;
	}

private:
	void run(int upstream)
	{
		try
		{
			if (!m_listener.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ))
				return;
			Poco::Net::StreamSocket down = m_listener.acceptConnection();
			Poco::Net::StreamSocket up(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(upstream)));
			std::string pending;
			std::vector<char> buffer(65536);
			Clock::time_point next = Clock::now();
			while (!m_stop)
			{
				if (up.poll(Poco::Timespan(0, 10000), Poco::Net::Socket::SELECT_READ))
				{
					const int n = up.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
					if (n <= 0)
						return;
					down.sendBytes(buffer.data(), n);
				}
				if (down.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
				{
					const int n = down.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
					if (n <= 0)
						return;
					pending.append(buffer.data(), static_cast<size_t>(n));
				}
				if (!pending.empty() && !m_trickle)
				{
					up.sendBytes(pending.data(), static_cast<int>(pending.size()));
					pending.clear();
				}
				else if (!pending.empty() && Clock::now() >= next)
				{
					up.sendBytes(pending.data(), 1);
					pending.erase(0, 1);
					++m_trickled;
					next = Clock::now() + milliseconds(50);
				}
			}
		}
		catch (Poco::Exception&)
		{
		}
	}

	Poco::Net::ServerSocket m_listener;
	std::atomic<bool>       m_trickle;
	std::atomic<bool>       m_stop;
	std::atomic<size_t>     m_trickled;
	std::thread             m_thread;
};

TEST_F(LimitTest, StopEndsATlsRecordThatArrivesInPieces)
{
	const Poco::Timespan limit(5, 0);
	QXTraskoTcpSrvS& srv = server(Port::Tls, limit);
	TrickleRelay relay(srv.getServerPort());
	std::unique_ptr<RawPeer> p = RawPeer::connectTls(relay.port(), testClientContext(), "srv.zq.qarvenix");
	ASSERT_TRUE(p->greeted());
	relay.trickle();
	// One record, far longer than the relay passes on before the stop.
	p->send(longHeader());
	ASSERT_TRUE(waitUntil([&] { return relay.trickled() >= 10; }));
	const Clock::time_point begin = Clock::now();
	srv.stop();
	EXPECT_LT(since(begin), 1500);
	EXPECT_EQ(connectionsOf(srv), 0u);
	EXPECT_TRUE(p->waitClosed());
}

} // namespace
} // namespace qx_test
