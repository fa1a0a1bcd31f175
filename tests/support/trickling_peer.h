//
// trickling_peer.h
//
// A peer that paces its bytes: it sends a message to a receiver one byte at a
// time, each well inside any wait limit, and watches for the receiver's
// answer in between; on the calling thread or on a thread of its own.
//

#ifndef QX_TEST_TRICKLING_PEER_H
#define QX_TEST_TRICKLING_PEER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Poco/Timespan.h"

#include "raw_peer.h"

namespace qx_test {

// Sends bytes through peer one at a time, one every interval, while the
// receiver neither answers nor closes. after_each(count), when given, runs
// after each byte sent; it returns false to stop the trickle. Returns the
// receiver's answer: a status byte, -1 when it closed, -2 when it did neither
// (all bytes went and one more interval passed, or after_each stopped it).
int tricklePeer(RawPeer& peer, const std::string& bytes, Poco::Timespan interval,
	const std::function<bool(size_t)>& after_each = {});

// tricklePeer on a thread of its own, which alone uses the peer (a TLS
// connection is never used by two threads at once).
class TricklingPeer
{
public:
	// Starts trickling bytes through peer, one every interval.
	TricklingPeer(std::unique_ptr<RawPeer> peer, const std::string& bytes, Poco::Timespan interval);

	// Stops the trickle, joins the thread and closes the connection.
	~TricklingPeer();

	TricklingPeer(const TricklingPeer&) = delete;
	TricklingPeer& operator=(const TricklingPeer&) = delete;

	// Bytes sent so far.
	size_t sent() const;

	// True once count bytes have gone out within timeout while the receiver
	// neither answered nor closed.
	bool waitSent(size_t count, std::chrono::milliseconds timeout);

	// True once the trickle has ended within timeout: the receiver answered
	// or closed, or every byte went.
	bool waitEnded(std::chrono::milliseconds timeout);

	// The trickle's answer (as tricklePeer's) once it has ended; -3 before.
	int answer() const;

private:
	std::unique_ptr<RawPeer> m_peer;
	std::atomic<size_t>      m_sent;
	std::atomic<int>         m_answer;
	std::atomic<bool>        m_ended;
	std::atomic<bool>        m_stop;
	std::thread              m_thread;
};

} // namespace qx_test

#endif // QX_TEST_TRICKLING_PEER_H
