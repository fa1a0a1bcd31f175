//
// qx_trasko_wire.h
//
// Transfer layer: one connected socket, plain or TLS, as the senders and the
// receiver use it: every wait bounded and giving way to a stop, every TLS
// operation retried in one place.
//

#ifndef QX_TRASKO_WIRE_H
#define QX_TRASKO_WIRE_H

#include <functional>
#include <string>

#include "Poco/Net/Socket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Timespan.h"

// Asked between the slices of a wait: true gives the wait up. An empty one
// never does.
using QXSocketStop = std::function<bool()>;

// The longest slice of a wait between two looks at its stop check, in
// milliseconds.
constexpr long QX_SOCKET_STOP_SLICE_MS = 200;

// How long a sender's wait goes on at least once its stop check says to
// stop, in milliseconds: a peer that answers at once still completes its
// exchange, one that does not is given up within about a second.
constexpr long QX_SOCKET_STOP_GRACE_MS = 1000;

// The text of the failure of a wait that a stop check gave up.
extern const char* const QX_SOCKET_STOPPED_TEXT;

// How an operation of the wire ended.
enum class QXWireOutcome
{
	ready,     // done: the socket became ready, the bytes went or came
	timed_out, // the limit ran out first
	stopping,  // the stop check asked to give the operation up
	closed     // the peer ended the connection (a receive got no byte; a
	           // handshake was refused without an error of its own)
};

// An outcome with the count of bytes that went or came. A TLS send counts
// nothing until its whole write has gone.
struct QXWireResult
{
	QXWireOutcome outcome;
	int           bytes;
};

// A connected stream socket, plain or TLS, behind one interface. The wire
// shares the socket's connection with the caller's handle; while the wire
// lives every use of the connection goes through it. A TLS socket waits
// nowhere inside the framework from the wire's making to its end: it does
// not block and its time-outs are 0, so that an operation that cannot go on
// comes back at once and the wire waits for the socket on its own terms,
// repeating a TLS write that could not finish with the very same bytes and
// length. Every wait polls the socket in slices of at most
// QX_SOCKET_STOP_SLICE_MS and asks the stop check between them once the wait
// has lasted the grace. One thread uses a wire at a time.
class QXTraskoWire
{
public:
	// Takes socket (connected; plain or TLS), the stop check (empty: the
	// waits end only at their limits) and the grace in milliseconds. A TLS
	// socket is made non-blocking with both time-outs 0. Raises the
	// framework's network exception on failure, leaving the socket as it was.
	explicit QXTraskoWire(const Poco::Net::StreamSocket& socket, const QXSocketStop& stop = QXSocketStop(),
		long grace_ms = QX_SOCKET_STOP_GRACE_MS);

	// A TLS socket blocks again, with the time-outs it had when the wire was
	// made. Raises nothing.
	~QXTraskoWire();

	QXTraskoWire(const QXTraskoWire&) = delete;
	QXTraskoWire& operator = (const QXTraskoWire&) = delete;

	// True when the socket is a TLS socket.
	bool secure() const;

	// True once a wait of the wire gave way to the stop check.
	bool stopped() const;

	// True once a TLS read or write raised, or a TLS write was left
	// unfinished: the TLS library takes no further write on the connection
	// but the repetition of that one. Always false for a plain socket.
	bool spent() const;

	// The socket the wire was made on.
	Poco::Net::StreamSocket& socket();

	// The bytes that a receive would get without a wait: those the socket
	// holds, or for a TLS socket those the TLS layer holds decrypted. Raises
	// the framework's network exception on failure.
	int available();

	// Waits until the socket is ready for mode (Socket::SELECT_READ, for
	// which bytes that the TLS layer already holds count, or SELECT_WRITE),
	// for at most limit (one look at least, also for a limit of 0). An error
	// or hang-up on the socket counts as ready. Raises nothing of its own.
	QXWireOutcome wait(Poco::Net::Socket::SelectMode mode, const Poco::Timespan& limit);

	// Receives up to size bytes, waiting for them within limit, all waits
	// of the call together; the socket is looked at first unless bytes went
	// since the last ones came, and waited for only when nothing is there
	// (a limit of 0: the look alone). ready with the count, closed when the
	// peer has ended the connection, or how the wait gave up. readable: the
	// caller has just seen the socket readable, and it is looked at first.
	// Raises the framework's network and TLS exceptions of a failed receive.
	QXWireResult receive(char* buffer, int size, const Poco::Timespan& limit, bool readable = false);

	// Sends the whole of data[0, length), never blocking inside a send:
	// whenever the socket takes nothing now, waits for it up to limit for
	// each wait; heed_stop false: those waits end only at the limit. ready
	// with length, or how the wait that gave up ended with the count sent
	// before it. Raises the framework's network and TLS exceptions of a
	// failed send (a reset, a closed connection).
	QXWireResult send(const char* data, int length, const Poco::Timespan& limit, bool heed_stop = true);

	// Sends at once what a plain socket takes of data[0, length), without
	// waiting: the count sent, 0 when it takes nothing now or the socket is a
	// TLS socket, which is never written here. An error of the send is
	// raised at once as the framework's own send raises it.
	int sendNow(const char* data, int length);

	// Completes the TLS handshake of the socket within limit, all its waits
	// together, then checks that the peer certificate carries peer_name,
	// before any application byte is exchanged. ready once the peer passed;
	// closed when the TLS library ended the handshake without an error of
	// its own; or how a wait gave up. Raises the framework's TLS exception on
	// a failed handshake and Poco::Net::CertificateValidationException on
	// another name; Poco::InvalidArgumentException for a plain socket.
	QXWireOutcome handshake(const std::string& peer_name, const Poco::Timespan& limit);

	// Connects socket, a plain socket not yet connected, to address without
	// blocking, and waits for the connect within limit as the wire's waits
	// wait. ready once connected (the socket then blocks again), or how the
	// wait gave up (the socket is then left unconnected, for its owner to
	// close); raises the framework's exception for a connect that fails, as
	// its own connect raises it (refused, unreachable: naming address).
	static QXWireOutcome connect(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address,
		const Poco::Timespan& limit, const QXSocketStop& stop = QXSocketStop(),
		long grace_ms = QX_SOCKET_STOP_GRACE_MS);

private:
	// looked: a look just made found the socket not ready (see wait_sliced).
	QXWireOutcome waitSliced(Poco::Net::Socket::SelectMode mode, const Poco::Timespan& limit, bool heed_stop,
		bool looked = false);

	// One receive that does not wait: the count, 0 at the peer's end, or
	// the TLS library's "want read" or "want write" when nothing is there
	// now (a plain socket says "want read"). Raises what receive() raises.
	int receiveNow(char* buffer, int size);

	// One TLS operation of the wire: what op returns, with the framework's
	// look that found the socket not ready turned into want (the TLS
	// library's "want read" or "want write"). A failure marks the wire spent.
	template <class Op>
	int tlsStep(Op op, int want);

	Poco::Net::StreamSocket m_socket;
	const QXSocketStop      m_stop;
	const long              m_grace_ms;
	const bool              m_secure;
	Poco::Timespan          m_send_timeout;    // a TLS socket's, restored at the end
	Poco::Timespan          m_receive_timeout; // a TLS socket's, restored at the end
	bool                    m_stopped;
	bool                    m_spent;
	bool                    m_answer_due;      // bytes went since the last bytes came
};

#endif // QX_TRASKO_WIRE_H
