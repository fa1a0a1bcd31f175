//
// test_senders_read_only.cpp
//
// Read-only files in the outgoing directory, sent by both clients' plain
// senders against the fake receiver: the service client makes such a file
// writeable before it is sent, backed up and deleted; the standalone client
// leaves its permissions as they are. A second name of the file outside the
// outgoing directory (a hard link) shows what happened to its permissions.
//

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "fake_receiver.h"
#include "qx_trasko_tcp_cln.h"
#include "qx_trasko_tcp_clns.h"
#include "test_cln_support.h"
#include "service_client/test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeReceiver;

namespace {

// One file's permissions before the batch and after it, by sender.
struct ReadOnlyCase
{
	const char* name;
	bool        service;   // the service client's sender, else the standalone client's
	const char* relative;  // below the outgoing directory
	mode_t      mode;      // before the batch
	mode_t      expected;  // of the file's inode after the batch
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os)
{
	*os << c.name;
}

const ReadOnlyCase kReadOnlyCases[] = {
	{"ServiceReadOnly", true, "ro.txt", 0444, 0644},
	{"ServiceOwnerOnly", true, "sub/owner.txt", 0400, 0600},
	{"ServiceReadAndRun", true, "run.sh", 0555, 0755},
	{"ServiceWriteable", true, "rw.txt", 0640, 0640},
	{"StandaloneReadOnly", false, "ro.txt", 0444, 0444},
	{"StandaloneOwnerOnly", false, "sub/owner.txt", 0400, 0400},
	{"StandaloneWriteable", false, "rw.txt", 0640, 0640},
};

// The permission bits of path; 07777 when it cannot be read.
mode_t modeOf(const std::string& path)
{
	struct stat info;
	if (::stat(path.c_str(), &info) != 0)
		return 07777;
	return info.st_mode & 07777;
}

class SendersReadOnly: public ::testing::TestWithParam<ReadOnlyCase>
{
protected:
	// Runs one batch of the case's sender on root/out with backups in
	// root/back; its result.
	int sendBatch()
	{
		if (GetParam().service)
		{
			STraskoClnSParameters params = serviceBatchParams(root, fake.port());
			QXTraskoTcpClnS sender(&params);
			sender.setLimits(fastLimits());
			::testing::internal::CaptureStdout();
			sender.sendFiles();
			::testing::internal::GetCapturedStdout();
			return sender.getCurrResult();
		}
		STraskoClnParameters params = qx_cln_test::batchParams(root, fake.port());
		QXTraskoTcpCln sender;
		sender.setLimits(fastLimits());
		sender.setParams(params);
		qx_cln_test::sendBatch(sender);
		return sender.getCurrResult();
	}

	std::string out(const std::string& relative) const
	{
		return root / ("out/" + relative);
	}

	std::string back(const std::string& relative) const
	{
		return root / ("back/" + relative);
	}

	TempDir      root;
	FakeReceiver fake;
};

} // namespace

TEST_P(SendersReadOnly, TheFileIsSentBackedUpAndDeleted)
{
	const ReadOnlyCase& c = GetParam();
	const std::string data = patternBytes(3000, 7);
	const std::string file = out(c.relative);
	const std::string second_name = root / "second_name";
	writeFile(file, data);
	ASSERT_EQ(::link(file.c_str(), second_name.c_str()), 0);
	ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);

	EXPECT_EQ(sendBatch(), 0);

	ASSERT_TRUE(fake.waitForConnections(1));
	ASSERT_EQ(fake.deliveredFiles().size(), 1u);
	EXPECT_TRUE(fake.deliveredFiles()[0].data == data);
	EXPECT_FALSE(pathExists(file));
	EXPECT_EQ(modeOf(second_name), c.expected);
	// The backup is copied after the change, with the file's permissions
	// (less the umask, which never takes the owner's bits).
	EXPECT_TRUE(readFile(back(c.relative)) == data);
	EXPECT_EQ(modeOf(back(c.relative)) & 0700, c.expected & 0700);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendersReadOnly, ::testing::ValuesIn(kReadOnlyCases),
	[] (const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });
