//
// test_trasko_socket_wait.cpp
//
// The wait for a socket to become ready, the send that needs no wait and the
// bounded send with its stop, on loopback connections, plain and TLS.
//

#include <chrono>
#include <csignal>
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

#include "qx_trasko_socket_wait.h"
#include "raw_peer.h"

namespace {

// Both ends of one loopback TCP connection.
class SocketWaitTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
		m_client.connect(Poco::Net::SocketAddress("127.0.0.1", listener.address().port()));
		m_server = listener.acceptConnection();
	}

	// Reads what the server end has until count bytes came.
	std::string drain(size_t count)
	{
		std::string got;
		std::vector<char> buffer(65536);
		while (got.size() < count)
		{
			const int n = m_server.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
			if (n <= 0)
				break;
			got.append(buffer.data(), static_cast<size_t>(n));
		}
		return got;
	}

	Poco::Net::StreamSocket m_client;
	Poco::Net::StreamSocket m_server;
};

TEST_F(SocketWaitTest, WaitAnswersReadinessWithinTheLimit)
{
	EXPECT_TRUE(qx_wait_socket_ready(m_client, Poco::Timespan(1, 0), Poco::Net::Socket::SELECT_WRITE));
	EXPECT_FALSE(qx_wait_socket_ready(m_client, Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ));
	m_server.sendBytes("\0", 1);
	EXPECT_TRUE(qx_wait_socket_ready(m_client, Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ));
}

TEST_F(SocketWaitTest, SendAtOnceSendsWhatTheSocketTakesAndNeverWaits)
{
	const std::string status(1, '\0');
	EXPECT_EQ(qx_send_at_once(m_client, status.data(), 1), 1);
	EXPECT_EQ(drain(1), status);
	EXPECT_EQ(qx_send_at_once(m_client, status.data(), 0), 0);

	// With nobody reading, the socket fills: a send then takes part of the
	// piece or nothing, at once, and every byte it counts arrives once.
	m_client.setSendBufferSize(4096);
	std::string piece(65536, 'x');
	for (size_t i = 0; i < piece.size(); ++i)
		piece[i] = static_cast<char>('a' + i % 26);
	const int size = static_cast<int>(piece.size());
	std::string sent;
	bool filled = false;
	for (int round = 0; round < 4096 && !filled; ++round)
	{
		const int n = qx_send_at_once(m_client, piece.data(), size);
		ASSERT_GE(n, 0);
		ASSERT_LE(n, size);
		sent.append(piece, 0, static_cast<size_t>(n));
		filled = n < size;
	}
	ASSERT_TRUE(filled);
	m_client.shutdownSend();
	EXPECT_EQ(drain(sent.size() + 1), sent);
}

// What a call raises, as the framework's class name and error code.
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

TEST_F(SocketWaitTest, SendAtOnceRaisesAnErrorAsTheFrameworksSend)
{
	// A socket whose sending side is shut fails every send the same way.
	std::signal(SIGPIPE, SIG_IGN);
	m_client.shutdownSend();
	const std::string at_once = raised([&] { qx_send_at_once(m_client, "\0", 1); });
	const std::string framework = raised([&] { m_client.sendBytes("\0", 1); });
	EXPECT_NE(at_once, "nothing");
	EXPECT_EQ(at_once, framework);
}

// Seconds since start.
double secondsSince(const std::chrono::steady_clock::time_point& start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A connection whose far end reads nothing: bounded sends fill it, the one
// that finds it full gives up at the limit, and every byte counted as sent
// arrives once, in order.
TEST_F(SocketWaitTest, BoundedSendGivesUpAtTheLimitOfAFullConnection)
{
	m_client.setSendBufferSize(16384);
	const std::string piece = qx_test::patternBytes(1 << 20, 3);
	const Poco::Timespan limit(0, 300000);
	std::string sent_bytes;
	_QXSocketWaitEnd end = QX_SOCKET_READY;
	double last_call_s = 0;
	for (int round = 0; round < 256 && end == QX_SOCKET_READY; ++round)
	{
		int sent = -1;
		const auto start = std::chrono::steady_clock::now();
		end = qx_send_bounded(m_client, piece.data(), static_cast<int>(piece.size()), limit, {}, sent);
		last_call_s = secondsSince(start);
		ASSERT_GE(sent, 0);
		ASSERT_LE(sent, static_cast<int>(piece.size()));
		EXPECT_EQ(end == QX_SOCKET_READY, sent == static_cast<int>(piece.size()));
		sent_bytes.append(piece, 0, static_cast<size_t>(sent));
	}
	ASSERT_EQ(end, QX_SOCKET_TIMED_OUT);
	EXPECT_GE(last_call_s, 0.25);
	EXPECT_LT(last_call_s, 5.0);
	// The socket blocks again as before.
	EXPECT_TRUE(m_client.getBlocking());
	m_client.shutdownSend();
	EXPECT_TRUE(drain(sent_bytes.size() + 1) == sent_bytes);
}

// A stop gives a wait up once the wait has lasted its grace, not before,
// and never a wait whose socket is ready.
TEST_F(SocketWaitTest, StopGivesTheWaitUpAfterItsGrace)
{
	const QXSocketStop stopped = [] { return true; };
	const Poco::Timespan limit(30, 0);
	const double grace_s = QX_SOCKET_STOP_GRACE_MS / 1000.0;

	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(qx_wait_socket_or_stop(m_client, limit, Poco::Net::Socket::SELECT_READ, stopped), QX_SOCKET_STOPPED);
	EXPECT_GE(secondsSince(start), grace_s);
	EXPECT_LT(secondsSince(start), grace_s + 2.0);

	// A full connection: the send gives up the same way.
	m_client.setSendBufferSize(16384);
	const std::string piece(8 << 20, 's');
	int sent = -1;
	start = std::chrono::steady_clock::now();
	EXPECT_EQ(qx_send_bounded(m_client, piece.data(), static_cast<int>(piece.size()), limit, stopped, sent),
		QX_SOCKET_STOPPED);
	EXPECT_GE(secondsSince(start), grace_s);
	EXPECT_LT(secondsSince(start), grace_s + 2.0);
	EXPECT_LT(sent, static_cast<int>(piece.size()));

	m_server.sendBytes("\0", 1);
	start = std::chrono::steady_clock::now();
	EXPECT_EQ(qx_wait_socket_or_stop(m_client, limit, Poco::Net::Socket::SELECT_READ, stopped), QX_SOCKET_READY);
	EXPECT_LT(secondsSince(start), grace_s);

	// A limit shorter than the grace still ends the wait as a time-out.
	char byte = 0;
	m_client.receiveBytes(&byte, 1);
	EXPECT_EQ(qx_wait_socket_or_stop(m_client, Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ, stopped),
		QX_SOCKET_TIMED_OUT);
}

// Bounded sends over TLS to a reader that takes the bytes slowly: writes
// that cannot finish at once are made again with the same bytes and length,
// so every byte arrives once, in order, and no write fails.
TEST(SocketWaitTlsTest, SlowReaderGetsEveryByteOfBoundedSends)
{
	Poco::Net::SecureServerSocket listener(qx_test::testServerContext());
	listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false);
	listener.setReceiveBufferSize(16384);
	listener.listen(4);

	const std::string data = qx_test::patternBytes(6 << 20, 5);
	std::string received;
	std::string read_failure;
	std::thread reader([&] {
		try
		{
			Poco::Net::SecureStreamSocket socket(listener.acceptConnection());
			socket.setReceiveTimeout(Poco::Timespan(20, 0));
			// The handshake on its own, as the receivers make it: the
			// client's certificate is checked without a host name.
			socket.completeHandshake();
			std::vector<char> buffer(4096);
			while (received.size() < data.size())
			{
				const int n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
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

	// The name that the test server's certificate carries.
	auto peer = qx_test::RawPeer::connectTls(listener.address().port(), qx_test::testClientContext(),
		"srv.zq.qarvenix");
	Poco::Net::StreamSocket& socket = peer->socket();
	socket.setSendBufferSize(16384);
	const Poco::Timespan receive_timeout = socket.getReceiveTimeout();
	const int piece = 65536;
	std::string failure;
	for (size_t done = 0; done < data.size() && failure.empty(); done += piece)
	{
		int sent = -1;
		const int length = static_cast<int>(std::min<size_t>(piece, data.size() - done));
		try
		{
			const _QXSocketWaitEnd end = qx_send_bounded(socket, data.data() + done, length,
				Poco::Timespan(10, 0), {}, sent);
			if (end != QX_SOCKET_READY || sent != length)
				failure = "at " + std::to_string(done) + ": end " + std::to_string(end) + " sent " + std::to_string(sent);
		}
		catch (Poco::Exception& e)
		{
			failure = "at " + std::to_string(done) + ": " + e.displayText();
		}
	}
	if (!failure.empty())
		peer->reset();
	reader.join();
	ASSERT_EQ(failure, "") << read_failure;
	EXPECT_TRUE(socket.getBlocking());
	EXPECT_EQ(socket.getReceiveTimeout(), receive_timeout);
	EXPECT_EQ(read_failure, "");
	EXPECT_EQ(received.size(), data.size());
	EXPECT_TRUE(received == data);
}

// A connect that fails raises what the framework's own connect raises for it;
// one that succeeds leaves a blocking, connected socket.
TEST(SocketConnectTest, ConnectAnswersAsTheFrameworksConnect)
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
		qx_connect_or_stop(bounded, gone, Poco::Timespan(5, 0), [] { return false; });
	});
	EXPECT_NE(expected, "nothing");
	EXPECT_EQ(got, expected);

	Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
	Poco::Net::StreamSocket socket;
	EXPECT_EQ(qx_connect_or_stop(socket, listener.address(), Poco::Timespan(5, 0), {}), QX_SOCKET_READY);
	EXPECT_TRUE(socket.getBlocking());
	Poco::Net::StreamSocket far = listener.acceptConnection();
	socket.sendBytes("c", 1);
	char byte = 0;
	EXPECT_EQ(far.receiveBytes(&byte, 1), 1);
}

// A connect that goes nowhere (the listener's queue is full, so its
// handshake is dropped) gives way to a stop after the grace, and ends at its
// limit without one.
TEST(SocketConnectTest, ConnectThatGoesNowhereGivesWayToAStop)
{
	Poco::Net::ServerSocket listener;
	listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false);
	listener.listen(0);
	std::vector<Poco::Net::StreamSocket> fillers(4);
	for (Poco::Net::StreamSocket& filler : fillers)
		filler.connectNB(listener.address());
	qx_wait_socket_ready(fillers.back(), Poco::Timespan(0, 200000), Poco::Net::Socket::SELECT_WRITE);

	Poco::Net::StreamSocket socket;
	auto start = std::chrono::steady_clock::now();
	const _QXSocketWaitEnd end = qx_connect_or_stop(socket, listener.address(), Poco::Timespan(30, 0),
		[] { return true; });
	if (end == QX_SOCKET_READY)
		GTEST_SKIP() << "the full queue of the listener did not hold the connect back";
	EXPECT_EQ(end, QX_SOCKET_STOPPED);
	EXPECT_GE(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0);
	EXPECT_LT(secondsSince(start), QX_SOCKET_STOP_GRACE_MS / 1000.0 + 2.0);

	Poco::Net::StreamSocket limited;
	start = std::chrono::steady_clock::now();
	EXPECT_EQ(qx_connect_or_stop(limited, listener.address(), Poco::Timespan(0, 300000), {}), QX_SOCKET_TIMED_OUT);
	EXPECT_LT(secondsSince(start), 2.0);
}

} // namespace
