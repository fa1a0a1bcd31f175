//
// test_senders_peers.cpp
//
// What every sender does, typed over the senders, against peers that do not
// behave: a receiver that refuses file after file gets one connection per
// attempt pause once it has refused three in a row; a peer that answers a
// message with more than the one byte of a status, or a plain peer that
// streams zeros, confirms nothing; and a FIFO put under a file's name while
// its header's status is awaited fails that file alone, at once.
//

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/File.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"

#include "fake_receiver.h"
#include "test_cln_kinds.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

template <class Kind>
class EverySender: public SenderAgainstFake<Kind>
{
};

TYPED_TEST_SUITE(EverySender, AllSenders, KindNames);

template <class Kind>
class PlainSender: public SenderAgainstFake<Kind>
{
};

TYPED_TEST_SUITE(PlainSender, PlainSenders, KindNames);

// A stop check that tells the attempt pause from the attempts: it says to
// stop once it has been asked three times while every connection the fake
// accepted had ended and no new one came. An attempt asks once after it
// ended (the pause that follows asks at once and then every slice); any
// wait within an attempt asks only while its connection is going on.
class StopInThePause
{
public:
	explicit StopInThePause(FakeReceiver& fake):
		m_fake(fake)
	{
	}

	bool operator () ()
	{
		if (m_stopped)
			return true;
		const size_t count = m_fake.connections().size();
		if (!m_fake.waitForConnections(count, std::chrono::milliseconds(0)))
		{
			m_quiet = 0;
			return false;
		}
		if (count != m_count)
		{
			m_count = count;
			m_quiet = 0;
		}
		if (++m_quiet >= 3)
		{
			m_stopped = true;
			m_paused_after = count;
		}
		return m_stopped;
	}

	// The connections before the pause that the stop ended; 0 when none did.
	size_t pausedAfter() const
	{
		return m_paused_after;
	}

private:
	FakeReceiver& m_fake;
	size_t        m_count = 0;
	int           m_quiet = 0;
	bool          m_stopped = false;
	size_t        m_paused_after = 0;
};

// Which headers a receiver refuses, and what the batch then does.
struct RefusalCase
{
	const char* name;
	int         refused_file;  // the file of each connection whose header is refused
	size_t      connections;   // connections of the batch
	size_t      paused_after;  // connections before the pause the stop ended; 0: no pause came
	size_t      delivered;
};

const std::vector<RefusalCase>& refusalCases()
{
	static const std::vector<RefusalCase> cases = {
		// A full disk: three connections back to back, then the pause.
		{"every header", 0, 3, 3, 0},
		// A confirmed file before each refusal: no pause comes, and the last
		// connection ends the batch.
		{"every second header", 1, 6, 0, 5},
	};
	return cases;
}

} // namespace

// Ten files against a receiver that refuses headers: after three refusals
// in a row the next connection waits the attempt pause, which the stop check
// cuts short; refusals with confirmed files between them go on at once.
TYPED_TEST(EverySender, RefusingReceiverGetsThePauseAfterThreeInARow)
{
	for (const RefusalCase& c : refusalCases())
	{
		SCOPED_TRACE(c.name);
		qx_test::FakeReceiver fake(TypeParam::kTls ? serverContext() : nullptr);
		TypeParam kind(this->root, fake.port());
		fake.setScript([&c](const FakeEvent& event) {
			return event.kind == FakeEvent::Kind::Header && event.file == c.refused_file ? FakeReply::refuse()
				: FakeReceiver::defaultReply(event);
		});
		_QXTraskoClnLimits limits = fastLimits();
		limits.m_attempt_pause_ms = 60000;
		kind.sender.setLimits(limits);
		StopInThePause stop(fake);
		kind.sender.setStop([&stop] { return stop(); });
		for (int i = 0; i < 10; ++i)
			writeFile(kind.params.m_out_dir + "/f" + std::to_string(i), "content " + std::to_string(i));

		const auto start = std::chrono::steady_clock::now();
		const std::string console = kind.run();
		// Well below the pause: the stop ended it.
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));

		ASSERT_TRUE(fake.waitForConnections(c.connections));
		EXPECT_EQ(fake.connections().size(), c.connections) << console;
		EXPECT_EQ(stop.pausedAfter(), c.paused_after);
		EXPECT_EQ(countOf(console, "Attempt: "), c.connections);
		EXPECT_EQ(fake.deliveredFiles().size(), c.delivered);
		EXPECT_EQ(kind.sender.getCurrResult(), c.paused_after != 0 ? 127 : 0);
		kind.expectDelivered(false);
		std::vector<std::string> left;
		Poco::File(kind.params.m_out_dir).list(left);
		EXPECT_EQ(left.size(), 10 - c.delivered);
		Poco::File(kind.params.m_out_dir).remove(true);
		Poco::File(kind.params.m_out_dir).createDirectories();
	}
}

namespace {

// The status of one message with a byte behind it, in the same piece or in
// a send of its own that arrives with it.
struct BeyondCase
{
	const char*     name;
	FakeEvent::Kind at;
	bool            apart;
	bool            files_go; // the files were confirmed before the status
};

const std::vector<BeyondCase>& beyondCases()
{
	static const std::vector<BeyondCase> cases = {
		{"greeting", FakeEvent::Kind::Greeting, false, false},
		{"header apart", FakeEvent::Kind::Header, true, false},
		{"end of file", FakeEvent::Kind::EndOfFile, false, false},
		{"end of file apart", FakeEvent::Kind::EndOfFile, true, false},
		{"end of batch apart", FakeEvent::Kind::EndOfBatch, true, true},
	};
	return cases;
}

} // namespace

// A status followed by one more byte is no receiver's: the step fails at
// every attempt, no file of it is confirmed, backed up or removed, and the
// batch is not delivered.
TYPED_TEST(EverySender, ByteBeyondAStatusFailsTheStep)
{
	for (const BeyondCase& c : beyondCases())
	{
		SCOPED_TRACE(c.name);
		qx_test::FakeReceiver fake(TypeParam::kTls ? serverContext() : nullptr);
		TypeParam kind(this->root, fake.port());
		_QXTraskoClnLimits limits = fastLimits();
		limits.m_attempt_pause_ms = 0;
		kind.sender.setLimits(limits);
		fake.setScript([&c](const FakeEvent& event) {
			if (event.kind != c.at)
				return FakeReceiver::defaultReply(event);
			const std::string zero(1, '\0');
			return c.apart ? FakeReply::together({zero, zero}) : FakeReply::bytes({zero + zero});
		});
		writeFile(kind.params.m_out_dir + "/a", "first");
		writeFile(kind.params.m_out_dir + "/b", "second");

		const std::string console = kind.run();

		EXPECT_EQ(kind.sender.getCurrResult(), 127) << console;
		EXPECT_EQ(countOf(console, "Attempt: "), 3u);
		EXPECT_EQ(countOf(console, "followed by bytes = 1, expected status = 0x00 alone"), 3u) << console;
		kind.expectDelivered(false);
		for (const char* name : {"a", "b"})
		{
			EXPECT_EQ(pathExists(kind.params.m_out_dir + "/" + name), !c.files_go) << name;
			EXPECT_EQ(pathExists(kind.params.m_back_dir + "/" + name), c.files_go) << name;
		}
		if (pathExists(kind.params.m_back_dir))
			Poco::File(kind.params.m_back_dir).remove(true);
	}
}

namespace {

// A plain peer that sends zeros on every connection it accepts, without
// reading, for as long as the connection takes them.
class ZeroStream
{
public:
	ZeroStream():
		m_server(Poco::Net::SocketAddress("127.0.0.1", 0)),
		m_thread([this] { serve(); })
	{
	}

	~ZeroStream()
	{
		m_stop = true;
		m_thread.join();
	}

	ZeroStream(const ZeroStream&) = delete;
	ZeroStream& operator = (const ZeroStream&) = delete;

	int port() const
	{
		return m_server.address().port();
	}

	int connections() const
	{
		return m_connections;
	}

private:
	void serve()
	{
		const std::string zeros(4096, '\0');
		while (!m_stop)
		{
			if (!m_server.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
				continue;
			Poco::Net::StreamSocket socket = m_server.acceptConnection();
			++m_connections;
			const int fd = socket.impl()->sockfd();
			while (!m_stop)
			{
				struct pollfd entry = {fd, POLLOUT, 0};
				if (::poll(&entry, 1, 50) <= 0)
					continue;
				if (::send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
					break;
			}
		}
	}

	Poco::Net::ServerSocket m_server;
	std::atomic<bool>       m_stop{false};
	std::atomic<int>        m_connections{0};
	std::thread             m_thread; // last: it uses the members above
};

} // namespace

// A plain peer that streams zeros is taken for no receiver: every attempt
// fails at the greeting and every file stays.
TYPED_TEST(PlainSender, StreamingZerosConfirmNothing)
{
	ZeroStream peer;
	this->params.m_srv_port = static_cast<decltype(this->params.m_srv_port)>(peer.port());
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = 0;
	this->sender.setLimits(limits);
	writeFile(this->out("a"), "first");
	writeFile(this->out("sub/b"), "second");

	const std::string console = this->run();

	EXPECT_EQ(this->sender.getCurrResult(), 127) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 3u);
	EXPECT_EQ(peer.connections(), 3);
	this->kind.expectDelivered(false);
	EXPECT_TRUE(pathExists(this->out("a")));
	EXPECT_TRUE(pathExists(this->out("sub/b")));
	EXPECT_FALSE(pathExists(this->back("a")));
	EXPECT_FALSE(pathExists(this->back("sub/b")));
}

namespace {

// Opens path, a FIFO, for writing once and closes it again unless the
// object goes within a bound: an open for reading that waits for a writer
// then ends, and the test fails on fired() instead of hanging.
class FifoRelease
{
public:
	explicit FifoRelease(const std::string& path):
		m_path(path),
		m_thread([this] { watch(); })
	{
	}

	~FifoRelease()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_done = true;
		}
		m_changed.notify_all();
		m_thread.join();
	}

	FifoRelease(const FifoRelease&) = delete;
	FifoRelease& operator = (const FifoRelease&) = delete;

	bool fired() const
	{
		return m_fired;
	}

private:
	void watch()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		if (m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_done; }))
			return;
		m_fired = true;
		const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
		if (fd >= 0)
			::close(fd);
	}

	std::string             m_path;
	std::mutex              m_mutex;
	std::condition_variable m_changed;
	bool                    m_done = false;
	std::atomic<bool>       m_fired{false};
	std::thread             m_thread; // last: it uses the members above
};

} // namespace

// A FIFO renamed over the first file while the receiver answers its header:
// the open does not wait for a writer, that file stays as a changed one
// with its WARN line and is set aside, and the next attempt follows at once
// and delivers the others.
TYPED_TEST(EverySender, FifoPutOverTheSourceFailsThatFileAlone)
{
	const std::string fifo_source = this->root / "fifo";
	ASSERT_EQ(::mkfifo(fifo_source.c_str(), 0600), 0);
	// A second name of the FIFO stays where it is for the release.
	const std::string fifo_other_name = this->root / "fifo.other";
	ASSERT_EQ(::link(fifo_source.c_str(), fifo_other_name.c_str()), 0);
	std::string fifo_path;
	std::mutex mutex;
	this->fake.setScript([&](const FakeEvent& event) {
		if (event.kind == FakeEvent::Kind::Header && event.connection == 0 && event.file == 0)
		{
			std::lock_guard<std::mutex> lock(mutex);
			fifo_path = this->out(event.file_name);
			if (::rename(fifo_source.c_str(), fifo_path.c_str()) != 0)
				ADD_FAILURE() << "the FIFO was not renamed over " << fifo_path;
		}
		return FakeReceiver::defaultReply(event);
	});
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = 60000;
	this->sender.setLimits(limits);
	for (const char* name : {"a", "b", "c"})
		writeFile(this->out(name), std::string("content of ") + name);

	std::string console;
	bool fired = false;
	{
		const FifoRelease release(fifo_other_name);
		console = this->run();
		fired = release.fired();
	}

	EXPECT_FALSE(fired) << "the open waited for a writer";
	std::lock_guard<std::mutex> lock(mutex);
	ASSERT_FALSE(fifo_path.empty());
	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 2u) << console;
	EXPECT_EQ(countOf(console, "File: " + fifo_path + " has changed while it was sent and stays."), 1u) << console;
	EXPECT_NE(logLine("File: " + fifo_path + " has changed while it was sent and stays.").find("WARN"),
		std::string::npos);
	EXPECT_EQ(this->sender.getFilesLeft(), 1);
	this->kind.expectDelivered(false);
	EXPECT_EQ(this->fake.deliveredFiles().size(), 2u);
	struct stat info;
	ASSERT_EQ(::lstat(fifo_path.c_str(), &info), 0);
	EXPECT_TRUE(S_ISFIFO(info.st_mode));
	for (const char* name : {"a", "b", "c"})
		EXPECT_EQ(pathExists(this->out(name)), this->out(name) == fifo_path) << name;
}
