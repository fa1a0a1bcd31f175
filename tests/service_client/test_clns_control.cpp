//
// test_clns_control.cpp
//
// The control task in-process, on configuration files in a temporary tree:
// its passes every 5 s, the default directories, control_code, restart
// requests, failing passes, cancels however early they come, and one scan
// task at a time while a stopped one still sends its batch.
//

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/Event.h"
#include "Poco/TaskManager.h"
#include "Poco/ThreadPool.h"

#include "child_process.h"
#include "fake_receiver.h"
#include "portable_tree.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_clns_control.h"
#include "raw_peer.h"
#include "test_clns_support.h"

using namespace qx_clns_test;
using qx_test::ConfValues;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;

namespace {

using ControlPtr = Poco::AutoPtr<QXTraskoClnSControl>;

const char* const STARTED = "Scanner of files has been started.";
const char* const STOPPED = "Scanner of files has been stopped.";
const char* const PASS_DONE = "(QXTraskoClnSControl::runTask()) control_code = ";

// Long enough for two passes of the control task.
constexpr std::chrono::seconds PASS_WAIT{15};

// A data directory with both configuration files, published in the "appl"
// layer as start-up would, and a control task on a task manager of the test.
class ControlTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The scan task's settings without use_ssl, top-level directory only.
		m_values = qx_test::clnsConf(qx_test::freePort(), false, {{"sub_dirs", "false"}});
		qx_test::removeConfValue(m_values, "use_ssl");
		writeCommon();
		writeFile(dataDir() + "qx_trasko_clns.xml", "<config></config>");
		setMapLayer("appl", {
			{"appl_data_dpath", dataDir()},
			{"appl_conf_c_fpath", commonPath()},
			{"appl_conf_p_fpath", dataDir() + "qx_trasko_clns.xml"},
		});
		setMapLayer("ssl_keys", {
			{"ssl_keys_key_fpath", ""},
			{"ssl_keys_cert_fpath", ""},
			{"ssl_keys_ca_cert_fpath", ""},
		});
		m_log.startHere();
	}

	void TearDown() override
	{
		m_tasks.cancelAll();
		qx_test::joinWithin(m_tasks, std::chrono::seconds(60), "the control task");
		m_control = nullptr;
		removeAllLayers();
	}

	std::string dataDir() const { return m_root / "share/qarvenix/qx_trasko_clns/"; }
	std::string commonPath() const { return m_root / "share/qarvenix/common/qx_trasko_clns.xml"; }
	std::string workDir() const { return m_root / "share/qarvenix/qx_trasko_w/"; }

	// Writes m_values as the common file, in one rename.
	void writeCommon()
	{
		qx_test::writeFileAtomically(commonPath(), qx_test::confDocument(m_values));
	}

	// Sets key in m_values (adding it when missing) and writes the file.
	void setCommon(const std::string& key, const std::string& value)
	{
		qx_test::setConfValues(m_values, {{key, value}});
		writeCommon();
	}

	// Removes key from m_values and writes the file.
	void removeCommon(const std::string& key)
	{
		qx_test::removeConfValue(m_values, key);
		writeCommon();
	}

	void start()
	{
		m_tasks.start(m_control.duplicate());
	}

	// How often text has been logged since the test began.
	std::size_t count(const std::string& text) const
	{
		return m_log.count(text);
	}

	// Waits until text has been logged times times since the test began.
	bool waitCount(const std::string& text, std::size_t times, std::chrono::seconds timeout = PASS_WAIT)
	{
		return m_log.waitCount(text, times, timeout);
	}

	TempDir             m_root;
	ConfValues          m_values;
	qx_test::LogCounter m_log{logPath()};
	ControlPtr          m_control{new QXTraskoClnSControl};
	Poco::ThreadPool    m_pool{2, 4};
	Poco::TaskManager   m_tasks{m_pool};
};

TEST_F(ControlTest, FirstPassStartsTheScanAndARestartReplacesIt)
{
	start();
	ASSERT_TRUE(waitCount(STARTED, 1, std::chrono::seconds(4)));

	// The default directories are filled in memory only; the scan task's
	// check creates them.
	EXPECT_GE(count("(QXTraskoClnSControl::runTask()) out_dir\t\t= " + workDir() + "cln_out\n"), 1u);
	EXPECT_GE(count("(QXTraskoClnSControl::runTask()) back_dir\t\t= " + workDir() + "cln_backups\n"), 1u);
	EXPECT_TRUE(qx_test::waitFor([&] () { return pathExists(workDir() + "cln_out")
		&& pathExists(workDir() + "cln_backups"); }, std::chrono::seconds(5)));
	EXPECT_NE(qx_test::readFile(commonPath()).find("<out_dir/>"), std::string::npos);

	m_control->setRestart();
	ASSERT_TRUE(waitCount(STARTED, 2));
	EXPECT_EQ(count(STOPPED), 1u);
	EXPECT_EQ(count(PASS_DONE), 2u);

	// A cancel during the wait: one more pass, then the end; the scan task
	// runs on until the control task goes.
	m_control->cancel();
	qx_test::joinWithin(m_tasks, std::chrono::seconds(10), "the control task");
	EXPECT_EQ(count(PASS_DONE), 3u);
	EXPECT_EQ(count(STOPPED), 1u);
	m_control = nullptr;
	EXPECT_EQ(count(STOPPED), 2u);
	EXPECT_EQ(count(") QXTraskoClnSControl::~QXTraskoClnSControl()"), 1u);
}

TEST_F(ControlTest, ControlCodesStartStopAndLeaveTheScan)
{
	// A missing control_code means 1.
	removeCommon("control_code");
	start();
	ASSERT_TRUE(waitCount(STARTED, 1, std::chrono::seconds(4)));
	EXPECT_GE(count("control_code == send_files"), 1u);

	// Any other value leaves the running scan task alone; it refuses the
	// value at its own passes.
	setCommon("control_code", "0");
	ASSERT_TRUE(waitCount("default (break_scan)", 1));
	ASSERT_TRUE(waitCount("Unknown value of  'control_code'", 1));
	EXPECT_EQ(count(STOPPED), 0u);

	setCommon("control_code", "2");
	ASSERT_TRUE(waitCount("control_code == stop_scan", 1));
	ASSERT_TRUE(waitCount(STOPPED, 1));

	setCommon("control_code", "1");
	ASSERT_TRUE(waitCount(STARTED, 2));
	EXPECT_EQ(count(STOPPED), 1u);
}

TEST_F(ControlTest, ACancelBeforeTheStartEndsTheTaskAfterOnePass)
{
	// The framework's start and run overwrite the cancelling state; the
	// control task must end after its first pass, without its 5 s wait.
	m_control->cancel();
	auto begin = std::chrono::steady_clock::now();
	start();
	qx_test::joinWithin(m_tasks, std::chrono::seconds(20), "the control task");
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4500));
	EXPECT_EQ(count(PASS_DONE), 1u);

	// The pass started a scan task; destroying the control task stops it
	// after its last pass.
	ASSERT_TRUE(waitCount(STARTED, 1, std::chrono::seconds(4)));
	m_control = nullptr;
	EXPECT_EQ(count(STOPPED), 1u);
}

TEST_F(ControlTest, ARestartRequestWaitsForAPassThatSucceeds)
{
	start();
	ASSERT_TRUE(waitCount(STARTED, 1, std::chrono::seconds(4)));

	// While every pass fails, the running scan task is left alone and the
	// request stays pending; the configuration mutex is free after each.
	removeCommon("out_dir");
	m_control->setRestart();
	ASSERT_TRUE(waitCount("(QXTraskoClnSControl::runTask()) Exception: ClassName = Poco::NotFoundException"
		" Message = Not found: out_dir", 1));
	{
		Poco::Mutex& mutex = QXTraskoBaseConfigs::getKvBaseConfigs()->getSyncConfigMutex();
		ASSERT_TRUE(mutex.tryLock(2000));
		mutex.unlock();
	}
	EXPECT_EQ(count(STOPPED), 0u);
	EXPECT_EQ(count(PASS_DONE), 1u);

	setCommon("out_dir", "");
	ASSERT_TRUE(waitCount(STARTED, 2));
	EXPECT_EQ(count(STOPPED), 1u);
}

TEST_F(ControlTest, AMalformedFileFailsThePassUntilItIsFixed)
{
	qx_test::writeFileAtomically(commonPath(), "<config><control_code>1</control_code>");
	start();
	ASSERT_TRUE(waitCount("(QXTraskoClnSControl::runTask()) Exception: ClassName = ", 1, std::chrono::seconds(4)));
	EXPECT_EQ(count(STARTED), 0u);

	writeCommon();
	ASSERT_TRUE(waitCount(STARTED, 1));
}

// The control task against a slow receiver: until the test lets it go, it
// answers each header of the first connection only after a pause, shorter
// than the grace a stop gives a wait, so a batch of many files lasts several
// passes of the control task without ever stalling long enough to give way
// to a stop.
class ControlBatchTest: public ControlTest
{
protected:
	static constexpr int kFiles = 150;
	static constexpr std::chrono::milliseconds kHeaderPause{200};

	void SetUp() override
	{
		ControlTest::SetUp();
		m_receiver.setScript([this] (const FakeEvent& event) {
			if (event.kind == FakeEvent::Kind::Header && event.connection == 0)
			{
				m_in_flight.set();
				if (m_slow)
					std::this_thread::sleep_for(kHeaderPause);
			}
			return FakeReceiver::defaultReply(event);
		});
		setCommon("server_port", std::to_string(m_receiver.port()));
	}

	void TearDown() override
	{
		m_slow = false;
		ControlTest::TearDown();
	}

	// The scan tasks' banners since the test began, in the order logged: '+'
	// for a start, '-' for a stop.
	std::string banners() const
	{
		std::string order;
		for (const std::string& line: qx_test::splitLines(m_log.text()))
		{
			if (line.find(STARTED) != std::string::npos)
				order += '+';
			else if (line.find(STOPPED) != std::string::npos)
				order += '-';
		}
		return order;
	}

	std::atomic<bool> m_slow{true};
	Poco::Event       m_in_flight{Poco::Event::EVENT_MANUALRESET};
	FakeReceiver      m_receiver;
};

TEST_F(ControlBatchTest, AScanStoppedDuringABatchEndsBeforeTheNextOneStarts)
{
	// The batch's pauses alone outlast the passes below, with room.
	static_assert(kFiles * kHeaderPause >= 2 * PASS_WAIT, "the batch must outlast the passes");
	for (int n = 0; n < kFiles; ++n)
		writeFile(workDir() + "cln_out/f" + std::to_string(n), qx_test::patternBytes(1024, n));
	start();
	ASSERT_TRUE(m_in_flight.tryWait(20000));

	// The stopped scan task goes on with its batch while the receiver
	// answers; it sees the cancel only when the batch has ended.
	setCommon("control_code", "2");
	ASSERT_TRUE(waitCount("control_code == stop_scan", 1));

	// Two passes that ask for a scan task while the stopped one still sends
	// start none beside it.
	const std::size_t asked = count("control_code == send_files");
	setCommon("control_code", "1");
	ASSERT_TRUE(waitCount("control_code == send_files", asked + 2));
	EXPECT_EQ(banners(), "+");
	EXPECT_LT(m_receiver.deliveredFiles().size(), static_cast<std::size_t>(kFiles));

	// Once the batch has ended and the stopped task with it, a pass starts
	// the new one; every file went once, in the stopped task's batch.
	m_slow = false;
	ASSERT_TRUE(waitCount(STARTED, 2));
	EXPECT_EQ(banners(), "+-+");
	const auto delivered = m_receiver.deliveredFiles();
	EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kFiles));
	for (const auto& file: delivered)
		EXPECT_EQ(file.connection, 0) << file.file_name;
	for (int n = 0; n < kFiles; ++n)
		EXPECT_FALSE(pathExists(workDir() + "cln_out/f" + std::to_string(n))) << n;
}

} // namespace
