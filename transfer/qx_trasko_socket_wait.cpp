//
// qx_trasko_socket_wait.cpp
//
// Transfer layer: the wait for a socket to become ready, and the sends.
//

#include "qx_trasko_socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "Poco/Exception.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/SocketImpl.h"
#include "Poco/Timestamp.h"

bool qx_wait_socket_ready(Poco::Net::Socket& socket, const Poco::Timespan& limit, int mode)
{
	struct pollfd entry;
	entry.fd = socket.impl()->sockfd();
	entry.events = static_cast<short>(mode == Poco::Net::Socket::SELECT_WRITE ? POLLOUT : POLLIN);
	entry.revents = 0;
	if (entry.fd < 0)
		return socket.poll(limit, mode);
	const Poco::Timestamp start;
	Poco::Timespan left = limit;
	for (;;)
	{
		const int ready = ::poll(&entry, 1, static_cast<int>(left.totalMilliseconds()));
		if (ready >= 0)
			return ready > 0;
		if (errno != EINTR)
			return socket.poll(left, mode);
		const Poco::Timespan spent = Poco::Timestamp() - start;
		left = spent >= limit ? Poco::Timespan(0) : limit - spent;
	}
}

namespace {

// The framework's exception for the error code of a socket call, as its own
// socket calls raise it.
class SocketErrors: public Poco::Net::SocketImpl
{
public:
	[[noreturn]] static void raise(int code, const std::string& arg = std::string())
	{
		Poco::Net::SocketImpl::error(code, arg);
		throw Poco::IOException("socket error", code);
	}
};

// One non-blocking send of a plain socket: the count taken, 0 when it takes
// nothing now. Errors are raised as the framework raises them.
int send_plain_now(Poco::Net::Socket& socket, const char* data, int length)
{
	const int fd = socket.impl()->sockfd();
	if (fd < 0)
		return socket.impl()->sendBytes(data, length);
	ssize_t sent = 0;
	do
		sent = ::send(fd, data, static_cast<size_t>(length), MSG_DONTWAIT);
	while (sent < 0 && errno == EINTR);
	if (sent >= 0)
		return static_cast<int>(sent);
	if (errno == EAGAIN || errno == EWOULDBLOCK)
		return 0;
	SocketErrors::raise(errno);
}

} // namespace

int qx_send_at_once(Poco::Net::Socket& socket, const char* data, int length)
{
	if (socket.impl()->sockfd() < 0 || length <= 0 || socket.secure())
		return 0;
	return send_plain_now(socket, data, length);
}

const char* const QX_SOCKET_STOPPED_TEXT = "The wait for the socket has been given up: the sender stops...";

_QXSocketWaitEnd qx_wait_socket_or_stop(Poco::Net::Socket& socket, const Poco::Timespan& limit, int mode,
	const QXSocketStop& stop)
{
	if (!stop)
		return qx_wait_socket_ready(socket, limit, mode) ? QX_SOCKET_READY : QX_SOCKET_TIMED_OUT;
	const Poco::Timespan slice_max(QX_SOCKET_STOP_SLICE_MS * 1000);
	const Poco::Timespan grace(QX_SOCKET_STOP_GRACE_MS * 1000);
	const Poco::Timestamp start;
	for (;;)
	{
		const Poco::Timespan spent(start.elapsed());
		const Poco::Timespan left = spent >= limit ? Poco::Timespan(0) : limit - spent;
		if (qx_wait_socket_ready(socket, std::min(left, slice_max), mode))
			return QX_SOCKET_READY;
		if (left <= slice_max)
			return QX_SOCKET_TIMED_OUT;
		if (Poco::Timespan(start.elapsed()) >= grace && stop())
			return QX_SOCKET_STOPPED;
	}
}

namespace {

// A TLS socket that never waits inside the framework while the object
// lives: non-blocking, with both time-outs 0, which turns the framework's
// own wait for a write that cannot go on into a mere look. The socket's
// blocking mode and time-outs come back afterwards.
class TlsWithoutWaits
{
public:
	explicit TlsWithoutWaits(Poco::Net::Socket& socket):
		m_socket(socket),
		m_blocking(socket.getBlocking()),
		m_send_timeout(socket.getSendTimeout()),
		m_receive_timeout(socket.getReceiveTimeout())
	{
		m_socket.setBlocking(false);
		m_socket.setSendTimeout(Poco::Timespan(0));
		m_socket.setReceiveTimeout(Poco::Timespan(0));
	}

	~TlsWithoutWaits()
	{
		try
		{
			m_socket.setBlocking(m_blocking);
			m_socket.setSendTimeout(m_send_timeout);
			m_socket.setReceiveTimeout(m_receive_timeout);
		}
		catch (...)
		{
			// A socket that cannot be set back has failed; its next use
			// reports that.
		}
	}

	TlsWithoutWaits(const TlsWithoutWaits&) = delete;
	TlsWithoutWaits& operator = (const TlsWithoutWaits&) = delete;

private:
	Poco::Net::Socket&   m_socket;
	const bool           m_blocking;
	const Poco::Timespan m_send_timeout;
	const Poco::Timespan m_receive_timeout;
};

// One write of a TLS socket without waits: the count taken, or the
// framework's ERR_SSL_WANT_READ / ERR_SSL_WANT_WRITE when the write could not
// finish now and must be made again with the same bytes and length.
int send_tls_now(Poco::Net::StreamSocket& socket, const char* data, int length)
{
	try
	{
		return socket.sendBytes(data, length);
	}
	catch (Poco::TimeoutException&)
	{
		// The framework's look at the socket found it not ready.
		return Poco::Net::SecureStreamSocket::ERR_SSL_WANT_WRITE;
	}
}

} // namespace

_QXSocketWaitEnd qx_send_bounded(Poco::Net::StreamSocket& socket, const char* data, int length,
	const Poco::Timespan& limit, const QXSocketStop& stop, int& sent)
{
	sent = 0;
	const bool secure = socket.secure();
	std::unique_ptr<TlsWithoutWaits> without_waits;
	if (secure && length > 0)
		without_waits.reset(new TlsWithoutWaits(socket));
	while (sent < length)
	{
		// A TLS write that could not finish is made again with the very
		// same bytes and length: sent moves only when a write has finished.
		const int now = secure ? send_tls_now(socket, data + sent, length - sent) :
			send_plain_now(socket, data + sent, length - sent);
		if (now > 0)
		{
			sent += now;
			continue;
		}
		const int mode = now == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ ?
			Poco::Net::Socket::SELECT_READ : Poco::Net::Socket::SELECT_WRITE;
		const _QXSocketWaitEnd end = qx_wait_socket_or_stop(socket, limit, mode, stop);
		if (end != QX_SOCKET_READY)
			return end;
	}
	return QX_SOCKET_READY;
}

_QXSocketWaitEnd qx_connect_or_stop(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address,
	const Poco::Timespan& limit, const QXSocketStop& stop)
{
	socket.connectNB(address);
	const _QXSocketWaitEnd end = qx_wait_socket_or_stop(socket, limit, Poco::Net::Socket::SELECT_WRITE, stop);
	if (end != QX_SOCKET_READY)
		return end;
	const int error = socket.impl()->socketError();
	if (error != 0)
		SocketErrors::raise(error, address.toString());
	socket.setBlocking(true);
	return QX_SOCKET_READY;
}
