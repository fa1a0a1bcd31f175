//
// qx_trasko_socket_wait.h
//
// Transfer layer: the wait for a socket to become ready, and the send that
// needs no wait, shared by the senders and the receiver; the senders' send
// that waits for the socket within a limit and gives way to a stop.
//

#ifndef QX_TRASKO_SOCKET_WAIT_H
#define QX_TRASKO_SOCKET_WAIT_H

#include <functional>

#include "Poco/Net/Socket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Timespan.h"

// True when socket becomes ready for mode (the framework's SELECT_READ or
// SELECT_WRITE) within limit; an error or hang-up on the socket counts as
// ready, as it does for the framework's own poll. One poll(2) on the
// socket's descriptor instead of the framework's poll, which builds an epoll
// set for every wait; a signal does not cut the wait short. Should poll(2)
// fail otherwise, the framework's poll takes the rest of the wait, so that
// a failure is raised in its words.
bool qx_wait_socket_ready(Poco::Net::Socket& socket, const Poco::Timespan& limit, int mode);

// Sends at once what a plain socket takes of data[0, length), without
// waiting: the count sent, 0 when the socket takes nothing now (the caller
// then waits and sends as it always did) or when socket is a TLS socket,
// which is never written here. An error of the send is raised at once as
// the framework's own send raises it, since this send has taken the error
// from the socket and a later one would meet another. Saves the wait's
// poll(2) where the socket has room, which it nearly always has.
int qx_send_at_once(Poco::Net::Socket& socket, const char* data, int length);

// How a bounded wait for a socket, or a bounded send, ended.
enum _QXSocketWaitEnd
{
	QX_SOCKET_READY,     // the socket became ready (a send: it took every byte)
	QX_SOCKET_TIMED_OUT, // the limit ran out first
	QX_SOCKET_STOPPED    // the stop check asked to give the wait up
};

// Asked between the slices of a wait: true gives the wait up. An empty one
// never does.
using QXSocketStop = std::function<bool()>;

// The longest slice of a wait between two looks at its stop check, in
// milliseconds.
constexpr long QX_SOCKET_STOP_SLICE_MS = 200;

// How long a wait goes on at least once its stop check says to stop, in
// milliseconds: a peer that answers at once still completes its exchange,
// one that does not is given up within about a second.
constexpr long QX_SOCKET_STOP_GRACE_MS = 1000;

// The text of the failure of a wait that a stop check gave up.
extern const char* const QX_SOCKET_STOPPED_TEXT;

// qx_wait_socket_ready within limit, cut into slices of at most
// QX_SOCKET_STOP_SLICE_MS; stop, when set, is asked after each slice that
// found the socket not ready, and gives the wait up once the wait has lasted
// QX_SOCKET_STOP_GRACE_MS. Without a stop check the wait is one
// qx_wait_socket_ready.
_QXSocketWaitEnd qx_wait_socket_or_stop(Poco::Net::Socket& socket, const Poco::Timespan& limit, int mode,
	const QXSocketStop& stop);

// Sends the whole of data[0, length) on socket, plain or TLS, without ever
// blocking inside a send: whenever the socket takes nothing now, waits for
// it (qx_wait_socket_or_stop) up to limit for each wait. A TLS write that
// could not finish is made again with the very same bytes and length, as the
// TLS library requires. sent tells how many bytes were taken (for TLS, 0
// until the whole write has gone). Returns QX_SOCKET_READY when all went,
// or how the wait that gave up ended; raises the framework's network and TLS
// exceptions of a failed send (a reset, a closed connection). The socket's
// blocking mode and time-outs are the same afterwards.
_QXSocketWaitEnd qx_send_bounded(Poco::Net::StreamSocket& socket, const char* data, int length,
	const Poco::Timespan& limit, const QXSocketStop& stop, int& sent);

// Connects socket, a plain socket not yet connected, to address without
// blocking, and waits for the connect as qx_wait_socket_or_stop waits, up to
// limit. Returns QX_SOCKET_READY once connected (the socket then blocks
// again), or how the wait gave up (the socket is then left unconnected, for
// its owner to close); raises the framework's exception for a connect that
// fails, as its own connect raises it (refused, unreachable: naming
// address).
_QXSocketWaitEnd qx_connect_or_stop(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address,
	const Poco::Timespan& limit, const QXSocketStop& stop);

#endif // QX_TRASKO_SOCKET_WAIT_H
