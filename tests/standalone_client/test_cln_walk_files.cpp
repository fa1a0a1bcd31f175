//
// test_cln_walk_files.cpp
//
// Both clients' senders give their files to their walk: a files
// implementation that fails the removal of an emptied directory fails the
// walk that sends as it goes, and what was delivered is not sent again; one
// that cannot list a sub-directory makes either client pass it over and
// send the rest.
//

#include <cerrno>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fake_receiver.h"
#include "qx_trasko_tcp_cln.h"
#include "qx_trasko_tcp_clns.h"
#include "service_client/test_cln_faulty_files.h"
#include "test_cln_support.h"

using namespace qx_senders_test;
using qx_cln_test::batchParams;
using qx_cln_test::sendBatch;
using qx_test::FakeReceiver;
using qx_test::FaultyFiles;

namespace {

TEST(ClnWalkFilesTest, AnEmptiedDirectoryThatCannotBeRemovedFailsTheBatchAndStays)
{
	TempDir root;
	FakeReceiver fake;
	FaultyFiles files;
	files.m_dir_removal_error = EBUSY;
	STraskoClnParameters params = batchParams(root, fake.port());
	writeFile(params.m_out_dir + "/sub/doc", "doc");
	QXTraskoTcpCln sender(files);
	sender.setLimits(fastLimits());
	sender.setParams(params);
	const std::string console = sendBatch(sender);
	EXPECT_EQ(sender.getCurrResult(), 127);
	EXPECT_FALSE(sender.isDelivered());
	EXPECT_NE(console.find("Directory: " + params.m_out_dir + "/sub wasn't removed. Error..."), std::string::npos)
		<< console;
	EXPECT_TRUE(pathExists(params.m_out_dir + "/sub"));
	EXPECT_FALSE(pathExists(params.m_out_dir + "/sub/doc"));
	EXPECT_EQ(readFile(params.m_back_dir + "/sub/doc"), "doc");
	ASSERT_TRUE(fake.waitForConnections(3));
	ASSERT_EQ(fake.deliveredFiles().size(), 1u);
	EXPECT_EQ(fake.deliveredFiles()[0].data, "doc");
}

// "sub/name" (or "name") -> data of every file fake confirmed.
std::map<std::string, std::string> deliveredBy(const FakeReceiver& fake)
{
	std::map<std::string, std::string> files;
	for (const auto& file : fake.deliveredFiles())
		files[file.sub_dir.empty() ? file.file_name : file.sub_dir + "/" + file.file_name] = file.data;
	return files;
}

// A tree of which the sub-directory locked cannot be listed (as one without
// read permission for a user that is not root), the faulty files set up to
// say so.
class LockedTree
{
public:
	explicit LockedTree(const std::string& out_dir):
		m_out_dir(out_dir)
	{
		writeFile(out_dir + "/a", "a");
		writeFile(out_dir + "/sub/b", "b");
		writeFile(out_dir + "/sub/locked/kept", "k");
		files.m_list_path = out_dir + "/sub/locked";
		files.m_list_error = EACCES;
	}

	// After a batch: a and sub/b arrived and left, locked stays with what
	// it holds, and the WARN line said so on the console.
	void expectOnlyTheLockedOneStays(const FakeReceiver& fake, const std::string& console) const
	{
		EXPECT_EQ(deliveredBy(fake), (std::map<std::string, std::string>{{"a", "a"}, {"sub/b", "b"}}));
		EXPECT_FALSE(pathExists(m_out_dir + "/a"));
		EXPECT_FALSE(pathExists(m_out_dir + "/sub/b"));
		EXPECT_EQ(readFile(m_out_dir + "/sub/locked/kept"), "k");
		EXPECT_EQ(countOf(console, "Entry: " + m_out_dir +
			"/sub/locked cannot be examined and is passed over: Permission denied\n"), 1u) << console;
		EXPECT_EQ(countOf(console, "Attempt: "), 1u) << console;
	}

	FaultyFiles files;

private:
	std::string m_out_dir;
};

// The service client's sender passes the sub-directory over in its listing
// and sends the rest in one attempt; the listing counts it.
TEST(ClnWalkFilesTest, ServiceClientPassesOverASubDirectoryThatCannotBeListed)
{
	TempDir root;
	FakeReceiver fake;
	STraskoClnSParameters params = serviceBatchParams(root, fake.port());
	LockedTree tree(params.m_out_dir);
	QXTraskoTcpClnS sender(&params, tree.files);
	sender.setLimits(fastLimits());
	::testing::internal::CaptureStdout();
	sender.sendFiles();
	const std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(sender.getEntriesPassed(), 1);
	ASSERT_TRUE(fake.waitForConnections(1));
	tree.expectOnlyTheLockedOneStays(fake, console);
}

// The standalone client's sender passes it over while it walks and sends
// the rest in one attempt; the batch is not wholly delivered, so the
// program ends with its code for files left.
TEST(ClnWalkFilesTest, StandaloneClientPassesOverASubDirectoryThatCannotBeListed)
{
	TempDir root;
	FakeReceiver fake;
	STraskoClnParameters params = batchParams(root, fake.port());
	LockedTree tree(params.m_out_dir);
	QXTraskoTcpCln sender(tree.files);
	sender.setLimits(fastLimits());
	sender.setParams(params);
	const std::string console = sendBatch(sender);
	EXPECT_EQ(sender.getCurrResult(), 0) << console;
	EXPECT_EQ(sender.getEntriesPassed(), 1);
	EXPECT_FALSE(sender.isDelivered());
	ASSERT_TRUE(fake.waitForConnections(1));
	tree.expectOnlyTheLockedOneStays(fake, console);
	EXPECT_TRUE(pathExists(params.m_out_dir + "/sub"));
}

} // namespace
