//
// qx_trasko_socket_wait.h
//
// Transfer layer: the wait for a socket to become ready, shared by the
// senders and the receiver.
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

#endif // QX_TRASKO_SOCKET_WAIT_H
