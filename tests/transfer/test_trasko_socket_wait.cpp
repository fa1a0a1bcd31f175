//
// test_trasko_socket_wait.cpp
//
// The wait for a socket to become ready and the send that needs no wait, on
// a loopback connection.
//

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"

#include "qx_trasko_socket_wait.h"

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

} // namespace
