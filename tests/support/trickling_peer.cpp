//
// trickling_peer.cpp
//

#include "trickling_peer.h"

#include "Poco/Exception.h"

namespace qx_test {

int tricklePeer(RawPeer& peer, const std::string& bytes, Poco::Timespan interval,
	const std::function<bool(size_t)>& after_each)
{
	for (size_t i = 0; i < bytes.size(); ++i)
	{
		try
		{
			peer.send(bytes.substr(i, 1));
		}
		catch (Poco::Exception&)
		{
			// The receiver has gone meanwhile; what it sent before is still there.
			return peer.readByte(interval);
		}
		// count is the number of bytes sent so far; a false answer ends the trickle with -2 even
		// when bytes remain.
		if (after_each && !after_each(i + 1))
			return -2;
		// readByte waits up to interval, and that wait is what paces the bytes; -2 means nothing
		// came, so the next byte goes.
		const int answer = peer.readByte(interval);
		if (answer != -2)
			return answer;
	}
	return peer.readByte(interval);
}

TricklingPeer::TricklingPeer(std::unique_ptr<RawPeer> peer, const std::string& bytes, Poco::Timespan interval):
	m_peer(std::move(peer)),
	m_sent(0),
	m_answer(-3),
	m_ended(false),
	m_stop(false)
{
	m_thread = std::thread([this, bytes, interval]
	{
		const int answer = tricklePeer(*m_peer, bytes, interval, [this](size_t count)
		{
			// m_sent is stored before m_stop is read, so sent() already counts the byte after
			// which the trickle stops.
			m_sent = count;
			return !m_stop;
		});
		m_answer = answer;
		// m_answer is stored before m_ended is set, so answer() never returns a stale value once
		// it sees the end.
		m_ended = true;
	});
}

TricklingPeer::~TricklingPeer()
{
	m_stop = true;
	// The stop is only noticed at the next byte's after_each, so this join can take about one
	// interval.
	m_thread.join();
	m_peer.reset();
}

size_t TricklingPeer::sent() const
{
	return m_sent;
}

bool TricklingPeer::waitSent(size_t count, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (m_sent < count && !m_ended)
	{
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	// Returns false once the trickle has ended, even when count bytes went out first.
	return m_sent >= count && !m_ended;
}

bool TricklingPeer::waitEnded(std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!m_ended)
	{
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

int TricklingPeer::answer() const
{
	return m_ended ? m_answer.load() : -3;
}

} // namespace qx_test
