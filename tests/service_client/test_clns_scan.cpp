//
// test_clns_scan.cpp
//
// The scan task in-process: its parameters from the "conf_c" and "ssl_keys"
// layers, its checks with their texts, and its loop against a fake receiver
// (passes, the wait, cancels however early they come).
//

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/Exception.h"
#include "Poco/TaskManager.h"
#include "Poco/ThreadPool.h"

#include "child_process.h"
#include "fake_receiver.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_clns_scan.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_temp_name.h"
#include "test_clns_support.h"

using namespace qx_clns_test;
using qx_test::ConfValues;

namespace {

using ScanPtr = Poco::AutoPtr<QXTraskoClnSScan>;

using qx_test::raisedBy;

// Fixture for the scan task: a temporary directory, a baseline of "conf_c" values, an "ssl_keys"
// layer with fixed key paths and a fresh scan task for each test. Tests change m_conf and call
// applyConf to publish the change before the task reads it.
class ScanTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		// These six keys are the ones whose absence fails the read (see
		// MissingKeysAndMalformedValuesFailTheRead). control_code, op_code, use_ssl and scan_time
		// are left out so that their defaults apply. Nothing listens on port 40000; ScanRunTest
		// replaces it with the fake receiver's port.
		m_conf = {
			{"out_dir", m_dir / "out"},
			{"back_dir", m_dir / "back"},
			{"file", ""},
			{"server_address", "127.0.0.1"},
			{"server_port", "40000"},
			{"sub_dirs", "false"},
		};
		// The key paths need not exist, because readParams only copies them into the parameters.
		setMapLayer("ssl_keys", {
			{"ssl_keys_key_fpath", "/keys/cln.key"},
			{"ssl_keys_cert_fpath", "/keys/cln.cert"},
			{"ssl_keys_ca_cert_fpath", "/keys/ca.pem"},
		});
		// Publishes the baseline before any test reads it; without a "conf_c" layer, readParams
		// raises Poco::NullPointerException (see MissingLayersRaiseNullPointer).
		applyConf();
	}

	void TearDown() override
	{
		// Drops the layers this test set, so the next test starts with none of them.
		removeAllLayers();
	}

	// Puts m_conf into "conf_c", under the configuration mutex (a scan task
	// may be running).
	void applyConf()
	{
		// The lock keeps a running scan task from reading "conf_c" while it is being replaced.
		Poco::Mutex::ScopedLock lock(QXTraskoBaseConfigs::getKvBaseConfigs()->getSyncConfigMutex());
		setXmlLayer("conf_c", m_conf);
	}

	TempDir    m_dir;
	ConfValues m_conf;
	// One reference to the scan task; ScanRunTest gives the task manager a second one through
	// duplicate(), so the test can still call cancel() and state() on it.
	ScanPtr    m_scan{new QXTraskoClnSScan};
};

using ScanParamsTest = ScanTest;

TEST_F(ScanParamsTest, MissingOptionalKeysTakeTheirDefaults)
{
	// With only the baseline keys, control_code and op_code come out as 1, use_ssl as 0, and
	// scan_time as 1000 ms. The value "false" for sub_dirs reads as 0.
	m_scan->readParams();
	const STraskoClnSParameters& params = m_scan->getParams();
	EXPECT_EQ(params.m_control_code, 1);
	EXPECT_EQ(params.m_op_code, 1);
	EXPECT_EQ(params.m_out_dir, m_dir / "out");
	EXPECT_EQ(params.m_back_dir, m_dir / "back");
	EXPECT_EQ(params.m_file_path, "");
	EXPECT_EQ(params.m_srv_address, "127.0.0.1");
	EXPECT_EQ(params.m_srv_port, 40000);
	EXPECT_EQ(params.m_use_ssl, 0);
	EXPECT_EQ(params.m_sub_dirs, 0);
	EXPECT_EQ(params.m_delay_sleep, 1000u);
	EXPECT_EQ(params.m_ssl_key_fpath, "/keys/cln.key");
	EXPECT_EQ(params.m_ssl_cert_fpath, "/keys/cln.cert");
	EXPECT_EQ(params.m_ssl_ca_cert_fpath, "/keys/ca.pem");
}

TEST_F(ScanParamsTest, ValuesAreReadAsTheyStand)
{
	// Both boolean spellings are accepted: "true" for use_ssl and "1" for sub_dirs each read as 1.
	qx_test::setConfValues(m_conf, {
		{"control_code", "2"},
		{"op_code", "0"},
		{"file", "/data/one.bin"},
		{"use_ssl", "true"},
		{"sub_dirs", "1"},
		{"server_address", "srv.example.com"},
	});
	applyConf();

	m_scan->readParams();
	const STraskoClnSParameters& params = m_scan->getParams();
	EXPECT_EQ(params.m_control_code, 2);
	EXPECT_EQ(params.m_op_code, 0);
	EXPECT_EQ(params.m_file_path, "/data/one.bin");
	EXPECT_EQ(params.m_srv_address, "srv.example.com");
	EXPECT_EQ(params.m_use_ssl, 1);
	EXPECT_EQ(params.m_sub_dirs, 1);
}

// Any value below 1000, a negative one included, is taken as 1000 with a
// WARN line, once for each value newly read.
TEST_F(ScanParamsTest, ScanTimeBelowTheMinimumIsTakenAsTheMinimumWithAWarning)
{
	// The rows run in order against the same task, so "warned" depends on the row before. A
	// repeated "0" or "-1" does not warn again, while the "0" after "-2147483648" warns because
	// the value changed. 2147483647 is kept as it is.
	const struct { const char* value; uint32_t delay; bool warned; } cases[] = {
		{"0", 1000u, true},
		{"0", 1000u, false},
		{"999", 1000u, true},
		{"1000", 1000u, false},
		{"1500", 1500u, false},
		{"-1", 1000u, true},
		{"-1", 1000u, false},
		{"-600000", 1000u, true},
		{"-2147483648", 1000u, true},
		{"0", 1000u, true},
		{"2147483647", 2147483647u, false},
	};
	for (const auto& c: cases)
	{
		qx_test::setConfValues(m_conf, {{"scan_time", c.value}});
		applyConf();
		// Log offset taken before this read, so the counts below see only the lines this read
		// wrote.
		const std::size_t from = logSize();
		m_scan->readParams();
		EXPECT_EQ(m_scan->getParams().m_delay_sleep, c.delay) << "scan_time " << c.value;
		const std::string warning = std::string("(QXTraskoClnSScan::runTask()) Wrong value of scan_time: ")
			+ c.value + ". Passes are 1000 ms apart.\n";
		EXPECT_EQ(countLog(warning, from), c.warned ? 1u : 0u) << "scan_time " << c.value;
		// Also proves that the scan_time warning is the only WARN line the read wrote.
		EXPECT_EQ(countLog(" WARN ", from), c.warned ? 1u : 0u) << "scan_time " << c.value;
	}
}

TEST_F(ScanParamsTest, OnlyTheCommonLayerCounts)
{
	// A key of the program's own file has no effect.
	setXmlLayer("conf_p", {{"control_code", "2"}, {"scan_time", "7000"}});
	m_scan->readParams();
	EXPECT_EQ(m_scan->getParams().m_control_code, 1);
	EXPECT_EQ(m_scan->getParams().m_delay_sleep, 1000u);
}

TEST_F(ScanParamsTest, MissingKeysAndMalformedValuesFailTheRead)
{
	// A null value means the key is removed. The expected exception is given by class name. An
	// empty scan_time fails to parse, while a missing one takes its default.
	const struct { const char* key; const char* value; const char* exception; } cases[] = {
		{"out_dir", nullptr, "Poco::NotFoundException"},
		{"back_dir", nullptr, "Poco::NotFoundException"},
		{"file", nullptr, "Poco::NotFoundException"},
		{"server_address", nullptr, "Poco::NotFoundException"},
		{"server_port", nullptr, "Poco::NotFoundException"},
		{"sub_dirs", nullptr, "Poco::NotFoundException"},
		{"server_port", "4o000", "Poco::SyntaxException"},
		{"control_code", "one", "Poco::SyntaxException"},
		{"use_ssl", "maybe", "Poco::SyntaxException"},
		{"scan_time", "", "Poco::SyntaxException"},
	};
	// The baseline is restored before each case, so only one key differs from it at a time.
	const ConfValues good = m_conf;
	for (const auto& c: cases)
	{
		m_conf = good;
		if (c.value)
			qx_test::setConfValues(m_conf, {{c.key, c.value}});
		else
			qx_test::removeConfValue(m_conf, c.key);
		applyConf();
		// raisedBy gives the class name of what was thrown, and an empty name when nothing was.
		EXPECT_EQ(raisedBy([this] () { m_scan->readParams(); }).first, c.exception) << c.key;
	}
}

TEST_F(ScanParamsTest, FieldsBeforeAFailureAreNewAndThoseAfterItOld)
{
	m_scan->readParams();
	qx_test::setConfValues(m_conf, {{"server_address", "10.0.0.2"}});
	qx_test::removeConfValue(m_conf, "server_port");
	qx_test::setConfValues(m_conf, {{"use_ssl", "true"}});
	applyConf();

	// The fields are read in order. server_address comes before server_port and takes its new
	// value; use_ssl comes after the missing port and keeps its old 0.
	EXPECT_EQ(raisedBy([this] () { m_scan->readParams(); }).first, "Poco::NotFoundException");
	EXPECT_EQ(m_scan->getParams().m_srv_address, "10.0.0.2");
	EXPECT_EQ(m_scan->getParams().m_srv_port, 40000);
	EXPECT_EQ(m_scan->getParams().m_use_ssl, 0);
}

TEST_F(ScanParamsTest, MissingLayersRaiseNullPointer)
{
	removeLayer("ssl_keys");
	qx_test::setConfValues(m_conf, {{"server_port", "40001"}});
	applyConf();
	// The "conf_c" keys are read first, so the new port reaches the parameters before the missing
	// "ssl_keys" layer throws.
	EXPECT_EQ(raisedBy([this] () { m_scan->readParams(); }).first, "Poco::NullPointerException");
	// The "conf_c" fields were read before the missing layer was met.
	EXPECT_EQ(m_scan->getParams().m_srv_port, 40001);

	removeLayer("conf_c");
	// With "conf_c" gone too, the read fails as well, with the same exception class.
	EXPECT_EQ(raisedBy([this] () { m_scan->readParams(); }).first, "Poco::NullPointerException");
}

using ScanCheckTest = ScanTest;

TEST_F(ScanCheckTest, RulesAndTheirTexts)
{
	writeFile(m_dir / "plain_file", "x");
	const std::string plain_file = m_dir / "plain_file";

	// change edits a copy of the good parameters. exception and message are the class name and
	// text that checkParams is expected to throw, with empty strings when it throws nothing.
	struct Case
	{
		const char* what;
		std::function<void(STraskoClnSParameters&)> change;
		const char* exception;
		std::string message;
	};
	const std::string OPTION = "Poco::Util::OptionException";
	const std::string EXISTS = "Poco::FileExistsException";
	const std::string label67(67, 'a');
	// The first rule broken decides the result. control_code 0 with a bad op_code reports
	// control_code, so control_code is checked first. A port of -1 is reported as 4294967295, the
	// unsigned 32-bit form of -1 (2^32 − 1). A label of 67 characters is accepted, while one of 68
	// is refused.
	const std::vector<Case> cases = {
		{"valid", [] (STraskoClnSParameters&) {}, "", ""},
		{"control_code 3", [] (STraskoClnSParameters& p) { p.m_control_code = 3; }, OPTION.c_str(),
			"Error of checking of params: Unknown value of  'control_code'"},
		{"control_code 0 before a bad op_code", [] (STraskoClnSParameters& p) { p.m_control_code = 0; p.m_op_code = 0; },
			OPTION.c_str(), "Error of checking of params: Unknown value of  'control_code'"},
		{"control_code 2 accepts everything", [] (STraskoClnSParameters& p) {
				// control_code 2 passes the check with an empty out_dir, port 0 and an empty
				// address, so none of the later rules run for it.
				p.m_control_code = 2; p.m_op_code = 0; p.m_out_dir = ""; p.m_srv_port = 0; p.m_srv_address = ""; },
			"", ""},
		{"op_code 0", [] (STraskoClnSParameters& p) { p.m_op_code = 0; }, OPTION.c_str(),
			"Error of checking of params: Unknown value of 'op_code'"},
		{"no out_dir, no file", [] (STraskoClnSParameters& p) { p.m_out_dir = ""; p.m_file_path = ""; },
			OPTION.c_str(), "Configuration values 'out_dir' and 'file' are not defined."},
		{"no out_dir, a file", [] (STraskoClnSParameters& p) { p.m_out_dir = ""; p.m_file_path = "/nowhere/f"; },
			"", ""},
		{"no out_dir, a file, bad port", [] (STraskoClnSParameters& p) {
				// A set file with no out_dir skips the directory rules but not the port rule.
				p.m_out_dir = ""; p.m_file_path = "/nowhere/f"; p.m_srv_port = 0; },
			OPTION.c_str(), "Wrong value of port number: 0"},
		{"out_dir is a file", [&] (STraskoClnSParameters& p) { p.m_out_dir = plain_file; }, EXISTS.c_str(),
			"Out directory: " + plain_file + " is not a directory..."},
		{"back_dir is a file", [&] (STraskoClnSParameters& p) { p.m_back_dir = plain_file; }, EXISTS.c_str(),
			"Backup directory: " + plain_file + " is not a directory..."},
		{"empty back_dir is skipped", [] (STraskoClnSParameters& p) { p.m_back_dir = ""; }, "", ""},
		{"back_dir is out_dir", [&] (STraskoClnSParameters& p) { p.m_back_dir = m_dir / "out/"; }, EXISTS.c_str(),
			"Backup directory: " + (m_dir / "out/") + " is the same as out directory: " + (m_dir / "out") + "..."},
		{"back_dir below out_dir, sub_dirs", [&] (STraskoClnSParameters& p) {
				// A backup directory inside out_dir is refused only when sub-directories are sent;
				// the next case accepts the same layout with sub_dirs 0.
				p.m_back_dir = m_dir / "out/bk"; p.m_sub_dirs = 1; }, EXISTS.c_str(),
			"Backup directory: " + (m_dir / "out/bk") + " lies below out directory: " + (m_dir / "out")
				+ ", whose sub-directories are sent..."},
		{"back_dir below out_dir, no sub_dirs", [&] (STraskoClnSParameters& p) {
				p.m_back_dir = m_dir / "out/bk"; p.m_sub_dirs = 0; }, "", ""},
		// The backup of out/out/f would land on the unsent out/f.
		{"out_dir below back_dir, no sub_dirs", [&] (STraskoClnSParameters& p) {
				// out_dir inside back_dir is refused even with sub_dirs 0.
				p.m_back_dir = m_dir / "back"; p.m_out_dir = m_dir / "back/out"; p.m_sub_dirs = 0; }, EXISTS.c_str(),
			"Backup directory: " + (m_dir / "back") + " lies above out directory: " + (m_dir / "back/out") + "..."},
		{"out_dir below back_dir, sub_dirs, as x/../x", [&] (STraskoClnSParameters& p) {
				// "out/../back" still counts as lying above "back/a/out", so the paths are
				// compared after resolving "..". The message quotes the path as written.
				p.m_back_dir = m_dir / "out/../back"; p.m_out_dir = m_dir / "back/a/out"; p.m_sub_dirs = 1; },
			EXISTS.c_str(), "Backup directory: " + (m_dir / "out/../back") + " lies above out directory: "
				+ (m_dir / "back/a/out") + "..."},
		{"port 0", [] (STraskoClnSParameters& p) { p.m_srv_port = 0; }, OPTION.c_str(),
			"Wrong value of port number: 0"},
		{"port 65536", [] (STraskoClnSParameters& p) { p.m_srv_port = 65536; }, OPTION.c_str(),
			"Wrong value of port number: 65536"},
		{"port -1", [] (STraskoClnSParameters& p) { p.m_srv_port = -1; }, OPTION.c_str(),
			"Wrong value of port number: 4294967295"},
		{"port 1", [] (STraskoClnSParameters& p) { p.m_srv_port = 1; }, "", ""},
		{"port 65535", [] (STraskoClnSParameters& p) { p.m_srv_port = 65535; }, "", ""},
		{"address 256.1.1.1", [] (STraskoClnSParameters& p) { p.m_srv_address = "256.1.1.1"; }, OPTION.c_str(),
			"Wrong value of server address: 256.1.1.1"},
		{"address of one label", [] (STraskoClnSParameters& p) { p.m_srv_address = "localhost"; }, OPTION.c_str(),
			"Wrong value of server address: localhost"},
		{"empty address", [] (STraskoClnSParameters& p) { p.m_srv_address = ""; }, OPTION.c_str(),
			"Wrong value of server address: "},
		{"address with a line end", [] (STraskoClnSParameters& p) { p.m_srv_address = "127.0.0.1\n"; },
			OPTION.c_str(), "Wrong value of server address: 127.0.0.1\n"},
		{"last label of 7 letters", [] (STraskoClnSParameters& p) { p.m_srv_address = "srv.example.abcdefg"; },
			OPTION.c_str(), "Wrong value of server address: srv.example.abcdefg"},
		{"label ending in a hyphen", [] (STraskoClnSParameters& p) { p.m_srv_address = "srv-.example.com"; },
			OPTION.c_str(), "Wrong value of server address: srv-.example.com"},
		{"label of 68 characters", [&] (STraskoClnSParameters& p) { p.m_srv_address = label67 + "a.example.com"; },
			OPTION.c_str(), "Wrong value of server address: " + label67 + "a.example.com"},
		{"label of 67 characters", [&] (STraskoClnSParameters& p) { p.m_srv_address = label67 + ".example.com"; },
			"", ""},
		{"leading zeros", [] (STraskoClnSParameters& p) { p.m_srv_address = "010.001.0.1"; }, "", ""},
		{"host name", [] (STraskoClnSParameters& p) { p.m_srv_address = "srv-1.example.com"; }, "", ""},
		{"host name with a final dot", [] (STraskoClnSParameters& p) { p.m_srv_address = "srv.example.com."; },
			"", ""},
	};

	m_scan->readParams();
	const STraskoClnSParameters good = m_scan->getParams();
	for (const Case& c: cases)
	{
		// params() gives write access to the task's parameters. Restoring good first keeps one
		// case's change from carrying into the next.
		m_scan->params() = good;
		c.change(m_scan->params());
		auto result = raisedBy([this] () { m_scan->checkParams(); });
		EXPECT_EQ(result.first, c.exception) << c.what;
		EXPECT_EQ(result.second, c.message) << c.what;
	}
}

TEST_F(ScanCheckTest, MissingDirectoriesAreCreatedWithTheirParents)
{
	m_scan->readParams();
	m_scan->params().m_out_dir = m_dir / "a/b/out";
	m_scan->params().m_back_dir = m_dir / "c/d/back";
	m_scan->params().m_delay_sleep = 0;
	m_scan->checkParams();
	EXPECT_TRUE(pathExists(m_dir / "a/b/out"));
	EXPECT_TRUE(pathExists(m_dir / "c/d/back"));
	EXPECT_EQ(m_scan->getParams().m_delay_sleep, 1000u);
}

// The check sweeps the backup directory once per process and directory: the
// first check removes a private file that a killed backup left, at the top
// and below, and leaves one of a running process (this one); a later check
// of the same directory leaves a new stale file alone, and a backup
// directory changed meanwhile is swept at its first check.
TEST_F(ScanCheckTest, FirstCheckOfABackupDirectorySweepsIt)
{
	// An id with no running process, so the sweep treats files named for it as stale.
	const pid_t gone = qx_test::goneProcessId();
	ASSERT_GT(gone, 0);
	const std::string back = m_dir / "back";
	// The distinct second arguments keep the three names apart.
	const std::string top = back + "/" + qx_receiver_temp_name(gone, 1);
	const std::string below = back + "/sub/dir/" + qx_receiver_temp_name(gone, 2);
	// Named for this process, which is running, so the sweep must keep it.
	const std::string running = back + "/sub/" + qx_receiver_temp_name(::getpid(), 3);
	for (const std::string& path : {top, below, running})
		writeFile(path, "partial");
	m_scan->readParams();
	m_scan->checkParams();
	EXPECT_FALSE(pathExists(top));
	EXPECT_FALSE(pathExists(below));
	EXPECT_TRUE(pathExists(running));

	// Written again after the first sweep; the second check of the same directory must leave it in
	// place.
	writeFile(top, "partial");
	const std::string other = (m_dir / "other") + "/sub/" + qx_receiver_temp_name(gone, 4);
	writeFile(other, "partial");
	m_scan->checkParams();
	EXPECT_TRUE(pathExists(top));
	// A directory this task has not checked before is swept at its first check, while "back" is
	// not swept again.
	m_scan->params().m_back_dir = m_dir / "other";
	m_scan->checkParams();
	EXPECT_FALSE(pathExists(other));
	EXPECT_TRUE(pathExists(top));
}

// The scan loop against a fake receiver.
class ScanRunTest: public ScanTest
{
protected:
	void SetUp() override
	{
		ScanTest::SetUp();
		// sub_dirs makes out/sub/b.txt eligible. scan_time 600000 ms is 600 s, so after its first
		// pass the task waits far longer than any test. Only a cancel or a shortened scan_time can
		// end that wait in time.
		qx_test::setConfValues(m_conf, {
			{"server_port", std::to_string(m_receiver.port())},
			{"sub_dirs", "true"},
			{"scan_time", "600000"},
		});
		applyConf();
	}

	void TearDown() override
	{
		// Without the cancel, the join would have to outlast the 600 s wait and fail at its 60 s
		// limit.
		m_tasks.cancelAll();
		qx_test::joinWithin(m_tasks, std::chrono::seconds(60), "the scan task");
		ScanTest::TearDown();
	}

	// The names of the files the receiver has confirmed, in order.
	std::vector<std::string> delivered() const
	{
		std::vector<std::string> names;
		for (const auto& file: m_receiver.deliveredFiles())
			names.push_back(file.sub_dir.empty() ? file.file_name : file.sub_dir + "/" + file.file_name);
		return names;
	}

	// Waits until the receiver has confirmed count files.
	bool waitDelivered(size_t count)
	{
		// Polls for up to 20 s and accepts more files than count.
		return qx_test::waitFor([&] () { return m_receiver.deliveredFiles().size() >= count; },
			std::chrono::seconds(20));
	}

	void start()
	{
		m_tasks.start(m_scan.duplicate());
	}

	qx_test::FakeReceiver m_receiver;
	Poco::ThreadPool      m_pool{2, 4};
	Poco::TaskManager     m_tasks{m_pool};
};

TEST_F(ScanRunTest, APassSendsTheBatchAndACancelDuringTheWaitRunsOneMore)
{
	writeFile(m_dir / "out/a.txt", "alpha");
	writeFile(m_dir / "out/sub/b.txt", "beta");
	std::size_t from = logSize();
	start();

	ASSERT_TRUE(waitDelivered(2));
	ASSERT_NE(waitLog("sendAllFiles End...", std::chrono::seconds(20), from), std::string::npos);
	EXPECT_FALSE(pathExists(m_dir / "out/a.txt"));
	EXPECT_FALSE(pathExists(m_dir / "out/sub/b.txt"));
	// Each sent file is moved to the backup directory, keeping its sub-directory path.
	EXPECT_EQ(qx_test::readFile(m_dir / "back/a.txt"), "alpha");
	EXPECT_EQ(qx_test::readFile(m_dir / "back/sub/b.txt"), "beta");
	EXPECT_EQ(countLog("Scanner of files has been started.", from), 1u);

	// The task now waits 600 s; the cancel ends the wait, and the pass that
	// follows still sends the new file.
	writeFile(m_dir / "out/c.txt", "gamma");
	// Sent during the 600 s wait, so a join within 20 s proves the cancel cut the wait short. The
	// three delivered files prove one more pass ran afterwards.
	m_scan->cancel();
	qx_test::joinWithin(m_tasks, std::chrono::seconds(20), "the scan task");
	EXPECT_EQ(delivered().size(), 3u);
	EXPECT_FALSE(pathExists(m_dir / "out/c.txt"));
	EXPECT_EQ(countLog("Scanner of files has been stopped.", from), 1u);
	// The task ended by returning from its run, as TASK_FINISHED shows.
	EXPECT_EQ(m_scan->state(), Poco::Task::TASK_FINISHED);
}

TEST_F(ScanRunTest, ACancelBeforeTheStartEndsTheTaskAfterOnePass)
{
	writeFile(m_dir / "out/a.txt", "alpha");
	std::size_t from = logSize();

	// The framework's start and run overwrite the cancelling state; the task
	// must end all the same instead of waiting 600 s between passes.
	m_scan->cancel();
	start();
	qx_test::joinWithin(m_tasks, std::chrono::seconds(20), "the scan task");

	// Exactly one pass ran: a.txt was sent once, and "sendAllFiles Start..." appears once.
	EXPECT_EQ(delivered(), std::vector<std::string>{"a.txt"});
	EXPECT_EQ(countLog("Scanner of files has been started.", from), 1u);
	EXPECT_EQ(countLog("Scanner of files has been stopped.", from), 1u);
	EXPECT_EQ(countLog("sendAllFiles Start...", from), 1u);
}

TEST_F(ScanRunTest, AFailedPassLeavesTheMutexFreeAndTheNextPassReadsAgain)
{
	// Without server_port every read fails. A scan_time of 1000 makes the task retry about once a
	// second.
	qx_test::setConfValues(m_conf, {{"scan_time", "1000"}});
	qx_test::removeConfValue(m_conf, "server_port");
	applyConf();
	writeFile(m_dir / "out/a.txt", "alpha");
	std::size_t from = logSize();
	start();

	std::size_t failed = waitLog("Exception: ClassName = Poco::NotFoundException Message = Not found: server_port",
		std::chrono::seconds(20), from);
	ASSERT_NE(failed, std::string::npos);
	{
		// The scan thread is not holding the configuration mutex.
		Poco::Mutex& mutex = QXTraskoBaseConfigs::getKvBaseConfigs()->getSyncConfigMutex();
		// Succeeds within 2 s only if the scan thread released the mutex after its failed read.
		ASSERT_TRUE(mutex.tryLock(2000));
		mutex.unlock();
	}
	// The failed pass sent nothing, so the file is still in place.
	EXPECT_TRUE(pathExists(m_dir / "out/a.txt"));

	qx_test::setConfValues(m_conf, {{"server_port", std::to_string(m_receiver.port())}});
	// Restoring the port lets a later pass read and send. The absence of a stopped banner shows
	// that the failures did not end the task.
	applyConf();
	ASSERT_TRUE(waitDelivered(1));
	EXPECT_EQ(delivered(), std::vector<std::string>{"a.txt"});
	EXPECT_EQ(countLog("Scanner of files has been stopped.", from), 0u);
}

// A negative scan_time is 1000 ms between passes: a file dropped after a
// pass leaves at one of the next ones.
TEST_F(ScanRunTest, ANegativeScanTimeWaitsTheMinimum)
{
	qx_test::setConfValues(m_conf, {{"scan_time", "-1"}});
	applyConf();
	std::size_t from = logSize();
	start();

	ASSERT_NE(waitLog("sendAllFiles End...", std::chrono::seconds(20), from), std::string::npos);
	// The delay that was used is logged as 1000. The warning appears once, though the value is
	// read again at each pass.
	EXPECT_NE(waitLog("delay_sleep\t= 1000\n", std::chrono::seconds(20), from), std::string::npos);
	EXPECT_EQ(countLog("Wrong value of scan_time: -1. Passes are 1000 ms apart.", from), 1u);
	writeFile(m_dir / "out/a.txt", "alpha");
	ASSERT_TRUE(waitDelivered(1));
	EXPECT_EQ(delivered(), std::vector<std::string>{"a.txt"});
	// The scan thread writes its parameters under the configuration mutex.
	Poco::Mutex::ScopedLock lock(QXTraskoBaseConfigs::getKvBaseConfigs()->getSyncConfigMutex());
	// The file dropped after the first pass arriving within the 20 s wait already shows the 1000
	// ms spacing; this checks the stored value as well.
	EXPECT_EQ(m_scan->getParams().m_delay_sleep, 1000u);
}

// The wait reads scan_time again as it goes: a long wait that began before
// the value was shortened ends within a slice of the new value, and the
// next pass sends a file dropped meanwhile.
TEST_F(ScanRunTest, AShortenedScanTimeEndsTheWaitUnderWay)
{
	std::size_t from = logSize();
	start();
	ASSERT_NE(waitLog("sendAllFiles End...", std::chrono::seconds(20), from), std::string::npos);

	// The task now waits 600 s.
	writeFile(m_dir / "out/a.txt", "alpha");
	qx_test::setConfValues(m_conf, {{"scan_time", "1000"}});
	// The 600 s wait already under way must notice the new 1000 ms value. Delivery within
	// waitDelivered's 20 s shows it did.
	applyConf();
	ASSERT_TRUE(waitDelivered(1));
	EXPECT_EQ(delivered(), std::vector<std::string>{"a.txt"});
	EXPECT_EQ(countLog("Scanner of files has been stopped.", from), 0u);
}

TEST_F(ScanRunTest, ARefusedControlCodeSendsNothingAndTheTaskGoesOn)
{
	// control_code 3 fails the check at each pass and sends nothing, so two refusals show the task
	// survived a refused pass.
	qx_test::setConfValues(m_conf, {{"scan_time", "1000"}, {"control_code", "3"}});
	applyConf();
	writeFile(m_dir / "out/a.txt", "alpha");
	std::size_t from = logSize();
	start();

	const std::string refused = "Message = Option exception: Error of checking of params: Unknown value of  'control_code'";
	ASSERT_TRUE(qx_test::waitFor([&] () { return countLog(refused, from) >= 2; }, std::chrono::seconds(20)));
	EXPECT_TRUE(delivered().empty());
	EXPECT_EQ(qx_test::readFile(m_dir / "out/a.txt"), "alpha");

	qx_test::setConfValues(m_conf, {{"control_code", "1"}});
	// The next pass accepts control_code 1 and sends the file without the task being restarted.
	applyConf();
	ASSERT_TRUE(waitDelivered(1));
}

} // namespace
