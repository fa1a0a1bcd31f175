//
// fake_receiver.h
//
// A scriptable stand-in for the receiving end of the transfer exchange, over
// plain TCP or TLS, for tests of the senders. It listens on a loopback
// address, serves one connection after the other on its own thread, greets,
// reads headers, file data, ends of file and ends of batch, answers each of
// them as a script says (any bytes, in separate sends, then go on, close,
// reset or fall silent), and records every byte it received and sent.
//

#ifndef QX_TEST_FAKE_RECEIVER_H
#define QX_TEST_FAKE_RECEIVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Poco/Net/Context.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Timestamp.h"

namespace qx_test {

// What the fake does at one point of the exchange: send each chunk with a
// send of its own (over TLS one record each), then go on, close, reset the
// connection, stay silent until the peer closes (recording what arrives), or
// stall: read nothing more, so that the peer's sends fill the connection,
// until the peer closes, another connection arrives or the fake stops.
struct FakeReply
{
	enum class Then { Continue, Close, Abort, Silent, Stall };

	std::vector<std::string> chunks;
	Then then = Then::Continue;
	bool in_one_segment = false; // the chunks leave in one TCP segment, each still its own send

	static FakeReply ok();          // 0x00, go on
	static FakeReply refuse();      // 0x7F, close
	static FakeReply okAndClose();  // 0x00, close
	static FakeReply okAndAbort();  // 0x00, reset the connection
	static FakeReply nothing();     // no byte, go on
	static FakeReply silent();      // no byte, stay silent
	static FakeReply okAndStall();  // 0x00, read nothing more
	static FakeReply closeNow();    // no byte, close
	static FakeReply bytes(std::vector<std::string> chunks, Then then = Then::Continue);

	// The chunks as separate sends (over TLS separate records) that arrive
	// together, so the peer finds all of them after its first read.
	static FakeReply together(std::vector<std::string> chunks);
};

// A point of the exchange at which the script is asked.
struct FakeEvent
{
	enum class Kind { Greeting, Header, FirstData, EndOfFile, EndOfBatch };

	Kind        kind = Kind::Greeting;
	int         connection = 0;     // 0-based, in the order of acceptance
	int         file = 0;           // 0-based file of this connection (Header, FirstData, EndOfFile)
	std::string file_name;          // from the header
	std::string sub_dir;            // from the header
	uint64_t    file_size = 0;      // from the header
	uint32_t    crc_received = 0;   // EndOfFile: the sender's CRC-32
	uint32_t    crc_computed = 0;   // EndOfFile: the CRC-32 of the bytes received
};

// A file as the fake received it.
struct FakeFile
{
	int         connection = 0;
	std::string header;             // the record behind the code byte
	std::string file_name;
	std::string sub_dir;
	uint64_t    file_size = 0;
	std::string data;               // the bytes that arrived
	bool        ended = false;      // its end of file arrived
	uint32_t    crc_received = 0;
	uint32_t    crc_computed = 0;
};

// One served connection.
struct FakeConnection
{
	std::string    received;        // every byte, in order
	std::string    sent;            // every byte the fake sent
	Poco::Timestamp accepted;       // when the fake accepted it
	bool           batch_ended = false; // an end of batch arrived
	std::string    peer_certificate; // over TLS: the certificate the peer presented, in PEM form
};

// The fake receiver. The default script accepts every header, answers an end
// of file with 0x00 when the checksums agree (else 0x7F and closes) and an
// end of batch with 0x00, then closes.
class FakeReceiver
{
public:
	using Script = std::function<FakeReply(const FakeEvent&)>;

	// Listens on host (a loopback address) at a free port, over TLS when
	// context (a server context) is given, and starts serving.
	explicit FakeReceiver(Poco::Net::Context::Ptr context = nullptr, const std::string& host = "127.0.0.1");

	// Stops serving and closes every socket.
	~FakeReceiver();

	FakeReceiver(const FakeReceiver&) = delete;
	FakeReceiver& operator=(const FakeReceiver&) = delete;

	// The port it listens on.
	int port() const;

	// Replaces the script; applies to the events that follow.
	void setScript(Script script);

	// The answer of the default script to event.
	static FakeReply defaultReply(const FakeEvent& event);

	// Waits until count connections have ended; false when timeout passed first.
	bool waitForConnections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

	// Copies of what was recorded so far.
	std::vector<FakeConnection> connections() const;
	std::vector<FakeFile> files() const;

	// The files whose end of file arrived and was answered with 0x00.
	std::vector<FakeFile> deliveredFiles() const;

	// A file size the sender cannot have wholly sent by the time this
	// receiver answers its first data, however late that answer comes: more
	// than the largest send buffer the kernel grows (tcp_wmem's maximum)
	// plus this receiver's fixed receive buffer. A reply to FirstData then
	// reaches the sender while it still has data to send.
	static size_t sizeBeyondBytesInFlight();

private:
	void serve();
	void handle(Poco::Net::StreamSocket& socket, int index);
	bool readSome(Poco::Net::StreamSocket& socket, char* buffer, int size, int& received, int index);
	bool readExact(Poco::Net::StreamSocket& socket, std::string& out, size_t count, int index);
	bool answer(Poco::Net::StreamSocket& socket, const FakeEvent& event, int index);
	void silence(Poco::Net::StreamSocket& socket, int index);
	void stall(Poco::Net::StreamSocket& socket);
	FakeReply ask(const FakeEvent& event);

	Poco::Net::Context::Ptr    m_context;
	std::unique_ptr<Poco::Net::ServerSocket> m_server;
	std::thread                m_thread;
	std::atomic<bool>          m_stop{false};
	mutable std::mutex         m_mutex;
	std::condition_variable    m_changed;
	Script                     m_script;
	std::vector<FakeConnection> m_connections;
	std::vector<FakeFile>      m_files;
	std::vector<size_t>        m_delivered;   // indexes into m_files
	size_t                     m_ended = 0;   // connections that have ended
};

} // namespace qx_test

#endif // QX_TEST_FAKE_RECEIVER_H
