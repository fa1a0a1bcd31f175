//
// qx_trasko_socket_wait.cpp
//
// Transfer layer: the wait for a socket to become ready.
//

#include "qx_trasko_socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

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

int qx_send_at_once(Poco::Net::Socket& socket, const char* data, int length)
{
	const int fd = socket.impl()->sockfd();
	if (fd < 0 || length <= 0 || socket.secure())
		return 0;
	const ssize_t sent = ::send(fd, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
	return sent > 0 ? static_cast<int>(sent) : 0;
}
