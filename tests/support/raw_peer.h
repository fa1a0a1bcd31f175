//
// raw_peer.h
//
// A raw peer of the transfer exchange for tests of the receivers: it connects
// to a loopback port over plain TCP or TLS and sends and reads the exchange
// byte by byte, with message builders that know the wire format on their own
// (no code of the system is used to build them). Also the TLS test material:
// keys and certificates made at test time by scripts/make_test_keys.sh, and
// further certificates (another name, another CA) made with the openssl CLI.
//

#ifndef QX_TEST_RAW_PEER_H
#define QX_TEST_RAW_PEER_H

#include <cstdint>
#include <memory>
#include <string>

#include "Poco/Net/Context.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Timespan.h"

#include "test_files.h"

namespace qx_test {

//
// Messages
//

// The header record of one file (total_size, reserved, file_size,
// file_name_size, name and zero byte, sub-directory and zero byte, reserved).
std::string rawRecord(const std::string& file_name, const std::string& sub_dir, uint64_t file_size);

// The header message: 0x01 and the record.
std::string rawHeader(const std::string& file_name, const std::string& sub_dir, uint64_t file_size);

// The end-of-file message: 0x03 and the CRC-32, little-endian.
std::string rawFileEnd(uint32_t crc);

// The end-of-batch message: 0x04.
std::string rawBatchEnd();

// The IEEE 802.3 CRC-32 of data.
uint32_t crc32Of(const std::string& data);

// Writes an unsigned little-endian value of count bytes into text at offset.
void putLittleEndian(std::string& text, size_t offset, uint64_t value, int count);

// count bytes of a repeatable pattern that depends on seed.
std::string patternBytes(size_t count, unsigned seed = 1);

//
// TLS material
//

// A directory of test keys made once per process into a temporary directory
// (removed at exit): the five files of make_test_keys.sh plus, on demand,
// further certificates.
class TestKeys
{
public:
	// The process's keys; the first call runs the script.
	static TestKeys& instance();

	// The directory.
	const std::string& dir() const;

	// dir()/name.
	std::string path(const std::string& name) const;

	// Makes base.key and base.cert for peer_name with clientAuth, issued by
	// the test CA, or by a second CA of its own (ca2.pem) when other_ca is set.
	// Returns dir()/base (without extension). Idempotent.
	std::string makeCert(const std::string& base, const std::string& peer_name, bool other_ca);

	TestKeys(const TestKeys&) = delete;
	TestKeys& operator=(const TestKeys&) = delete;

private:
	TestKeys();
	~TestKeys();

	TempDir     m_temp; // removed with the keys at exit
	std::string m_dir;
};

// The certificate in the file at path, in PEM form as the TLS library writes
// it (so that it compares with certificatePemOf).
std::string certificatePem(const std::string& path);

// The certificate the far end of socket, a TLS socket after its handshake,
// presented, in the same form; empty when it presented none.
std::string certificatePemOf(const Poco::Net::StreamSocket& socket);

// A client context of the system's TLS profile on the test client's files.
Poco::Net::Context::Ptr testClientContext();

// A server context of the system's TLS profile on the test server's files.
Poco::Net::Context::Ptr testServerContext();

//
// The peer
//

// One connection to a receiver. Reads wait at most the given time.
class RawPeer
{
public:
	// Connects over plain TCP to 127.0.0.1:port. Raises on failure.
	static std::unique_ptr<RawPeer> connectPlain(int port);

	// Connects over TLS to 127.0.0.1:port with context, expecting the server
	// certificate to carry peer_name; the handshake runs at once. Raises the
	// framework's exception when the handshake or the name check fails.
	static std::unique_ptr<RawPeer> connectTls(int port, Poco::Net::Context::Ptr context,
		const std::string& peer_name);

	~RawPeer();

	RawPeer(const RawPeer&) = delete;
	RawPeer& operator=(const RawPeer&) = delete;

	// Sends all of bytes in one call of the socket (over TLS: records of at
	// most 16 KiB). Raises on failure.
	void send(const std::string& bytes);

	// Sends bytes in pieces of at most piece bytes, each with a send of its own.
	void sendInPieces(const std::string& bytes, size_t piece);

	// The next byte's value, -1 when the connection was closed or failed, -2
	// when nothing came within timeout.
	int readByte(Poco::Timespan timeout = Poco::Timespan(10, 0));

	// True when the receiver sends nothing more and closes within timeout
	// (bytes that arrive meanwhile are collected into *extra when given).
	bool waitClosed(Poco::Timespan timeout = Poco::Timespan(10, 0), std::string* extra = nullptr);

	// True when no byte arrives within timeout and the connection stays open.
	bool staysSilent(Poco::Timespan timeout);

	// Greeting, header, data in pieces of 65536 bytes, end of file with the
	// data's CRC-32 (or crc when given); returns the status of the end of file
	// (-1 closed, -2 timeout), or the refused header's status. The greeting
	// must have been read already.
	int sendFile(const std::string& file_name, const std::string& sub_dir, const std::string& data,
		const uint32_t* crc = nullptr);

	// Reads the greeting, sends one file in a batch of its own (sendFile,
	// then the end of batch) and closes the connection in order. The status
	// of the end of batch (0 when confirmed), else the first status that was
	// not 0 (-1 closed, -2 timeout); -3 when the greeting was not 0x00.
	int sendOneFile(const std::string& file_name, const std::string& sub_dir, const std::string& data);

	// Reads the greeting; true when it is 0x00.
	bool greeted();

	// Closes the connection in order.
	void close();

	// Resets the connection (linger 0).
	void reset();

	Poco::Net::StreamSocket& socket();

private:
	explicit RawPeer(const Poco::Net::StreamSocket& socket);

	Poco::Net::StreamSocket m_socket;
};

} // namespace qx_test

#endif // QX_TEST_RAW_PEER_H
