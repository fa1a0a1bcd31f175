//
// receiver_fuzzer.cpp
//
// A libFuzzer target for the connection receiver: each input is a
// conversation of a sender, cut into pieces (two little-endian bytes of
// length, then that many bytes, up to 32768; a shorter rest is the last
// piece). The real receiver runs on a loopback connection in a thread of its
// own, on a host whose incoming and backup directories lie in a sandbox; the
// pieces are sent one by one, each only after the receiver has taken the one
// before, so that every receive sees the bytes of one piece. Afterwards the
// sender side shuts down and the receiver must end.
//
// Checked for every input, besides what the sanitizers check:
//   - the statuses the receiver sent are those of a reference reading of the
//     exchange: 0x00 for the greeting, for each accepted header, each end of
//     file whose CRC-32 matched and the end of batch; 0x7F, and the end, for
//     every malformed or refused message (a target beyond the file system's
//     limits or named like a temporary file included); nothing when the
//     sender just went;
//   - the incoming directory holds exactly the files whose end of file was
//     answered 0x00, with the bytes that were sent, and no temporary file;
//     the backup directory holds only versions that had been received;
//   - nothing outside the incoming and backup directories was touched, and
//     no path is left in the set of files in progress.
//

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Poco/Checksum.h"
#include "Poco/Exception.h"
#include "Poco/Mutex.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"

#include "qx_trasko_tcp_srvs.h"

namespace fs = std::filesystem;

namespace {

const size_t kMaxPiece = 32768;

// The receiver's host: the sandbox's directories, its own set and map, and
// waits long enough never to run out while the pieces arrive.
class FuzzHost: public QXTraskoSrvConnectionHost
{
public:
	FuzzHost(const std::string& in_dir, const std::string& back_dir):
		m_in_dir(in_dir),
		m_back_dir(back_dir)
	{
	}

	void copyDirs(std::string& in_dir, std::string& back_dir) override
	{
		in_dir = m_in_dir;
		back_dir = m_back_dir;
	}

	QXTraskoSrvProcFiles& getProcFiles() override { return m_proc_files; }
	QXTraskoSrvConnections& getServerConnections() override { return m_connections; }
	bool keepReceiving() override { return true; }
	Poco::Mutex& getServerMutex() override { return m_mutex; }
	Poco::Timespan getWaitLimit() override { return Poco::Timespan(10, 0); }
	QXTraskoFiles& getFiles() override { return QXTraskoFiles::defaultFiles(); }

private:
	std::string m_in_dir;
	std::string m_back_dir;
	QXTraskoSrvProcFiles m_proc_files;
	QXTraskoSrvConnections m_connections;
	Poco::Mutex m_mutex;
};

// The sandbox: ROOT/outside/sentinel, ROOT/box/neighbour, ROOT/box/in
// (incoming), ROOT/box/back (backups).
struct Sandbox
{
	std::string root;
	std::string in;
	std::string back;
	std::string sentinel;
	std::string neighbour;
};

// One thread that runs a receiver for each connection it is given, so that
// no thread is made per input.
class Worker
{
public:
	Worker():
		m_thread([this] { loop(); })
	{
	}

	// Runs a receiver on socket.
	void start(const Poco::Net::StreamSocket& socket)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_fd = socket.impl()->sockfd();
		m_connection = new QXTraskoSrvSConnection(*m_host, socket);
		m_finished = false;
		m_changed.notify_all();
	}

	int serverFd() const { return m_fd; }

	bool finished()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_finished;
	}

	bool waitFinished(std::chrono::steady_clock::time_point deadline)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_until(lock, deadline, [this] { return m_finished; });
	}

	void setHost(QXTraskoSrvConnectionHost* host) { m_host = host; }

private:
	void loop()
	{
		for (;;)
		{
			QXTraskoSrvSConnection* connection = nullptr;
			{
				std::unique_lock<std::mutex> lock(m_mutex);
				m_changed.wait(lock, [this] { return m_connection != nullptr; });
				connection = m_connection;
			}
			connection->run();
			delete connection;
			std::lock_guard<std::mutex> lock(m_mutex);
			m_connection = nullptr;
			m_finished = true;
			m_changed.notify_all();
		}
	}

	QXTraskoSrvConnectionHost* m_host = nullptr;
	std::mutex m_mutex;
	std::condition_variable m_changed;
	QXTraskoSrvSConnection* m_connection = nullptr;
	bool m_finished = true;
	int m_fd = -1;
	std::thread m_thread;
};

Sandbox* g_box = nullptr;
Worker* g_worker = nullptr;
FuzzHost* g_host = nullptr;
Poco::Net::ServerSocket* g_listener = nullptr;
uint16_t g_port = 0;

[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& pieces, const std::string& answers)
{
	std::fprintf(stderr, "\n==receiver fuzzer== %s\n", what.c_str());
	std::fprintf(stderr, "pieces: %zu; answers:", pieces.size());
	for (unsigned char c : answers)
		std::fprintf(stderr, " %02X", c);
	std::fprintf(stderr, "\n");
	std::abort();
}

std::string readWhole(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

uint64_t littleEndian(const std::string& bytes, size_t offset, int count)
{
	uint64_t value = 0;
	for (int i = count - 1; i >= 0; --i)
		value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
	return value;
}

uint32_t crc32Of(const std::string& data)
{
	Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
	crc.update(data.data(), static_cast<unsigned>(data.size()));
	return crc.checksum();
}

// The pieces of an input.
std::vector<std::string> piecesOf(const uint8_t* data, size_t size)
{
	std::vector<std::string> pieces;
	size_t at = 0;
	while (at < size)
	{
		size_t length = size - at;
		if (length >= 2)
		{
			length = std::min<size_t>(data[at] | (static_cast<size_t>(data[at + 1]) << 8), kMaxPiece);
			at += 2;
			length = std::min(length, size - at);
		}
		else
		{
			at = size;
			break;
		}
		if (length > 0)
			pieces.emplace_back(reinterpret_cast<const char*>(data + at), length);
		at += length;
	}
	return pieces;
}

// The bytes of the pieces as the receiver takes them: one receive takes what
// is left of the current piece (or less when it asks for less); a wait for
// more takes from the next piece.
class PieceReader
{
public:
	explicit PieceReader(const std::vector<std::string>& pieces):
		m_pieces(pieces)
	{
		skipEmpty();
	}

	bool atEnd() const { return m_piece >= m_pieces.size(); }

	// One receive of at most limit bytes.
	std::string receive(size_t limit)
	{
		const std::string& piece = m_pieces[m_piece];
		const size_t take = std::min(limit, piece.size() - m_at);
		std::string bytes = piece.substr(m_at, take);
		m_at += take;
		if (m_at == piece.size())
		{
			++m_piece;
			m_at = 0;
			skipEmpty();
		}
		return bytes;
	}

	// Reads on until text holds need bytes; false at the end of the pieces.
	bool readOn(std::string& text, size_t need)
	{
		while (text.size() < need)
		{
			if (atEnd())
				return false;
			text += receive(need - text.size());
		}
		return true;
	}

private:
	void skipEmpty()
	{
		while (m_piece < m_pieces.size() && m_pieces[m_piece].empty())
			++m_piece;
	}

	const std::vector<std::string>& m_pieces;
	size_t m_piece = 0;
	size_t m_at = 0;
};

// The longest name of a component, the longest path (without its zero) and
// the most components of a sub-directory that the receiver takes.
const size_t kNameMax = 255;
const size_t kPathMax = 4095;
const size_t kDepthMax = 2048;

// digits in plain decimal (no sign, no leading zero) and at most max; 0 only
// when zero is.
bool plainDecimal(const std::string& digits, unsigned long long max, bool zero)
{
	if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || !zero)))
		return false;
	unsigned long long value = 0;
	for (char c : digits)
	{
		if (c < '0' || c > '9')
			return false;
		const unsigned digit = static_cast<unsigned>(c - '0');
		if (value > (max - digit) / 10)
			return false;
		value = value * 10 + digit;
	}
	return true;
}

// The form of the receiver's temporary files: ".qx_trasko_recv_<pid>_<number>.part",
// the process id above 0 and within an int, the number within an unsigned long.
bool isTemporaryName(const std::string& name)
{
	static const std::string head = ".qx_trasko_recv_";
	static const std::string tail = ".part";
	if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0
		|| name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
	{
		return false;
	}
	const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
	const size_t separator = middle.find('_');
	return separator != std::string::npos && plainDecimal(middle.substr(0, separator), INT_MAX, false)
		&& plainDecimal(middle.substr(separator + 1), ULONG_MAX, true);
}

// A reference reading of the exchange. Where the outcome depends on the file
// system (a name too long, a name taken by a directory, a directory taken by
// a file) or on timing (an end of batch with more pieces behind it), both
// answers are right and the receiver's own answer decides which way on.
class Reference
{
public:
	Reference(const std::vector<std::string>& pieces, const std::string& answers):
		m_reader(pieces),
		m_pieces(pieces),
		m_answers(answers)
	{
	}

	void run()
	{
		expect('\x00');
		bool open = false;
		bool fragile = false; // the file system may still refuse the open file at its end
		std::string target;
		std::string data;
		uint64_t missing = 0;
		while (!m_reader.atEnd())
		{
			if (open && missing > 0)
			{
				const std::string bytes = m_reader.receive(static_cast<size_t>(std::min<uint64_t>(missing, 65536)));
				data += bytes;
				missing -= bytes.size();
				continue;
			}
			std::string unit = m_reader.receive(65536);
			switch (unit[0])
			{
			case '\x01':
			{
				if (!m_reader.readOn(unit, 3))
					return refuse();
				const size_t need = 1 + static_cast<size_t>(littleEndian(unit, 1, 2));
				if (unit.size() > need || !m_reader.readOn(unit, need))
					return refuse();
				if (open)
					return refuse();
				uint64_t size = 0;
				bool ambiguous = false;
				if (!checkHeader(unit.substr(1), target, size, ambiguous))
					return refuse();
				if (!accepted(ambiguous))
					return;
				open = true;
				fragile = ambiguous;
				data.clear();
				missing = size;
				break;
			}
			case '\x03':
			{
				const size_t initial = unit.size();
				m_reader.readOn(unit, 5);
				if (unit.size() < 5 || initial > 5 || !open)
					return refuse();
				open = false;
				if (static_cast<uint32_t>(littleEndian(unit, 1, 4)) != crc32Of(data))
					return refuse();
				// A name near the limit may leave no room for its backup's name.
				if (!accepted(fragile))
					return;
				m_committed[target] = data;
				m_versions.insert(data);
				m_files.insert(target);
				break;
			}
			case '\x04':
				if (unit.size() > 1)
					return refuse();
				if (!m_reader.atEnd())
				{
					choose();
					return;
				}
				expect('\x00');
				return;
			default:
				return refuse();
			}
		}
	}

	// The files that must be in the incoming directory (relative path -> bytes).
	const std::map<std::string, std::string>& committed() const { return m_committed; }

	// Every version that was received.
	const std::set<std::string>& versions() const { return m_versions; }

	bool matched() const { return m_ok && m_pos == m_answers.size(); }
	const std::string& problem() const { return m_problem; }

private:
	void expect(char status)
	{
		if (!m_ok)
			return;
		if (m_pos >= m_answers.size() || m_answers[m_pos] != status)
		{
			m_ok = false;
			m_problem = "answer " + std::to_string(m_pos) + " should be " + (status == 0 ? "0x00" : "0x7F");
			return;
		}
		++m_pos;
	}

	void refuse()
	{
		expect('\x7f');
	}

	// The answer to a message the receiver takes: 0x00, or either status when
	// the file system may refuse it (fragile); false when the reading ends
	// there.
	bool accepted(bool fragile)
	{
		if (fragile)
			return choose();
		expect('\x00');
		return true;
	}

	// Either answer is right; true when it was 0x00.
	bool choose()
	{
		if (m_pos < m_answers.size() && (m_answers[m_pos] == '\x00' || m_answers[m_pos] == '\x7f'))
			return m_answers[m_pos++] == '\x00';
		expect('\x00');
		return false;
	}

	// The receiver's checks of a record; target gets the canonical relative
	// path. ambiguous: the file system may refuse it.
	bool checkHeader(const std::string& record, std::string& target, uint64_t& size, bool& ambiguous)
	{
		if (record.size() < 26 || littleEndian(record, 0, 2) != record.size())
			return false;
		const size_t name_size = static_cast<size_t>(littleEndian(record, 16, 2));
		if (name_size < 1 || 18 + name_size > record.size() || record[17 + name_size] != '\0')
			return false;
		const std::string name = record.substr(18, name_size - 1);
		if (name.find('\0') != std::string::npos)
			return false;
		const size_t sub_at = 18 + name_size;
		const size_t sub_end = record.find('\0', sub_at);
		if (sub_end == std::string::npos)
			return false;
		std::string sub = record.substr(sub_at, sub_end - sub_at);
		size = littleEndian(record, 8, 8);
		if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
			return false;
		if (isTemporaryName(name))
			return false;
		for (char& c : sub)
		{
			if (c == '\\')
				c = '/';
		}
		std::vector<std::string> parts;
		size_t longest = 0;
		std::string canonical;
		size_t begin = 0;
		while (begin <= sub.size())
		{
			size_t end = sub.find('/', begin);
			if (end == std::string::npos)
				end = sub.size();
			const std::string part = sub.substr(begin, end - begin);
			if (part == "..")
				return false;
			if (!part.empty() && part != ".")
			{
				longest = std::max(longest, part.size());
				parts.push_back(part);
				canonical += (canonical.empty() ? "" : "/") + part;
			}
			begin = end + 1;
		}
		// Nothing is made for a target that no file system holds.
		const size_t path_size = g_box->in.size() + 1 + (canonical.empty() ? 0 : canonical.size() + 1) + name.size();
		if (name.size() > kNameMax || longest > kNameMax || parts.size() > kDepthMax || path_size > kPathMax)
			return false;
		// The directories are made before the size is checked.
		ambiguous = name.size() > 200 || canonical.size() + name.size() > 3000;
		std::string dir;
		for (const std::string& part : parts)
		{
			dir += (dir.empty() ? "" : "/") + part;
			ambiguous = ambiguous || part.size() > 200 || m_files.count(dir) != 0;
			m_dirs.insert(dir);
		}
		target = canonical.empty() ? name : canonical + "/" + name;
		ambiguous = ambiguous || m_dirs.count(target) != 0;
		if (size == 0)
			return false;
		return true;
	}

	PieceReader m_reader;
	const std::vector<std::string>& m_pieces;
	const std::string& m_answers;
	size_t m_pos = 0;
	bool m_ok = true;
	std::string m_problem;
	std::map<std::string, std::string> m_committed;
	std::set<std::string> m_versions;
	std::set<std::string> m_files;
	std::set<std::string> m_dirs;
};

// Bytes queued for reading on fd.
int queued(int fd)
{
	int count = 0;
	return ::ioctl(fd, SIOCINQ, &count) == 0 ? count : -1;
}

// Bytes of fd's send queue not sent yet.
int unsent(int fd)
{
	int count = 0;
	return ::ioctl(fd, SIOCOUTQNSD, &count) == 0 ? count : -1;
}

void makeSandbox()
{
	char pattern[] = "/tmp/qx_receiver_fuzz.XXXXXX";
	if (!::mkdtemp(pattern))
		std::abort();
	g_box = new Sandbox;
	g_box->root = pattern;
	g_box->in = g_box->root + "/box/in";
	g_box->back = g_box->root + "/box/back";
	g_box->sentinel = g_box->root + "/outside/sentinel";
	g_box->neighbour = g_box->root + "/box/neighbour";
	fs::create_directories(g_box->in);
	fs::create_directories(g_box->back);
	fs::create_directories(g_box->root + "/outside");
	std::ofstream(g_box->sentinel) << "sentinel";
	std::ofstream(g_box->neighbour) << "neighbour";
}

void removeSandbox()
{
	if (g_box)
	{
		std::error_code ec;
		fs::remove_all(g_box->root, ec);
	}
}

// Empties the incoming and backup directories when something is in them.
void clearDir(const std::string& dir)
{
	if (fs::is_empty(dir))
		return;
	std::error_code ec;
	for (const auto& entry : fs::directory_iterator(dir))
		fs::remove_all(entry.path(), ec);
}

std::map<std::string, std::string> regularFiles(const std::string& dir)
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
		it.increment(ec))
	{
		const std::string rel = it->path().string().substr(dir.size() + 1);
		if (it->is_symlink(ec))
			files[rel] = "<link>";
		else if (it->is_regular_file(ec))
			files[rel] = readWhole(it->path().string());
	}
	return files;
}

// The names in dir.
std::set<std::string> namesIn(const std::string& dir)
{
	std::set<std::string> names;
	std::error_code ec;
	for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
		names.insert(it->path().filename().string());
	return names;
}

// True when the sandbox outside the two directories is as it was made.
bool outsideIntact()
{
	static const std::set<std::string> root = {"box", "outside"};
	static const std::set<std::string> box = {"back", "in", "neighbour"};
	static const std::set<std::string> outside = {"sentinel"};
	return namesIn(g_box->root) == root && namesIn(g_box->root + "/box") == box
		&& namesIn(g_box->root + "/outside") == outside && readWhole(g_box->sentinel) == "sentinel"
		&& readWhole(g_box->neighbour) == "neighbour";
}

// Waits for the connect of fd that a signal interrupted (libFuzzer's timer
// sends SIGALRM now and then); true when it succeeded.
bool finishInterruptedConnect(int fd)
{
	pollfd entry{fd, POLLOUT, 0};
	int ready = 0;
	do
		ready = ::poll(&entry, 1, 20000);
	while (ready < 0 && errno == EINTR);
	int error = 0;
	socklen_t length = sizeof(error);
	if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
		return false;
	errno = error;
	return error == 0;
}

// A connection to the listener. Closed connections wait in TIME_WAIT, and
// other processes of the machine use ephemeral ports too: a connect that
// finds no free port is tried again for a while. An interrupted connect is
// waited for, never abandoned: its connection would stay in the listener's
// queue and be taken for the next one.
int connectListener()
{
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(g_port);
	for (int attempt = 0; attempt < 500; ++attempt)
	{
		const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
			return fd;
		if (fd >= 0 && errno == EINTR && finishInterruptedConnect(fd))
			return fd;
		const int error = errno;
		if (fd >= 0)
			::close(fd);
		if (error != EADDRNOTAVAIL && error != EAGAIN)
		{
			errno = error;
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	errno = EADDRNOTAVAIL;
	return -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	std::signal(SIGPIPE, SIG_IGN);
	// The receiver's console lines would only slow the run down.
	const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
	::dup2(null_fd, STDOUT_FILENO);
	::close(null_fd);
	makeSandbox();
	std::atexit(removeSandbox);
	g_host = new FuzzHost(g_box->in, g_box->back);
	g_worker = new Worker;
	g_worker->setHost(g_host);
	g_listener = new Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
	g_port = g_listener->address().port();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::vector<std::string> pieces = piecesOf(data, size);

	const int client = connectListener();
	if (client < 0)
		fail(std::string("cannot connect to the listener: ") + std::strerror(errno), pieces, "");
	int on = 1;
	::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
	int big = 4 << 20;
	::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));

	// The receiver runs on the one worker thread, on this client's connection:
	// anything else in the listener's queue is closed.
	sockaddr_in local{};
	socklen_t local_length = sizeof(local);
	if (::getsockname(client, reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
		fail(std::string("cannot read the client's address: ") + std::strerror(errno), pieces, "");
	const auto ours = [&local](const Poco::Net::StreamSocket& socket) {
		try
		{
			return socket.peerAddress().port() == ntohs(local.sin_port);
		}
		catch (const Poco::Exception&)
		{
			return false; // already reset by its client
		}
	};
	Poco::Net::StreamSocket accepted = g_listener->acceptConnection();
	while (!ours(accepted))
	{
		accepted.close();
		accepted = g_listener->acceptConnection();
	}
	g_worker->start(accepted);
	const int server_fd = g_worker->serverFd();
	auto done = [] { return g_worker->finished(); };

	// Each piece once the receiver has taken the one before.
	for (const std::string& piece : pieces)
	{
		if (done())
			break;
		if (::send(client, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
			break;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!done() && (queued(server_fd) > 0 || unsent(client) > 0))
		{
			if (std::chrono::steady_clock::now() > deadline)
				fail("the receiver stopped taking bytes", pieces, "");
			std::this_thread::yield();
		}
	}
	::shutdown(client, SHUT_WR);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	if (!g_worker->waitFinished(deadline))
		fail("the receiver did not end after the sender went", pieces, "");

	std::string answers;
	char buffer[4096];
	for (;;)
	{
		const ssize_t got = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
		if (got <= 0)
			break;
		answers.append(buffer, static_cast<size_t>(got));
	}
	::close(client);

	Reference reference(pieces, answers);
	reference.run();
	if (!reference.matched())
		fail("unexpected statuses: " + reference.problem(), pieces, answers);

	const std::map<std::string, std::string> received = regularFiles(g_box->in);
	if (received != reference.committed())
	{
		std::string what = "the incoming directory differs from the confirmed files:";
		for (const auto& file : received)
			what += "\n  on disk: " + file.first + " (" + std::to_string(file.second.size()) + " bytes)";
		for (const auto& file : reference.committed())
			what += "\n  confirmed: " + file.first + " (" + std::to_string(file.second.size()) + " bytes)";
		fail(what, pieces, answers);
	}
	for (const auto& backup : regularFiles(g_box->back))
	{
		if (reference.versions().count(backup.second) == 0)
			fail("a backup holds bytes that were never confirmed: " + backup.first, pieces, answers);
	}
	if (!outsideIntact())
		fail("something outside the incoming and backup directories changed", pieces, answers);
	{
		Poco::Mutex::ScopedLock lock(g_host->getServerMutex());
		if (!g_host->getProcFiles().empty() || !g_host->getServerConnections().empty())
			fail("a path or a connection stayed registered", pieces, answers);
	}
	clearDir(g_box->in);
	clearDir(g_box->back);
	return 0;
}
