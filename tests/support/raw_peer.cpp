//
// raw_peer.cpp
//

#include "raw_peer.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "Poco/Checksum.h"
#include "Poco/File.h"
#include "Poco/Path.h"
#include "Poco/Net/NetException.h"
#include "Poco/Net/NetSSL.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/X509Certificate.h"

namespace qx_test {

//
// Messages
//

void putLittleEndian(std::string& text, size_t offset, uint64_t value, int count)
{
	// Byte i gets bits 8*i to 8*i+7, lowest first: value 0x1234 with count 2 puts 0x34 at offset
	// and 0x12 at offset+1. Bits above count bytes are dropped, and offset+count must lie within
	// text.
	for (int i = 0; i < count; ++i)
		text[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string rawRecord(const std::string& file_name, const std::string& sub_dir, uint64_t file_size)
{
	// Twenty fixed bytes, then the name and its zero byte, the sub-directory and its zero byte,
	// and six reserved zero bytes. For "a.txt" with an empty sub-directory the total is 31: the
	// name fills bytes 18 to 22, its zero is byte 23, the sub-directory's zero is byte 24, and
	// bytes 25 to 30 stay zero.
	const size_t total = 26 + file_name.size() + sub_dir.size();
	std::string record(total, '\0');
	// The string starts zero-filled, so it already holds reserved bytes 2 to 7 and both
	// terminators; only the sized fields and the two strings are written. The total goes into two
	// bytes.
	putLittleEndian(record, 0, total, 2);
	putLittleEndian(record, 8, file_size, 8);
	// The stored name size counts the name's zero byte, so "a.txt" stores 6.
	putLittleEndian(record, 16, file_name.size() + 1, 2);
	record.replace(18, file_name.size(), file_name);
	record.replace(19 + file_name.size(), sub_dir.size(), sub_dir);
	return record;
}

std::string rawHeader(const std::string& file_name, const std::string& sub_dir, uint64_t file_size)
{
	return std::string(1, '\x01') + rawRecord(file_name, sub_dir, file_size);
}

std::string rawFileEnd(uint32_t crc)
{
	// All five bytes start as 0x03, then bytes 1 to 4 are overwritten, so only the type byte keeps
	// it: crc 0xAABBCCDD gives 03 DD CC BB AA.
	std::string message(5, '\x03');
	putLittleEndian(message, 1, crc, 4);
	return message;
}

std::string rawBatchEnd()
{
	return std::string(1, '\x04');
}

uint32_t crc32Of(const std::string& data)
{
	Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
	crc.update(data.data(), static_cast<unsigned>(data.size()));
	return crc.checksum();
}

std::string patternBytes(size_t count, unsigned seed)
{
	std::string data(count, '\0');
	// The seed is scaled by an odd factor and offset by one, so distinct seeds start from distinct
	// states. With the same seed, a longer count repeats a shorter one's bytes as its prefix.
	uint32_t state = seed * 2654435761u + 1;
	for (size_t i = 0; i < count; ++i)
	{
		// Each step is a linear congruential update that wraps modulo 2^32 through unsigned
		// arithmetic; each byte is bits 16 to 23 of the new state.
		state = state * 1103515245u + 12345u;
		data[i] = static_cast<char>(state >> 16);
	}
	return data;
}

//
// TLS material
//

namespace {

void run(const std::string& command)
{
	// Any nonzero shell result, a missing command included, raises, so a failed key step stops the
	// test at once.
	if (std::system(command.c_str()) != 0)
		throw std::runtime_error("command failed: " + command);
}

std::string quoted(const std::string& text)
{
	return "'" + text + "'";
}

} // namespace

TestKeys& TestKeys::instance()
{
	// The object is built on the first call and destroyed at process exit, which removes its
	// temporary directory and every key in it. When the constructor throws, the next call tries
	// again.
	static TestKeys keys;
	return keys;
}

// m_temp is declared before m_dir, so the directory exists when its path is taken. The script's
// output is discarded, so a failure shows only as the raised command text.
TestKeys::TestKeys():
	m_dir(m_temp.path())
{
	run("bash " + quoted(std::string(QX_SOURCE_DIR) + "/scripts/make_test_keys.sh") + " " + quoted(m_dir)
		+ " >/dev/null 2>&1");
}

TestKeys::~TestKeys()
{
}

const std::string& TestKeys::dir() const
{
	return m_dir;
}

std::string TestKeys::path(const std::string& name) const
{
	return m_dir + "/" + name;
}

std::string TestKeys::makeCert(const std::string& base, const std::string& peer_name, bool other_ca)
{
	const std::string stem = path(base);
	// Only base.cert is checked, so a repeated base returns the first files whatever peer_name or
	// other_ca the later call passes.
	if (Poco::File(stem + ".cert").exists())
		return stem;
	std::string ca_key = path("ca.zq.qarvenix.key");
	std::string ca_cert = path("ca.zq.qarvenix.pem");
	if (other_ca)
	{
		ca_key = path("ca2.key");
		ca_cert = path("ca2.pem");
		// The second CA is made on the first request for it and reused by later ones.
		if (!Poco::File(ca_cert).exists())
		{
			run("openssl ecparam -name prime256v1 -genkey -noout -out " + quoted(ca_key) + " 2>/dev/null");
			run("openssl req -new -x509 -sha256 -days 30 -key " + quoted(ca_key) + " -out " + quoted(ca_cert)
				+ " -subj '/O=elsewhere/CN=ca.elsewhere' -addext basicConstraints=critical,CA:TRUE"
				+ " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null");
		}
	}
	const std::string ext = stem + ".ext";
	// printf repeats its format for each argument, which writes one extension per line for
	// -extfile.
	run("printf '%s\\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature,keyAgreement"
		" extendedKeyUsage=clientAuth,serverAuth subjectAltName=DNS:" + peer_name + " > " + quoted(ext));
	// The steps are a key, a request with peer_name as common name, and a certificate signed by
	// the chosen CA. -CAcreateserial keeps a serial file beside that CA, and the .csr and .ext
	// files stay in the directory.
	run("openssl ecparam -name prime256v1 -genkey -noout -out " + quoted(stem + ".key") + " 2>/dev/null");
	run("openssl req -new -sha256 -key " + quoted(stem + ".key") + " -subj '/O=qarvenix/CN=" + peer_name
		+ "' -out " + quoted(stem + ".csr") + " 2>/dev/null");
	run("openssl x509 -req -sha256 -days 30 -in " + quoted(stem + ".csr") + " -CA " + quoted(ca_cert) + " -CAkey "
		+ quoted(ca_key) + " -CAcreateserial -extfile " + quoted(ext) + " -out " + quoted(stem + ".cert")
		+ " 2>/dev/null");
	return stem;
}

std::string certificatePem(const std::string& path)
{
	std::ostringstream pem;
	// Loading and saving through the TLS library gives the same PEM text that certificatePemOf
	// writes.
	Poco::Net::X509Certificate(path).save(pem);
	return pem.str();
}

std::string certificatePemOf(const Poco::Net::StreamSocket& socket)
{
	Poco::Net::SecureStreamSocket secure(socket);
	if (!secure.havePeerCertificate())
		return std::string();
	std::ostringstream pem;
	secure.peerCertificate().save(pem);
	return pem.str();
}

namespace {

Poco::Net::Context::Ptr profileContext(Poco::Net::Context::Usage usage, const std::string& key,
	const std::string& cert)
{
	// Each side verifies the other strictly against the test CA alone, so a server context also
	// requires a client certificate. One ECDHE-ECDSA suite on P-256 is allowed, and TLS 1.3 is off
	// because cipherList does not choose its suites.
	Poco::Net::initializeSSL();
	Poco::Net::Context::Params params;
	params.privateKeyFile = key;
	params.certificateFile = cert;
	params.caLocation = TestKeys::instance().path("ca.zq.qarvenix.pem");
	params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
	params.verificationDepth = 9;
	params.loadDefaultCAs = false;
	params.cipherList = "ECDHE-ECDSA-AES256-GCM-SHA384";
	params.ecdhCurve = "prime256v1";
	Poco::Net::Context::Ptr context = new Poco::Net::Context(usage, params);
	context->disableProtocols(Poco::Net::Context::PROTO_TLSV1_3);
	return context;
}

} // namespace

Poco::Net::Context::Ptr testClientContext()
{
	TestKeys& keys = TestKeys::instance();
	return profileContext(Poco::Net::Context::TLSV1_2_CLIENT_USE, keys.path("cln.zq.qarvenix.key"),
		keys.path("cln.zq.qarvenix.cert"));
}

Poco::Net::Context::Ptr testServerContext()
{
	TestKeys& keys = TestKeys::instance();
	return profileContext(Poco::Net::Context::TLSV1_2_SERVER_USE, keys.path("srv.zq.qarvenix.key"),
		keys.path("srv.zq.qarvenix.cert"));
}

//
// RawPeer
//

RawPeer::RawPeer(const Poco::Net::StreamSocket& socket):
	m_socket(socket)
{
	// With Nagle's delay off, each send leaves at once, so small messages reach the receiver in
	// the pieces the test chose.
	m_socket.setNoDelay(true);
}

RawPeer::~RawPeer()
{
	// Closing a socket that the test already closed or reset may raise, and a destructor must not.
	try
	{
		m_socket.close();
	}
	catch (...)
	{
	}
}

std::unique_ptr<RawPeer> RawPeer::connectPlain(int port)
{
	Poco::Net::StreamSocket socket;
	socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
		Poco::Timespan(10, 0));
	return std::unique_ptr<RawPeer>(new RawPeer(socket));
}

std::unique_ptr<RawPeer> RawPeer::connectTls(int port, Poco::Net::Context::Ptr context,
	const std::string& peer_name)
{
	Poco::Net::SecureStreamSocket socket(context);
	// The handshake runs inside connect, so a failed handshake or name check raises here rather
	// than on the first read. The server certificate is checked against peer_name, not against the
	// address.
	socket.setLazyHandshake(false);
	socket.setPeerHostName(peer_name);
	socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
		Poco::Timespan(10, 0));
	socket.setReceiveTimeout(Poco::Timespan(10, 0));
	return std::unique_ptr<RawPeer>(new RawPeer(socket));
}

void RawPeer::send(const std::string& bytes)
{
	size_t done = 0;
	while (done < bytes.size())
	{
		// sendBytes may take fewer bytes than offered, so the loop sends the rest; zero or a
		// negative count raises.
		const int sent = m_socket.sendBytes(bytes.data() + done, static_cast<int>(bytes.size() - done));
		if (sent <= 0)
			throw Poco::Net::NetException("send failed");
		done += static_cast<size_t>(sent);
	}
}

void RawPeer::sendInPieces(const std::string& bytes, size_t piece)
{
	// Ten bytes with piece 4 go out as 4, 4 and 2.
	for (size_t offset = 0; offset < bytes.size(); offset += piece)
		send(bytes.substr(offset, piece));
}

int RawPeer::readByte(Poco::Timespan timeout)
{
	try
	{
		// Bytes the socket already holds count first, since poll sees only what still waits on the
		// connection.
		if (m_socket.available() <= 0 && !m_socket.poll(timeout, Poco::Net::Socket::SELECT_READ))
			return -2;
		m_socket.setReceiveTimeout(timeout);
		char byte = 0;
		const int received = m_socket.receiveBytes(&byte, 1);
		// Zero bytes means the far end closed in order.
		if (received <= 0)
			return -1;
		return static_cast<unsigned char>(byte);
	}
	catch (Poco::TimeoutException&)
	{
		return -2;
	}
	catch (Poco::Exception&)
	{
		return -1;
	}
}

bool RawPeer::waitClosed(Poco::Timespan timeout, std::string* extra)
{
	const Poco::Timestamp start;
	for (;;)
	{
		// Each read gets only what is left of the whole timeout: with 10 s and a byte after 3 s,
		// the next read waits at most about 7 s.
		const Poco::Timespan left = timeout - Poco::Timespan(start.elapsed());
		if (left <= 0)
			return false;
		const int value = readByte(left);
		if (value == -1)
			return true;
		if (value == -2)
			return false;
		// An arriving byte is not a close: it is kept when extra is given, and the wait goes on.
		if (extra)
			extra->push_back(static_cast<char>(value));
	}
}

bool RawPeer::staysSilent(Poco::Timespan timeout)
{
	// A close (-1) or any byte counts as not silent.
	return readByte(timeout) == -2;
}

bool RawPeer::greeted()
{
	return readByte() == 0x00;
}

int RawPeer::sendFile(const std::string& file_name, const std::string& sub_dir, const std::string& data,
	const uint32_t* crc)
{
	send(rawHeader(file_name, sub_dir, data.size()));
	const int status = readByte();
	// A refusal, -1 or -2 is returned before any data is sent.
	if (status != 0x00)
		return status;
	// 150000 bytes go out as 65536, 65536 and 18928.
	for (size_t offset = 0; offset < data.size(); offset += 65536)
		send(data.substr(offset, 65536));
	// Passing crc lets a test send a wrong checksum for the same data.
	send(rawFileEnd(crc ? *crc : crc32Of(data)));
	return readByte();
}

int RawPeer::sendOneFile(const std::string& file_name, const std::string& sub_dir, const std::string& data)
{
	if (!greeted())
		return -3;
	int status = sendFile(file_name, sub_dir, data);
	// The end of batch is sent only after the file was confirmed; past the greeting, the
	// connection is closed in every case.
	if (status == 0)
	{
		send(rawBatchEnd());
		status = readByte();
	}
	close();
	return status;
}

void RawPeer::close()
{
	m_socket.close();
}

void RawPeer::reset()
{
	// Lingering with zero time makes the close abort with a reset instead of the orderly end that
	// close() gives.
	m_socket.setLinger(true, 0);
	m_socket.close();
}

Poco::Net::StreamSocket& RawPeer::socket()
{
	return m_socket;
}

} // namespace qx_test
