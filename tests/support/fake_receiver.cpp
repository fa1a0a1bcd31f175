//
// fake_receiver.cpp
//

#include "fake_receiver.h"
#include "raw_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "Poco/Checksum.h"
#include "Poco/Net/SecureServerSocket.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/SocketAddress.h"

namespace qx_test {

namespace {

// The accept loop, readSome and stall all wait in slices of this length (20 ms), so a set m_stop
// is noticed within about one slice by whichever of them is waiting.
const Poco::Timespan QX_FAKE_POLL(0, 20000);         // how often the stop flag is looked at
// Used only as the receive timeout for the TLS handshake in handle: a peer that never completes it
// makes completeHandshake fail, that connection ends and serving goes on.
const Poco::Timespan QX_FAKE_HANDSHAKE_LIMIT(10, 0);  // a TLS peer that never finishes its handshake
const int QX_FAKE_RECEIVE_BUFFER = 128 * 1024;

// Builds an unsigned little-endian number from width bytes starting at offset; bytes past the end
// of the string count as zero. Example: bytes 0x28 0x00 at offset 0 with width 2 give 40.
uint64_t read_le(const std::string& bytes, size_t offset, size_t width)
{
	uint64_t value = 0;
	for (size_t i = 0; i < width && offset + i < bytes.size(); ++i)
		value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
	return value;
}

// The text of record from offset up to its first zero byte.
std::string read_text(const std::string& record, size_t offset)
{
	// An offset at or past the end gives an empty text instead of letting substr throw; a record
	// with no zero byte after offset gives everything to its end.
	if (offset >= record.size())
		return std::string();
	size_t end = record.find('\0', offset);
	return record.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

uint32_t crc32_of(const std::string& data)
{
	// Compared in handle with the sender's CRC-32 from the end-of-file record, and the default
	// script answers on that comparison.
	Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
	crc.update(data.data(), static_cast<unsigned>(data.size()));
	return crc.checksum();
}

} // namespace

FakeReply FakeReply::ok()         { return bytes({std::string(1, '\x00')}); }
FakeReply FakeReply::refuse()     { return bytes({std::string(1, '\x7F')}, Then::Close); }
FakeReply FakeReply::okAndClose() { return bytes({std::string(1, '\x00')}, Then::Close); }
FakeReply FakeReply::okAndAbort() { return bytes({std::string(1, '\x00')}, Then::Abort); }
FakeReply FakeReply::nothing()    { return bytes({}); }
FakeReply FakeReply::silent()     { return bytes({}, Then::Silent); }
FakeReply FakeReply::closeNow()   { return bytes({}, Then::Close); }
FakeReply FakeReply::okAndStall() { return bytes({std::string(1, '\x00')}, Then::Stall); }

// An empty chunk list sends no byte at all; then decides what answer does after the sends.
FakeReply FakeReply::bytes(std::vector<std::string> chunks, Then then)
{
	FakeReply reply;
	reply.chunks = std::move(chunks);
	reply.then = then;
	return reply;
}

FakeReply FakeReply::together(std::vector<std::string> chunks)
{
	FakeReply reply = bytes(std::move(chunks));
	reply.in_one_segment = true;
	return reply;
}

// Binding to port 0 lets the kernel pick a free port, which port() reads back. With a context,
// accepted sockets are wrapped in SecureStreamSocket in handle.
FakeReceiver::FakeReceiver(Poco::Net::Context::Ptr context, const std::string& host):
	m_context(context),
	m_script(&FakeReceiver::defaultReply)
{
	if (context)
		m_server.reset(new Poco::Net::SecureServerSocket(context));
	else
		m_server.reset(new Poco::Net::ServerSocket());
	// A small, fixed receive buffer (inherited by accepted sockets) bounds
	// the bytes in flight (see sizeBeyondBytesInFlight), so a status sent
	// after the first piece of data reaches the sender while it is still
	// sending.
	m_server->bind(Poco::Net::SocketAddress(host, 0), false);
	m_server->setReceiveBufferSize(QX_FAKE_RECEIVE_BUFFER);
	m_server->listen(64);
	// The thread starts only after listen, so a sender that connects right after construction
	// waits in the backlog of 64 until serve accepts it.
	m_thread = std::thread(&FakeReceiver::serve, this);
}

// m_stop is set before join because serve and every read loop test it between polls; the listening
// socket is closed only after the thread has ended, since serve still polls it until then.
FakeReceiver::~FakeReceiver()
{
	m_stop = true;
	m_thread.join();
	m_server->close();
}

int FakeReceiver::port() const
{
	return m_server->address().port();
}

// ask copies the script under the mutex, so a replacement made while a connection is served
// applies from the next event on.
void FakeReceiver::setScript(Script script)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_script = std::move(script);
}

FakeReply FakeReceiver::defaultReply(const FakeEvent& event)
{
	// Greeting and Header fall to the default branch and get 0x00; FirstData gets no byte at all,
	// so the sender goes on sending.
	switch (event.kind)
	{
	case FakeEvent::Kind::FirstData:
		return FakeReply::nothing();
	case FakeEvent::Kind::EndOfFile:
		return event.crc_received == event.crc_computed ? FakeReply::ok() : FakeReply::refuse();
	case FakeEvent::Kind::EndOfBatch:
		return FakeReply::okAndClose();
	default:
		return FakeReply::ok();
	}
}

// Worked example: with a tcp_wmem maximum of 4194304 the result is 4194304 + 4 * 131072 + 4194304
// = 8912896 bytes. A larger maximum replaces the 4 MiB floor; an unreadable file keeps it.
size_t FakeReceiver::sizeBeyondBytesInFlight()
{
	size_t send_buffer_max = 4u << 20;
	std::ifstream settings("/proc/sys/net/ipv4/tcp_wmem");
	size_t low = 0, initial = 0, high = 0;
	if (settings >> low >> initial >> high)
		send_buffer_max = std::max(send_buffer_max, high);
	// The kernel doubles a receive buffer that is set; the rest is margin
	// for what the receiver reads before it answers.
	return send_buffer_max + 4 * QX_FAKE_RECEIVE_BUFFER + (4u << 20);
}

// m_ended grows once for every connection serve took up, also one whose accept, handshake or
// exchange failed.
bool FakeReceiver::waitForConnections(size_t count, std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	return m_changed.wait_for(lock, timeout, [&] { return m_ended >= count; });
}

std::vector<FakeConnection> FakeReceiver::connections() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_connections;
}

std::vector<FakeFile> FakeReceiver::files() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_files;
}

// m_delivered holds indexes into m_files, so each copy shows the file as it stands at the time of
// the call.
std::vector<FakeFile> FakeReceiver::deliveredFiles() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::vector<FakeFile> delivered;
	for (size_t index : m_delivered)
		delivered.push_back(m_files[index]);
	return delivered;
}

// The script runs outside the mutex, so it may itself call connections(), files() or setScript
// without deadlocking.
FakeReply FakeReceiver::ask(const FakeEvent& event)
{
	Script script;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		script = m_script;
	}
	return script(event);
}

// index is the connection's place in m_connections; the record is pushed before acceptConnection,
// so a failed accept still keeps index and m_connections in step.
void FakeReceiver::serve()
{
	int index = 0;
	while (!m_stop)
	{
		try
		{
			if (!m_server->poll(QX_FAKE_POLL, Poco::Net::Socket::SELECT_READ))
				continue;
		}
		catch (Poco::Exception&)
		{
			continue;
		}
		Poco::Net::StreamSocket socket;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_connections.emplace_back();
		}
		try
		{
			socket = m_server->acceptConnection();
			handle(socket, index);
		}
		catch (Poco::Exception&)
		{
		}
		// Closing has its own try, so even a close that raises is followed by counting the
		// connection as ended.
		try
		{
			socket.close();
		}
		catch (Poco::Exception&)
		{
		}
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			++m_ended;
		}
		// Notified after the mutex is released; waitForConnections rechecks m_ended under the
		// lock.
		m_changed.notify_all();
		++index;
	}
}

// Returns true with received above zero after adding the bytes to the connection's received log;
// false when the peer closed (zero), a socket error was raised, or the fake is stopping. Bytes
// already available are read without waiting for the poll.
bool FakeReceiver::readSome(Poco::Net::StreamSocket& socket, char* buffer, int size, int& received, int index)
{
	while (!m_stop)
	{
		try
		{
			if (socket.available() <= 0 && !socket.poll(QX_FAKE_POLL, Poco::Net::Socket::SELECT_READ))
				continue;
			received = socket.receiveBytes(buffer, size);
		}
		catch (Poco::Exception&)
		{
			return false;
		}
		if (received <= 0)
			return false;
		std::lock_guard<std::mutex> lock(m_mutex);
		m_connections[index].received.append(buffer, static_cast<size_t>(received));
		return true;
	}
	return false;
}

// Asks only for the bytes still missing, so it never consumes the start of the next record; for
// example count 5 may arrive as reads of 3 and 2. The buffer has at least one byte so data() is
// usable when count is 0.
bool FakeReceiver::readExact(Poco::Net::StreamSocket& socket, std::string& out, size_t count, int index)
{
	out.clear();
	std::vector<char> buffer(std::max<size_t>(count, 1));
	while (out.size() < count)
	{
		int received = 0;
		if (!readSome(socket, buffer.data(), static_cast<int>(count - out.size()), received, index))
			return false;
		out.append(buffer.data(), static_cast<size_t>(received));
	}
	return true;
}

// Reads and records everything until the peer closes, an error or stop, and sends nothing.
void FakeReceiver::silence(Poco::Net::StreamSocket& socket, int index)
{
	char buffer[4096];
	int received = 0;
	while (readSome(socket, buffer, sizeof(buffer), received, index))
	{
	}
}

void FakeReceiver::stall(Poco::Net::StreamSocket& socket)
{
	// Nothing is read, so a peer's close with bytes still queued may never
	// reach this end; the next connection (the peer's next attempt) ends the
	// stall as well.
	pollfd entry;
	entry.fd = socket.impl()->sockfd();
	// POLLRDHUP wakes on the peer's shutdown; a hangup or error is also reported in revents, and
	// any nonzero poll result ends the stall.
	entry.events = POLLRDHUP;
	while (!m_stop)
	{
		entry.revents = 0;
		if (::poll(&entry, 1, static_cast<int>(QX_FAKE_POLL.totalMilliseconds())) != 0)
			return;
		try
		{
			// A pending connection on the listening socket, checked without waiting, ends the
			// stall.
			if (m_server->poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
				return;
		}
		catch (Poco::Exception&)
		{
			return;
		}
	}
}

// Returns true only for Then::Continue after every chunk went out; false makes handle return, and
// serve then closes the socket.
bool FakeReceiver::answer(Poco::Net::StreamSocket& socket, const FakeEvent& event, int index)
{
	FakeReply reply = ask(event);
	// Recorded before the answer goes out: a sender may look at the record
	// as soon as it has the answer.
	if (event.kind == FakeEvent::Kind::EndOfFile && !reply.chunks.empty() && !reply.chunks[0].empty() &&
		reply.chunks[0][0] == '\x00')
	{
		// Only an EndOfFile answer whose first byte is 0x00 marks delivery; the file is the last
		// one handle pushed.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_delivered.push_back(m_files.size() - 1);
	}
	try
	{
		// TCP_CORK holds back partial segments until it is cleared, so the separate sends leave
		// together; Nagle is switched off again afterwards because handle set no-delay for the
		// connection.
		if (reply.in_one_segment)
		{
			socket.setNoDelay(false);
			socket.setOption(IPPROTO_TCP, TCP_CORK, 1);
		}
		for (const std::string& chunk : reply.chunks)
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				// Recorded before the send, so the sent log also holds a chunk whose send raised.
				m_connections[index].sent += chunk;
			}
			socket.sendBytes(chunk.data(), static_cast<int>(chunk.size()));
		}
		if (reply.in_one_segment)
		{
			socket.setOption(IPPROTO_TCP, TCP_CORK, 0);
			socket.setNoDelay(true);
		}
	}
	catch (Poco::Exception&)
	{
		return false;
	}
	switch (reply.then)
	{
	case FakeReply::Then::Continue:
		return true;
	case FakeReply::Then::Abort:
		// Linger on with a zero time makes the close reset the connection instead of closing it in
		// order; over TLS abort() is used on the secure wrapper.
		socket.setLinger(true, 0);
		if (m_context)
			Poco::Net::SecureStreamSocket(socket).abort();
		else
			socket.close();
		return false;
	case FakeReply::Then::Silent:
		silence(socket, index);
		return false;
	case FakeReply::Then::Stall:
		stall(socket);
		return false;
	// Close and any other value end the exchange; serve closes the socket.
	default:
		return false;
	}
}

// Order: record the accept time, complete a TLS handshake when there is a context, answer the
// greeting, then loop over records that each begin with one code byte.
void FakeReceiver::handle(Poco::Net::StreamSocket& socket, int index)
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_connections[index].accepted.update();
	}
	if (m_context)
	{
		Poco::Net::SecureStreamSocket secure(socket);
		secure.setReceiveTimeout(QX_FAKE_HANDSHAKE_LIMIT);
		// Any result other than 1 ends the connection before the greeting is asked for.
		if (secure.completeHandshake() != 1)
			return;
		const std::string presented = certificatePemOf(secure);
		std::lock_guard<std::mutex> lock(m_mutex);
		m_connections[index].peer_certificate = presented;
	}
	socket.setNoDelay(true);

	FakeEvent event;
	event.connection = index;
	event.kind = FakeEvent::Kind::Greeting;
	if (!answer(socket, event, index))
		return;

	for (int file = 0;; )
	{
		std::string code;
		if (!readExact(socket, code, 1, index))
			return;
		// 0x04 ends a batch; the loop goes on, so the same connection may start another batch, and
		// file keeps counting across batches.
		if (code[0] == '\x04')
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_connections[index].batch_ended = true;
			}
			event = FakeEvent();
			event.connection = index;
			event.kind = FakeEvent::Kind::EndOfBatch;
			if (!answer(socket, event, index))
				return;
			continue;
		}
		// Any code other than 0x01 and 0x04 ends the connection.
		if (code[0] != '\x01')
			return;

		std::string head, rest;
		if (!readExact(socket, head, 2, index))
			return;
		// The 2-byte length counts itself: a total of 40 reads 38 more bytes. Records under 26
		// bytes are refused before anything more is read.
		size_t total_size = static_cast<size_t>(read_le(head, 0, 2));
		if (total_size < 26 || !readExact(socket, rest, total_size - 2, index))
			return;
		FakeFile received_file;
		received_file.connection = index;
		received_file.header = head + rest;
		received_file.file_size = read_le(received_file.header, 8, 8);
		received_file.file_name = read_text(received_file.header, 18);
		// The file name starts at 18; the sub directory starts at 18 plus the 2-byte value at 16,
		// so a value of 6 puts it at 24. The file size is the 8 bytes at 8.
		received_file.sub_dir = read_text(received_file.header, 18 + static_cast<size_t>(read_le(received_file.header, 16, 2)));
		size_t file_index = 0;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Pushed before any data arrives, so files() can show a file with partial data and
			// ended false.
			m_files.push_back(received_file);
			file_index = m_files.size() - 1;
		}

		event = FakeEvent();
		event.connection = index;
		event.file = file;
		event.file_name = received_file.file_name;
		event.sub_dir = received_file.sub_dir;
		event.file_size = received_file.file_size;
		event.kind = FakeEvent::Kind::Header;
		if (!answer(socket, event, index))
			return;

		uint64_t remaining = received_file.file_size;
		std::vector<char> buffer(65536);
		bool first = true;
		// Each read asks for at most what remains of file_size and at most 64 KiB, so the end
		// record is never taken as data. A file of size 0 skips the loop and FirstData is never
		// asked.
		while (remaining > 0)
		{
			int received = 0;
			int wanted = static_cast<int>(std::min<uint64_t>(remaining, buffer.size()));
			if (!readSome(socket, buffer.data(), wanted, received, index))
				return;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_files[file_index].data.append(buffer.data(), static_cast<size_t>(received));
			}
			remaining -= static_cast<uint64_t>(received);
			// FirstData is asked once, after the first read, with the header fields still in
			// event.
			if (first)
			{
				first = false;
				event.kind = FakeEvent::Kind::FirstData;
				if (!answer(socket, event, index))
					return;
			}
		}

		std::string end;
		// The end record is the code byte followed by the sender's CRC-32 as 4 little-endian
		// bytes.
		if (!readExact(socket, end, 5, index) || end[0] != '\x03')
			return;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			FakeFile& stored = m_files[file_index];
			stored.ended = true;
			stored.crc_received = static_cast<uint32_t>(read_le(end, 1, 4));
			stored.crc_computed = crc32_of(stored.data);
			event.crc_received = stored.crc_received;
			event.crc_computed = stored.crc_computed;
		}
		event.kind = FakeEvent::Kind::EndOfFile;
		if (!answer(socket, event, index))
			return;
		// Numbers files within the connection; it is not reset at an end of batch.
		++file;
	}
}

} // namespace qx_test
