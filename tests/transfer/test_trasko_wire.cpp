//
// test_trasko_wire.cpp
//
// The wire on loopback connections, plain and TLS: the outcomes of its waits,
// receives and sends for a peer that stalls, sends, closes or reads slowly,
// and for a stop; the send that needs no wait; the connect.
//

#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/Net/SecureServerSocket.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"

#include "qx_trasko_wire.h"
#include "raw_peer.h"

namespace {

// Seconds since start.
double secondsSince(const std::chrono::steady_clock::time_point& start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a call raises, as the framework's class name, error code and message.
template <class F>
std::string raised(F call)
{
	try
	{
		call();
	}
	catch (Poco::Exception& e)
	{
		return std::string(e.className()) + " " + std::to_string(e.code()) + " " + e.message();
	}
	return "nothing";
}

const QXSocketStop kStopped = [] { return true; };

// Both ends of one loopback connection over plain TCP.
struct PlainTransport
{
	static constexpr bool secure = false;

	void open()
	{
		Poco::Net::ServerSocket listener;
		listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false);
		// A small window, so that a peer that reads nothing fills it soon.
		listener.setReceiveBufferSize(16384);
		listener.listen(4);
		near.connect(Poco::Net::SocketAddress("127.0.0.1", listener.address().port()));
		far = listener.acceptConnection();
	}

	Poco::Net::StreamSocket near; // the wire's end
	Poco::Net::StreamSocket far;  // the peer's end
};

// Both ends of one loopback connection over TLS, the handshake complete.
struct TlsTransport
{
	static constexpr bool secure = true;

	void open()
	{
		Poco::Net::SecureServerSocket listener(qx_test::testServerContext());
		listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false);
		listener.setReceiveBufferSize(16384);
		listener.listen(4);
		std::string failure;
		std::thread acceptor([&] {
			try
			{
				Poco::Net::SecureStreamSocket accepted(listener.acceptConnection());
				accepted.setReceiveTimeout(Poco::Timespan(20, 0));
				accepted.completeHandshake();
				far = accepted;
			}
			catch (Poco::Exception& e)
			{
				failure = e.displayText();
			}
		});
		// The name that the test server's certificate carries.
		peer = qx_test::RawPeer::connectTls(listener.address().port(), qx_test::testClientContext(),
			"srv.zq.qarvenix");
		acceptor.join();
		ASSERT_EQ(failure, "");
		near = peer->socket();
	}

	std::unique_ptr<qx_test::RawPeer> peer;
	Poco::Net::StreamSocket near;
	Poco::Net::StreamSocket far;
};

template <class T>
class WireTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::signal(SIGPIPE, SIG_IGN);
		m_transport.open();
	}

	Poco::Net::StreamSocket& near() { return m_transport.near; }
	Poco::Net::StreamSocket& far() { return m_transport.far; }

	// Reads what the peer's end has until count bytes came or the connection ended.
	std::string drain(size_t count)
	{
		std::string got;
		std::vector<char> buffer(65536);
		while (got.size() < count)
		{
			const int n = far().receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
			if (n <= 0)
				break;
			got.append(buffer.data(), static_cast<size_t>(n));
		}
		return got;
	}

	T m_transport;
};

using Transports = ::testing::Types<PlainTransport, TlsTransport>;
TYPED_TEST_SUITE(WireTest, Transports);

TYPED_TEST(WireTest, ReceiveFromAStalledPeerTimesOutAtTheLimit)
{
	QXTraskoWire wire(this->near());
	EXPECT_EQ(wire.secure(), TypeParam::secure);
	char buffer[16];
	const auto start = std::chrono::steady_clock::now();
	const QXWireResult got = wire.receive(buffer, sizeof(buffer), Poco::Timespan(0, 300000));
	EXPECT_EQ(got.outcome, QXWireOutcome::timed_out);
	EXPECT_EQ(got.bytes, 0);
	EXPECT_GE(secondsSince(start), 0.25);
	EXPECT_LT(secondsSince(start), 5.0);
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_READ, Poco::Timespan(0)), QXWireOutcome::timed_out);
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_WRITE, Poco::Timespan(1, 0)), QXWireOutcome::ready);
	EXPECT_FALSE(wire.stopped());
	EXPECT_FALSE(wire.spent());
}

TYPED_TEST(WireTest, ReceiveGetsWhatThePeerSentAndWhatTheTlsLayerHolds)
{
	QXTraskoWire wire(this->near());
	this->far().sendBytes("abc", 3);
	char byte = 0;
	QXWireResult got = wire.receive(&byte, 1, Poco::Timespan(5, 0));
	EXPECT_EQ(got.outcome, QXWireOutcome::ready);
	EXPECT_EQ(got.bytes, 1);
	EXPECT_EQ(byte, 'a');
	EXPECT_EQ(wire.available(), 2);
	// The rest of the record is readable, whether the descriptor shows it or
	// the TLS layer holds it decrypted.
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_READ, Poco::Timespan(5, 0)), QXWireOutcome::ready);
	char rest[8];
	got = wire.receive(rest, sizeof(rest), Poco::Timespan(5, 0));
	EXPECT_EQ(got.outcome, QXWireOutcome::ready);
	EXPECT_EQ(std::string(rest, static_cast<size_t>(got.bytes)), "bc");
	EXPECT_EQ(wire.available(), 0);
}

TYPED_TEST(WireTest, ReceiveAfterThePeerClosedTellsClosed)
{
	QXTraskoWire wire(this->near());
	this->far().sendBytes("z", 1);
	this->far().shutdown();
	char buffer[16];
	QXWireResult got = wire.receive(buffer, sizeof(buffer), Poco::Timespan(5, 0));
	EXPECT_EQ(got.outcome, QXWireOutcome::ready);
	EXPECT_EQ(got.bytes, 1);
	this->far().close();
	got = wire.receive(buffer, sizeof(buffer), Poco::Timespan(5, 0));
	EXPECT_EQ(got.outcome, QXWireOutcome::closed);
	EXPECT_EQ(got.bytes, 0);
}

// A stop with no grace gives a wait up at once; with the grace, once the wait
// has lasted it, and never a wait whose socket is ready before.
TYPED_TEST(WireTest, StopGivesTheWaitsUpAfterTheirGrace)
{
	{
		QXTraskoWire at_once(this->near(), kStopped, 0);
		char buffer[16];
		const auto start = std::chrono::steady_clock::now();
		const QXWireResult got = at_once.receive(buffer, sizeof(buffer), Poco::Timespan(30, 0));
		EXPECT_EQ(got.outcome, QXWireOutcome::stopping);
		EXPECT_LT(secondsSince(start), 1.0);
		EXPECT_TRUE(at_once.stopped());
	}
	QXTraskoWire wire(this->near(), kStopped);
	const double grace_s = QX_SOCKET_STOP_GRACE_MS / 1000.0;
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_READ, Poco::Timespan(30, 0)), QXWireOutcome::stopping);
	EXPECT_GE(secondsSince(start), grace_s);
	EXPECT_LT(secondsSince(start), grace_s + 2.0);
	EXPECT_TRUE(wire.stopped());

	this->far().sendBytes("\0", 1);
	start = std::chrono::steady_clock::now();
	char byte = 1;
	const QXWireResult got = wire.receive(&byte, 1, Poco::Timespan(30, 0));
	EXPECT_EQ(got.outcome, QXWireOutcome::ready);
	EXPECT_EQ(byte, '\0');
	EXPECT_LT(secondsSince(start), grace_s);

	// A limit shorter than the grace still ends the wait as a time-out.
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_READ, Poco::Timespan(0, 100000)), QXWireOutcome::timed_out);
}

// A connection whose far end reads nothing: sends fill it, the one that finds
// it full gives up at the limit (or at a stop, after the grace), and every
// byte counted as sent arrives once, in order. A TLS write given up leaves the
// wire spent.
TYPED_TEST(WireTest, SendToAPeerThatReadsNothingGivesUpAtTheLimitOrTheStop)
{
	this->near().setSendBufferSize(16384);
	const std::string piece = qx_test::patternBytes(1 << 20, 3);
	std::string sent_bytes;
	{
		QXTraskoWire wire(this->near());
		const Poco::Timespan limit(0, 300000);
		QXWireResult result{QXWireOutcome::ready, 0};
		double last_call_s = 0;
		for (int round = 0; round < 256 && result.outcome == QXWireOutcome::ready; ++round)
		{
			const auto start = std::chrono::steady_clock::now();
			result = wire.send(piece.data(), static_cast<int>(piece.size()), limit);
			last_call_s = secondsSince(start);
			ASSERT_GE(result.bytes, 0);
			ASSERT_LE(result.bytes, static_cast<int>(piece.size()));
			EXPECT_EQ(result.outcome == QXWireOutcome::ready, result.bytes == static_cast<int>(piece.size()));
			sent_bytes.append(piece, 0, static_cast<size_t>(result.bytes));
		}
		ASSERT_EQ(result.outcome, QXWireOutcome::timed_out);
		EXPECT_GE(last_call_s, 0.25);
		EXPECT_LT(last_call_s, 5.0);
		EXPECT_EQ(wire.spent(), TypeParam::secure);
		EXPECT_FALSE(wire.stopped());
	}
	if (!TypeParam::secure)
	{
		// A full connection gives way to a stop after the grace.
		QXTraskoWire wire(this->near(), kStopped);
		const auto start = std::chrono::steady_clock::now();
		const QXWireResult result = wire.send(piece.data(), static_cast<int>(piece.size()), Poco::Timespan(30, 0));
		EXPECT_EQ(result.outcome, QXWireOutcome::stopping);
		EXPECT_GE(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0);
		EXPECT_LT(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0 + 2.0);
		EXPECT_LT(result.bytes, static_cast<int>(piece.size()));
		sent_bytes.append(piece, 0, static_cast<size_t>(result.bytes));
		// A send that does not heed the stop ends at its limit only.
		const QXWireResult unheeded = wire.send(piece.data(), static_cast<int>(piece.size()),
			Poco::Timespan(0, 300000), false);
		EXPECT_EQ(unheeded.outcome, QXWireOutcome::timed_out);
		sent_bytes.append(piece, 0, static_cast<size_t>(unheeded.bytes));
		this->near().shutdownSend();
		EXPECT_TRUE(this->drain(sent_bytes.size() + 1) == sent_bytes);
	}
	// The socket blocks again as before.
	EXPECT_TRUE(this->near().getBlocking());
}

// Sends to a reader that takes the bytes slowly: over TLS, writes that
// cannot finish at once are made again with the same bytes and length, so
// every byte arrives once, in order, and no write fails.
TYPED_TEST(WireTest, SlowReaderGetsEveryByteOfTheSends)
{
	const std::string data = qx_test::patternBytes(6 << 20, 5);
	this->near().setSendBufferSize(16384);
	std::string received;
	std::string read_failure;
	std::thread reader([&] {
		try
		{
			std::vector<char> buffer(4096);
			while (received.size() < data.size())
			{
				const int n = this->far().receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
				if (n <= 0)
					break;
				received.append(buffer.data(), static_cast<size_t>(n));
				// A slow reader, so that the sender finds the socket full
				// again and again.
				std::this_thread::sleep_for(std::chrono::microseconds(500));
			}
		}
		catch (Poco::Exception& e)
		{
			read_failure = e.displayText();
		}
	});

	const Poco::Timespan receive_timeout = this->near().getReceiveTimeout();
	const Poco::Timespan send_timeout = this->near().getSendTimeout();
	std::string failure;
	{
		QXTraskoWire wire(this->near());
		const int piece = 65536;
		for (size_t done = 0; done < data.size() && failure.empty(); done += piece)
		{
			const int length = static_cast<int>(std::min<size_t>(piece, data.size() - done));
			try
			{
				const QXWireResult result = wire.send(data.data() + done, length, Poco::Timespan(10, 0));
				if (result.outcome != QXWireOutcome::ready || result.bytes != length)
					failure = "at " + std::to_string(done) + ": outcome " +
						std::to_string(static_cast<int>(result.outcome)) + " sent " + std::to_string(result.bytes);
			}
			catch (Poco::Exception& e)
			{
				failure = "at " + std::to_string(done) + ": " + e.displayText();
			}
		}
		EXPECT_FALSE(wire.spent());
	}
	if (!failure.empty())
		this->near().close();
	reader.join();
	ASSERT_EQ(failure, "") << read_failure;
	// The wire's end gave the socket back as it found it.
	EXPECT_TRUE(this->near().getBlocking());
	EXPECT_EQ(this->near().getReceiveTimeout(), receive_timeout);
	EXPECT_EQ(this->near().getSendTimeout(), send_timeout);
	EXPECT_EQ(read_failure, "");
	EXPECT_EQ(received.size(), data.size());
	EXPECT_TRUE(received == data);
}

// A TLS record that has arrived only in part is no byte to receive: the
// receive waits for the rest within its limit and gives way to a stop.
TEST(TlsWireTest, PartialRecordGivesWayToTheLimitAndTheStop)
{
	TlsTransport transport;
	transport.open();
	// The first bytes of an application-data record header, written past
	// the TLS layer of the peer's end.
	const char partial[] = {0x17, 0x03};
	ASSERT_EQ(::send(transport.far.impl()->sockfd(), partial, sizeof(partial), MSG_NOSIGNAL),
		static_cast<ssize_t>(sizeof(partial)));
	char buffer[16];
	{
		QXTraskoWire wire(transport.near);
		const auto start = std::chrono::steady_clock::now();
		const QXWireResult got = wire.receive(buffer, sizeof(buffer), Poco::Timespan(0, 300000));
		EXPECT_EQ(got.outcome, QXWireOutcome::timed_out);
		EXPECT_GE(secondsSince(start), 0.25);
		EXPECT_LT(secondsSince(start), 5.0);
	}
	QXTraskoWire wire(transport.near, kStopped);
	const auto start = std::chrono::steady_clock::now();
	const QXWireResult got = wire.receive(buffer, sizeof(buffer), Poco::Timespan(30, 0));
	EXPECT_EQ(got.outcome, QXWireOutcome::stopping);
	EXPECT_GE(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0);
	EXPECT_LT(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0 + 2.0);
	EXPECT_TRUE(wire.stopped());
}

// Both ends of a plain loopback connection.
class PlainWireTest: public WireTest<PlainTransport>
{
};

TEST_F(PlainWireTest, WaitAnswersReadinessWithinTheLimit)
{
	QXTraskoWire wire(near());
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_WRITE, Poco::Timespan(1, 0)), QXWireOutcome::ready);
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_READ, Poco::Timespan(0, 20000)), QXWireOutcome::timed_out);
	far().sendBytes("\0", 1);
	EXPECT_EQ(wire.wait(Poco::Net::Socket::SELECT_READ, Poco::Timespan(5, 0)), QXWireOutcome::ready);
}

TEST_F(PlainWireTest, SendNowSendsWhatTheSocketTakesAndNeverWaits)
{
	QXTraskoWire wire(near());
	const std::string status(1, '\0');
	EXPECT_EQ(wire.sendNow(status.data(), 1), 1);
	EXPECT_EQ(drain(1), status);
	EXPECT_EQ(wire.sendNow(status.data(), 0), 0);

	// With nobody reading, the socket fills: a send then takes part of the
	// piece or nothing, at once, and every byte it counts arrives once.
	near().setSendBufferSize(4096);
	std::string piece(65536, 'x');
	for (size_t i = 0; i < piece.size(); ++i)
		piece[i] = static_cast<char>('a' + i % 26);
	const int size = static_cast<int>(piece.size());
	std::string sent;
	bool filled = false;
	for (int round = 0; round < 4096 && !filled; ++round)
	{
		const int n = wire.sendNow(piece.data(), size);
		ASSERT_GE(n, 0);
		ASSERT_LE(n, size);
		sent.append(piece, 0, static_cast<size_t>(n));
		filled = n < size;
	}
	ASSERT_TRUE(filled);
	near().shutdownSend();
	EXPECT_EQ(drain(sent.size() + 1), sent);
}

TEST_F(PlainWireTest, SendNowRaisesAnErrorAsTheFrameworksSend)
{
	// A socket whose sending side is shut fails every send the same way.
	QXTraskoWire wire(near());
	near().shutdownSend();
	const std::string at_once = raised([&] { wire.sendNow("\0", 1); });
	const std::string framework = raised([&] { near().sendBytes("\0", 1); });
	EXPECT_NE(at_once, "nothing");
	EXPECT_EQ(at_once, framework);
}

TEST(TlsWireTest, SendNowNeverWritesATlsSocket)
{
	TlsTransport transport;
	transport.open();
	QXTraskoWire wire(transport.near);
	EXPECT_EQ(wire.sendNow("\0", 1), 0);
	EXPECT_EQ(wire.send("\0", 1, Poco::Timespan(5, 0)).outcome, QXWireOutcome::ready);
	char byte = 1;
	EXPECT_EQ(transport.far.receiveBytes(&byte, 1), 1);
	EXPECT_EQ(byte, '\0');
}

// The handshake of an accepted TLS socket within a limit: one whose client
// never starts it times out (or gives way to a stop); one whose client
// carries the expected name completes; a plain socket has none.
TEST(TlsWireTest, HandshakeAnswersTheClientsPace)
{
	Poco::Net::SecureServerSocket listener(qx_test::testServerContext());
	listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false);
	listener.listen(4);
	{
		Poco::Net::StreamSocket silent;
		silent.connect(listener.address());
		Poco::Net::StreamSocket accepted = listener.acceptConnection();
		{
			QXTraskoWire wire(accepted);
			EXPECT_EQ(wire.handshake("cln.zq.qarvenix", Poco::Timespan(0, 300000)), QXWireOutcome::timed_out);
		}
		QXTraskoWire stopped(accepted, kStopped, 0);
		EXPECT_EQ(stopped.handshake("cln.zq.qarvenix", Poco::Timespan(30, 0)), QXWireOutcome::stopping);
		EXPECT_TRUE(stopped.stopped());
	}
	std::unique_ptr<qx_test::RawPeer> client;
	std::thread connector([&] {
		client = qx_test::RawPeer::connectTls(listener.address().port(), qx_test::testClientContext(),
			"srv.zq.qarvenix");
	});
	Poco::Net::StreamSocket accepted = listener.acceptConnection();
	{
		QXTraskoWire wire(accepted);
		EXPECT_EQ(wire.handshake("cln.zq.qarvenix", Poco::Timespan(10, 0)), QXWireOutcome::ready);
	}
	connector.join();
	ASSERT_TRUE(client);

	PlainTransport plain;
	plain.open();
	QXTraskoWire wire(plain.near);
	EXPECT_THROW(wire.handshake("cln.zq.qarvenix", Poco::Timespan(1, 0)), Poco::InvalidArgumentException);
}

// A connect that fails raises what the framework's own connect raises for it;
// one that succeeds leaves a blocking, connected socket.
TEST(WireConnectTest, ConnectAnswersAsTheFrameworksConnect)
{
	Poco::Net::SocketAddress gone;
	{
		Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
		gone = listener.address();
	}
	Poco::Net::StreamSocket framework;
	const std::string expected = raised([&] { framework.connect(gone); });
	Poco::Net::StreamSocket bounded;
	const std::string got = raised([&] {
		QXTraskoWire::connect(bounded, gone, Poco::Timespan(5, 0), [] { return false; });
	});
	EXPECT_NE(expected, "nothing");
	EXPECT_EQ(got, expected);

	Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
	Poco::Net::StreamSocket socket;
	EXPECT_EQ(QXTraskoWire::connect(socket, listener.address(), Poco::Timespan(5, 0)), QXWireOutcome::ready);
	EXPECT_TRUE(socket.getBlocking());
	Poco::Net::StreamSocket far = listener.acceptConnection();
	socket.sendBytes("c", 1);
	char byte = 0;
	EXPECT_EQ(far.receiveBytes(&byte, 1), 1);
}

// A connect that goes nowhere (the listener's queue is full, so its
// handshake is dropped) gives way to a stop after the grace, and ends at its
// limit without one.
TEST(WireConnectTest, ConnectThatGoesNowhereGivesWayToAStop)
{
	Poco::Net::ServerSocket listener;
	listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false);
	listener.listen(0);
	std::vector<Poco::Net::StreamSocket> fillers(4);
	for (Poco::Net::StreamSocket& filler : fillers)
		filler.connectNB(listener.address());
	{
		QXTraskoWire last(fillers.back());
		last.wait(Poco::Net::Socket::SELECT_WRITE, Poco::Timespan(0, 200000));
	}

	Poco::Net::StreamSocket socket;
	auto start = std::chrono::steady_clock::now();
	const QXWireOutcome end = QXTraskoWire::connect(socket, listener.address(), Poco::Timespan(30, 0), kStopped);
	if (end == QXWireOutcome::ready)
		GTEST_SKIP() << "the full queue of the listener did not hold the connect back";
	EXPECT_EQ(end, QXWireOutcome::stopping);
	EXPECT_GE(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0);
	EXPECT_LT(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0 + 2.0);

	Poco::Net::StreamSocket limited;
	start = std::chrono::steady_clock::now();
	EXPECT_EQ(QXTraskoWire::connect(limited, listener.address(), Poco::Timespan(0, 300000)),
		QXWireOutcome::timed_out);
	EXPECT_LT(secondsSince(start), 2.0);
}

} // namespace
