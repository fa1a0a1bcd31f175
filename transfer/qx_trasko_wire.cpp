//
// qx_trasko_wire.cpp
//
// Transfer layer: the connected socket behind one interface.
//

#include "qx_trasko_wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "Poco/Exception.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/SocketImpl.h"
#include "Poco/Timestamp.h"

const char* const QX_SOCKET_STOPPED_TEXT = "The wait for the socket has been given up: the sender stops...";

namespace {

const int WANT_READ = Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ;
const int WANT_WRITE = Poco::Net::SecureStreamSocket::ERR_SSL_WANT_WRITE;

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

// True when socket becomes ready for mode within limit; an error or hang-up
// counts as ready, as it does for the framework's own poll. One poll(2) on
// the descriptor instead of the framework's poll, which builds an epoll set
// for every wait; a signal does not cut the wait short. Should poll(2) fail
// otherwise, the framework's poll takes the rest of the wait, so that a
// failure is raised in its words.
bool ready_within(Poco::Net::Socket& socket, const Poco::Timespan& limit, Poco::Net::Socket::SelectMode mode)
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
		const int ms = static_cast<int>(std::min<Poco::Timespan::TimeDiff>(left.totalMilliseconds(),
			std::numeric_limits<int>::max()));
		const int ready = ::poll(&entry, 1, ms);
		if (ready >= 0)
			return ready > 0;
		if (errno != EINTR)
			return socket.poll(left, mode);
		const Poco::Timespan spent = Poco::Timestamp() - start;
		left = spent >= limit ? Poco::Timespan(0) : limit - spent;
	}
}

// The sliced wait for socket, for at most limit: one look at least, unless
// looked says that the caller has just looked and found the socket not
// ready, which stands for the look of a wait of 0; stop, when set, is asked
// before each slice once the wait has lasted grace_ms.
QXWireOutcome wait_sliced(Poco::Net::Socket& socket, Poco::Net::Socket::SelectMode mode,
	const Poco::Timespan& limit, const QXSocketStop& stop, long grace_ms, bool looked = false)
{
	if (!stop)
	{
		if (looked && limit <= 0)
			return QXWireOutcome::timed_out;
		return ready_within(socket, limit, mode) ? QXWireOutcome::ready : QXWireOutcome::timed_out;
	}
	const Poco::Timespan slice_max(QX_SOCKET_STOP_SLICE_MS * 1000);
	const Poco::Timespan grace(grace_ms * 1000);
	const Poco::Timestamp start;
	for (;; looked = false)
	{
		const Poco::Timespan spent(start.elapsed());
		if (spent >= grace && stop())
			return QXWireOutcome::stopping;
		const Poco::Timespan left = spent >= limit ? Poco::Timespan(0) : limit - spent;
		if (looked && left <= 0)
			return QXWireOutcome::timed_out;
		if (ready_within(socket, std::min(left, slice_max), mode))
			return QXWireOutcome::ready;
		if (left <= slice_max)
			return QXWireOutcome::timed_out;
	}
}

// The time left of limit since start; never negative.
Poco::Timespan time_left(const Poco::Timestamp& start, const Poco::Timespan& limit)
{
	const Poco::Timespan spent(start.elapsed());
	return spent >= limit ? Poco::Timespan(0) : limit - spent;
}

// The wait that a TLS operation's answer asks for.
Poco::Net::Socket::SelectMode wanted_mode(int want)
{
	return want == WANT_WRITE ? Poco::Net::Socket::SELECT_WRITE : Poco::Net::Socket::SELECT_READ;
}

} // namespace

QXTraskoWire::QXTraskoWire(const Poco::Net::StreamSocket& socket, const QXSocketStop& stop, long grace_ms):
	m_socket(socket),
	m_stop(stop),
	m_grace_ms(grace_ms),
	m_secure(socket.secure()),
	m_stopped(false),
	m_spent(false),
	m_answer_due(false)
{
	if (!m_secure)
		return;
	// The framework's TLS layer, when an operation cannot go on, waits for
	// the socket as long as its time-out says before it gives up, even on a
	// non-blocking socket; a time-out of 0 makes that wait a mere look.
	m_send_timeout = m_socket.getSendTimeout();
	m_receive_timeout = m_socket.getReceiveTimeout();
	const bool blocking = m_socket.getBlocking();
	try
	{
		m_socket.setBlocking(false);
		m_socket.setSendTimeout(Poco::Timespan(0));
		m_socket.setReceiveTimeout(Poco::Timespan(0));
	}
	catch (...)
	{
		try
		{
			m_socket.setBlocking(blocking);
			m_socket.setSendTimeout(m_send_timeout);
			m_socket.setReceiveTimeout(m_receive_timeout);
		}
		catch (...)
		{
			// The failure raised below is the one that counts.
		}
		throw;
	}
}

QXTraskoWire::~QXTraskoWire()
{
	if (!m_secure)
		return;
	try
	{
		m_socket.setBlocking(true);
		m_socket.setSendTimeout(m_send_timeout);
		m_socket.setReceiveTimeout(m_receive_timeout);
	}
	catch (...)
	{
		// A socket that cannot be set back has failed; its next use reports
		// that.
	}
}

bool QXTraskoWire::secure() const
{
	return m_secure;
}

bool QXTraskoWire::stopped() const
{
	return m_stopped;
}

bool QXTraskoWire::spent() const
{
	return m_spent;
}

Poco::Net::StreamSocket& QXTraskoWire::socket()
{
	return m_socket;
}

int QXTraskoWire::available()
{
	return m_socket.available();
}

QXWireOutcome QXTraskoWire::waitSliced(Poco::Net::Socket::SelectMode mode, const Poco::Timespan& limit,
	bool heed_stop, bool looked)
{
	// A TLS socket may hold decrypted bytes that the descriptor does not
	// show; for a plain socket the poll answers alone.
	if (mode == Poco::Net::Socket::SELECT_READ && m_secure && available() > 0)
		return QXWireOutcome::ready;
	const QXWireOutcome outcome = wait_sliced(m_socket, mode, limit, heed_stop ? m_stop : QXSocketStop(),
		m_grace_ms, looked);
	if (outcome == QXWireOutcome::stopping)
		m_stopped = true;
	return outcome;
}

QXWireOutcome QXTraskoWire::wait(Poco::Net::Socket::SelectMode mode, const Poco::Timespan& limit)
{
	return waitSliced(mode, limit, true);
}

template <class Op>
int QXTraskoWire::tlsStep(Op op, int want)
{
	try
	{
		return op();
	}
	catch (Poco::TimeoutException&)
	{
		// The framework's look at the socket found it not ready.
		return want;
	}
	catch (...)
	{
		// The TLS layer may hold an alert that it could not send; nothing
		// more is written after it.
		m_spent = true;
		throw;
	}
}

int QXTraskoWire::receiveNow(char* buffer, int size)
{
	if (m_secure)
		return tlsStep([&] { return m_socket.receiveBytes(buffer, size); }, WANT_READ);
	const int fd = m_socket.impl()->sockfd();
	if (fd < 0)
	{
		try
		{
			return m_socket.receiveBytes(buffer, size);
		}
		catch (Poco::TimeoutException&)
		{
			return WANT_READ;
		}
	}
	ssize_t received = 0;
	do
		received = ::recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
	while (received < 0 && errno == EINTR);
	if (received >= 0)
		return static_cast<int>(received);
	if (errno == EAGAIN || errno == EWOULDBLOCK)
		return WANT_READ;
	SocketErrors::raise(errno);
}

QXWireResult QXTraskoWire::receive(char* buffer, int size, const Poco::Timespan& limit, bool readable)
{
	const Poco::Timestamp start;
	Poco::Net::Socket::SelectMode mode = Poco::Net::Socket::SELECT_READ;
	// Right after a send the peer's answer cannot be there yet, and the
	// receive waits first; otherwise the bytes are often there already, and
	// a look by the receive itself costs no more than a look by a wait.
	bool look = readable || !m_answer_due || limit <= 0;
	// A stop that the wait would heed at once is heeded before the look too.
	if (look && !readable && m_stop && m_grace_ms <= 0 && m_stop())
	{
		m_stopped = true;
		return {QXWireOutcome::stopping, 0};
	}
	for (;;)
	{
		if (!look)
		{
			const QXWireOutcome waited = waitSliced(mode, time_left(start, limit), true, false);
			if (waited != QXWireOutcome::ready)
				return {waited, 0};
		}
		// A plain socket that is readable has bytes or its end; a TLS record
		// may have arrived only in part, and the TLS socket, which does not
		// wait, asks to wait again.
		const int received = receiveNow(buffer, size);
		if (received > 0)
		{
			m_answer_due = false;
			return {QXWireOutcome::ready, received};
		}
		if (received == 0)
			return {QXWireOutcome::closed, 0};
		mode = wanted_mode(received);
		// Nothing there: the wait takes over, the look just made standing
		// for its own first one.
		const QXWireOutcome waited = waitSliced(mode, time_left(start, limit), true, true);
		if (waited != QXWireOutcome::ready)
			return {waited, 0};
		look = true;
	}
}

int QXTraskoWire::sendNow(const char* data, int length)
{
	const int fd = m_socket.impl()->sockfd();
	if (m_secure || length <= 0)
		return 0;
	if (fd < 0)
		return m_socket.impl()->sendBytes(data, length);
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

QXWireResult QXTraskoWire::send(const char* data, int length, const Poco::Timespan& limit, bool heed_stop)
{
	int sent = 0;
	while (sent < length)
	{
		// A TLS write that could not finish is made again with the very
		// same bytes and length: sent moves only when a write has finished.
		const int now = m_secure ?
			tlsStep([&] { return m_socket.sendBytes(data + sent, length - sent); }, WANT_WRITE) :
			sendNow(data + sent, length - sent);
		if (now > 0)
		{
			sent += now;
			m_answer_due = true;
			continue;
		}
		const QXWireOutcome waited = waitSliced(now == WANT_READ ? Poco::Net::Socket::SELECT_READ :
			Poco::Net::Socket::SELECT_WRITE, limit, heed_stop);
		if (waited != QXWireOutcome::ready)
		{
			// A TLS write given up is never repeated, so nothing may follow it.
			if (m_secure)
				m_spent = true;
			return {waited, sent};
		}
	}
	return {QXWireOutcome::ready, sent};
}

QXWireOutcome QXTraskoWire::handshake(const std::string& peer_name, const Poco::Timespan& limit)
{
	// Raises Poco::InvalidArgumentException for a plain socket.
	Poco::Net::SecureStreamSocket secure(m_socket);
	secure.setPeerHostName(peer_name);
	const Poco::Timestamp start;
	for (;;)
	{
		const int result = tlsStep([&] { return secure.completeHandshake(); }, WANT_READ);
		if (result == 1)
			break;
		if (result != WANT_READ && result != WANT_WRITE)
			return QXWireOutcome::closed;
		const QXWireOutcome waited = waitSliced(wanted_mode(result), time_left(start, limit), true);
		if (waited != QXWireOutcome::ready)
			return waited;
	}
	secure.verifyPeerCertificate(peer_name);
	return QXWireOutcome::ready;
}

QXWireOutcome QXTraskoWire::connect(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address,
	const Poco::Timespan& limit, const QXSocketStop& stop, long grace_ms)
{
	socket.connectNB(address);
	const QXWireOutcome end = wait_sliced(socket, Poco::Net::Socket::SELECT_WRITE, limit, stop, grace_ms);
	if (end != QXWireOutcome::ready)
		return end;
	const int error = socket.impl()->socketError();
	if (error != 0)
		SocketErrors::raise(error, address.toString());
	socket.setBlocking(true);
	return QXWireOutcome::ready;
}
