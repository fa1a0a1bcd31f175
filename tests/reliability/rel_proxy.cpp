//
// rel_proxy.cpp
//

#include "rel_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qx_rel {

namespace {

// Poll timeout in milliseconds; it bounds how long the accept and forwarding loops take to notice
// m_stop, a released hold or an opened gate.
const int kPollMs = 20;

// Reads count bytes starting at offset as an unsigned little-endian number, last byte highest:
// bytes 0x34 0x12 with count 2 give 0x1234. Its callers read only bytes that are already in the
// string.
uint64_t littleEndian(const std::string& bytes, size_t offset, int count)
{
	uint64_t value = 0;
	for (int i = count - 1; i >= 0; --i)
		value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
	return value;
}

// Sends all size bytes, going on after partial sends and interrupted calls. MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of SIGPIPE. False means the peer failed,
// possibly after some bytes went out.
bool sendAll(int fd, const char* data, size_t size)
{
	while (size > 0)
	{
		const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
		if (sent < 0 && errno == EINTR)
			continue;
		if (sent <= 0)
			return false;
		data += sent;
		size -= static_cast<size_t>(sent);
	}
	return true;
}

// Turns off Nagle's algorithm so each forwarded chunk, however small, leaves at once instead of
// waiting to be combined with later data.
void setNoDelay(int fd)
{
	int on = 1;
	::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Leaves fd at -1, so a later call on the same variable does nothing.
void closeFd(int& fd)
{
	if (fd >= 0)
		::close(fd);
	fd = -1;
}

// Reads the sender's stream as the exchange and finds the step of a rule.
class StreamTracker
{
public:
	// With step None the tracker is never armed: it still follows messages but reports no step and
	// drops no answer.
	StreamTracker(const CutRule& rule, bool armed):
		m_rule(rule),
		m_armed(armed && rule.step != CutStep::None)
	{
	}

	// How many of the size bytes at data go through before the rule's step;
	// at_step is set when the step lies at that position.
	size_t advance(const char* data, size_t size, bool& at_step)
	{
		at_step = false;
		size_t i = 0;
		// Once a message whose answer is to be dropped has gone through, the loop stops short.
		// Later calls return 0, so none of the sender's later bytes are forwarded.
		while (i < size && !m_drop_answer)
		{
			// stepBefore runs before each consume call, and consume may take a whole run of file
			// data at once, so a step is only seen where consume stops.
			if (m_armed && stepBefore(data[i]))
			{
				at_step = true;
				break;
			}
			i += consume(data + i, size - i);
		}
		// Running total over all calls; AfterGreeting relies on it staying 0 until the first byte
		// passes.
		m_consumed += i;
		return i;
	}

	// True when the message whose answer is to be dropped went through whole.
	bool dropAnswer() const
	{
		return m_armed && m_drop_answer;
	}

	// Called when a held connection is released: message tracking goes on, but no step is reported
	// and no answer dropped.
	void disarm()
	{
		m_armed = false;
	}

private:
	// Other is never left, so after it every later byte passes unread and no later step can match.
	enum class Phase { Code, Header, Data, FileEnd, Other };

	// Offset in file k's data at which InsideData triggers. For a 1000-byte file, data_bytes 0
	// gives 500 and data_bytes 5000 gives 1000.
	uint64_t dataTarget() const
	{
		return m_rule.data_bytes != 0 ? std::min(m_rule.data_bytes, m_file_size) : m_file_size / 2;
	}

	// Steps that name file k match only while the index of the current header equals rule.file.
	bool stepBefore(char next) const
	{
		const bool this_file = m_file == m_rule.file;
		switch (m_rule.step)
		{
		case CutStep::AfterGreeting:
			return m_consumed == 0;
		case CutStep::InsideHeader:
			// Eight bytes of the header, its code and seven more, have gone through.
			return m_phase == Phase::Header && this_file && m_head.size() == 8;
		case CutStep::InsideData:
			return m_phase == Phase::Data && this_file && m_data_off == dataTarget();
		case CutStep::BeforeFileEnd:
			return m_phase == Phase::Code && this_file && next == '\x03';
		case CutStep::InsideFileEnd:
			// The code and two more of the five end-of-file bytes have gone through.
			return m_phase == Phase::FileEnd && this_file && m_msg_off == 3;
		case CutStep::BeforeBatchEnd:
			// Not tied to file k: the first end-of-batch code met at a message start matches.
			return m_phase == Phase::Code && next == '\x04';
		default:
			return false;
		}
	}

	// Consumes bytes of the current message; returns how many (at least 1).
	size_t consume(const char* data, size_t size)
	{
		switch (m_phase)
		{
		case Phase::Code:
			switch (data[0])
			{
			case '\x01':
				m_phase = Phase::Header;
				// Headers are numbered in order of arrival from 0; rule.file picks one of these
				// numbers.
				m_file = m_headers++;
				// m_head holds the whole header including its code byte, so the offsets below
				// count from the code.
				m_head.assign(1, data[0]);
				m_msg_len = 0;
				break;
			case '\x03':
				m_phase = Phase::FileEnd;
				// The code counts as the first of the end-of-file message's five bytes.
				m_msg_off = 1;
				break;
			case '\x04':
				m_phase = Phase::Other;
				// With BatchEndStatusLost, the end-of-batch code is the last byte forwarded and
				// the receiver's next answer is dropped.
				m_drop_answer = m_rule.step == CutStep::BatchEndStatusLost;
				break;
			default:
				m_phase = Phase::Other;
				break;
			}
			return 1;
		case Phase::Header:
			m_head.push_back(data[0]);
			// After the code and a two-byte length, the record's end is known; m_msg_len counts
			// the code too, so a length field of 32 gives 33.
			if (m_head.size() == 3)
				m_msg_len = 1 + littleEndian(m_head, 1, 2);
			if (m_msg_len != 0 && m_head.size() >= m_msg_len)
			{
				// A record shorter than 16 bytes has no room for the file size read from offsets 9
				// to 16, so tracking stops there.
				if (m_msg_len < 1 + 16)
				{
					m_phase = Phase::Other;
					return 1;
				}
				m_file_size = littleEndian(m_head, 9, 8);
				m_data_off = 0;
				// An empty file has no data phase; its end of file may follow at once.
				m_phase = m_file_size != 0 ? Phase::Data : Phase::Code;
			}
			return 1;
		case Phase::Data:
		{
			// While file k's InsideData step is pending, the run is cut at dataTarget so
			// stepBefore sees the exact offset. With target 500, offset 0 and 4096 bytes at hand,
			// 500 are taken.
			uint64_t room = m_file_size - m_data_off;
			if (m_armed && m_rule.step == CutStep::InsideData && m_file == m_rule.file && m_data_off < dataTarget())
				room = dataTarget() - m_data_off;
			const size_t take = static_cast<size_t>(std::min<uint64_t>(room, size));
			m_data_off += take;
			if (m_data_off == m_file_size)
				m_phase = Phase::Code;
			// At least 1 is returned so that advance always moves on.
			return std::max<size_t>(take, 1);
		}
		case Phase::FileEnd:
			++m_msg_off;
			if (m_msg_off == 5)
			{
				m_phase = Phase::Code;
				m_drop_answer = m_rule.step == CutStep::FileEndStatusLost && m_file == m_rule.file;
			}
			return 1;
		case Phase::Other:
		default:
			return size;
		}
	}

	CutRule     m_rule;
	bool        m_armed;
	Phase       m_phase = Phase::Code;
	uint64_t    m_consumed = 0;
	int         m_headers = 0;
	// Index of the current header, -1 before the first.
	int         m_file = -1;
	std::string m_head;
	uint64_t    m_msg_len = 0;
	uint64_t    m_msg_off = 0;
	uint64_t    m_file_size = 0;
	uint64_t    m_data_off = 0;
	bool        m_drop_answer = false;
};

} // namespace

// A value outside the enumerators falls through to "Unknown".
const char* cutStepName(CutStep step)
{
	switch (step)
	{
	case CutStep::None: return "None";
	case CutStep::AfterGreeting: return "AfterGreeting";
	case CutStep::InsideHeader: return "InsideHeader";
	case CutStep::InsideData: return "InsideData";
	case CutStep::BeforeFileEnd: return "BeforeFileEnd";
	case CutStep::InsideFileEnd: return "InsideFileEnd";
	case CutStep::FileEndStatusLost: return "FileEndStatusLost";
	case CutStep::BeforeBatchEnd: return "BeforeBatchEnd";
	case CutStep::BatchEndStatusLost: return "BatchEndStatusLost";
	}
	return "Unknown";
}

// googletest finds this overload by argument-dependent lookup.
void PrintTo(CutStep step, std::ostream* out)
{
	*out << cutStepName(step);
}

// Shared by the serving thread and the test's readers through shared_ptr. from_receiver and
// upstream_refused are guarded by m_mutex, while ended is atomic so serve can set it without the
// lock.
struct CutProxy::Connection
{
	int               client_fd = -1;
	CutRule           rule;
	bool              armed = false;
	std::string       from_receiver;
	bool              upstream_refused = false;
	std::atomic<bool> ended{false};
};

// Port 0 lets the kernel pick a free port, which getsockname reads back; the acceptor thread
// starts only after m_port is set.
CutProxy::CutProxy(int upstream_port):
	m_listen_fd(-1),
	m_port(0),
	m_upstream_port(upstream_port),
	m_stop(false),
	m_gate_open(true),
	m_armed_pending(false),
	m_fired(false),
	m_released(false)
{
	m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (m_listen_fd < 0)
		throw std::runtime_error("proxy: no socket");
	int on = 1;
	::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	// A fixed receive buffer on the sender's side (inherited by every accepted
	// connection): what a held connection can still take in stays small and
	// does not depend on the machine's buffer tuning.
	const int receive_buffer = 1 << 20;
	::setsockopt(m_listen_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
		|| ::listen(m_listen_fd, 128) != 0
		|| ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
	{
		// The destructor does not run when a constructor throws, so the socket is closed here.
		closeFd(m_listen_fd);
		throw std::runtime_error(std::string("proxy: cannot listen: ") + std::strerror(errno));
	}
	m_port = ntohs(address.sin_port);
	m_acceptor = std::thread([this] { acceptLoop(); });
}

CutProxy::~CutProxy()
{
	// m_stop ends the accept loop, the gate waits and every serve loop within about kPollMs. The
	// acceptor is joined first, so m_threads stops growing before it is walked.
	m_stop = true;
	if (m_acceptor.joinable())
		m_acceptor.join();
	for (std::thread& thread : m_threads)
	{
		if (thread.joinable())
			thread.join();
	}
	closeFd(m_listen_fd);
}

int CutProxy::port() const
{
	return m_port;
}

// Replaces any rule not yet taken and clears m_fired and m_released, so waitFired and release
// refer to this rule.
void CutProxy::armNext(const CutRule& rule)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_armed = rule;
	m_armed_pending = true;
	m_fired = false;
	m_released = false;
}

bool CutProxy::waitFired(std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	// Returns at once if the rule already fired; on timeout it returns the flag's final value.
	return m_changed.wait_for(lock, timeout, [this] { return m_fired; });
}

void CutProxy::release()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// There is no notify: a held serve loop reads m_released on each pass, so it goes on within
	// about kPollMs.
	m_released = true;
}

void CutProxy::setGate(bool open)
{
	// Only connections still in serve's gate wait are affected, since that wait runs once, before
	// the receiver is connected.
	m_gate_open = open;
}

size_t CutProxy::connections() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_connections.size();
}

std::string CutProxy::fromReceiver(size_t index) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// An out-of-range index gives an empty string. The copy is taken under the lock because serve
	// keeps appending.
	return index < m_connections.size() ? m_connections[index]->from_receiver : std::string();
}

bool CutProxy::upstreamRefused(size_t index) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return index < m_connections.size() && m_connections[index]->upstream_refused;
}

bool CutProxy::ended(size_t index) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return index < m_connections.size() && m_connections[index]->ended;
}

// Also true when no connection has been accepted yet.
bool CutProxy::allEnded() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	for (const auto& conn : m_connections)
	{
		if (!conn->ended)
			return false;
	}
	return true;
}

void CutProxy::acceptLoop()
{
	while (!m_stop)
	{
		pollfd listening{m_listen_fd, POLLIN, 0};
		if (::poll(&listening, 1, kPollMs) <= 0)
			continue;
		const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0)
			continue;
		auto conn = std::make_shared<Connection>();
		conn->client_fd = fd;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// The armed rule goes to this one connection only; later ones keep the default rule
			// with step None.
			if (m_armed_pending)
			{
				conn->rule = m_armed;
				conn->armed = true;
				m_armed_pending = false;
			}
			m_connections.push_back(conn);
		}
		// m_threads is touched only here and in the destructor, after the acceptor is joined.
		m_threads.emplace_back([this, conn] { serve(conn); });
	}
}

void CutProxy::serve(std::shared_ptr<Connection> conn)
{
	int client = conn->client_fd;
	int server = -1;
	// A closed gate keeps the connection accepted but not yet connected to the receiver.
	while (!m_gate_open && !m_stop)
		std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));

	server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(static_cast<uint16_t>(m_upstream_port));
	// A refusal is recorded, both sockets are closed and the connection counts as ended.
	if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			conn->upstream_refused = true;
		}
		closeFd(server);
		closeFd(client);
		conn->ended = true;
		return;
	}
	setNoDelay(client);
	setNoDelay(server);

	// A receiver that refuses in the middle of a file closes with bytes
	// unread, and the write that meets its reset may come before the read of
	// its status: what it sent before is still recorded and passed on.
	auto drainReceiver = [this, conn, client, server] {
		char rest[4096];
		for (;;)
		{
			// MSG_DONTWAIT stops at the first empty or failed read, so only what is already queued
			// is taken.
			const ssize_t got = ::recv(server, rest, sizeof(rest), MSG_DONTWAIT);
			if (got <= 0)
				return;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				conn->from_receiver.append(rest, static_cast<size_t>(got));
			}
			sendAll(client, rest, static_cast<size_t>(got));
		}
	};

	// With close_gate, connections accepted after the step wait at the gate. notify_all wakes
	// waitFired.
	auto fire = [this, conn] {
		std::lock_guard<std::mutex> lock(m_mutex);
		if (conn->rule.close_gate)
			m_gate_open = false;
		m_fired = true;
		m_changed.notify_all();
	};

	StreamTracker tracker(conn->rule, conn->armed);
	std::vector<char> buffer(65536);
	// Holds the rest of the chunk that was read when the hold began. On release it is sent ahead
	// of any later client data, without passing through the tracker.
	std::string pending;
	bool held = false;
	bool client_eof = false;
	bool server_eof = false;
	while (!m_stop)
	{
		if (held)
		{
			bool released = false;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				released = m_released;
			}
			if (released)
			{
				held = false;
				tracker.disarm();
				if (!sendAll(server, pending.data(), pending.size()))
				{
					drainReceiver();
					break;
				}
				pending.clear();
			}
		}
		pollfd fds[2];
		int count = 0;
		int client_slot = -1;
		int server_slot = -1;
		// A held client is not polled, so its bytes stay in the socket buffers while the
		// receiver's data still flows back.
		if (!held && !client_eof)
		{
			fds[count] = pollfd{client, POLLIN, 0};
			client_slot = count++;
		}
		if (!server_eof)
		{
			fds[count] = pollfd{server, POLLIN, 0};
			server_slot = count++;
		}
		// Nothing is left to poll when the receiver ended during a hold.
		if (count == 0)
			break;
		if (::poll(fds, static_cast<nfds_t>(count), kPollMs) <= 0)
			continue;

		bool cut = false;
		if (client_slot >= 0 && (fds[client_slot].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
		{
			const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
			if (got <= 0)
			{
				// Half-closing toward the receiver lets it see the end, while its remaining
				// answers still come back.
				client_eof = true;
				::shutdown(server, SHUT_WR);
			}
			else
			{
				bool at_step = false;
				const size_t through = tracker.advance(buffer.data(), static_cast<size_t>(got), at_step);
				// Only bytes before the step are forwarded. A failed send means the receiver
				// closed, and drainReceiver still records and relays what it sent.
				if (!sendAll(server, buffer.data(), through))
				{
					drainReceiver();
					break;
				}
				if (at_step)
				{
					fire();
					if (conn->rule.hold)
					{
						held = true;
						pending.assign(buffer.data() + through, static_cast<size_t>(got) - through);
					}
					else
					{
						// The rest of the chunk is discarded, and the loop ends with both sockets
						// closed.
						cut = true;
					}
				}
			}
		}
		if (!cut && server_slot >= 0 && (fds[server_slot].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
		{
			const ssize_t got = ::recv(server, buffer.data(), buffer.size(), 0);
			if (got <= 0)
			{
				server_eof = true;
				::shutdown(client, SHUT_WR);
			}
			else
			{
				{
					std::lock_guard<std::mutex> lock(m_mutex);
					// Recorded before the drop check, so fromReceiver includes dropped answers.
					conn->from_receiver.append(buffer.data(), static_cast<size_t>(got));
				}
				if (tracker.dropAnswer())
				{
					fire();
					cut = true;
				}
				else if (!sendAll(client, buffer.data(), static_cast<size_t>(got)))
				{
					break;
				}
			}
		}
		if (cut || (client_eof && server_eof))
			break;
	}
	closeFd(server);
	closeFd(client);
	// Set only after both sockets are closed, so an ended connection has no socket left open.
	conn->ended = true;
}

} // namespace qx_rel
