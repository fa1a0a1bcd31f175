//
// test_cln_walk_files.cpp
//
// The standalone client's sender gives its files to its walk: a files
// implementation that fails the removal of an emptied directory fails the
// walk that sends as it goes, and what was delivered is not sent again.
//

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "fake_receiver.h"
#include "qx_trasko_tcp_cln.h"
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

} // namespace
