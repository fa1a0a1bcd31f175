//
// test_senders_support.cpp
//

#include "test_senders_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "Poco/File.h"
#include "Poco/Net/NetSSL.h"

#include "portable_tree.h"
#include "raw_peer.h"
#include "test_log.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_tls_profile.h"

namespace fs = std::filesystem;

namespace qx_senders_test {

namespace {

// The file log of the test process, at TRACE level so that every log line
// of the senders is formatted, and the TLS library.
class SendersEnvironment: public ::testing::Environment
{
public:
	void SetUp() override
	{
		// The TLS library is initialized before any test builds a context or a TLS sender, and the
		// first programLogPath call opens the log; TearDown undoes the first after the last test.
		Poco::Net::initializeSSL();
		qx_test::programLogPath("qx_senders_test");
	}

	void TearDown() override
	{
		Poco::Net::uninitializeSSL();
	}
};

::testing::Environment* const senders_environment =
	::testing::AddGlobalTestEnvironment(new SendersEnvironment);

} // namespace

// The same size and seed always give the same bytes, so a test can rebuild a file's expected
// content instead of storing it. Each byte is the low eight bits of a 32-bit state, advanced by
// three shift-and-xor steps; the seed changes only the starting state.
std::string patternBytes(size_t size, unsigned seed)
{
	std::string bytes(size, '\0');
	uint32_t state = 2463534242u ^ (seed * 2654435761u);
	for (size_t i = 0; i < size; ++i)
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		bytes[i] = static_cast<char>(state & 0xFF);
	}
	return bytes;
}

_QXTraskoClnLimits fastLimits()
{
	// Ten-second waits for connecting, writing and the receiver's status, and 50 ms between
	// attempts, so a retried batch still finishes quickly.
	_QXTraskoClnLimits limits;
	limits.m_status_wait = Poco::Timespan(10, 0);
	limits.m_write_wait = Poco::Timespan(10, 0);
	limits.m_connect_wait = Poco::Timespan(10, 0);
	limits.m_attempt_pause_ms = 50;
	return limits;
}

const std::string& keysDir()
{
	// The directory is normalized and its trailing '/' is removed, so callers can append "/name".
	// For example, "/k/./keys/" becomes "/k/keys", while a lone "/" is kept.
	static const std::string dir = fs::path(qx_test::testKeysDir()).lexically_normal().string();
	static const std::string trimmed = dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
	return trimmed;
}

STraskoClnSParameters serviceBatchParams(const TempDir& root, int port)
{
	STraskoClnSParameters params;
	params.m_control_code = 1;
	params.m_op_code = 1;
	params.m_out_dir = root / "out";
	params.m_back_dir = root / "back";
	params.m_srv_address = "127.0.0.1";
	params.m_srv_port = port;
	params.m_sub_dirs = 1;
	Poco::File(params.m_out_dir).createDirectories();
	return params;
}

void useClientKeys(STraskoClnSParameters& params)
{
	params.m_ssl_key_fpath = keysDir() + "/cln.zq.qarvenix.key";
	params.m_ssl_cert_fpath = keysDir() + "/cln.zq.qarvenix.cert";
	params.m_ssl_ca_cert_fpath = keysDir() + "/ca.zq.qarvenix.pem";
}

Poco::Net::Context::Ptr serverContext()
{
	return qx_create_tls_context(Poco::Net::Context::TLSV1_2_SERVER_USE, keysDir() + "/srv.zq.qarvenix.key",
		keysDir() + "/srv.zq.qarvenix.cert", keysDir() + "/ca.zq.qarvenix.pem");
}

Poco::Net::Context::Ptr otherNameServerContext()
{
	const std::string stem = qx_test::TestKeys::instance().makeCert("other", "other.zq.qarvenix", false);
	return qx_create_tls_context(Poco::Net::Context::TLSV1_2_SERVER_USE, stem + ".key", stem + ".cert",
		keysDir() + "/ca.zq.qarvenix.pem");
}

std::string logText()
{
	return readFile(qx_test::programLogPath("qx_senders_test"));
}

void changeFile(const std::string& path, const std::string& content, Change how)
{
	// Rename replaces the path with a new file in one step. The other two ways rewrite the same
	// file and then set its modification time: Rewrite sets it one second after the old time, and
	// RewriteKeepingTime sets it back to exactly the old time.
	if (how == Change::Rename)
	{
		const std::string fresh = path + ".fresh";
		writeFile(fresh, content);
		if (::rename(fresh.c_str(), path.c_str()) != 0)
			throw std::runtime_error("rename failed for " + path);
		return;
	}
	struct stat before;
	if (::stat(path.c_str(), &before) != 0)
		throw std::runtime_error("stat failed for " + path);
	// The file system stamps the status-change time from the coarse clock:
	// once that clock has passed the old stamp, the rewrite gets a new one.
	for (struct timespec now; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
		(now.tv_sec < before.st_ctim.tv_sec ||
			(now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec <= before.st_ctim.tv_nsec));)
		std::this_thread::yield();
	{
		// Opening for reading and writing neither creates nor truncates the file, so the bytes are
		// written over it from the start and it keeps its inode.
		std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
		file.write(content.data(), static_cast<std::streamsize>(content.size()));
		if (!file)
			throw std::runtime_error("rewrite failed for " + path);
	}
	// A rewrite within the file system's clock tick keeps the old time; the
	// producer that sets the time back gives it exactly its old value.
	struct timespec times[2];
	times[0].tv_sec = 0;
	// UTIME_OMIT leaves the access time alone. For example, an old mtime of 100.25 s becomes
	// 101.25 s for Rewrite and stays 100.25 s for RewriteKeepingTime, while the status-change time
	// still moves on, which the wait above ensures.
	times[0].tv_nsec = UTIME_OMIT;
	times[1] = before.st_mtim;
	if (how == Change::Rewrite)
		times[1].tv_sec += 1;
	if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
		throw std::runtime_error("utimensat failed for " + path);
}

const std::vector<ReplaceCase>& replaceCases()
{
	static const std::vector<ReplaceCase> cases = {
		{"renamed over, with backups", Change::Rename, true},
		{"renamed over, without backups", Change::Rename, false},
		{"rewritten in place, with backups", Change::Rewrite, true},
		{"rewritten in place, without backups", Change::Rewrite, false},
		{"rewritten in place with its time set back, with backups", Change::RewriteKeepingTime, true},
		{"rewritten in place with its time set back, without backups", Change::RewriteKeepingTime, false},
	};
	return cases;
}

ReplacedWhileSent::ReplacedWhileSent(qx_test::FakeReceiver& fake, const std::string& path, Change how):
	m_fake(fake),
	m_path(path),
	m_old(patternBytes(70000, 1)),
	m_new(patternBytes(70000, 2))
{
	writeFile(m_path, m_old);
	// The file is changed once, at the first end-of-file the fake sees. exchange returns false
	// only for the first caller, so later files and attempts are left alone, and every event still
	// gets the default reply.
	m_fake.setScript([this, how](const qx_test::FakeEvent& event) {
		if (event.kind == qx_test::FakeEvent::Kind::EndOfFile && !m_changed.exchange(true))
			changeFile(m_path, m_new, how);
		return qx_test::FakeReceiver::defaultReply(event);
	});
}

ReplacedWhileSent::~ReplacedWhileSent()
{
	// The script captures this, so the default is restored before the object goes away.
	m_fake.setScript(&qx_test::FakeReceiver::defaultReply);
}

// The change must be reported and the file kept: the receiver got the old bytes, the path holds
// the new ones, no backup exists, the console says so once, and the log line naming the path is at
// WARN.
void ReplacedWhileSent::expectKept(const std::string& console, const std::string& back_path,
	const std::string& name) const
{
	const std::vector<qx_test::FakeFile> delivered = m_fake.deliveredFiles();
	ASSERT_FALSE(delivered.empty()) << name;
	EXPECT_TRUE(delivered.back().data == m_old) << name;
	EXPECT_TRUE(readFile(m_path) == m_new) << name;
	EXPECT_FALSE(pathExists(back_path)) << name;
	EXPECT_EQ(countOf(console, "has changed while it was sent and stays."), 1u) << name << console;
	EXPECT_NE(logLine(qx_escape_text(m_path) + " has changed while it was sent").find("WARN"), std::string::npos)
		<< name;
}

// The opposite outcome: the last delivery carries the new bytes, the outgoing file is gone, and
// the backup holds the new bytes exactly when backup is true.
void ReplacedWhileSent::expectDelivered(const std::string& back_path, bool backup, const std::string& name) const
{
	const std::vector<qx_test::FakeFile> delivered = m_fake.deliveredFiles();
	ASSERT_FALSE(delivered.empty()) << name;
	EXPECT_TRUE(delivered.back().data == m_new) << name;
	EXPECT_FALSE(pathExists(m_path)) << name;
	EXPECT_EQ(backup, readFile(back_path) == m_new) << name;
}

const RefusedName REFUSED_NAMES[2] = {
	{"odd\\name", "has a backslash in its name and is not sent."},
	{".qx_trasko_recv_99999_7.part", "has the name of a receiver's temporary file and is not sent."},
};

TwentyAndAnOddName::TwentyAndAnOddName(const std::string& out_dir, const RefusedName& odd):
	m_out_dir(out_dir),
	m_odd(odd)
{
	writeFile(m_out_dir + "/" + m_odd.name, "odd");
	// File i holds patternBytes(100 + i, i), so the check below recomputes each of the twenty
	// contents from its index.
	for (unsigned i = 0; i < 20; ++i)
		writeFile(m_out_dir + "/f" + std::to_string(i), patternBytes(100 + i, i));
}

void TwentyAndAnOddName::expectOnlyTheOddOneStays(const std::string& in_dir, const std::string& console) const
{
	for (unsigned i = 0; i < 20; ++i)
	{
		const std::string name = "f" + std::to_string(i);
		EXPECT_TRUE(readFile(in_dir + "/" + name) == patternBytes(100 + i, i)) << name;
		EXPECT_FALSE(pathExists(m_out_dir + "/" + name)) << name;
	}
	const std::string odd = m_out_dir + "/" + m_odd.name;
	EXPECT_EQ(readFile(odd), "odd") << m_odd.name;
	EXPECT_FALSE(pathExists(in_dir + "/" + m_odd.name)) << m_odd.name;
	EXPECT_EQ(countOf(console, m_odd.warning), 1u) << console;
	EXPECT_NE(logLine(qx_escape_text(odd) + " " + m_odd.warning).find("WARN"), std::string::npos) << m_odd.name;
}

std::string logLine(const std::string& needle)
{
	const std::string log = logText();
	// Returns the last log line containing needle, without its newline, or an empty string.
	// Example: for "a\nWARN x\n" and needle "x", at is 7, begin is 1 and end is 8, so the six
	// bytes from offset 2 give "WARN x".
	const size_t at = log.rfind(needle);
	if (at == std::string::npos)
		return std::string();
	const size_t begin = log.rfind('\n', at);
	const size_t end = log.find('\n', at);
	return log.substr(begin == std::string::npos ? 0 : begin + 1,
		end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
}

size_t countOf(const std::string& text, const std::string& needle)
{
	size_t count = 0;
	// The search resumes after each match, so "aa" is counted twice in "aaaa", not three times.
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
		++count;
	return count;
}

} // namespace qx_senders_test

namespace qx_senders_test {

namespace {

const char* const OTHERS[] = {"a", "b", "c/d"};

} // namespace

ThreeRefused::ThreeRefused(qx_test::FakeReceiver& fake, const std::string& out_dir, const std::string& back_dir):
	m_fake(fake),
	m_out_dir(out_dir),
	m_back_dir(back_dir),
	m_offered(std::make_shared<Offered>())
{
	for (unsigned i = 1; i <= 6; ++i)
		writeFile(m_out_dir + "/f" + std::to_string(i), patternBytes(100 + i, i));
	// The script holds its own shared_ptr, which keeps the list alive with it. The lock guards the
	// list wherever it is read or changed.
	const std::shared_ptr<Offered> offered = m_offered;
	m_fake.setScript([offered](const qx_test::FakeEvent& event) {
		using Kind = qx_test::FakeEvent::Kind;
		size_t place = 0; // 1 for the first file offered
		{
			std::lock_guard<std::mutex> guard(offered->lock);
			std::vector<std::string>& names = offered->names;
			auto at = std::find(names.begin(), names.end(), event.file_name);
			if (at == names.end() && event.kind == Kind::Header)
				at = names.insert(names.end(), event.file_name);
			// Place follows the order of first headers: a name is added only on a Header event,
			// and events of names not yet seen get place 0 and the default reply.
			place = at == names.end() ? 0 : static_cast<size_t>(at - names.begin()) + 1;
		}
		// The second file offered is refused at its header, and the fourth and sixth at their end,
		// so the refused files depend on offering order, not on their names.
		const bool refused = (event.kind == Kind::Header && place == 2) ||
			(event.kind == Kind::EndOfFile && (place == 4 || place == 6));
		return refused ? qx_test::FakeReply::refuse() : qx_test::FakeReceiver::defaultReply(event);
	});
}

ThreeRefused::~ThreeRefused()
{
	m_fake.setScript(&qx_test::FakeReceiver::defaultReply);
}

void ThreeRefused::expectOnlyTheRefusedStay(const std::string& console) const
{
	// Four attempts and four connections are expected. Each of the six files must be sent exactly
	// once, the three accepted ones delivered and backed up, and the three refused ones left in
	// out.
	EXPECT_EQ(countOf(console, "Attempt: "), 4u) << console;
	ASSERT_TRUE(m_fake.waitForConnections(4));
	std::vector<std::string> offered;
	{
		std::lock_guard<std::mutex> guard(m_offered->lock);
		offered = m_offered->names;
	}
	ASSERT_EQ(offered.size(), 6u);
	const std::set<std::string> refused = {offered[1], offered[3], offered[5]};
	std::map<std::string, int> sent;
	for (const auto& file : m_fake.files())
		++sent[file.file_name];
	size_t delivered = 0;
	for (const auto& file : m_fake.deliveredFiles())
		delivered += refused.count(file.file_name) == 0 ? 1 : 0;
	EXPECT_EQ(delivered, 3u);
	EXPECT_EQ(m_fake.deliveredFiles().size(), 3u);
	for (int i = 1; i <= 6; ++i)
	{
		const std::string name = "f" + std::to_string(i);
		const bool stays = refused.count(name) != 0;
		EXPECT_EQ(sent[name], 1) << name;
		EXPECT_EQ(pathExists(m_out_dir + "/" + name), stays) << name;
		EXPECT_EQ(pathExists(m_back_dir + "/" + name), !stays) << name;
	}
}

OneFailsOnItsOwn::OneFailsOnItsOwn(const std::string& out_dir, const std::string& in_dir,
	const std::string& back_dir, OwnFailure how):
	m_out_dir(out_dir),
	m_in_dir(in_dir),
	m_how(how)
{
	for (const std::string& dir : {out_dir, in_dir, back_dir})
	{
		// Emptied and made again, so one cause's files do not carry over to the next cause in the
		// same test.
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
	}
	// A plain file named bad stands where bad/x needs a directory. With Refused it blocks the
	// incoming directory, so the receiver cannot store bad/x. With Backup it blocks the backup, so
	// bad/x arrives but its backup fails.
	writeFile((how == OwnFailure::Refused ? in_dir : back_dir) + "/bad", "a file where a directory must be");
	writeFile(bad(), "bad");
	for (const char* name : OTHERS)
		writeFile(m_out_dir + "/" + name, name);
}

std::string OneFailsOnItsOwn::bad() const
{
	return m_out_dir + "/bad/x";
}

void OneFailsOnItsOwn::expectOnlyTheBadOneStays(const std::string& name) const
{
	for (const char* other : OTHERS)
	{
		EXPECT_FALSE(pathExists(m_out_dir + "/" + other)) << name << ": " << other;
		EXPECT_EQ(readFile(m_in_dir + "/" + other), other) << name << ": " << other;
	}
	EXPECT_EQ(readFile(bad()), "bad") << name;
	EXPECT_EQ(pathExists(m_in_dir + "/bad/x"), m_how == OwnFailure::Backup) << name;
}

const std::vector<std::pair<const char*, OwnFailure>>& ownFailures()
{
	static const std::vector<std::pair<const char*, OwnFailure>> causes = {
		{"refused by the receiver", OwnFailure::Refused},
		{"backup fails", OwnFailure::Backup},
	};
	return causes;
}

} // namespace qx_senders_test
