//
// qx_protocol_floor.cpp
//
// The floor of the transfer exchange: a minimal sender and receiver that do
// exactly what the suite's programs do for each file, with real files at
// both ends and nothing else (no logging, no configuration, no framework),
// over plain TCP on loopback. The benchmark times it beside the suite so
// that the suite's small-file figures can be read against what the protocol
// itself costs.
//
//   qx_protocol_floor serve PORT IN_DIR
//       Listens on 127.0.0.1:PORT and receives batches into IN_DIR until it
//       is ended: greets each connection with 0x00; for each header creates
//       the sub-directory, creates a temporary file beside the target and
//       answers 0x00; writes exactly the announced bytes; at the end of file
//       compares the CRC-32, renames the temporary file over the target and
//       answers 0x00; answers the end of batch with 0x00.
//
//   qx_protocol_floor send PORT OUT_DIR [BACK_DIR]
//       Sends every regular file below OUT_DIR (sub-directories included) in
//       one batch: reads the file, sends its header, waits for 0x00, sends
//       its bytes and its end of file, waits for 0x00, copies it into
//       BACK_DIR (when given, with its sub-directory) and deletes it. Exits 0
//       when the batch's end was confirmed.
//
// The bytes on the wire are the suite's: the header record (little-endian
// u16 total size, 6 reserved bytes, u64 file size, u16 name length with its
// zero byte, the name and a zero, the sub-directory and a zero, 6 reserved
// bytes) behind code 0x01; raw data; 0x03 with the CRC-32; 0x04.
//

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{
	const char CODE_OK = 0x00;
	const char CODE_HEADER = 0x01;
	const char CODE_FILE_END = 0x03;
	const char CODE_BATCH_END = 0x04;
	const size_t PIECE = 65536;

	[[noreturn]] void fail(const std::string& what)
	{
		throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
	}

	void writeAll(int fd, const char* data, size_t size)
	{
		while (size > 0)
		{
			const ssize_t n = ::write(fd, data, size);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				fail("write");
			data += n;
			size -= static_cast<size_t>(n);
		}
	}

	// Reads exactly size bytes; false at a clean end of stream before the first.
	bool readAll(int fd, char* data, size_t size)
	{
		size_t got = 0;
		while (got < size)
		{
			const ssize_t n = ::read(fd, data + got, size - got);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				fail("read");
			if (n == 0)
			{
				if (got == 0)
					return false;
				errno = 0;
				fail("short read");
			}
			got += static_cast<size_t>(n);
		}
		return true;
	}

	uint64_t getLe(const char* p, int count)
	{
		uint64_t v = 0;
		for (int i = count - 1; i >= 0; --i)
			v = (v << 8) | static_cast<unsigned char>(p[i]);
		return v;
	}

	void putLe(std::string& out, uint64_t v, int count)
	{
		for (int i = 0; i < count; ++i)
			out += static_cast<char>((v >> (8 * i)) & 0xFF);
	}

	void makeDirs(const std::string& path)
	{
		std::string::size_type pos = 1;
		while (pos != std::string::npos)
		{
			pos = path.find('/', pos);
			const std::string part = path.substr(0, pos);
			if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
				fail("mkdir " + part);
			if (pos != std::string::npos)
				++pos;
		}
	}

	void tuneSocket(int fd)
	{
		const int one = 1;
		::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	}

	// One connection of the receiver: the batches of one sender.
	void receiveBatch(int sock, const std::string& in_dir, unsigned long& counter)
	{
		std::unordered_set<std::string> made_dirs; // directories this connection made or found
		writeAll(sock, &CODE_OK, 1);
		std::vector<char> buffer(PIECE);
		for (;;)
		{
			char code;
			if (!readAll(sock, &code, 1))
				return;
			if (code == CODE_BATCH_END)
			{
				writeAll(sock, &CODE_OK, 1);
				return;
			}
			if (code != CODE_HEADER)
				fail("unexpected code");
			char size_bytes[2];
			readAll(sock, size_bytes, 2);
			const size_t record_size = static_cast<size_t>(getLe(size_bytes, 2));
			std::string record(record_size, '\0');
			std::memcpy(&record[0], size_bytes, 2);
			readAll(sock, &record[2], record_size - 2);
			const uint64_t file_size = getLe(record.data() + 8, 8);
			const size_t name_size = static_cast<size_t>(getLe(record.data() + 16, 2));
			const std::string name(record.data() + 18, name_size - 1);
			const std::string sub_dir(record.data() + 18 + name_size);

			const std::string dir = sub_dir.empty() ? in_dir : in_dir + "/" + sub_dir;
			if (made_dirs.insert(dir).second)
				makeDirs(dir);
			const std::string target = dir + "/" + name;
			const std::string temp = dir + "/.floor_" + std::to_string(::getpid()) + "_"
				+ std::to_string(++counter) + ".part";
			const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
			if (fd < 0)
				fail("open " + temp);
			writeAll(sock, &CODE_OK, 1);

			uLong crc = crc32(0L, Z_NULL, 0);
			uint64_t left = file_size;
			while (left > 0)
			{
				const size_t want = left < PIECE ? static_cast<size_t>(left) : PIECE;
				const ssize_t n = ::read(sock, buffer.data(), want);
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0)
					fail("data");
				crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
				writeAll(fd, buffer.data(), static_cast<size_t>(n));
				left -= static_cast<uint64_t>(n);
			}
			char end[5];
			readAll(sock, end, 5);
			if (end[0] != CODE_FILE_END || getLe(end + 1, 4) != crc)
				fail("end of file");
			if (::close(fd) != 0)
				fail("close");
			if (::rename(temp.c_str(), target.c_str()) != 0)
				fail("rename " + target);
			writeAll(sock, &CODE_OK, 1);
		}
	}

	int serve(int port, const std::string& in_dir)
	{
		const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		const int one = 1;
		::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_port = htons(static_cast<uint16_t>(port));
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0)
			fail("listen");
		unsigned long counter = 0;
		for (;;)
		{
			const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
			if (sock < 0)
			{
				if (errno == EINTR)
					continue;
				fail("accept");
			}
			tuneSocket(sock);
			try
			{
				receiveBatch(sock, in_dir, counter);
			}
			catch (const std::exception& e)
			{
				std::fprintf(stderr, "qx_protocol_floor serve: %s\n", e.what());
			}
			::close(sock);
		}
	}

	void expectOk(int sock)
	{
		char status;
		if (!readAll(sock, &status, 1) || status != CODE_OK)
		{
			errno = 0;
			fail("status");
		}
	}

	// The regular files below dir, with their sub-directories relative to
	// the walk's root.
	void listFiles(const std::string& dir, const std::string& sub_dir,
		std::vector<std::pair<std::string, std::string>>& files)
	{
		DIR* d = ::opendir(dir.c_str());
		if (!d)
			fail("opendir " + dir);
		while (const dirent* entry = ::readdir(d))
		{
			const std::string name = entry->d_name;
			if (name == "." || name == "..")
				continue;
			const std::string path = dir + "/" + name;
			struct stat st;
			if (::lstat(path.c_str(), &st) != 0)
				continue;
			if (S_ISDIR(st.st_mode))
				listFiles(path, sub_dir.empty() ? name : sub_dir + "/" + name, files);
			else if (S_ISREG(st.st_mode))
				files.emplace_back(sub_dir, name);
		}
		::closedir(d);
	}

	void copyFile(const std::string& from, const std::string& to, std::vector<char>& buffer)
	{
		const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
		const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (in < 0 || out < 0)
			fail("copy " + from);
		for (;;)
		{
			const ssize_t n = ::read(in, buffer.data(), buffer.size());
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				fail("read " + from);
			if (n == 0)
				break;
			writeAll(out, buffer.data(), static_cast<size_t>(n));
		}
		::close(in);
		if (::close(out) != 0)
			fail("close " + to);
	}

	int send(int port, const std::string& out_dir, const std::string& back_dir)
	{
		std::vector<std::pair<std::string, std::string>> files;
		listFiles(out_dir, "", files);

		const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_port = htons(static_cast<uint16_t>(port));
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
			fail("connect");
		tuneSocket(sock);
		expectOk(sock);

		std::unordered_set<std::string> made_dirs;
		std::vector<char> buffer(PIECE);
		std::string message;
		for (const auto& file : files)
		{
			const std::string& sub_dir = file.first;
			const std::string& name = file.second;
			const std::string path = sub_dir.empty() ? out_dir + "/" + name : out_dir + "/" + sub_dir + "/" + name;
			const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
			struct stat st;
			if (fd < 0 || ::fstat(fd, &st) != 0)
				fail("open " + path);
			const uint64_t size = static_cast<uint64_t>(st.st_size);

			message.assign(1, CODE_HEADER);
			const size_t record_size = 18 + name.size() + 1 + sub_dir.size() + 1 + 6;
			putLe(message, record_size, 2);
			message.append(6, '\0');
			putLe(message, size, 8);
			putLe(message, name.size() + 1, 2);
			message += name;
			message += '\0';
			message += sub_dir;
			message += '\0';
			message.append(6, '\0');
			writeAll(sock, message.data(), message.size());
			expectOk(sock);

			uLong crc = crc32(0L, Z_NULL, 0);
			uint64_t left = size;
			while (left > 0)
			{
				const size_t want = left < PIECE ? static_cast<size_t>(left) : PIECE;
				if (!readAll(fd, buffer.data(), want))
					fail("file shrank: " + path);
				crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(want));
				writeAll(sock, buffer.data(), want);
				left -= want;
			}
			::close(fd);
			message.assign(1, CODE_FILE_END);
			putLe(message, crc, 4);
			writeAll(sock, message.data(), message.size());
			expectOk(sock);

			if (!back_dir.empty())
			{
				const std::string dir = sub_dir.empty() ? back_dir : back_dir + "/" + sub_dir;
				if (made_dirs.insert(dir).second)
					makeDirs(dir);
				copyFile(path, dir + "/" + name, buffer);
			}
			if (::unlink(path.c_str()) != 0)
				fail("unlink " + path);
		}
		writeAll(sock, &CODE_BATCH_END, 1);
		expectOk(sock);
		::close(sock);
		return 0;
	}
}

int main(int argc, char** argv)
{
	try
	{
		const std::string mode = argc > 1 ? argv[1] : "";
		if (mode == "serve" && argc == 4)
			return serve(std::atoi(argv[2]), argv[3]);
		if (mode == "send" && (argc == 4 || argc == 5))
			return send(std::atoi(argv[2]), argv[3], argc == 5 ? argv[4] : "");
		std::fprintf(stderr, "usage: qx_protocol_floor serve PORT IN_DIR | send PORT OUT_DIR [BACK_DIR]\n");
		return 2;
	}
	catch (const std::exception& e)
	{
		std::fprintf(stderr, "qx_protocol_floor %s: %s\n", argc > 1 ? argv[1] : "", e.what());
		return 1;
	}
}
