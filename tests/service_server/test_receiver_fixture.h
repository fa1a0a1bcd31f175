//
// test_receiver_fixture.h
//
// The fixture of the receiver tests: a temporary tree with an incoming and a
// backup directory, the service server's plain and TLS servers on free
// loopback ports with a short wait limit, and small tree helpers.
//

#ifndef QX_TEST_RECEIVER_FIXTURE_H
#define QX_TEST_RECEIVER_FIXTURE_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/DirectoryIterator.h"
#include "Poco/File.h"
#include "Poco/FileStream.h"
#include "Poco/Path.h"
#include "Poco/ThreadPool.h"

#include "qx_trasko_tcp_srvs.h"
#include "qx_trasko_tcp_ssl_srvs.h"
#include "support/raw_peer.h"
#include "support/test_files.h"
#include "support/test_log.h"

namespace qx_test {

// The wait limit of the servers under test.
const Poco::Timespan kLimit(1, 0);

// Waits until no thread of the framework's default pool runs a task (the
// stopped servers' dispatchers have released their factories); before the
// process-wide log is opened or closed.
inline bool waitPoolIdle()
{
	return waitUntil([] { return Poco::ThreadPool::defaultPool().used() == 0; });
}

inline bool exists(const std::string& path)
{
	return Poco::File(path).exists();
}

// Every path below dir (files and directories), relative to dir, sorted.
inline std::vector<std::string> treeOf(const std::string& dir, const std::string& prefix = "")
{
	std::vector<std::string> out;
	if (!Poco::File(dir).exists())
		return out;
	for (Poco::DirectoryIterator it(dir), end; it != end; ++it)
	{
		const std::string rel = prefix + it.name();
		out.push_back(rel);
		if (!it->isLink() && it->isDirectory())
		{
			std::vector<std::string> below = treeOf(it->path(), rel + "/");
			out.insert(out.end(), below.begin(), below.end());
		}
	}
	std::sort(out.begin(), out.end());
	return out;
}

// True when a temporary file of the receiver is left anywhere below dir.
inline bool hasTempFile(const std::string& dir)
{
	for (const std::string& rel : treeOf(dir))
	{
		const std::string name = Poco::Path(rel).getFileName();
		if (name.rfind(".qx_trasko_recv_", 0) == 0)
			return true;
	}
	return false;
}

// The two ports of the service server.
enum class Port { Plain, Tls };

inline std::string portName(Port port)
{
	return port == Port::Plain ? "Plain" : "Tls";
}

class ReceiverTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_root = m_root_dir.path();
		m_in = m_root + "/in";
		m_back = m_root + "/back";
		Poco::File(m_in).createDirectories();
		m_params.m_control_code = 1;
		m_params.m_in_dir = m_in;
		m_params.m_back_dir = m_back;
	}

	// Puts the test server's key files into the parameters (the keys are
	// made at the first call of the process).
	void useTestKeys()
	{
		if (m_keys_used)
			return;
		m_keys_used = true;
		TestKeys& keys = TestKeys::instance();
		m_params.m_ssl_key_fpath = keys.path("srv.zq.qarvenix.key");
		m_params.m_ssl_cert_fpath = keys.path("srv.zq.qarvenix.cert");
		m_params.m_ssl_ca_cert_fpath = keys.path("ca.zq.qarvenix.pem");
	}

	void TearDown() override
	{
		m_peers.clear();
		m_tls.reset();
		m_plain.reset();
		{
			Poco::Mutex::ScopedLock lock(m_in_progress.mutex());
			EXPECT_TRUE(m_in_progress.paths().empty()) << "a path stayed in the set of files in progress";
		}
	}

	// The plain server, started on a free port at the first call with the
	// wait limit limit.
	QXTraskoTcpSrvS& plain(Poco::Timespan limit = kLimit)
	{
		if (!m_plain)
		{
			m_plain.reset(new QXTraskoTcpSrvS({m_in_progress, limit}));
			m_plain->setParams(m_params);
			m_plain->start();
		}
		return *m_plain;
	}

	// The TLS server, started on a free port at the first call with the wait
	// limit limit.
	QXTraskoTcpSslSrvS& tls(Poco::Timespan limit = kLimit)
	{
		if (!m_tls)
		{
			useTestKeys();
			m_tls.reset(new QXTraskoTcpSslSrvS({m_in_progress, limit}));
			m_tls->setParams(m_params);
			m_tls->start();
		}
		return *m_tls;
	}

	// The server of port, started with the wait limit limit at the first
	// call.
	QXTraskoTcpSrvS& server(Port port, Poco::Timespan limit = kLimit)
	{
		if (port == Port::Plain)
			return plain(limit);
		return tls(limit);
	}

	// A greeted connection to the server of port (started with the wait
	// limit limit at the first call), over TLS with the test client's files
	// on the TLS port; kept until the test ends.
	RawPeer& greetedPeer(Port port, Poco::Timespan limit = kLimit)
	{
		QXTraskoTcpSrvS& srv = server(port, limit);
		if (port == Port::Plain)
			m_peers.push_back(RawPeer::connectPlain(srv.getServerPort()));
		else
			m_peers.push_back(RawPeer::connectTls(srv.getServerPort(), testClientContext(), "srv.zq.qarvenix"));
		EXPECT_TRUE(m_peers.back()->greeted());
		return *m_peers.back();
	}

	// A greeted plain connection, kept until the test ends.
	RawPeer& peer()
	{
		return greetedPeer(Port::Plain);
	}

	// A greeted TLS connection with the test client's files.
	RawPeer& tlsPeer()
	{
		return greetedPeer(Port::Tls);
	}

	// The number of paths in the set that both servers share.
	size_t procFilesCount()
	{
		Poco::Mutex::ScopedLock lock(m_in_progress.mutex());
		return m_in_progress.paths().size();
	}

	static size_t connectionsOf(QXTraskoTcpSrvS& server)
	{
		Poco::Mutex::ScopedLock lock(server.getServerMutex());
		return server.getServerConnections().size();
	}

	std::string inPath(const std::string& rel) const
	{
		return m_in + "/" + rel;
	}

	TempDir     m_root_dir; // removed with its content when the test ends
	std::string m_root;
	std::string m_in;
	std::string m_back;
	STraskoSrvSParameters m_params;
	bool m_keys_used = false;
	QXTraskoSrvFilesInProgress m_in_progress; // the servers' shared set; outlives them
	std::unique_ptr<QXTraskoTcpSrvS> m_plain;
	std::unique_ptr<QXTraskoTcpSslSrvS> m_tls;
	std::vector<std::unique_ptr<RawPeer>> m_peers;
};

} // namespace qx_test

#endif // QX_TEST_RECEIVER_FIXTURE_H
