//
// portable_tree.cpp
//

#include "portable_tree.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "raw_peer.h"

namespace fs = std::filesystem;

namespace qx_test {

// The five file names of the shared test key material; testKeysDir checks that each exists, and
// addKeys copies all five when it is given no names.
const char* const QX_TEST_SRV_KEY  = "srv.zq.qarvenix.key";
const char* const QX_TEST_SRV_CERT = "srv.zq.qarvenix.cert";
const char* const QX_TEST_CLN_KEY  = "cln.zq.qarvenix.key";
const char* const QX_TEST_CLN_CERT = "cln.zq.qarvenix.cert";
const char* const QX_TEST_CA       = "ca.zq.qarvenix.pem";

namespace {

// A fresh directory below the temporary directory, named after prefix.
std::string makeTempDir(const std::string& prefix)
{
	// Uses TMPDIR when it is set and not empty, /tmp otherwise. mkdtemp rewrites the six X's in
	// place, so the pattern is copied into a writable NUL-terminated buffer.
	const char* tmp = std::getenv("TMPDIR");
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (!::mkdtemp(buffer.data()))
		throw std::runtime_error("cannot create a temporary directory: " + std::string(std::strerror(errno)));
	return std::string(buffer.data());
}

// Text with the five XML special characters escaped.
std::string xmlEscape(const std::string& text)
{
	std::string result;
	// Escapes one character at a time; for example a<b&"c" becomes a&lt;b&amp;&quot;c&quot;.
	for (char c: text)
	{
		switch (c)
		{
		case '&': result += "&amp;"; break;
		case '<': result += "&lt;"; break;
		case '>': result += "&gt;"; break;
		case '"': result += "&quot;"; break;
		case '\'': result += "&apos;"; break;
		default: result += c; break;
		}
	}
	return result;
}

} // namespace


const std::string& testKeysDir()
{
	// One CA for every tree and every raw peer of the process.
	const std::string& dir = TestKeys::instance().dir();
	// Each of the five files must be a regular file before the directory is handed out, so a
	// missing one fails here with its full path.
	for (const char* name: {QX_TEST_SRV_KEY, QX_TEST_SRV_CERT, QX_TEST_CLN_KEY, QX_TEST_CLN_CERT, QX_TEST_CA})
	{
		if (!fs::is_regular_file(fs::path(dir) / name))
			throw std::runtime_error("test key material is missing: " + dir + "/" + name);
	}
	return dir;
}


namespace {

// The ports of the kernel's ephemeral range, which it hands to every
// outgoing connection as its local port: a listener of a test must never
// wait for one of them, or a connection of a parallel test may take it first.
std::pair<int, int> ephemeralRange()
{
	std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
	int low = 32768;
	int high = 60999;
	// Falls back to 32768..60999 when the file cannot be read, holds fewer than two numbers, or
	// gives a low end above the high end.
	if (!(in >> low >> high) || low > high)
		return {32768, 60999};
	return {low, high};
}

// True when nothing is bound to port on any address, connections in
// TIME_WAIT included (a bind without SO_REUSEADDR).
bool unbound(int port)
{
	// A socket that cannot be made counts as bound, so the port is skipped. The socket is closed
	// whether or not the bind succeeded.
	int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return false;
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	address.sin_port = htons(static_cast<uint16_t>(port));
	const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
	::close(fd);
	return ok;
}

// Claims port for this process among the test processes of the machine: an
// exclusive flock(2) on a file named by the port, held open until the
// process ends (the kernel drops it then, so nothing goes stale).
bool claim(int port)
{
	// Every test process shares one directory. Errors from creating it and from setting its mode
	// are ignored, because the open below fails anyway if the directory is unusable. The sticky
	// bit lets each user create port files but not remove files that belong to other users.
	const fs::path dir = fs::temp_directory_path() / "qx_test_ports";
	std::error_code ignored;
	fs::create_directories(dir, ignored);
	fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit, ignored);
	const std::string name = (dir / std::to_string(port)).string();
	// O_NOFOLLOW makes the open fail when the name is a symbolic link.
	int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
	if (fd < 0)
		return false;
	// LOCK_NB makes a port that another process holds fail at once instead of waiting.
	if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
	{
		::close(fd);
		return false;
	}
	return true; // fd stays open: the claim lasts as long as the process
}

} // namespace


int freePort()
{
	// handed_out stops a port returned earlier in this process from being returned again. The
	// mutex serializes callers on different threads.
	static std::mutex mutex;
	static std::set<int> handed_out;
	std::lock_guard<std::mutex> lock(mutex);
	const std::pair<int, int> ephemeral = ephemeralRange();
	// Below the ephemeral range when it leaves room there, above it otherwise.
	int first = 10000;
	int last = ephemeral.first - 1;
	if (last - first < 2000)
	{
		first = std::max(ephemeral.second + 1, 1024);
		last = 65535;
	}
	const int span = last - first + 1;
	// The span is empty only when the ephemeral range reaches 65535, so nothing is left above it.
	if (span <= 0)
		throw std::runtime_error("no TCP port outside the ephemeral range");
	// Mixing the pid with the clock makes parallel processes start their scans at different ports,
	// so they rarely compete for the same port.
	std::mt19937 random(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(
		std::chrono::steady_clock::now().time_since_epoch().count()));
	const int start = static_cast<int>(random() % static_cast<unsigned>(span));
	// Walks the span once, wrapping at its end, so each port is tried at most once; with span 100
	// and start 95, the order is 95..99 and then 0..94.
	for (int step = 0; step < span; ++step)
	{
		const int port = first + (start + step) % span;
		// A port is returned only if this process has not handed it out, nothing is bound to it,
		// and its flock is taken. The flock's descriptor stays open after the return.
		if (handed_out.count(port) != 0 || !unbound(port) || !claim(port))
			continue;
		handed_out.insert(port);
		return port;
	}
	throw std::runtime_error("no free TCP port found");
}


PortableTree::PortableTree(const std::string& program, const std::string& executable):
	m_program(program)
{
	// The root ends with a slash, and every path getter appends directly to it.
	m_root = makeTempDir("qx_tree_" + program) + "/";
	fs::create_directories(m_root + "bin");
	fs::create_directories(commonDir());
	fs::create_directories(keysDir());
	// The executable is copied into bin under the program name, replacing any earlier copy, and
	// then made 0755.
	fs::copy_file(executable, binPath(), fs::copy_options::overwrite_existing);
	fs::permissions(binPath(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
		| fs::perms::others_read | fs::perms::others_exec);
}


PortableTree::~PortableTree()
{
	// If QX_KEEP_TREES is set to any value, the tree is kept and its root is printed. Otherwise
	// the tree is removed, and errors are ignored so the destructor does not throw.
	if (std::getenv("QX_KEEP_TREES"))
	{
		std::cerr << "portable tree kept: " << m_root << std::endl;
		return;
	}
	std::error_code ec;
	fs::remove_all(m_root, ec);
}


const std::string& PortableTree::program() const
{
	return m_program;
}


const std::string& PortableTree::root() const
{
	return m_root;
}


std::string PortableTree::binPath() const
{
	return m_root + "bin/" + m_program;
}


// The directory getters all end in a slash; the data, common and work directories lie below this
// one.
std::string PortableTree::companyDir() const
{
	return m_root + "share/qarvenix/";
}


std::string PortableTree::dataDir() const
{
	return companyDir() + m_program + "/";
}


std::string PortableTree::commonDir() const
{
	return companyDir() + "common/";
}


std::string PortableTree::keysDir() const
{
	return dataDir() + "keys/";
}


std::string PortableTree::workDir() const
{
	return companyDir() + "qx_trasko_w/";
}


std::string PortableTree::logDir() const
{
	return m_root + "var/log/qarvenix/" + m_program + "/";
}


// readLog, logSize, waitLog and countLog all work on this single file.
std::string PortableTree::logPath() const
{
	return logDir() + m_program + ".000.log";
}


std::string PortableTree::commonConfPath() const
{
	return commonDir() + m_program + ".xml";
}


std::string PortableTree::ownConfPath() const
{
	return dataDir() + m_program + ".xml";
}


void PortableTree::writeCommonConf(const ConfValues& values)
{
	// Remembers the values, so that later calls to setCommonValues and removeCommonValue edit this
	// copy and rewrite the whole file.
	m_common_values = values;
	writeConf(commonConfPath(), m_common_values);
}


void PortableTree::writeOwnConf(const ConfValues& values)
{
	// Own values are not remembered; each call writes the whole file from the values it is given.
	writeConf(ownConfPath(), values);
}


void PortableTree::setCommonValues(const ConfValues& values)
{
	setConfValues(m_common_values, values);
	writeConf(commonConfPath(), m_common_values);
}


void PortableTree::setCommonValue(const std::string& key, const std::string& value)
{
	setCommonValues({{key, value}});
}


void PortableTree::removeCommonValue(const std::string& key)
{
	removeConfValue(m_common_values, key);
	writeConf(commonConfPath(), m_common_values);
}


const ConfValues& PortableTree::commonValues() const
{
	return m_common_values;
}


void PortableTree::writeCommonText(const std::string& text)
{
	// m_common_values is left unchanged, so a later setCommonValue rewrites the file from those
	// remembered values, not from this text.
	writeFileAtomically(commonConfPath(), text);
}


void PortableTree::addKeys(const std::vector<std::string>& names)
{
	std::vector<std::string> wanted = names;
	if (wanted.empty())
		wanted = {QX_TEST_SRV_KEY, QX_TEST_SRV_CERT, QX_TEST_CLN_KEY, QX_TEST_CLN_CERT, QX_TEST_CA};
	fs::create_directories(keysDir());
	for (const auto& name: wanted)
		fs::copy_file(fs::path(testKeysDir()) / name, keysDir() + name, fs::copy_options::overwrite_existing);
}


void PortableTree::removeKey(const std::string& name)
{
	std::error_code ec;
	// The error_code overload makes removing a key that is already absent silent.
	fs::remove(keysDir() + name, ec);
}


void PortableTree::removeKeysDir()
{
	std::error_code ec;
	fs::remove_all(keysDir(), ec);
}


std::string PortableTree::readLog() const
{
	return readFile(logPath());
}


std::size_t PortableTree::logSize() const
{
	return fileSize(logPath());
}


std::size_t PortableTree::waitLog(const std::string& text, std::chrono::milliseconds timeout,
	std::size_t from) const
{
	return waitForText(logPath(), text, timeout, from);
}


std::size_t PortableTree::countLog(const std::string& text, std::size_t from) const
{
	return countText(logPath(), text, from);
}


void PortableTree::start(ChildProcess& child, const std::vector<std::string>& args,
	const std::map<std::string, std::string>& env) const
{
	child.start(binPath(), args, env, m_root);
}


void PortableTree::writeConf(const std::string& path, const ConfValues& values) const
{
	writeFileAtomically(path, confDocument(values));
}


void setConfValues(ConfValues& values, const ConfValues& changes)
{
	// Updates every entry whose key matches, so duplicate keys all change, and appends unmatched
	// keys at the end. For example, {a=1,b=2} with changes {b=3,c=4} becomes {a=1,b=3,c=4}.
	for (const auto& change: changes)
	{
		bool found = false;
		for (auto& current: values)
		{
			if (current.first == change.first)
			{
				current.second = change.second;
				found = true;
			}
		}
		if (!found)
			values.push_back(change);
	}
}


void removeConfValue(ConfValues& values, const std::string& key)
{
	// Drops every entry with the key and keeps the rest in their order.
	ConfValues kept;
	for (const auto& value: values)
	{
		if (value.first != key)
			kept.push_back(value);
	}
	values = kept;
}


ConfValues clnsConf(int server_port, bool use_ssl, const ConfValues& changes)
{
	// Defaults for a client; the changes override matching keys or are appended. Empty values are
	// written as empty elements.
	ConfValues values = {
		{"control_code", "1"},
		{"op_code", "1"},
		{"out_dir", ""},
		{"back_dir", ""},
		{"file", ""},
		{"server_address", "127.0.0.1"},
		{"server_port", std::to_string(server_port)},
		{"use_ssl", use_ssl ? "true" : "false"},
		{"sub_dirs", "true"},
		{"scan_time", "1000"},
	};
	setConfValues(values, changes);
	return values;
}


ConfValues srvsConf(int port, int ssl_port, const ConfValues& changes)
{
	ConfValues values = {
		{"control_code", "1"},
		{"in_dir", ""},
		{"back_dir", ""},
		{"port", std::to_string(port)},
		{"ssl_port", std::to_string(ssl_port)},
	};
	setConfValues(values, changes);
	return values;
}


void writeFileAtomically(const std::string& path, const std::string& content)
{
	const fs::path parent = fs::path(path).parent_path();
	if (!parent.empty())
	{
		std::error_code ignored;
		fs::create_directories(parent, ignored);
	}
	// Writing to path.tmp and then renaming it over path means a reader sees either the old file
	// or the new one, never a partial file. Failing to create the parent shows up as a failed
	// write.
	std::string temp = path + ".tmp";
	{
		std::ofstream stream(temp, std::ios::out | std::ios::binary | std::ios::trunc);
		stream << content;
		stream.close();
		// Checking after close also catches errors raised while the data is flushed.
		if (!stream)
			throw std::runtime_error("cannot write " + temp);
	}
	if (::rename(temp.c_str(), path.c_str()) != 0)
		throw std::runtime_error("cannot rename " + temp + " to " + path + ": " + std::strerror(errno));
}


std::string confDocument(const ConfValues& values)
{
	std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
	for (const auto& value: values)
	{
		// Keys are written unescaped as element names, and only values are escaped. An empty value
		// gives <key/>, and port=5000 gives <port>5000</port>.
		if (value.second.empty())
			document += "\t<" + value.first + "/>\n";
		else
			document += "\t<" + value.first + ">" + xmlEscape(value.second) + "</" + value.first + ">\n";
	}
	document += "</config>\n";
	return document;
}

} // namespace qx_test
