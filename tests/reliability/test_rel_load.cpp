//
// test_rel_load.cpp
//
// Load: one service server qx_trasko_srvs from a portable tree, and many
// senders of the service client at once in this process, half of them on
// the plain port and half on the TLS port, each sending one batch of many
// files. There are more clients than connection threads, so connections
// queue. Every file arrives byte-identical exactly once, every source is
// deleted, every batch succeeds at its first connection, the server's
// memory, threads and descriptors stay bounded, and it takes new work
// afterwards.
//
// The size of the run: QX_LOAD_CLIENTS (default 50) and QX_LOAD_FILES
// (default 100) files per client.
//

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qx_trasko_tcp_clns.h"
#include "qx_trasko_tcp_ssl_clns.h"
#include "qx_trasko_tls_profile.h"
#include "rel_support.h"
#include "support/raw_peer.h"

namespace fs = std::filesystem;
using namespace qx_rel;
using qx_test::readFile;
using qx_test::waitFor;

namespace {

// The plain sender, counting its connections.
class CountingPlainSender: public QXTraskoTcpClnS
{
public:
	explicit CountingPlainSender(STraskoClnSParameters* params):
		QXTraskoTcpClnS(params, QXTraskoFiles::defaultFiles())
	{
	}

	void openConnection() override
	{
		++m_connections;
		QXTraskoTcpClnS::openConnection();
	}

	int connections() const { return m_connections; }

private:
	int m_connections = 0;
};

// The TLS sender, counting its connections.
class CountingTlsSender: public QXTraskoTcpSslClnS
{
public:
	explicit CountingTlsSender(STraskoClnSParameters* params):
		QXTraskoTcpSslClnS(params, QXTraskoFiles::defaultFiles())
	{
	}

	void openConnection() override
	{
		++m_connections;
		QXTraskoTcpSslClnS::openConnection();
	}

	int connections() const { return m_connections; }

private:
	int m_connections = 0;
};

// One client of the run: its settings, its sender and its outcome.
struct LoadClient
{
	STraskoClnSParameters params;
	std::unique_ptr<QXTraskoTcpClnS> sender;
	int connections = 0;
	int result = -1;
};

// Console lines of the senders go to /dev/null while it lives.
class QuietConsole
{
public:
	QuietConsole()
	{
		std::fflush(stdout);
		m_saved = ::dup(STDOUT_FILENO);
		const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
		::dup2(null_fd, STDOUT_FILENO);
		::close(null_fd);
	}

	~QuietConsole()
	{
		std::fflush(stdout);
		::dup2(m_saved, STDOUT_FILENO);
		::close(m_saved);
	}

private:
	int m_saved;
};

// The highest readings of a process while the object lives, every 50 ms.
class ProcMonitor
{
public:
	explicit ProcMonitor(pid_t pid):
		m_pid(pid),
		m_stop(false),
		m_thread([this] { run(); })
	{
	}

	~ProcMonitor()
	{
		stop();
	}

	void stop()
	{
		m_stop = true;
		if (m_thread.joinable())
			m_thread.join();
	}

	ProcReading highest() const
	{
		return m_highest;
	}

private:
	void run()
	{
		while (!m_stop)
		{
			const ProcReading now = readProc(m_pid);
			m_highest.rss_kib = std::max(m_highest.rss_kib, now.rss_kib);
			m_highest.threads = std::max(m_highest.threads, now.threads);
			m_highest.fds = std::max(m_highest.fds, now.fds);
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
	}

	pid_t m_pid;
	std::atomic<bool> m_stop;
	ProcReading m_highest;
	std::thread m_thread;
};

} // namespace

TEST(RelLoad, ManyClientsOnBothPortsLoseNothingAndTheServerStaysBounded)
{
	const int clients = static_cast<int>(std::max(2L, envNumber("QX_LOAD_CLIENTS", 50)));
	const int files = static_cast<int>(std::max(1L, envNumber("QX_LOAD_FILES", 100)));
	RecordProperty("clients", clients);
	RecordProperty("files_per_client", files);

	SrvsTree srv;
	std::unique_ptr<ChildProcess> server;
	ASSERT_TRUE(srv.startServing(server));
	// The control task has made its first pass: the directories exist.
	ASSERT_TRUE(waitFor([&] { return fs::is_directory(srv.inDir()); }, kWait));
	const std::size_t mark = srv.logSize();
	const ProcReading before = readProc(server->pid());
	ASSERT_GT(before.threads, 0);

	// Every client's tree: c<i>/s<k>/f<j>.bin below its own outgoing directory.
	const std::string root = srv.root() + "clients/";
	std::map<std::string, std::string> expected;
	std::vector<std::unique_ptr<LoadClient>> all;
	for (int i = 0; i < clients; ++i)
	{
		auto client = std::make_unique<LoadClient>();
		STraskoClnSParameters& params = client->params;
		params.m_control_code = 1;
		params.m_op_code = 1;
		params.m_out_dir = root + "out" + std::to_string(i);
		params.m_srv_address = "127.0.0.1";
		params.m_use_ssl = i % 2;
		params.m_srv_port = params.m_use_ssl ? srv.sslPort() : srv.port();
		params.m_sub_dirs = 1;
		params.m_ssl_key_fpath = qx_test::testKeysDir() + "/" + qx_test::QX_TEST_CLN_KEY;
		params.m_ssl_cert_fpath = qx_test::testKeysDir() + "/" + qx_test::QX_TEST_CLN_CERT;
		params.m_ssl_ca_cert_fpath = qx_test::testKeysDir() + "/" + qx_test::QX_TEST_CA;
		for (int j = 0; j < files; ++j)
		{
			const std::string rel = "c" + std::to_string(i) + "/s" + std::to_string(j % 4) + "/f"
				+ std::to_string(j) + ".bin";
			const uint32_t seed = static_cast<uint32_t>(i * 100003 + j);
			size_t size = 1 + static_cast<unsigned char>(randomBytes(1, seed)[0]) % 64 * 200 + static_cast<size_t>(j);
			if (j == 0)
				size = 65536;
			else if (j == 1)
				size = 65537;
			const std::string data = randomBytes(size, seed);
			dropFile(root + "stage", params.m_out_dir + "/" + rel, data);
			expected[rel] = data;
		}
		if (params.m_use_ssl)
			client->sender.reset(new CountingTlsSender(&client->params));
		else
			client->sender.reset(new CountingPlainSender(&client->params));
		all.push_back(std::move(client));
	}

	// All clients start together.
	{
		ProcMonitor monitor(server->pid());
		QuietConsole quiet;
		std::mutex mutex;
		std::condition_variable go;
		bool started = false;
		std::vector<std::thread> threads;
		for (auto& client : all)
		{
			LoadClient* c = client.get();
			threads.emplace_back([&, c] {
				{
					std::unique_lock<std::mutex> lock(mutex);
					go.wait(lock, [&] { return started; });
				}
				try
				{
					c->sender->sendFiles();
					c->result = c->sender->getCurrResult();
				}
				catch (...)
				{
					c->result = -2;
				}
				if (auto* plain = dynamic_cast<CountingPlainSender*>(c->sender.get()))
					c->connections = plain->connections();
				else if (auto* tls = dynamic_cast<CountingTlsSender*>(c->sender.get()))
					c->connections = tls->connections();
			});
		}
		{
			std::lock_guard<std::mutex> lock(mutex);
			started = true;
		}
		go.notify_all();
		for (std::thread& thread : threads)
			thread.join();
		monitor.stop();

		const ProcReading highest = monitor.highest();
		RecordProperty("server_threads_before", static_cast<int>(before.threads));
		RecordProperty("server_threads_highest", static_cast<int>(highest.threads));
		RecordProperty("server_fds_before", static_cast<int>(before.fds));
		RecordProperty("server_fds_highest", static_cast<int>(highest.fds));
		RecordProperty("server_rss_kib_before", static_cast<int>(before.rss_kib));
		RecordProperty("server_rss_kib_highest", static_cast<int>(highest.rss_kib));
		// The program's connection threads come from one pool of at most 16.
		EXPECT_LE(highest.threads, before.threads + 18);
		// At most 10 running and 64 queued connections per server, each with
		// a socket and a file.
		EXPECT_LE(highest.fds, before.fds + 2 * (10 + 64) + 2 * 10);
		if (sanitizer().empty())
		{
			EXPECT_LE(highest.rss_kib, before.rss_kib + 256 * 1024);
		}
	}

	// Every batch succeeded at its first connection: none was dropped.
	int failed = 0;
	int retried = 0;
	for (size_t i = 0; i < all.size(); ++i)
	{
		failed += all[i]->result != 0;
		retried += all[i]->connections != 1;
		EXPECT_EQ(all[i]->result, 0) << "client " << i;
		EXPECT_EQ(all[i]->connections, 1) << "client " << i;
	}
	RecordProperty("failed_batches", failed);
	RecordProperty("retried_batches", retried);

	// Every file arrived once, whole; nothing else arrived; every source went.
	std::map<std::string, std::string> arrived = filesBelow(srv.inDir());
	EXPECT_EQ(arrived.size(), expected.size());
	size_t wrong = 0;
	for (const auto& file : expected)
	{
		auto it = arrived.find(file.first);
		if (it == arrived.end() || it->second != file.second)
			++wrong;
	}
	EXPECT_EQ(wrong, 0u) << "files missing or different";
	EXPECT_TRUE(receiverTempFiles(srv.inDir()).empty());
	EXPECT_TRUE(filesBelow(srv.backDir()).empty()) << "a file was received twice";
	size_t sources = 0;
	for (auto& client : all)
		sources += filesBelow(client->params.m_out_dir).size();
	EXPECT_EQ(sources, 0u) << "sources left at the clients";
	RecordProperty("files_delivered", static_cast<int>(expected.size() - wrong));

	// No server was restarted on the way, and every batch was logged.
	EXPECT_EQ(srv.countLog("TCP Server has been stopped.", mark), 0u);
	EXPECT_EQ(srv.countLog("TCP (SSL) Server has been stopped.", mark), 0u);
	EXPECT_EQ(srv.countLog("Finish receiving all files", mark), static_cast<size_t>(clients));

	// The connections have all ended: descriptors back where they were.
	EXPECT_TRUE(waitFor([&] { return readProc(server->pid()).fds <= before.fds; }, kWait))
		<< "descriptors: before " << before.fds << ", now " << readProc(server->pid()).fds;

	// New work on both ports.
	auto plain = qx_test::RawPeer::connectPlain(srv.port());
	EXPECT_EQ(plain->sendOneFile("plain.txt", "after", "plain after the load"), 0x00);
	auto tls = qx_test::RawPeer::connectTls(srv.sslPort(), qx_test::testClientContext(), QX_TLS_SERVER_PEER_NAME);
	EXPECT_EQ(tls->sendOneFile("tls.txt", "after", "tls after the load"), 0x00);
	EXPECT_EQ(readFile(srv.inDir() + "after/plain.txt"), "plain after the load");
	EXPECT_EQ(readFile(srv.inDir() + "after/tls.txt"), "tls after the load");

	const ProcReading after = readProc(server->pid());
	RecordProperty("server_rss_kib_after", static_cast<int>(after.rss_kib));
	RecordProperty("server_threads_after", static_cast<int>(after.threads));
	EXPECT_EQ(server->terminate(), 0) << server->output();
}
