//
// portable_tree.cpp
//

#include "portable_tree.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "raw_peer.h"

namespace fs = std::filesystem;

namespace qx_test {

const char* const QX_TEST_SRV_KEY  = "srv.zq.qarvenix.key";
const char* const QX_TEST_SRV_CERT = "srv.zq.qarvenix.cert";
const char* const QX_TEST_CLN_KEY  = "cln.zq.qarvenix.key";
const char* const QX_TEST_CLN_CERT = "cln.zq.qarvenix.cert";
const char* const QX_TEST_CA       = "ca.zq.qarvenix.pem";

namespace {

// A fresh directory below the temporary directory, named after prefix.
std::string makeTempDir(const std::string& prefix)
{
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
	for (const char* name: {QX_TEST_SRV_KEY, QX_TEST_SRV_CERT, QX_TEST_CLN_KEY, QX_TEST_CLN_CERT, QX_TEST_CA})
	{
		if (!fs::is_regular_file(fs::path(dir) / name))
			throw std::runtime_error("test key material is missing: " + dir + "/" + name);
	}
	return dir;
}


int freePort()
{
	static std::mutex mutex;
	static std::set<int> handed_out;
	std::lock_guard<std::mutex> lock(mutex);
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		if (fd < 0)
			break;
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = 0;
		socklen_t length = sizeof(address);
		int port = -1;
		if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
			&& ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
		{
			port = ntohs(address.sin_port);
		}
		::close(fd);
		if (port > 0 && handed_out.insert(port).second)
			return port;
	}
	throw std::runtime_error("no free TCP port found");
}


PortableTree::PortableTree(const std::string& program, const std::string& executable):
	m_program(program)
{
	m_root = makeTempDir("qx_tree_" + program) + "/";
	fs::create_directories(m_root + "bin");
	fs::create_directories(commonDir());
	fs::create_directories(keysDir());
	fs::copy_file(executable, binPath(), fs::copy_options::overwrite_existing);
	fs::permissions(binPath(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
		| fs::perms::others_read | fs::perms::others_exec);
}


PortableTree::~PortableTree()
{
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
	m_common_values = values;
	writeConf(commonConfPath(), m_common_values);
}


void PortableTree::writeOwnConf(const ConfValues& values)
{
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
	std::string temp = path + ".tmp";
	{
		std::ofstream stream(temp, std::ios::out | std::ios::binary | std::ios::trunc);
		stream << content;
		stream.close();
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
		if (value.second.empty())
			document += "\t<" + value.first + "/>\n";
		else
			document += "\t<" + value.first + ">" + xmlEscape(value.second) + "</" + value.first + ">\n";
	}
	document += "</config>\n";
	return document;
}

} // namespace qx_test
