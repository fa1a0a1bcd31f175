//
// qx_trasko_socket_wait.h
//
// Transfer layer: the wait for a socket to become ready, and the send that
// needs no wait, shared by the senders and the receiver.
//

#ifndef QX_TRASKO_SOCKET_WAIT_H
#define QX_TRASKO_SOCKET_WAIT_H

#include "Poco/Net/Socket.h"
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

#endif // QX_TRASKO_SOCKET_WAIT_H
