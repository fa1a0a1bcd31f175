//
// test_cln_every_step.cpp
//
// The client's delivery of one file of its outgoing directory, failed and
// crashed at every call it makes on the files window in turn. A counting
// run finds the number of calls, so that a step added later is enumerated
// as well. After each failure, or crash (a forked child delivers over its
// own connection and ends at the call, nothing of it undone), a producer
// puts a newer version under the name once the name is free, and the
// service client's sender makes its next pass and a further one on the
// system's own files. Then every version is at the client or has reached
// the receiver, the receiver never got an older version after a newer one,
// nothing stays under a private or the reserved taken-away name, and the
// outgoing directory is empty.
//

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"

#include "fake_receiver.h"
#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_cln_walk.h"
#include "qx_trasko_tcp_clns.h"
#include "qx_trasko_temp_name.h"
#include "service_client/test_senders_support.h"
#include "support/fault_files.h"

namespace fs = std::filesystem;

using namespace qx_senders_test;
using qx_test::FakeReceiver;
using qx_test::FaultFiles;

namespace {

// The exit code of a child that ended at the chosen call.
constexpr int kCrashed = 77;

// The versions of the file, oldest first: the one in the client's backup
// directory, the one delivered, the one a producer puts under the name
// afterwards.
const std::vector<std::string> kVersions = {"version 0", "version 1", "version 2"};

// Runs body with the standard output (the programs' console lines) dropped;
// what body raises passes.
template <class Body>
void quietly(Body body)
{
	::testing::internal::CaptureStdout();
	try
	{
		body();
	}
	catch (...)
	{
		::testing::internal::GetCapturedStdout();
		throw;
	}
	::testing::internal::GetCapturedStdout();
}

// The exchange on the given files, over a connection of the test's making.
class FilesExchange: public QXTraskoClnExchange
{
public:
	FilesExchange(QXTraskoFiles& files, int port):
		QXTraskoClnExchange("QXTraskoTestCln", files),
		m_port(port)
	{
		setLimits(fastLimits());
	}

	~FilesExchange() override
	{
		try
		{
			closeConnection();
		}
		catch (...)
		{
		}
	}

	using QXTraskoClnExchange::sendBatchFile;

protected:
	_QXClnEndpoint endpoint() const override
	{
		return {"127.0.0.1", m_port};
	}

private:
	int m_port;
};

// One way the client delivers.
struct DeliveryWay
{
	const char* title;
	bool        backup; // a backup directory is set
	unsigned    mode;   // the file's mode under umask 022
	bool        linked; // its backup is a second name of it
};

void PrintTo(const DeliveryWay& way, std::ostream* out)
{
	*out << way.title;
}

// A copy keeps the mode only when the umask takes nothing of it: 0644 is
// linked, 0666 copied.
const DeliveryWay kWays[] = {
	{"WithoutBackup", false, 0644, false},
	{"LinkedBackup", true, 0644, true},
	{"CopiedBackup", true, 0666, false},
};

class ClnEveryStep: public ::testing::TestWithParam<DeliveryWay>
{
protected:
	void SetUp() override
	{
		m_umask = ::umask(022);
		m_out = m_tmp / "out";
		m_back = GetParam().backup ? m_tmp / "back" : std::string();
		m_file = m_out + "/doc";
	}

	void TearDown() override
	{
		::umask(m_umask);
	}

	// The state before the delivery: version 1 in the outgoing directory,
	// version 0 as its earlier backup.
	void prepare()
	{
		std::error_code ignored;
		fs::remove_all(m_out, ignored);
		fs::remove_all(m_tmp / "back", ignored);
		produce(kVersions[1]);
		if (GetParam().backup)
			writeFile(m_back + "/doc", kVersions[0]);
	}

	// A producer's new version under the name: written beside it and
	// renamed into place.
	void produce(const std::string& content)
	{
		const std::string beside = m_out + "/.doc.new";
		writeFile(beside, content);
		ASSERT_EQ(0, ::chmod(beside.c_str(), GetParam().mode));
		ASSERT_EQ(0, ::rename(beside.c_str(), m_file.c_str()));
	}

	// The delivery of the file through files in a batch of its own to the
	// receiver at port. Any failure ends it; the connection closes.
	static void deliver(QXTraskoFiles& files, int port, const std::string& file, const std::string& out,
		const std::string& back)
	{
		FilesExchange exchange(files, port);
		try
		{
			exchange.openConnection();
			exchange.recvStatus(QX_SEND_FILE_FOK);
			exchange.sendBatchFile(file, out, back, false);
			exchange.sendFinishSendFiles();
		}
		catch (const Poco::Exception&)
		{
		}
	}

	// One pass of the service client's sender on the system's files.
	void pass()
	{
		STraskoClnSParameters params = serviceBatchParams(m_tmp, m_fake.port());
		params.m_back_dir = m_back;
		QXTraskoTcpClnS sender(&params, QXTraskoFiles::defaultFiles());
		sender.setLimits(fastLimits());
		quietly([&] { sender.sendFiles(); });
		settle();
	}

	// Waits until the receiver has ended every connection it accepted.
	void settle()
	{
		ASSERT_TRUE(m_fake.waitForConnections(m_fake.connections().size()));
	}

	// The start after a crash: the client's backup directory is swept of
	// the private files of processes that no longer run, by the rule of the
	// incoming directory's sweep.
	void startAgain()
	{
		if (!m_back.empty() && qx_test::pathExists(m_back))
			qx_remove_stale_receiver_files(QXLogCategory("test"), m_back, QXTraskoFiles::defaultFiles());
	}

	// The contents of the regular files below root (none when it is absent).
	static std::vector<std::string> contentsBelow(const std::string& root)
	{
		std::vector<std::string> contents;
		std::error_code error;
		if (root.empty() || !fs::exists(root, error))
			return contents;
		for (const auto& entry : fs::recursive_directory_iterator(root))
		{
			if (entry.is_regular_file())
				contents.push_back(qx_test::readFile(entry.path().string()));
		}
		return contents;
	}

	// No private name and no reserved taken-away name below root.
	static void expectNoLeftover(const std::string& root)
	{
		std::error_code error;
		if (root.empty() || !fs::exists(root, error))
			return;
		for (const auto& entry : fs::recursive_directory_iterator(root))
		{
			const std::string name = entry.path().filename().string();
			std::string original;
			EXPECT_FALSE(qx_is_receiver_temp_name(name)) << entry.path();
			EXPECT_FALSE(qx_cln_taken_original(name, original)) << entry.path();
		}
	}

	// What the receiver got and what the client keeps, after a pass.
	void expectSettled(bool newer, bool last)
	{
		std::vector<std::string> received;
		const std::vector<qx_test::FakeFile> delivered = m_fake.deliveredFiles();
		for (size_t index = m_first; index < delivered.size(); ++index)
			received.push_back(delivered[index].data);
		// Never an older version after a newer one of the same name.
		int newest = -1;
		for (const std::string& data : received)
		{
			const int version = static_cast<int>(std::find(kVersions.begin(), kVersions.end(), data) - kVersions.begin());
			if (version == static_cast<int>(kVersions.size()))
			{
				ADD_FAILURE() << "an unknown content arrived: " << data;
				continue;
			}
			EXPECT_GE(version, newest) << "the receiver got " << data << " after " << kVersions[static_cast<size_t>(newest)];
			newest = std::max(newest, version);
		}
		// Every version is at the client or has reached the receiver.
		std::vector<std::string> kept = contentsBelow(m_out);
		const std::vector<std::string> backups = contentsBelow(m_back);
		kept.insert(kept.end(), backups.begin(), backups.end());
		for (size_t v = GetParam().backup ? 0 : 1; v < (newer ? 3u : 2u); ++v)
		{
			const bool at_client = std::find(kept.begin(), kept.end(), kVersions[v]) != kept.end();
			const bool arrived = std::find(received.begin(), received.end(), kVersions[v]) != received.end();
			EXPECT_TRUE(at_client || arrived) << kVersions[v] << " is lost";
		}
		expectNoLeftover(m_out);
		expectNoLeftover(m_back);
		if (last)
		{
			const std::vector<std::string> left = contentsBelow(m_out);
			EXPECT_TRUE(left.empty()) << "every file has settled; left: " << ::testing::PrintToString(left);
		}
	}

	// A call's name with the test's directory left out.
	std::string shown(std::string name) const
	{
		for (std::string::size_type at; (at = name.find(m_tmp.dir())) != std::string::npos;)
			name.erase(at, m_tmp.dir().size());
		return name;
	}

	mode_t       m_umask = 022;
	TempDir      m_tmp{qx_test::memoryTempRoot()};
	FakeReceiver m_fake;
	size_t       m_first = 0; // the first of the receiver's files that the case looks at
	std::string m_out;
	std::string m_back;
	std::string m_file;
};

TEST_P(ClnEveryStep, FailureOrCrashAtEveryCallLosesNoVersion)
{
	// The counting run: the delivery as it goes when nothing fails.
	prepare();
	struct stat source {};
	ASSERT_EQ(0, ::stat(m_file.c_str(), &source));
	FaultFiles counting;
	quietly([&] { deliver(counting, m_fake.port(), m_file, m_out, m_back); });
	settle();
	ASSERT_EQ(1u, m_fake.deliveredFiles().size());
	expectSettled(false, true);
	const int calls = counting.callCount();
	ASSERT_GT(calls, 0);
	RecordProperty("calls", calls);
	if (GetParam().backup)
	{
		struct stat backup {};
		ASSERT_EQ(0, ::stat((m_back + "/doc").c_str(), &backup));
		ASSERT_EQ(GetParam().linked, backup.st_ino == source.st_ino) << "the backup is made the way the row says";
	}

	for (int n = 1; n <= calls; ++n)
	{
		SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + ": "
			+ shown(counting.callName(n)));
		for (const bool crash : {false, true})
		{
			SCOPED_TRACE(crash ? "crashed" : "failed");
			prepare();
			m_first = m_fake.deliveredFiles().size();
			if (!crash)
			{
				FaultFiles files;
				files.failAt(n, EIO);
				quietly([&] { deliver(files, m_fake.port(), m_file, m_out, m_back); });
				EXPECT_GE(files.callCount(), n) << "the failing call is reached";
			}
			else
			{
				const int port = m_fake.port();
				const qx_test::ChildResult child = qx_test::runInChild([&] {
					FaultFiles files;
					files.crashAt(n, kCrashed);
					deliver(files, port, m_file, m_out, m_back);
					return 0;
				});
				EXPECT_TRUE(child.exited);
				EXPECT_EQ(kCrashed, child.status) << "the child ends at the call";
				startAgain();
			}
			settle();
			// The producer's next version goes under the name once it is free.
			const bool newer = !qx_test::pathExists(m_file);
			if (newer)
				produce(kVersions[2]);
			{
				SCOPED_TRACE("the next pass");
				pass();
				expectSettled(newer, false);
			}
			{
				SCOPED_TRACE("a further pass");
				pass();
				expectSettled(newer, true);
			}
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Ways, ClnEveryStep, ::testing::ValuesIn(kWays),
	[](const ::testing::TestParamInfo<DeliveryWay>& info) { return std::string(info.param.title); });

} // namespace

namespace {

// The service client's sender on a window of the test's choosing, its
// listing in name order.
class SortedSender: public QXTraskoTcpClnS
{
public:
	using QXTraskoTcpClnS::QXTraskoTcpClnS;

protected:
	void fillList(std::string path) override
	{
		QXTraskoTcpClnS::fillList(path);
		std::sort(m_file_list.begin(), m_file_list.end());
	}
};

// The number (1 the first) of the first call naming first_path after the
// first opening of then_path, in calls; 0 when there is none.
int firstCallAfterOpening(const std::vector<std::string>& calls, const std::string& then_path,
	const std::string& first_path)
{
	size_t at = 0;
	while (at < calls.size() && !(calls[at].find("openForReading") != std::string::npos &&
		calls[at].find(then_path) != std::string::npos))
		++at;
	for (++at; at < calls.size(); ++at)
	{
		if (calls[at].find(first_path) != std::string::npos)
			return static_cast<int>(at) + 1;
	}
	return 0;
}

} // namespace

// Two files, a then b: b is opened while the receiver answers a, and its
// header goes out once a is confirmed, before a is backed up and removed. A
// crash right there leaves a confirmed and unsettled and b unfinished at the
// receiver: the next pass sends a once more and b, and nothing is lost.
TEST(ClnOverlapCrash, CrashAfterTheNextHeaderBeforeSettlingSendsTheFileAgainOnce)
{
	TempDir tmp{qx_test::memoryTempRoot()};
	FakeReceiver fake;
	const std::string out = tmp / "out";
	const std::string back = tmp / "back";
	const auto produce = [&] {
		writeFile(out + "/a", "content a");
		writeFile(out + "/b", "content b");
	};
	const auto sendWith = [&](QXTraskoFiles& files) {
		STraskoClnSParameters params = serviceBatchParams(tmp, fake.port());
		SortedSender sender(&params, files);
		sender.setLimits(fastLimits());
		quietly([&] { sender.sendFiles(); });
		return sender.getCurrResult();
	};

	// The counting run finds the call.
	produce();
	FaultFiles counting;
	ASSERT_EQ(0, sendWith(counting));
	ASSERT_TRUE(fake.waitForConnections(fake.connections().size()));
	ASSERT_EQ(2u, fake.deliveredFiles().size());
	const int n = firstCallAfterOpening(counting.callNames(), out + "/b", out + "/a");
	ASSERT_GT(n, 0) << "b is opened before a is settled";
	SCOPED_TRACE("crash at call " + std::to_string(n) + ": " + counting.callName(n));

	std::error_code ignored;
	fs::remove_all(back, ignored);
	produce();
	const size_t before = fake.files().size();
	const int port = fake.port();
	const qx_test::ChildResult child = qx_test::runInChild([&] {
		FaultFiles files;
		files.crashAt(n, kCrashed);
		STraskoClnSParameters params = serviceBatchParams(tmp, port);
		SortedSender sender(&params, files);
		sender.setLimits(fastLimits());
		sender.sendFiles();
		return 0;
	});
	EXPECT_TRUE(child.exited);
	EXPECT_EQ(kCrashed, child.status) << "the child ends at the call";
	ASSERT_TRUE(fake.waitForConnections(fake.connections().size()));
	std::vector<qx_test::FakeFile> crashed = fake.files();
	crashed.erase(crashed.begin(), crashed.begin() + static_cast<long>(before));
	ASSERT_EQ(2u, crashed.size()) << "a and the header of b";
	EXPECT_EQ("a", crashed[0].file_name);
	EXPECT_TRUE(crashed[0].ended);
	EXPECT_EQ("b", crashed[1].file_name);
	EXPECT_FALSE(crashed[1].ended);
	EXPECT_TRUE(qx_test::pathExists(out + "/a")) << "a is not settled";
	qx_remove_stale_receiver_files(QXLogCategory("test"), back, QXTraskoFiles::defaultFiles());

	const size_t delivered = fake.deliveredFiles().size();
	EXPECT_EQ(0, sendWith(QXTraskoFiles::defaultFiles()));
	ASSERT_TRUE(fake.waitForConnections(fake.connections().size()));
	const std::vector<qx_test::FakeFile> all = fake.deliveredFiles();
	ASSERT_EQ(delivered + 2, all.size()) << "a once more, and b";
	EXPECT_EQ("a", all[delivered].file_name);
	EXPECT_EQ("content a", all[delivered].data);
	EXPECT_EQ("b", all[delivered + 1].file_name);
	EXPECT_EQ("content b", all[delivered + 1].data);
	EXPECT_FALSE(qx_test::pathExists(out + "/a"));
	EXPECT_FALSE(qx_test::pathExists(out + "/b"));
	EXPECT_EQ("content a", qx_test::readFile(back + "/a"));
	EXPECT_EQ("content b", qx_test::readFile(back + "/b"));
}
