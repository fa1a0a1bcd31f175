//
// qx_trasko_socket_wait.cpp
//
// Transfer layer: the wait for a socket to become ready.
//

#include "qx_trasko_socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "Poco/Exception.h"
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
	[[noreturn]] static void raise(int code)
	{
		Poco::Net::SocketImpl::error(code);
		throw Poco::IOException("socket error", code);
	}
};

} // namespace

int qx_send_at_once(Poco::Net::Socket& socket, const char* data, int length)
{
	const int fd = socket.impl()->sockfd();
	if (fd < 0 || length <= 0 || socket.secure())
		return 0;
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
