//
// qx_trasko_cln_sockets.cpp
//

#include "qx_trasko_cln_sockets.h"

#include <cctype>
#include <limits>
#include <vector>

#include "Poco/Exception.h"
#include "Poco/Net/SSLException.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/NumberFormatter.h"
#include "Poco/Timestamp.h"

#include "qx_trasko_exceptions.h"

namespace
{

// Splits text at '.' into exactly four decimal numbers of one to three digits
// each at most 255; false when text is anything else.
bool split_dotted_decimal(const std::string& text, unsigned (&parts)[4])
{
	int part = 0;
	size_t digits = 0;
	unsigned value = 0;
	for (char c : text)
	{
		if (c == '.')
		{
			if (digits == 0 || part == 3)
				return false;
			parts[part++] = value;
			digits = 0;
			value = 0;
		}
		else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 3)
		{
			value = value * 10 + static_cast<unsigned>(c - '0');
			if (value > 255)
				return false;
			++digits;
		}
		else
		{
			return false;
		}
	}
	if (digits == 0 || part != 3)
		return false;
	parts[3] = value;
	return true;
}

// The time left of limit since start; never negative.
Poco::Timespan time_left(const Poco::Timestamp& start, const Poco::Timespan& limit)
{
	Poco::Timespan left = limit - Poco::Timespan(start.elapsed());
	return left < Poco::Timespan(0) ? Poco::Timespan(0) : left;
}

} // namespace

std::string qx_cln_decimal_address(const std::string& address)
{
	unsigned parts[4];
	if (!split_dotted_decimal(address, parts))
		return address;
	std::string result;
	for (int i = 0; i < 4; ++i)
	{
		if (i > 0)
			result += '.';
		result += std::to_string(parts[i]);
	}
	return result;
}

Poco::Net::SocketAddress qx_cln_server_address(const std::string& address, int port)
{
	return Poco::Net::SocketAddress(qx_cln_decimal_address(address), static_cast<Poco::UInt16>(port));
}

Poco::Net::StreamSocket qx_cln_connect_plain(const Poco::Net::SocketAddress& address, const QXSocketStop& stop,
	QXWireOutcome& outcome)
{
	Poco::Net::StreamSocket socket;
	if (!stop)
	{
		socket.connect(address);
		outcome = QXWireOutcome::ready;
		return socket;
	}
	const Poco::Timespan unlimited(std::numeric_limits<Poco::Timespan::TimeDiff>::max());
	outcome = QXTraskoWire::connect(socket, address, unlimited, stop);
	return socket;
}

Poco::Net::SecureStreamSocket qx_cln_connect_tls(const Poco::Net::SocketAddress& address,
	Poco::Net::Context::Ptr context, const std::string& peer_name, const Poco::Timespan& limit,
	const Poco::Timespan& receive_limit, const QXSocketStop& stop)
{
	Poco::Timestamp start;
	Poco::Net::StreamSocket plain;
	if (!stop)
		plain.connect(address, limit);
	else
	{
		const QXWireOutcome connected = QXTraskoWire::connect(plain, address, limit, stop);
		if (connected == QXWireOutcome::stopping)
			throw SockWriteStatusException(QX_SOCKET_STOPPED_TEXT, 0);
		if (connected != QXWireOutcome::ready)
			// As the framework's connect within a limit says it.
			throw Poco::TimeoutException("connect timed out", address.toString());
	}
	plain.setReceiveTimeout(receive_limit);

	// The handshake runs on a non-blocking socket so that its waits can be
	// bounded; without blocking I/O the framework neither starts it at once
	// nor checks the peer's name, so the wire does both.
	plain.setBlocking(false);
	Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(plain, peer_name, context);
	try
	{
		QXWireOutcome shaken = QXWireOutcome::closed;
		{
			// The wire's end makes the socket block again.
			QXTraskoWire wire(secure, stop);
			shaken = wire.handshake(peer_name, time_left(start, limit));
		}
		if (shaken == QXWireOutcome::stopping)
			throw SockWriteStatusException(QX_SOCKET_STOPPED_TEXT, 0);
		if (shaken == QXWireOutcome::timed_out)
			throw Poco::TimeoutException("TLS handshake with " + address.toString() +
				" has not completed within " + Poco::NumberFormatter::format(limit.totalMilliseconds()) + " ms");
		if (shaken != QXWireOutcome::ready)
			throw Poco::Net::SSLException("TLS handshake with " + address.toString() + " has failed");
		secure.setReceiveTimeout(receive_limit);
	}
	catch (...)
	{
		secure.abort();
		throw;
	}
	return secure;
}

void qx_cln_set_up_connected(Poco::Net::StreamSocket& socket, const Poco::Timespan& send_limit)
{
	socket.setNoDelay(true);
	socket.setSendTimeout(send_limit);
}
