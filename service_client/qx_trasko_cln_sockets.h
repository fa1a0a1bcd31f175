//
// qx_trasko_cln_sockets.h
//
// Opening a sender's connection, shared by the service client's senders and
// the standalone client's senders: the server's socket address, the bounded
// TLS connect with its peer-name check, and the set-up of the connected
// socket.
//

#ifndef QX_TRASKO_CLN_SOCKETS_H
#define QX_TRASKO_CLN_SOCKETS_H

#include <string>

#include "Poco/Net/Context.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Timespan.h"

#include "qx_trasko_wire.h"

// The host text to resolve for address: a dotted IPv4 address of four
// decimal numbers of at most three digits, each at most 255, is rebuilt
// without leading zeros ("010.1.1.1" gives "10.1.1.1"), because the resolver
// would read a number with a leading zero as octal; any other text is
// returned unchanged.
std::string qx_cln_decimal_address(const std::string& address);

// The socket address of the server: the host from qx_cln_decimal_address
// (a host name is resolved here) and port taken as an unsigned 16-bit
// number. Raises the framework's exceptions for a host that cannot be
// resolved.
Poco::Net::SocketAddress qx_cln_server_address(const std::string& address, int port);

// A new plain socket connected to address as the framework's blocking
// connect does, without a limit of its own (the kernel ends a connect that
// goes nowhere); with a stop check the connect waits in slices and gives way
// to it. Returns the socket: connected and blocking when outcome is ready,
// else unconnected, outcome telling how the wait gave up. Raises the
// framework's exception for a connect that fails.
Poco::Net::StreamSocket qx_cln_connect_plain(const Poco::Net::SocketAddress& address, const QXSocketStop& stop,
	QXWireOutcome& outcome);

// Connects to address and completes the TLS handshake on context, then checks
// that the server's certificate carries peer_name; the TCP connect and the
// handshake together end within limit, and their waits give way to stop as
// the wire's waits do. Returns the connected blocking socket, with its
// receive time-out set to receive_limit. Raises Poco::TimeoutException when
// the limit ran out, SockWriteStatusException when stop gave a wait up, and
// the framework's network, TLS and certificate exceptions otherwise; nothing
// stays open after a failure.
Poco::Net::SecureStreamSocket qx_cln_connect_tls(const Poco::Net::SocketAddress& address,
	Poco::Net::Context::Ptr context, const std::string& peer_name, const Poco::Timespan& limit,
	const Poco::Timespan& receive_limit, const QXSocketStop& stop = QXSocketStop());

// Sets up a connected socket of a sender: TCP no-delay on, and every write
// that blocks inside the framework (such as the closing alert of a TLS
// session; the senders' own sends never block) bounded by send_limit.
// Raises the framework's network exception on failure.
void qx_cln_set_up_connected(Poco::Net::StreamSocket& socket, const Poco::Timespan& send_limit);

#endif // QX_TRASKO_CLN_SOCKETS_H
