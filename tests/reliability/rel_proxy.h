//
// rel_proxy.h
//
// A loopback proxy for fault tests: it sits between a sender and a receiver,
// forwards both directions, reads the sender's byte stream as the exchange
// (greeting, headers, file data, end of file, end of batch) and can cut one
// connection at a chosen step of it, or hold it there until the test lets it
// go on. Everything the receiver sends on each connection is recorded.
//

#ifndef QX_REL_PROXY_H
#define QX_REL_PROXY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace qx_rel {

// The step of the exchange at which a connection is cut or held. "File k" is
// the k-th header of the connection (0-based).
enum class CutStep
{
	None,               // forward everything
	AfterGreeting,      // the greeting reached the sender; nothing of the sender's reaches the receiver
	InsideHeader,       // file k's header code and a part of its record went through
	InsideData,         // a part of file k's data went through (CutRule::data_bytes)
	BeforeFileEnd,      // all of file k's data went through, its end of file does not
	InsideFileEnd,      // the code and two checksum bytes of file k's end of file went through
	FileEndStatusLost,  // file k's end of file went through; the receiver's answer is dropped
	BeforeBatchEnd,     // every file's status reached the sender; the end of batch does not go through
	BatchEndStatusLost  // the end of batch went through; the receiver's answer is dropped
};

// A readable name of step, for test names.
const char* cutStepName(CutStep step);

// Prints the name of step in test output.
void PrintTo(CutStep step, std::ostream* out);

// What happens to one connection.
struct CutRule
{
	CutStep  step = CutStep::None;
	int      file = 0;          // file k of the step
	uint64_t data_bytes = 0;    // InsideData: bytes of file k's data that go through first; 0: half
	bool     hold = false;      // hold the connection at the step instead of cutting it
	bool     close_gate = false; // close the gate when the step is reached
};

// The proxy. It listens on a free loopback port; every accepted connection
// gets a connection of its own to the receiver's port and a thread that
// forwards both ways. A rule armed with armNext applies to the next accepted
// connection only; the others go through untouched. While the gate is closed
// accepted connections wait before they reach the receiver.
class CutProxy
{
public:
	// Listens on 127.0.0.1 and forwards to 127.0.0.1:upstream_port. Raises
	// std::runtime_error when it cannot listen.
	explicit CutProxy(int upstream_port);

	// Closes every connection and joins every thread.
	~CutProxy();

	CutProxy(const CutProxy&) = delete;
	CutProxy& operator = (const CutProxy&) = delete;

	// The port the proxy listens on.
	int port() const;

	// The rule of the next accepted connection.
	void armNext(const CutRule& rule);

	// True once the armed rule was carried out (the connection cut or held)
	// within timeout.
	bool waitFired(std::chrono::milliseconds timeout);

	// Lets a held connection go on; it forwards everything from now on.
	void release();

	// Closes (false) or opens (true) the gate for connections that arrive.
	void setGate(bool open);

	// Connections accepted so far.
	size_t connections() const;

	// The bytes the receiver sent on connection index (forwarded or dropped).
	std::string fromReceiver(size_t index) const;

	// True when the receiver's side of connection index could not be opened
	// (nothing listened there).
	bool upstreamRefused(size_t index) const;

	// True when connection index has ended.
	bool ended(size_t index) const;

	// True when every connection accepted so far has ended.
	bool allEnded() const;

private:
	struct Connection;

	void acceptLoop();
	void serve(std::shared_ptr<Connection> conn);

	int                       m_listen_fd;
	int                       m_port;
	int                       m_upstream_port;
	std::atomic<bool>         m_stop;
	std::atomic<bool>         m_gate_open;
	mutable std::mutex        m_mutex;
	std::condition_variable   m_changed;
	CutRule                   m_armed;
	bool                      m_armed_pending;
	bool                      m_fired;
	bool                      m_released;
	std::vector<std::shared_ptr<Connection>> m_connections;
	std::vector<std::thread>  m_threads;
	std::thread               m_acceptor;
};

} // namespace qx_rel

#endif // QX_REL_PROXY_H
