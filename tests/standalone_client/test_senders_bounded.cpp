//
// test_senders_bounded.cpp
//
// Both clients' senders, plain and TLS, against a fake receiver that stops
// reading in the middle of a file: the send gives up at the sender's limit
// and the next attempt follows; and against one that resets the connection
// in the middle of a file: the failure's report names the reset.
//

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Poco/Timestamp.h"

#include "fake_receiver.h"
#include "test_cln_kinds.h"
#include "service_client/test_senders_support.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;

namespace {

// The limit of the statuses and of the sends in these tests.
const Poco::Timespan kLimit(2, 0);

// How long a batch may take before the test gives it up: far beyond three
// attempts that each end at the limit.
const std::chrono::seconds kBatchBound(40);

template <class Kind>
class SendersBounded: public ::testing::Test
{
protected:
	SendersBounded():
		fake(new FakeReceiver(Kind::kTls ? serverContext() : nullptr))
	{
		limits = fastLimits();
		limits.m_status_wait = kLimit;
		limits.m_write_wait = kLimit;
	}

	// Runs one batch of the kind's sender on root/out, without backups, on
	// a thread of its own; false when it has not ended within kBatchBound.
	// The fake is then stopped, which frees the sender, before the thread
	// is joined. The batch's console output is left in console.
	bool sendBatch()
	{
		std::packaged_task<int()> batch([this] { return runSender(); });
		std::future<int> done = batch.get_future();
		std::thread runner(std::move(batch));
		const bool ended = done.wait_for(kBatchBound) == std::future_status::ready;
		if (!ended)
			fake.reset();
		runner.join();
		result = done.get();
		return ended;
	}

	int runSender()
	{
		Kind kind(root, fake->port());
		kind.params.m_back_dir.clear();
		kind.sender.setLimits(limits);
		console = kind.run();
		return kind.sender.getCurrResult();
	}

	std::string out(const std::string& relative) const
	{
		return root / ("out/" + relative);
	}

	// The first connection meets reply after the event of kind; every other
	// event, and every later connection, gets the default answer.
	void onFirstConnection(FakeEvent::Kind kind, const FakeReply& reply)
	{
		fake->setScript([kind, reply](const FakeEvent& event) {
			if (event.connection == 0 && event.kind == kind)
				return reply;
			return FakeReceiver::defaultReply(event);
		});
	}

	TempDir                       root;
	std::unique_ptr<FakeReceiver> fake;
	_QXTraskoClnLimits            limits;
	int                           result = -1;
	std::string                   console;
};

} // namespace

TYPED_TEST_SUITE(SendersBounded, AllSenders, KindNames);

// A receiver that accepts the header and then never reads again fills the
// connection; the send waits for it no longer than the limit, the attempt
// fails and the next one delivers the file.
TYPED_TEST(SendersBounded, StalledSendFailsAtTheLimitAndTheNextAttemptFollows)
{
	const std::string data = patternBytes(FakeReceiver::sizeBeyondBytesInFlight(), 11);
	writeFile(this->out("big"), data);
	this->onFirstConnection(FakeEvent::Kind::Header, FakeReply::okAndStall());
	const size_t log_from = logText().size();

	const bool ended = this->sendBatch();
	const std::string& console = this->console;

	ASSERT_TRUE(ended) << "the batch is still blocked after " << kBatchBound.count() << " s";
	const auto connections = this->fake->connections();
	ASSERT_GE(connections.size(), 2u) << console;
	const double gap_s = static_cast<double>(connections[1].accepted - connections[0].accepted) / 1e6;
	EXPECT_GE(gap_s, 1.5) << console;
	EXPECT_LT(gap_s, 12.0) << console;
	EXPECT_NE(console.find("Attempt: 2"), std::string::npos) << console;
	// The failed attempt says that the connection took nothing within the limit.
	EXPECT_NE(logText().find("no more taken within 2000 ms...", log_from), std::string::npos);
	EXPECT_EQ(this->result, 0) << console;
	ASSERT_EQ(this->fake->deliveredFiles().size(), 1u);
	EXPECT_TRUE(this->fake->deliveredFiles()[0].data == data);
	EXPECT_FALSE(pathExists(this->out("big")));
}

// A reset in the middle of a file is reported with its cause, not as a bare
// "Exception".
TYPED_TEST(SendersBounded, ResetInTheMiddleOfAFileIsReportedWithItsCause)
{
	const std::string data = patternBytes(FakeReceiver::sizeBeyondBytesInFlight(), 12);
	writeFile(this->out("big"), data);
	this->onFirstConnection(FakeEvent::Kind::FirstData, FakeReply::bytes({}, FakeReply::Then::Abort));
	const size_t log_from = logText().size();

	const bool ended = this->sendBatch();
	const std::string& console = this->console;

	ASSERT_TRUE(ended);
	EXPECT_EQ(this->result, 0) << console;
	const std::string log = logText().substr(log_from);
	const std::string report = "Exception: ClassName = ";
	const size_t at = log.find(report);
	ASSERT_NE(at, std::string::npos) << log;
	const std::string line = log.substr(at, log.find('\n', at) - at);
	const std::string bare = "Message = Exception";
	EXPECT_FALSE(line.size() >= bare.size() && line.compare(line.size() - bare.size(), bare.size(), bare) == 0)
		<< line;
	// Over TLS the write after the reset may meet the closed connection
	// instead, which the report names as well.
	EXPECT_TRUE(line.find("Connection reset") != std::string::npos ||
		(TypeParam::kTls && line.find("Broken pipe") != std::string::npos)) << line;
	EXPECT_EQ(this->fake->deliveredFiles().size(), 1u);
}
