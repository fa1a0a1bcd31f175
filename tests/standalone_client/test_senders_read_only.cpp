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

#include <string>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "fake_receiver.h"
#include "test_cln_kinds.h"
#include "service_client/test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeReceiver;

namespace {

// One file's permissions before the batch and after it, for each client.
struct ReadOnlyCase
{
	const char* name;
	const char* relative;   // below the outgoing directory
	mode_t      mode;       // before the batch
	mode_t      service;    // of the file's inode after the service client's batch
	mode_t      standalone; // after the standalone client's batch
};

const ReadOnlyCase kReadOnlyCases[] = {
	{"ReadOnly", "ro.txt", 0444, 0644, 0444},
	{"OwnerOnly", "sub/owner.txt", 0400, 0600, 0400},
	{"ReadAndRun", "run.sh", 0555, 0755, 0555},
	{"Writeable", "rw.txt", 0640, 0640, 0640},
};

// The permission bits of path; 07777 when it cannot be read.
mode_t modeOf(const std::string& path)
{
	struct stat info;
	if (::stat(path.c_str(), &info) != 0)
		return 07777;
	return info.st_mode & 07777;
}

template <class Kind>
class SendersReadOnly: public ::testing::Test
{
};

TYPED_TEST_SUITE(SendersReadOnly, PlainSenders, KindNames);

} // namespace

TYPED_TEST(SendersReadOnly, TheFileIsSentBackedUpAndDeleted)
{
	for (const ReadOnlyCase& c : kReadOnlyCases)
	{
		SCOPED_TRACE(c.name);
		TempDir root;
		FakeReceiver fake;
		TypeParam kind(root, fake.port());
		const mode_t expected = TypeParam::kService ? c.service : c.standalone;
		const std::string data = patternBytes(3000, 7);
		const std::string file = root / ("out/" + std::string(c.relative));
		const std::string back = root / ("back/" + std::string(c.relative));
		const std::string second_name = root / "second_name";
		writeFile(file, data);
		ASSERT_EQ(::link(file.c_str(), second_name.c_str()), 0);
		ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);

		kind.run();
		EXPECT_EQ(kind.sender.getCurrResult(), 0);

		ASSERT_TRUE(fake.waitForConnections(1));
		ASSERT_EQ(fake.deliveredFiles().size(), 1u);
		EXPECT_TRUE(fake.deliveredFiles()[0].data == data);
		EXPECT_FALSE(pathExists(file));
		EXPECT_EQ(modeOf(second_name), expected);
		// The backup is copied after the change, with the file's permissions
		// (less the umask, which never takes the owner's bits).
		EXPECT_TRUE(readFile(back) == data);
		EXPECT_EQ(modeOf(back) & 0700, expected & 0700);
	}
}
