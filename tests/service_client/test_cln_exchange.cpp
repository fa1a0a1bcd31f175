//
// test_cln_exchange.cpp
//
// The five exchange operations of the senders, byte by byte, against the
// fake receiver.
//

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>
#include <typeinfo>

#include <gtest/gtest.h>

#include "Poco/Checksum.h"
#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Net/NetException.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Path.h"
#include "Poco/Net/StreamSocket.h"

#include "fake_receiver.h"
#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_cln_sockets.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"
#include "test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;
using qx_test::RemovalLock;

namespace {

// A producer that renames a new file over one path in the instant right
// before the sender's own removal call for that path (its unlink, or its
// rename away): the window between the sender's last check and its removal.
struct RemovalRace
{
	std::atomic<bool> armed{false};
	std::string       path;
	std::string       content;
};

RemovalRace g_removal_race;

void run_removal_race(const char* path)
{
	if (path == nullptr || g_removal_race.path != path || !g_removal_race.armed.exchange(false))
		return;
	const std::string fresh = g_removal_race.path + ".fresh";
	writeFile(fresh, g_removal_race.content);
	if (::renameat(AT_FDCWD, fresh.c_str(), AT_FDCWD, path) != 0)
		ADD_FAILURE() << "the producer's rename failed";
}

} // namespace

// The process's unlink(2) and renames let the armed producer in first.
extern "C" int unlink(const char* path) noexcept
{
	run_removal_race(path);
	return ::unlinkat(AT_FDCWD, path, 0);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
	run_removal_race(from);
	return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept
{
	run_removal_race(from);
	return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace {

// The exchange operations on a socket of the test's own making.
class TestExchange: public QXTraskoClnExchange
{
public:
	TestExchange():
		QXTraskoClnExchange("QXTraskoTestCln", QXTraskoFiles::defaultFiles())
	{
		setLimits(fastLimits());
	}

	~TestExchange() override
	{
		try
		{
			close();
		}
		catch (...)
		{
		}
	}

	// Opens the exchange's connection to the receiver at port, plain.
	void connect(int port)
	{
		m_to = port;
		m_tls = false;
		QXTraskoClnExchange::openConnection();
	}

	// Opens the exchange's connection to the receiver at port over TLS, with
	// the clients' keys.
	void connectTls(int port)
	{
		m_to = port;
		m_tls = true;
		QXTraskoClnExchange::openConnection();
	}

	void close()
	{
		QXTraskoClnExchange::closeConnection();
	}

	using QXTraskoClnExchange::sendBatchFile;
	using QXTraskoClnExchange::beginAttempt;

	// Fills the connection until it takes no more bytes, also after the far
	// end had time to acknowledge what it buffered; how many it took.
	size_t fillConnection()
	{
		Poco::Net::StreamSocket& socket = wire().socket();
		const int fd = socket.impl()->sockfd();
		const int small = 16384;
		::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
		const std::string filler(4096, 'f');
		size_t taken = 0;
		for (;;)
		{
			size_t now = 0;
			for (ssize_t count; (count = ::send(fd, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
				now += static_cast<size_t>(count);
			taken += now;
			if (now == 0)
				return taken;
			socket.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_WRITE);
		}
	}

	// Counts the attempt and names it (tag: name, " attempt ", its number);
	// connects to port, or raises without a socket when port is 0.
	void openConnection() override
	{
		++attempts;
		tag = name + " attempt " + std::to_string(attempts);
		if (port == 0)
			throw Poco::IOException("failure of " + tag);
		connect(port);
	}

	// Logs "Closing: " and the tag before the socket goes, so that a test
	// sees where the closing came among the other lines.
	void closeConnection() override
	{
		++closings;
		logSite("closeConnection").log(QX_LOGG_LEVEL_DEBUG, "Closing: " + tag);
		close();
	}

	// A batch in attempts, each running batch on its connection.
	void inAttempts(_QXClnFailedAttemptClose order, const std::function<void()>& batch)
	{
		QXLogCategory site("QXTraskoTestCln::sendFiles()");
		sendInAttempts(site, order, batch);
	}

	std::string name;  // what begins the tag of each attempt
	std::string tag;   // of the current attempt
	int port = 0;      // of the receiver; 0: openConnection fails
	int attempts = 0;  // calls of openConnection
	int closings = 0;  // calls of closeConnection

protected:
	_QXClnEndpoint endpoint() const override
	{
		return {"127.0.0.1", m_to};
	}

	Poco::Net::StreamSocket makeSocket() override
	{
		if (!m_tls)
			return QXTraskoClnExchange::makeSocket();
		STraskoClnSParameters params;
		useClientKeys(params);
		Poco::Net::Context::Ptr context = qx_create_tls_context(Poco::Net::Context::TLSV1_2_CLIENT_USE,
			params.m_ssl_key_fpath, params.m_ssl_cert_fpath, params.m_ssl_ca_cert_fpath);
		return QXTraskoClnExchange::connectTls(context, QX_TLS_SERVER_PEER_NAME);
	}

private:
	int  m_to = 0;      // the port of the connection being opened
	bool m_tls = false; // it is a TLS connection
};

std::string le_bytes(uint64_t value, int width)
{
	std::string bytes;
	for (int i = 0; i < width; ++i)
		bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
	return bytes;
}

uint32_t crc32_of(const std::string& data)
{
	Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
	crc.update(data.data(), static_cast<unsigned>(data.size()));
	return crc.checksum();
}

// The header record as the wire format defines it.
std::string expected_header(const std::string& name, const std::string& sub_dir, uint64_t size)
{
	std::string record = le_bytes(26 + name.size() + sub_dir.size(), 2) + std::string(6, '\0') +
		le_bytes(size, 8) + le_bytes(name.size() + 1, 2) + name + '\0' + sub_dir + '\0' + std::string(6, '\0');
	return record;
}

// Runs body and returns the exception it raised (class and message); fails
// the test when it raised none.
template <class Body>
std::pair<std::string, std::string> raised(Body body)
{
	try
	{
		body();
	}
	catch (Poco::Exception& e)
	{
		return {qx_demangle_class_name(typeid(e).name()), e.message()};
	}
	ADD_FAILURE() << "no exception";
	return {};
}

class ExchangeTest: public ::testing::Test
{
protected:
	// Connects ex to the fake and reads the greeting.
	void open()
	{
		ex.connect(fake.port());
		ex.recvStatus(QX_SEND_FILE_FOK);
	}

	// Closes ex and waits until the fake has ended the connection.
	void finish()
	{
		ex.close();
		ASSERT_TRUE(fake.waitForConnections(1));
	}

	TempDir dir;
	FakeReceiver fake;
	TestExchange ex;
};

} // namespace

class ExchangeFileSizeTest: public ExchangeTest, public ::testing::WithParamInterface<size_t>
{
};

// Header, data and end of file exactly as the wire format says, for a
// single byte, one full piece and one byte past it.
TEST_P(ExchangeFileSizeTest, SendsHeaderDataAndChecksum)
{
	const size_t size = GetParam();
	const std::string content = patternBytes(size, static_cast<unsigned>(size));
	writeFile(dir / "a.txt", content);

	open();
	EXPECT_NO_THROW(ex.sendFile(dir / "a.txt", "x/y", size));
	ex.sendFinishSendFiles();
	EXPECT_TRUE(ex.isBatchConfirmed());
	finish();

	const std::string header = expected_header("a.txt", "x/y", size);
	ASSERT_EQ(header.size(), 34u);
	const std::string stream = std::string(1, '\x01') + header + content + '\x03' + le_bytes(crc32_of(content), 4) + '\x04';
	ASSERT_EQ(fake.connections().size(), 1u);
	EXPECT_TRUE(fake.connections()[0].received == stream);
	ASSERT_EQ(fake.deliveredFiles().size(), 1u);
	EXPECT_EQ(fake.deliveredFiles()[0].sub_dir, "x/y");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExchangeFileSizeTest, ::testing::Values(1, 65536, 65537, 131072));

TEST_F(ExchangeTest, FileInBaseDirectoryTravelsWithEmptySubDir)
{
	writeFile(dir / "b", "xyz");
	open();
	ex.sendFile(dir / "b", "", 3);
	finish();
	ASSERT_EQ(fake.files().size(), 1u);
	EXPECT_TRUE(fake.files()[0].header == expected_header("b", "", 3));
}

// A 64-bit size travels whole and little-endian in the header.
TEST_F(ExchangeTest, HeaderCarriesSixtyFourBitSize)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::Header ? FakeReply::refuse() : FakeReceiver::defaultReply(event);
	});
	writeFile(dir / "big", "1");
	open();
	const unsigned long size = 0x0102030405060708ul;
	EXPECT_THROW(ex.sendFile(dir / "big", "", size), Poco::Exception);
	finish();
	ASSERT_EQ(fake.files().size(), 1u);
	EXPECT_EQ(fake.files()[0].file_size, 0x0102030405060708ull);
	EXPECT_NE(logText().find("QXTraskoTestCln::sendFile() file_path = " + (dir / "big") +
		" sub_dir =  file_size = 72623859790382856"), std::string::npos);
}

// A refused header (the receiver refuses size 0) reaches the caller as a
// plain POCO exception with the status text; the file's bytes never go out.
TEST_F(ExchangeTest, RefusedEmptyFileFailsAsPlainException)
{
	fake.setScript([](const FakeEvent& event) {
		if (event.kind == FakeEvent::Kind::Header && event.file_size == 0)
			return FakeReply::refuse();
		return FakeReceiver::defaultReply(event);
	});
	writeFile(dir / "empty", "");
	open();
	auto failure = raised([&] { ex.sendFile(dir / "empty", "", 0); });
	EXPECT_EQ(failure.first, "Poco::Exception");
	EXPECT_EQ(failure.second, "recv Error... received status = 0x7F, expected status = 0x00");
	EXPECT_EQ(ex.getCurrResult(), 127);
}

TEST_F(ExchangeTest, FramedSendLimits)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::Greeting ? FakeReply::bytes({std::string(1, '\0')}, FakeReply::Then::Silent)
			: FakeReceiver::defaultReply(event);
	});
	open();
	const std::string payload = patternBytes(65536, 7);

	EXPECT_NO_THROW(ex.sendData(QX_TRASKO_FHEADER, payload.data(), 65535, true));
	ex.sendData(QX_SEND_FILE_FFINISHED_ALL, nullptr, 0, true);

	auto too_long = raised([&] { ex.sendData(QX_TRASKO_FHEADER, payload.data(), 65536, true); });
	EXPECT_EQ(too_long.first, "Poco::Exception");
	EXPECT_EQ(too_long.second, "sendData Error: size = 65536");
	EXPECT_EQ(ex.getCurrResult(), 127);
	auto no_data = raised([&] { ex.sendData(QX_SEND_FILE_FFINISHED, nullptr, 4, false); });
	EXPECT_EQ(no_data.second, "sendData Error: size = 4");

	EXPECT_NO_THROW(ex.sendData(payload.data(), 0));
	ex.sendData(payload.data(), 3);
	finish();

	const std::string expected = std::string(1, '\x01') + payload.substr(0, 65535) + '\x04' + payload.substr(0, 3);
	EXPECT_TRUE(fake.connections()[0].received == expected);
}

struct StatusCase
{
	const char* name;
	FakeReply greeting;
	const char* exception;   // "" when the status read succeeds
	const char* message;
};

void PrintTo(const StatusCase& status, std::ostream* out)
{
	*out << status.name;
}

class ExchangeStatusTest: public ExchangeTest, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(ExchangeStatusTest, JudgesTheGreeting)
{
	const StatusCase& status = GetParam();
	FakeReply greeting = status.greeting;
	fake.setScript([greeting](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::Greeting ? greeting : FakeReceiver::defaultReply(event);
	});
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_status_wait = Poco::Timespan(0, 300000);
	ex.setLimits(limits);
	ex.connect(fake.port());
	if (std::strlen(status.exception) == 0)
	{
		EXPECT_NO_THROW(ex.recvStatus(QX_SEND_FILE_FOK));
		// A step's outcome is its exception: only a batch sets the result.
		EXPECT_EQ(ex.getCurrResult(), 127);
		return;
	}
	auto failure = raised([&] { ex.recvStatus(QX_SEND_FILE_FOK); });
	EXPECT_EQ(failure.first, status.exception);
	EXPECT_EQ(failure.second, status.message);
	EXPECT_EQ(ex.getCurrResult(), 127);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExchangeStatusTest, ::testing::Values(
	StatusCase{"Ok", FakeReply::ok(), "", ""},
	// A status is one byte: one more with it, or already there behind it,
	// is no receiver's; the text of a 0x7F among them is its own.
	StatusCase{"OkTwice", FakeReply::bytes({std::string(2, '\0')}), "ReceivingStatusException",
		"recv Error... received status = 0x00 followed by bytes = 1, expected status = 0x00 alone"},
	StatusCase{"OkTwiceApart", FakeReply::together({std::string(1, '\0'), std::string(2, '\0')}),
		"ReceivingStatusException",
		"recv Error... received status = 0x00 followed by bytes = 2, expected status = 0x00 alone"},
	StatusCase{"OkThenFailure", FakeReply::bytes({std::string("\x00\x7F", 2)}), "ReceivingStatusException",
		"recv Error... received status = 0x7F, expected status = 0x00"},
	StatusCase{"OkThenFailureApart", FakeReply::together({std::string(1, '\0'), std::string(1, '\x7F')}),
		"ReceivingStatusException", "recv Error... received status = 0x7F, expected status = 0x00"},
	StatusCase{"Failure", FakeReply::refuse(), "ReceivingStatusException",
		"recv Error... received status = 0x7F, expected status = 0x00"},
	StatusCase{"HighByte", FakeReply::bytes({std::string("\x9C")}), "ReceivingStatusException",
		"recv Error... received status = 0x9C, expected status = 0x00"},
	StatusCase{"Closed", FakeReply::closeNow(), "ReceivingStatusException",
		"recv Error... received status = 0x0F, expected status = 0x00"},
	StatusCase{"Silent", FakeReply::silent(), "SockReadStatusException", "Error receiving of the status..."}),
	[](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, SilentReceiverEndsTheStatusWaitAtItsLimit)
{
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_status_wait = Poco::Timespan(0, 300000);
	ex.setLimits(limits);
	fake.setScript([](const FakeEvent&) { return FakeReply::silent(); });
	ex.connect(fake.port());
	auto start = std::chrono::steady_clock::now();
	EXPECT_THROW(ex.recvStatus(QX_SEND_FILE_FOK), SockReadStatusException);
	auto waited = std::chrono::steady_clock::now() - start;
	EXPECT_GE(waited, std::chrono::milliseconds(280));
	EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

// A signal that interrupts the wait for a status neither ends it early nor
// fails it: the wait lasts its limit, and a status that comes within it is
// read.
TEST_F(ExchangeTest, SignalsDoNotCutTheStatusWaitShort)
{
	struct sigaction quiet = {};
	quiet.sa_handler = [](int) {};
	sigemptyset(&quiet.sa_mask);
	struct sigaction before = {};
	ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);

	_QXTraskoClnLimits limits = fastLimits();
	limits.m_status_wait = Poco::Timespan(0, 300000);
	ex.setLimits(limits);
	std::atomic<bool> waiting{true};
	const pthread_t waiter = ::pthread_self();
	std::thread signaller([&] {
		while (waiting)
		{
			::pthread_kill(waiter, SIGUSR1);
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	});

	fake.setScript([](const FakeEvent&) { return FakeReply::silent(); });
	ex.connect(fake.port());
	const auto start = std::chrono::steady_clock::now();
	EXPECT_THROW(ex.recvStatus(QX_SEND_FILE_FOK), SockReadStatusException);
	const auto waited = std::chrono::steady_clock::now() - start;
	waiting = false;
	signaller.join();
	::sigaction(SIGUSR1, &before, nullptr);
	EXPECT_GE(waited, std::chrono::milliseconds(280));
	EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

// A file that is shorter than its header announced ends without its end of
// file: the receiver would take the next message for file data.
TEST_F(ExchangeTest, ShrunkFileFailsWithoutEndOfFile)
{
	writeFile(dir / "short", "0123456789");
	open();
	auto failure = raised([&] { ex.sendFile(dir / "short", "", 15); });
	EXPECT_EQ(failure.first, "Poco::Exception");
	EXPECT_NE(failure.second.find("has shrunk to 10 bytes of its size = 15"), std::string::npos) << failure.second;
	finish();
	ASSERT_EQ(fake.files().size(), 1u);
	EXPECT_EQ(fake.files()[0].data, "0123456789");
	EXPECT_FALSE(fake.files()[0].ended);
}

// A file that still yields bytes after its announced size is not confirmed
// either: exactly the announced bytes go out, then the transfer fails.
TEST_F(ExchangeTest, GrownFileFailsWithoutEndOfFile)
{
	writeFile(dir / "long", "0123456789");
	open();
	auto failure = raised([&] { ex.sendFile(dir / "long", "", 4); });
	EXPECT_NE(failure.second.find("has grown beyond its size = 4"), std::string::npos) << failure.second;
	finish();
	const std::string received = fake.connections()[0].received;
	EXPECT_EQ(received.substr(received.size() - 4), "0123");
	ASSERT_EQ(fake.files().size(), 1u);
	EXPECT_FALSE(fake.files()[0].ended);
}

// A file rewritten in place while it is read (the same size, its
// modification time set back) would reach the receiver as parts of two
// contents: its end of file never goes out, the attempt fails before it, and
// the file stays with its new content.
TEST_F(ExchangeTest, FileRewrittenWhileReadGetsNoEndOfFile)
{
	const std::string file = dir / "doc";
	const size_t size = FakeReceiver::sizeBeyondBytesInFlight();
	writeFile(file, patternBytes(size, 1));
	const std::string fresh = patternBytes(size, 2);
	fake.setScript([&](const FakeEvent& event) {
		if (event.kind == FakeEvent::Kind::FirstData)
			changeFile(file, fresh, Change::RewriteKeepingTime);
		return FakeReceiver::defaultReply(event);
	});
	open();
	::testing::internal::CaptureStdout();
	const auto failure = raised([&] { ex.sendBatchFile(file, dir.path(), "", false); });
	const std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(failure.second.find("has changed while sending"), std::string::npos) << failure.second;
	EXPECT_EQ(countOf(console, "File: " + file + " has changed while it was sent and stays."), 1u) << console;
	EXPECT_NE(logLine(file + " has changed while it was sent").find("WARN"), std::string::npos);
	finish();
	ASSERT_EQ(fake.files().size(), 1u);
	EXPECT_FALSE(fake.files()[0].ended);
	EXPECT_TRUE(fake.deliveredFiles().empty());
	EXPECT_TRUE(readFile(file) == fresh);
}

// A new file renamed over the name in the instant between the last check
// and the removal is never removed: what the removal takes away is checked
// and put back when it is not the file that was sent. The backup keeps what
// was sent.
TEST_F(ExchangeTest, FileRenamedOverRightBeforeTheRemovalStays)
{
	for (const bool backup : {false, true})
	{
		const std::string file = dir / "race/doc";
		const std::string back_dir = backup ? dir / "back" : std::string();
		writeFile(file, "sent");
		g_removal_race.path = file;
		g_removal_race.content = "new";
		g_removal_race.armed = true;
		ex.connect(fake.port());
		ex.recvStatus(QX_SEND_FILE_FOK);
		::testing::internal::CaptureStdout();
		ex.sendBatchFile(file, dir.path(), back_dir, false);
		const std::string console = ::testing::internal::GetCapturedStdout();
		ex.sendFinishSendFiles();
		ex.close();
		EXPECT_FALSE(g_removal_race.armed) << backup;
		EXPECT_EQ(readFile(file), "new") << backup;
		EXPECT_EQ(ex.getFilesLeft(), 1) << backup;
		EXPECT_EQ(countOf(console, "has changed while it was sent and stays."), 1u) << backup << console;
		EXPECT_EQ(countOf(console, "has been removed."), 0u) << backup << console;
		if (backup)
		{
			EXPECT_EQ(readFile(back_dir + "/race/doc"), "sent");
		}
		std::vector<std::string> names;
		Poco::File(dir / "race").list(names);
		EXPECT_EQ(names, std::vector<std::string>{"doc"}) << backup;
		ex.beginAttempt();
		Poco::File(dir / "race").remove(true);
	}
	ASSERT_TRUE(fake.waitForConnections(2));
	ASSERT_EQ(fake.deliveredFiles().size(), 2u);
	EXPECT_EQ(fake.deliveredFiles()[1].data, "sent");
}

TEST_F(ExchangeTest, FileThatCannotBeOpenedFailsAfterItsHeader)
{
	open();
	auto failure = raised([&] { ex.sendFile(dir / "missing", "", 5); });
	EXPECT_EQ(failure.first, "Poco::Exception");
	EXPECT_NE(failure.second.find("missing"), std::string::npos) << failure.second;
	finish();
	EXPECT_EQ(fake.files().size(), 1u);
}

// The walk's questions about an entry answer as the framework's own
// questions do (Poco::File's isFile, isDirectory and isLink; its listing
// after its look at the directory), raising the same exception where these
// raise, for every kind of entry.
TEST(ExchangeWalkTest, EntriesAnswerAsTheFrameworksQuestions)
{
	TempDir dir;
	writeFile(dir / "file", "x");
	writeFile(dir / "dir/inner_a", "a");
	writeFile(dir / "dir/inner_b", "b");
	ASSERT_EQ(0, ::symlink((dir / "file").c_str(), (dir / "link_file").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "dir").c_str(), (dir / "link_dir").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "none").c_str(), (dir / "dangling").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "loop").c_str(), (dir / "loop").c_str()));
	ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));

	using Answer = std::pair<std::string, std::string>; // the way or the exception's class, its message
	const auto answer = [](const std::function<std::string()>& question) -> Answer {
		try
		{
			return {question(), ""};
		}
		catch (Poco::Exception& e)
		{
			return {qx_demangle_class_name(typeid(e).name()), e.message()};
		}
	};
	const char* const names[] = {"file", "dir", "dir/", "link_file", "link_dir", "dangling", "loop", "fifo",
		"missing", "file/below", ""};
	for (const char* name : names)
	{
		const std::string path = *name != '\0' ? dir / name : std::string();
		SCOPED_TRACE(path);
		const Answer framework = answer([&] {
			const Poco::File entry(path);
			return std::string(entry.isFile() ? "sent" : entry.isDirectory() && !entry.isLink() ? "walked" : "passed");
		});
		const Answer way = answer([&] {
			const _QXClnEntryWay found = qx_cln_entry_way(path, QXTraskoFiles::defaultFiles());
			return std::string(found == QX_CLN_ENTRY_SENT ? "sent" : found == QX_CLN_ENTRY_WALKED ? "walked" : "passed");
		});
		EXPECT_EQ(way, framework);

		const Answer framework_walk = answer([&] {
			const Poco::File entry(path);
			return std::string(entry.isDirectory() && !entry.isLink() ? "walked" : "not walked");
		});
		const Answer walk = answer([&] {
			return std::string(qx_cln_walks_into(path, QXTraskoFiles::defaultFiles()) ? "walked" : "not walked");
		});
		EXPECT_EQ(walk, framework_walk);

		const auto listing = [](const std::vector<std::string>& names) {
			std::string text;
			for (const std::string& listed : names)
				text += listed + "\n";
			return text;
		};
		const Answer framework_list = answer([&] {
			Poco::File directory(path);
			if (!directory.isDirectory())
				throw Poco::IOException("Path:  " + path + " isn't a directory. Error...", 0);
			std::vector<std::string> names;
			directory.list(names);
			const Poco::Path base = Poco::Path::forDirectory(path);
			for (std::string& listed : names)
				listed = Poco::Path(base, listed).toString();
			return listing(names);
		});
		EXPECT_EQ(answer([&] { return listing(qx_cln_dir_entries(path, QXTraskoFiles::defaultFiles())); }), framework_list);
	}

	// The framework takes a path without its one trailing '/', so a link to a
	// directory named with one is still a link that is not walked.
	for (const char* name : {"dir/", "link_dir/", "link_dir//"})
	{
		const Poco::File entry(dir / name);
		EXPECT_EQ(entry.isDirectory() && !entry.isLink(), qx_cln_walks_into(dir / name, QXTraskoFiles::defaultFiles()))
			<< name;
	}
	EXPECT_FALSE(qx_cln_walks_into(dir / "link_dir/", QXTraskoFiles::defaultFiles()));
}

// A plain connection that takes no more bytes makes a message wait for it as
// long as the write limit allows, then fail; nothing of the message goes out.
TEST(ExchangeWriteWaitTest, FullConnectionFailsTheMessageAtTheWriteLimit)
{
	Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
	listener.setReceiveBufferSize(16384);
	TestExchange ex;
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_write_wait = Poco::Timespan(0, 200000);
	ex.setLimits(limits);
	ex.connect(listener.address().port());
	Poco::Net::StreamSocket far = listener.acceptConnection();
	const size_t filled = ex.fillConnection();
	ASSERT_GT(filled, 0u);

	const std::string payload = patternBytes(40, 3);
	const auto failure = raised([&] { ex.sendData(QX_TRASKO_FHEADER, payload.data(), 40, true); });
	EXPECT_EQ(failure.first, "SockWriteStatusException");
	EXPECT_EQ(failure.second, "Error receiving of the status...");
	EXPECT_EQ(ex.getCurrResult(), 127);
	ex.close();

	std::string received;
	char buffer[65536];
	for (int count; (count = far.receiveBytes(buffer, sizeof(buffer))) > 0;)
		received.append(buffer, static_cast<size_t>(count));
	EXPECT_EQ(received.size(), filled);
	EXPECT_EQ(received.find_first_not_of('f'), std::string::npos);
}

// A delivered file that cannot be removed stays where it is and is set
// aside for the rest of the batch, reported with the very exception the
// framework's removal raises for it; the batch goes on over the same
// connection, and a later call for the file passes it.
TEST_F(ExchangeTest, DeliveredFileThatCannotBeRemovedIsSetAsideAsTheFrameworkSays)
{
	const std::string file = dir / "locked/kept.txt";
	writeFile(file, "delivered");
	writeFile(dir / "next.txt", "next");
	const RemovalLock lock(dir / "locked");
	if (!lock.locked())
		GTEST_SKIP() << "the directory cannot be locked against removals";
	const auto expected = raised([&] { Poco::File(file).remove(); });
	ASSERT_FALSE(expected.first.empty());

	open();
	::testing::internal::CaptureStdout();
	ex.sendBatchFile(file, dir.path(), "", false);
	ex.sendBatchFile(dir / "next.txt", dir.path(), "", false);
	ex.sendBatchFile(file, dir.path(), "", false);
	ex.sendFinishSendFiles();
	const std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(countOf(console, "Exception: ClassName = " + expected.first + " Message = "), 1u) << console;
	EXPECT_NE(console.find(expected.second), std::string::npos) << console;
	EXPECT_EQ(countOf(console, "Sending file : "), 2u) << console;
	EXPECT_EQ(ex.getFilesLeft(), 1);
	EXPECT_EQ(readFile(file), "delivered");
	EXPECT_FALSE(pathExists(dir / "next.txt"));
	finish();
	ASSERT_EQ(fake.deliveredFiles().size(), 2u);
	EXPECT_EQ(fake.deliveredFiles()[0].data, "delivered");
	EXPECT_EQ(fake.deliveredFiles()[0].sub_dir, "locked");
	EXPECT_EQ(fake.deliveredFiles()[1].data, "next");
}

TEST_F(ExchangeTest, TooLongHeaderIsRefusedBeforeAnyByte)
{
	open();
	const std::string name(65510, 'n');
	auto failure = raised([&] { ex.sendFile(dir / name, "", 1); });
	EXPECT_EQ(failure.second, "Error size of buffer, allocated for QXTraskoHeader: buff_size =  65536 total_size = 65536");
	finish();
	EXPECT_TRUE(fake.connections()[0].received.empty());
}

// A 0x00 that the receiver sent again arrives while the data is still going
// out; it is discarded before the end of file, so the 0x7F that answers the
// end of file is what counts.
TEST_F(ExchangeTest, StaleOkBeforeEndOfFileNeverPassesForSuccess)
{
	fake.setScript([](const FakeEvent& event) {
		switch (event.kind)
		{
		case FakeEvent::Kind::FirstData: return FakeReply::bytes({std::string(1, '\0')});
		case FakeEvent::Kind::EndOfFile: return FakeReply::refuse();
		default: return FakeReceiver::defaultReply(event);
		}
	});
	const size_t size = FakeReceiver::sizeBeyondBytesInFlight();
	writeFile(dir / "big", patternBytes(size, 3));
	open();
	auto failure = raised([&] { ex.sendFile(dir / "big", "", size); });
	EXPECT_EQ(failure.second, "recv Error... received status = 0x7F, expected status = 0x00");
	EXPECT_EQ(ex.getCurrResult(), 127);
}

// A peer that goes on sending after a status is no receiver sending its
// last status again: beyond 4096 bytes the discarding gives up and the
// message fails before it goes out.
TEST_F(ExchangeTest, EndlessStaleBytesFailTheMessage)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::FirstData ?
			FakeReply::bytes({std::string(3 * 4096, '\0')}, FakeReply::Then::Silent) : FakeReceiver::defaultReply(event);
	});
	const size_t size = FakeReceiver::sizeBeyondBytesInFlight();
	writeFile(dir / "big", patternBytes(size, 5));
	open();
	auto failure = raised([&] { ex.sendFile(dir / "big", "", size); });
	EXPECT_EQ(failure.second.rfind("recv Error... received bytes = ", 0), 0u) << failure.second;
	EXPECT_NE(failure.second.find(" before the message with code = 0x03"), std::string::npos) << failure.second;
	finish();
	EXPECT_FALSE(fake.files()[0].ended);
}

TEST_F(ExchangeTest, StaleFailureBeforeAMessageFailsIt)
{
	fake.setScript([](const FakeEvent& event) {
		switch (event.kind)
		{
		case FakeEvent::Kind::FirstData: return FakeReply::bytes({std::string(1, '\x7F')}, FakeReply::Then::Silent);
		default: return FakeReceiver::defaultReply(event);
		}
	});
	const size_t size = FakeReceiver::sizeBeyondBytesInFlight();
	writeFile(dir / "big", patternBytes(size, 4));
	open();
	auto failure = raised([&] { ex.sendFile(dir / "big", "", size); });
	EXPECT_EQ(failure.second, "recv Error... received status = 0x7F before the message with code = 0x03");
	finish();
	EXPECT_FALSE(fake.files()[0].ended);
}

TEST_F(ExchangeTest, RefusedEndOfBatchIsNotConfirmed)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch ? FakeReply::refuse() : FakeReceiver::defaultReply(event);
	});
	open();
	EXPECT_THROW(ex.sendFinishSendFiles(), ReceivingStatusException);
	EXPECT_FALSE(ex.isBatchConfirmed());
}

// Once the end of batch is confirmed, a shutdown that finds the connection
// reset is no failure; before it, it is.
TEST_F(ExchangeTest, ShutdownFailureCountsOnlyBeforeTheConfirmedEnd)
{
	fake.setScript([](const FakeEvent& event) {
		return event.kind == FakeEvent::Kind::EndOfBatch ? FakeReply::okAndAbort() : FakeReceiver::defaultReply(event);
	});
	open();
	ex.sendFinishSendFiles();
	ASSERT_TRUE(fake.waitForConnections(1));
	EXPECT_NO_THROW(ex.close());
	EXPECT_FALSE(ex.hasSocket());
	EXPECT_FALSE(ex.isBatchConfirmed());

	TestExchange second;
	fake.setScript([](const FakeEvent&) { return FakeReply::okAndAbort(); });
	second.connect(fake.port());
	second.recvStatus(QX_SEND_FILE_FOK);
	ASSERT_TRUE(fake.waitForConnections(2));
	EXPECT_THROW(second.close(), Poco::Exception);
	EXPECT_FALSE(second.hasSocket());
}

// Over TLS one receive returns one record, so a status sent again stays
// decrypted in the TLS layer, where a poll of the socket does not see it.
// It is discarded before the header all the same, and the 0x7F that answers
// the end of file fails the file.
// One case of the attempts of a batch: how the attempts end and where the
// closing of a failed one comes.
struct AttemptsCase
{
	const char*              name;
	_QXClnFailedAttemptClose order;
	int                      failures;  // attempts whose batch raises a POCO exception before one succeeds
	bool                     other;     // the first batch raises something else instead
	bool                     connected; // false: every connection fails without a socket
	int                      attempts;  // attempts expected to run
	char                     result;    // m_curr_result expected at the end
};

// The shared attempt loop of both senders: at most three attempts, each
// with its greeting, the first success ends it, a failed attempt's
// connection is closed before or after its report as the sender says (and
// only while a socket is held), and an exception that is not a POCO
// exception ends the batch after its report.
TEST_F(ExchangeTest, AttemptsCloseAndReportInTheSendersOrder)
{
	const AttemptsCase cases[] = {
		{"after-first-ok", QX_CLN_CLOSE_AFTER_REPORT, 0, false, true, 1, 0},
		{"after-third-ok", QX_CLN_CLOSE_AFTER_REPORT, 2, false, true, 3, 0},
		{"after-all-fail", QX_CLN_CLOSE_AFTER_REPORT, 3, false, true, 3, 127},
		{"before-all-fail", QX_CLN_CLOSE_BEFORE_REPORT, 3, false, true, 3, 127},
		{"before-second-ok", QX_CLN_CLOSE_BEFORE_REPORT, 1, false, true, 2, 0},
		{"after-other", QX_CLN_CLOSE_AFTER_REPORT, 0, true, true, 1, 127},
		{"before-other", QX_CLN_CLOSE_BEFORE_REPORT, 0, true, true, 1, 127},
		{"before-no-socket", QX_CLN_CLOSE_BEFORE_REPORT, 3, false, false, 3, 127},
	};
	for (const AttemptsCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		TestExchange sender;
		_QXTraskoClnLimits limits = fastLimits();
		limits.m_attempt_pause_ms = 0;
		sender.setLimits(limits);
		sender.name = c.name;
		sender.port = c.connected ? fake.port() : 0;
		const auto batch = [&] {
			if (c.other)
				throw std::runtime_error("not a framework exception");
			if (sender.attempts <= c.failures)
				throw Poco::IOException("failure of " + sender.tag);
		};
		if (c.other)
			EXPECT_THROW(sender.inAttempts(c.order, batch), std::runtime_error);
		else
			sender.inAttempts(c.order, batch);

		EXPECT_EQ(sender.attempts, c.attempts);
		EXPECT_EQ(sender.getCurrResult(), c.result);
		EXPECT_FALSE(sender.hasSocket());
		const int failed = c.other ? 1 : std::min(c.failures, 3);
		const int succeeded = c.result == 0 ? 1 : 0;
		EXPECT_EQ(sender.closings, c.connected ? failed + succeeded : 0);

		const std::string log = logText();
		for (int i = 1; i <= c.attempts; ++i)
		{
			const std::string tag = std::string(c.name) + " attempt " + std::to_string(i);
			const size_t report = c.other ? log.rfind("Some Exception happened...") : log.find("failure of " + tag);
			EXPECT_EQ(report != std::string::npos, i <= failed) << tag;
			if (!c.connected || i > failed)
				continue;
			const size_t closing = log.find("Closing: " + tag);
			ASSERT_NE(closing, std::string::npos) << tag;
			if (c.order == QX_CLN_CLOSE_BEFORE_REPORT)
				EXPECT_LT(closing, report) << tag;
			else
				EXPECT_GT(closing, report) << tag;
		}
	}
	EXPECT_TRUE(fake.waitForConnections(1 + 3 + 3 + 3 + 2 + 1 + 1));
}

TEST(ExchangeTlsTest, StaleRecordsBeforeEndOfFileAreDiscarded)
{
	TempDir dir;
	FakeReceiver fake(serverContext());
	fake.setScript([](const FakeEvent& event) {
		switch (event.kind)
		{
		case FakeEvent::Kind::FirstData: return FakeReply::together({std::string(1, '\0'), std::string(1, '\0')});
		case FakeEvent::Kind::EndOfFile: return FakeReply::refuse();
		default: return FakeReceiver::defaultReply(event);
		}
	});
	const size_t size = FakeReceiver::sizeBeyondBytesInFlight();
	writeFile(dir / "f", patternBytes(size, 6));
	TestExchange ex;
	ex.connectTls(fake.port());
	ex.recvStatus(QX_SEND_FILE_FOK);
	auto failure = raised([&] { ex.sendFile(dir / "f", "", size); });
	EXPECT_EQ(failure.second, "recv Error... received status = 0x7F, expected status = 0x00");
}

// A record that arrives with the greeting's fails the greeting, a 0x00 as
// well as a 0x7F; no header goes out.
TEST(ExchangeTlsTest, RecordBehindTheGreetingFailsIt)
{
	const std::pair<char, const char*> cases[] = {
		{'\0', "recv Error... received status = 0x00 followed by bytes = 1, expected status = 0x00 alone"},
		{'\x7F', "recv Error... received status = 0x7F, expected status = 0x00"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.second);
		FakeReceiver fake(serverContext());
		const char behind = c.first;
		fake.setScript([behind](const FakeEvent& event) {
			return event.kind == FakeEvent::Kind::Greeting ? FakeReply::together({std::string(1, '\0'), std::string(1, behind)})
				: FakeReceiver::defaultReply(event);
		});
		TestExchange ex;
		ex.connectTls(fake.port());
		auto failure = raised([&] { ex.recvStatus(QX_SEND_FILE_FOK); });
		EXPECT_EQ(failure.first, "ReceivingStatusException");
		EXPECT_EQ(failure.second, c.second);
		EXPECT_EQ(ex.getCurrResult(), 127);
		ex.close();
		ASSERT_TRUE(fake.waitForConnections(1));
		EXPECT_TRUE(fake.files().empty());
	}
}

TEST(ClnAddressTest, DottedDecimalIsRebuiltWithoutLeadingZeros)
{
	const std::pair<const char*, const char*> cases[] = {
		{"127.0.0.1", "127.0.0.1"},
		{"010.1.1.1", "10.1.1.1"},
		{"127.000.000.010", "127.0.0.10"},
		{"0.0.0.0", "0.0.0.0"},
		{"255.255.255.255", "255.255.255.255"},
		{"256.1.1.1", "256.1.1.1"},
		{"1.2.3", "1.2.3"},
		{"1.2.3.4.5", "1.2.3.4.5"},
		{"1..2.3", "1..2.3"},
		{"0001.2.3.4", "0001.2.3.4"},
		{"srv.example.com", "srv.example.com"},
		{"", ""},
	};
	for (const auto& c : cases)
		EXPECT_EQ(qx_cln_decimal_address(c.first), c.second) << c.first;
}

// A plain connect, without a stop check and with one that never says to
// stop: a listening receiver gives a connected blocking socket; a port that
// no one listens on raises the framework's refusal, naming the address.
TEST(ClnAddressTest, PlainConnectWithAndWithoutAStopCheck)
{
	const QXSocketStop stops[] = {QXSocketStop(), [] { return false; }};
	for (const QXSocketStop& stop : stops)
	{
		SCOPED_TRACE(stop ? "with a stop check" : "without one");
		Poco::Net::ServerSocket listening(Poco::Net::SocketAddress("127.0.0.1", 0));
		const Poco::Net::SocketAddress address("127.0.0.1", listening.address().port());
		QXWireOutcome outcome = QXWireOutcome::closed;
		Poco::Net::StreamSocket socket = qx_cln_connect_plain(address, stop, outcome);
		EXPECT_EQ(QXWireOutcome::ready, outcome);
		EXPECT_EQ(address.port(), socket.peerAddress().port());
		EXPECT_TRUE(socket.getBlocking());
		socket.close();

		listening.close();
		try
		{
			qx_cln_connect_plain(address, stop, outcome);
			ADD_FAILURE() << "a connect to a closed port passed";
		}
		catch (const Poco::Net::ConnectionRefusedException& e)
		{
			EXPECT_EQ(address.toString(), e.message());
		}
	}
}

// The reserved name of a file taken away before its removal carries a
// process id and a number around the name, is read back only from exactly
// that form, and is not made for a name it would make longer than a file
// name may be. A producer's name that merely looks like it (the form
// without process id and number) is no reserved name.
TEST(ExchangeTakenNameTest, ReservedFormCarriesProcessAndNumberAndIsReadBackOnlyFromIt)
{
	const std::string longest(255 - std::string(".qx_trasko_taken_42_7_.sent").size(), 'n');
	struct Case { std::string name; std::string taken; };
	for (const Case& c : std::vector<Case>{
		{"doc", ".qx_trasko_taken_42_7_doc.sent"},
		{".hidden.sent", ".qx_trasko_taken_42_7_.hidden.sent.sent"},
		{"1_2_x", ".qx_trasko_taken_42_7_1_2_x.sent"},
		{longest, ".qx_trasko_taken_42_7_" + longest + ".sent"},
		{longest + "n", ""},
		{"", ""},
	})
	{
		EXPECT_EQ(qx_cln_taken_name(42, 7, c.name), c.taken) << c.name;
		std::string original;
		int pid = 0;
		EXPECT_EQ(qx_cln_taken_original(c.taken, original, pid), !c.taken.empty()) << c.name;
		if (!c.taken.empty())
		{
			EXPECT_EQ(original, c.name);
			EXPECT_EQ(pid, 42);
			EXPECT_EQ(qx_cln_waiting_name(c.taken), ".qx_trasko_wait_42_7_" + c.name + ".sent");
			EXPECT_TRUE(qx_cln_waiting_original(qx_cln_waiting_name(c.taken), original));
			EXPECT_EQ(original, c.name);
			EXPECT_FALSE(qx_cln_taken_original(qx_cln_waiting_name(c.taken), original));
		}
	}
	for (const char* other : {".qx_trasko_taken_e.sent", ".qx_trasko_taken_.sent", ".qx_trasko_taken_doc",
		"doc.sent", "x.qx_trasko_taken_1_1_doc.sent", ".qx_trasko_taken.sent", "doc", ".qx_trasko_taken_0_1_doc.sent",
		".qx_trasko_taken_12_doc.sent", ".qx_trasko_taken_12_3_.sent", ".qx_trasko_taken_x_3_doc.sent",
		".qx_trasko_taken_12__doc.sent", ".qx_trasko_taken__3_doc.sent", ".qx_trasko_taken_99999999999_3_doc.sent",
		".qx_trasko_taken_12_3_doc.sen"})
	{
		std::string original = "unchanged";
		int pid = -1;
		EXPECT_FALSE(qx_cln_taken_original(other, original, pid)) << other;
		EXPECT_FALSE(qx_cln_taken_original(other, original)) << other;
		EXPECT_EQ(original, "unchanged") << other;
		EXPECT_EQ(qx_cln_waiting_name(other), "") << other;
	}
	// A fresh name carries this process and a number never given before.
	const std::string first = qx_cln_taken_name("doc");
	const std::string second = qx_cln_taken_name("doc");
	EXPECT_NE(first, second);
	for (const std::string& fresh : {first, second})
	{
		std::string original;
		int pid = 0;
		ASSERT_TRUE(qx_cln_taken_original(fresh, original, pid)) << fresh;
		EXPECT_EQ(original, "doc");
		EXPECT_EQ(pid, static_cast<int>(::getpid()));
	}
}

// The id of a process that has ended.
int endedProcess()
{
	const pid_t child = ::fork();
	if (child == 0)
		::_exit(0);
	int status = 0;
	::waitpid(child, &status, 0);
	return static_cast<int>(child);
}

// A walk never sends a leftover under the reserved name, a file the
// receiver confirmed: one of this process or of an ended one is removed
// with the lines of a removal, one of a running process stays for it; a
// producer's file named like the reserved form without its marks is an
// ordinary file. What waits under its waiting name is put back once its
// name is free; a directory of either form is walked.
TEST(ExchangeTakenNameTest, WalkRemovesALeftoverAndPutsBackWhatWaits)
{
	TempDir dir;
	const QXLogCategory category("ExchangeTakenNameTest::walk()");
	for (const int pid : {static_cast<int>(::getpid()), endedProcess()})
	{
		const std::string leftover = dir / qx_cln_taken_name(pid, 3, "doc");
		writeFile(leftover, "left");
		std::string path = leftover;
		::testing::internal::CaptureStdout();
		EXPECT_EQ(qx_cln_walk_entry(path, category, QXTraskoFiles::defaultFiles()), QX_CLN_ENTRY_PASSED) << pid;
		const std::string console = ::testing::internal::GetCapturedStdout();
		EXPECT_EQ(path, leftover);
		EXPECT_FALSE(pathExists(leftover)) << pid;
		EXPECT_FALSE(pathExists(dir / "doc")) << pid;
		EXPECT_EQ(countOf(console, "File: " + leftover + " has been sent. Removing."), 1u) << console;
		EXPECT_EQ(countOf(console, "File: " + leftover + " has been removed."), 1u) << console;
		EXPECT_NE(logLine("File: " + leftover + " has been removed."), "");
	}
	const std::string running = dir / qx_cln_taken_name(static_cast<int>(::getppid()), 3, "doc");
	writeFile(running, "in its removal");
	std::string path = running;
	EXPECT_EQ(qx_cln_walk_entry(path, category, QXTraskoFiles::defaultFiles()), QX_CLN_ENTRY_PASSED);
	EXPECT_EQ(readFile(running), "in its removal");
	EXPECT_FALSE(pathExists(dir / "doc"));

	writeFile(dir / ".qx_trasko_taken_e.sent", "a producer's");
	path = dir / ".qx_trasko_taken_e.sent";
	EXPECT_EQ(qx_cln_walk_entry(path, category, QXTraskoFiles::defaultFiles()), QX_CLN_ENTRY_SENT);
	EXPECT_EQ(path, dir / ".qx_trasko_taken_e.sent");
	EXPECT_EQ(qx_cln_refused_name(".qx_trasko_taken_e.sent"), nullptr);

	const std::string waiting = dir / qx_cln_waiting_name(qx_cln_taken_name(7, 1, "late"));
	writeFile(waiting, "unsent");
	writeFile(dir / "late", "newer");
	path = waiting;
	EXPECT_EQ(qx_cln_walk_entry(path, category, QXTraskoFiles::defaultFiles()), QX_CLN_ENTRY_PASSED);
	EXPECT_EQ(path, waiting);
	EXPECT_EQ(readFile(waiting), "unsent");
	Poco::File(dir / "late").remove();
	EXPECT_EQ(qx_cln_walk_entry(path, category, QXTraskoFiles::defaultFiles()), QX_CLN_ENTRY_SENT);
	EXPECT_EQ(path, dir / "late");
	EXPECT_EQ(readFile(dir / "late"), "unsent");
	EXPECT_FALSE(pathExists(waiting));

	for (const std::string& name : {std::string("sub"), qx_cln_taken_name("sub"),
		qx_cln_waiting_name(qx_cln_taken_name("sub"))})
	{
		Poco::File(dir / name).createDirectories();
		path = dir / name;
		EXPECT_EQ(qx_cln_walk_entry(path, category, QXTraskoFiles::defaultFiles()), QX_CLN_ENTRY_WALKED) << name;
		EXPECT_EQ(path, dir / name);
	}
}
