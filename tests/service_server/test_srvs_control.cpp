//
// test_srvs_control.cpp
//
// The service server's control task in-process, on configuration files in a
// temporary tree and the test key material: its parameters and the texts of
// its checks, a restart request, the one more pass after a cancel during its
// wait, and a common file without a port, which no pass gets past.
//

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/Exception.h"
#include "Poco/TaskManager.h"
#include "Poco/ThreadPool.h"

#include "qx_trasko_base_configs.h"
#include "qx_trasko_files.h"
#include "qx_trasko_srvs_control.h"
#include "qx_trasko_tls_profile.h"
#include "support/portable_tree.h"
#include "support/raw_peer.h"
#include "support/test_files.h"
#include "support/test_log.h"
#include "support/test_tasks.h"

using qx_test::ConfValues;

namespace {

using ControlPtr = Poco::AutoPtr<QXTraskoSrvSControl>;

// Logged once by every pass that gets past its check.
const char* const PASS_DONE = "(QXTraskoSrvSControl::runTask()) m_kv_params_curr.m_control_code = 1";
const char* const PLAIN_STOPPED = "TCP Server has been stopped.";
const char* const TLS_STOPPED = "TCP (SSL) Server has been stopped.";

std::string plainStarted(int port)
{
	return "TCP Server has been started. port: " + std::to_string(port);
}

std::string tlsStarted(int port)
{
	return "TCP (SSL) Server has been started. port: " + std::to_string(port);
}

// True when nothing listens on port.
bool refuses(int port)
{
	try
	{
		qx_test::RawPeer::connectPlain(port)->close();
		return false;
	}
	catch (Poco::Exception&)
	{
		return true;
	}
}

// The test key material's file name.
std::string keyPath(const char* name)
{
	return (std::filesystem::path(qx_test::testKeysDir()) / name).string();
}

// A data directory with both configuration files (the common one serving two
// free ports with the default directories), published in the "appl" layer as
// start-up would, and a control task on a task manager of the test.
class SrvsControlTest: public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The service program's window, as its application gives it.
		QXTraskoBaseConfigs::getKvBaseConfigs()->useFiles(QXTraskoFiles::defaultFiles());
		m_values = qx_test::srvsConf(m_port, m_ssl_port);
		writeCommon();
		qx_test::writeFileAtomically(dataDir() + "qx_trasko_srvs.xml", "<config></config>");
		qx_test::setMapLayer("appl", {
			{"appl_data_dpath", dataDir()},
			{"appl_conf_c_fpath", commonPath()},
			{"appl_conf_p_fpath", dataDir() + "qx_trasko_srvs.xml"},
		});
	}

	void TearDown() override
	{
		m_tasks.cancelAll();
		qx_test::joinWithin(m_tasks, std::chrono::seconds(60), "the control task");
		m_control = nullptr;
		qx_test::removeAllLayers();
	}

	// The test program's log, opened by the first test.
	static const std::string& logPath()
	{
		return qx_test::programLogPath("qx_srvs_control_test");
	}

	std::string dataDir() const { return m_root / "share/qarvenix/qx_trasko_srvs/"; }
	std::string commonPath() const { return m_root / "share/qarvenix/common/qx_trasko_srvs.xml"; }
	std::string workDir() const { return m_root / "share/qarvenix/qx_trasko_w/"; }

	// Writes m_values as the common file, in one rename.
	void writeCommon()
	{
		qx_test::writeFileAtomically(commonPath(), qx_test::confDocument(m_values));
	}

	// Publishes the test key material in the "ssl_keys" layer and starts the
	// control task.
	void start()
	{
		qx_test::setMapLayer("ssl_keys", {
			{"ssl_keys_key_fpath", keyPath(qx_test::QX_TEST_SRV_KEY)},
			{"ssl_keys_cert_fpath", keyPath(qx_test::QX_TEST_SRV_CERT)},
			{"ssl_keys_ca_cert_fpath", keyPath(qx_test::QX_TEST_CA)},
		});
		m_tasks.start(m_control.duplicate());
	}

	// One file in a batch of its own to each server, both from the test
	// client; each arrives in the default incoming directory. This also
	// lets the control task get into its wait after the pass that started
	// the servers.
	void serveOneFileOnEachPort(const std::string& name)
	{
		EXPECT_EQ(qx_test::RawPeer::connectPlain(m_port)->sendOneFile(name + ".plain", "", name), 0);
		EXPECT_EQ(qx_test::RawPeer::connectTls(m_ssl_port, qx_test::testClientContext(), QX_TLS_SERVER_PEER_NAME)
			->sendOneFile(name + ".tls", "", name), 0);
		EXPECT_EQ(qx_test::readFile(workDir() + "srv_in/" + name + ".plain"), name);
		EXPECT_EQ(qx_test::readFile(workDir() + "srv_in/" + name + ".tls"), name);
	}

	// Asks for the end and waits for it.
	void cancelAndJoin()
	{
		m_control->cancel();
		qx_test::joinWithin(m_tasks, std::chrono::seconds(20), "the control task");
	}

	// How often text has been logged since the test began.
	std::size_t count(const std::string& text) const
	{
		return m_log.count(text);
	}

	// Waits until text has been logged times times since the test began.
	bool waitCount(const std::string& text, std::size_t times)
	{
		return m_log.waitCount(text, times, std::chrono::seconds(10));
	}

	qx_test::TempDir    m_root;
	int                 m_port = qx_test::freePort();
	int                 m_ssl_port = qx_test::freePort();
	ConfValues          m_values;
	qx_test::LogCounter m_log{logPath()};
	ControlPtr          m_control{new QXTraskoSrvSControl};
	Poco::ThreadPool    m_pool{2, 4};
	Poco::TaskManager   m_tasks{m_pool};
};

// A restart request and a cancel during the wait after the first pass: the
// wait is cut short, exactly one more pass runs and restarts both servers on
// the same ports, and the end stops them.
TEST_F(SrvsControlTest, ARestartRequestIsTakenByTheOneMorePassAfterACancel)
{
	start();
	ASSERT_TRUE(waitCount(tlsStarted(m_ssl_port), 1)) << m_log.text();
	EXPECT_EQ(count(plainStarted(m_port)), 1u);
	EXPECT_EQ(count(PASS_DONE), 1u);
	// The defaults are filled in memory only; the check creates them.
	EXPECT_TRUE(qx_test::pathExists(workDir() + "srv_in"));
	EXPECT_TRUE(qx_test::pathExists(workDir() + "srv_backups"));
	EXPECT_NE(qx_test::readFile(commonPath()).find("<in_dir/>"), std::string::npos);
	EXPECT_FALSE(m_control->defRestartServers());
	serveOneFileOnEachPort("first");

	// The cancel cuts the wait short: the end comes long before the next
	// pass would.
	const auto cancelled = std::chrono::steady_clock::now();
	m_control->setRestartServers();
	cancelAndJoin();
	EXPECT_LT(std::chrono::steady_clock::now() - cancelled,
		std::chrono::milliseconds(QXTraskoSrvSControl::QX_CONTROL_PASS_MS - 1000));
	EXPECT_EQ(count(PASS_DONE), 2u);
	EXPECT_EQ(count(plainStarted(m_port)), 2u);
	EXPECT_EQ(count(tlsStarted(m_ssl_port)), 2u);
	EXPECT_EQ(count(PLAIN_STOPPED), 2u);
	EXPECT_EQ(count(TLS_STOPPED), 2u);
	EXPECT_TRUE(refuses(m_port));
	EXPECT_TRUE(refuses(m_ssl_port));
}

// Without a restart request the one more pass leaves the running servers
// alone.
TEST_F(SrvsControlTest, TheOneMorePassAfterACancelRestartsNothingUnasked)
{
	start();
	ASSERT_TRUE(waitCount(tlsStarted(m_ssl_port), 1)) << m_log.text();
	serveOneFileOnEachPort("only");
	cancelAndJoin();
	EXPECT_EQ(count(PASS_DONE), 2u);
	EXPECT_EQ(count(plainStarted(m_port)), 1u);
	EXPECT_EQ(count(tlsStarted(m_ssl_port)), 1u);
	EXPECT_EQ(count(PLAIN_STOPPED), 1u);
	EXPECT_EQ(count(TLS_STOPPED), 1u);
}

// A common file without port: the pass fails with the configuration
// framework's exception, reported at ERROR, and no server starts; the pass
// after the cancel fails the same way.
TEST_F(SrvsControlTest, AMissingPortFailsEveryPassAndNoServerStarts)
{
	qx_test::removeConfValue(m_values, "port");
	writeCommon();
	const std::string failure = "(QXTraskoSrvSControl::runTask()) Exception: ClassName = Poco::NotFoundException"
		" Message = Not found: port";
	start();
	ASSERT_TRUE(waitCount(failure, 1)) << m_log.text();
	EXPECT_TRUE(refuses(m_ssl_port));
	// The pass ends at the read, before the check that would create the
	// incoming directory.
	EXPECT_FALSE(qx_test::pathExists(workDir() + "srv_in"));
	cancelAndJoin();
	EXPECT_EQ(count(failure), 2u);
	EXPECT_EQ(count(PASS_DONE), 0u);
	EXPECT_EQ(count("Server has been started."), 0u);
	EXPECT_TRUE(refuses(m_ssl_port));
}

// One "conf_c" for readParams and checkParams, and what they raise.
struct CheckCase
{
	const char* name;
	ConfValues  changes;   // set in the valid values
	const char* removed;   // a key taken out, or nullptr
	const char* exception; // the readable class name; empty when none is raised
	std::string message;   // its message; "@" stands for the temporary tree
};

const CheckCase kCheckCases[] = {
	{"Valid", {}, nullptr, "", ""},
	{"ControlCodeTwo", {{"control_code", "2"}}, nullptr, "Poco::Util::OptionException",
		"Error of checking of params: Unknown value of  'control_code'"},
	{"InDirEmpty", {{"in_dir", ""}}, nullptr, "Poco::FileExistsException",
		"In directory: not defined..."},
	{"InDirAFile", {{"in_dir", "@/file"}}, nullptr, "Poco::FileExistsException",
		"In directory:@/file is not a directory..."},
	{"BackDirAFile", {{"back_dir", "@/file"}}, nullptr, "Poco::FileExistsException",
		"Backup directory: @/file is not a directory..."},
	{"BackDirTheInDir", {{"back_dir", "@/in"}}, nullptr, "Poco::FileExistsException",
		"Backup directory: @/in is the same as in directory: @/in..."},
	{"BackDirBelowTheInDir", {{"back_dir", "@/in/back"}}, nullptr, "Poco::FileExistsException",
		"Backup directory: @/in/back lies below in directory: @/in, whose sub-directories are received..."},
	{"BackDirBelowTheInDirAsXDotDotX", {{"back_dir", "@/in/../in/a/b"}}, nullptr, "Poco::FileExistsException",
		"Backup directory: @/in/../in/a/b lies below in directory: @/in, whose sub-directories are received..."},
	{"InDirBelowTheBackDir", {{"in_dir", "@/back/up/in"}}, nullptr, "Poco::FileExistsException",
		"Backup directory: @/back/up lies above in directory: @/back/up/in..."},
	{"InDirBelowTheBackDirAsXDotDotX", {{"back_dir", "@/back/in/../../back"}, {"in_dir", "@/back/in"}}, nullptr,
		"Poco::FileExistsException", "Backup directory: @/back/in/../../back lies above in directory: @/back/in..."},
	{"PortZero", {{"port", "0"}}, nullptr, "Poco::Util::OptionException",
		"Wrong value of port number:0"},
	{"PortNegative", {{"port", "-1"}}, nullptr, "Poco::Util::OptionException",
		"Wrong value of port number:4294967295"},
	{"PortTooLarge", {{"port", "65536"}}, nullptr, "Poco::Util::OptionException",
		"Wrong value of port number:65536"},
	{"SslPortTooLarge", {{"ssl_port", "70000"}}, nullptr, "Poco::Util::OptionException",
		"Wrong value of ssl port number:70000"},
	{"PortsEqual", {{"port", "5000"}, {"ssl_port", "5000"}}, nullptr, "Poco::Util::OptionException",
		"Wrong values of port number:5000 and ssl port number:5000. They shouldn't be equal."},
	{"PortMissing", {}, "port", "Poco::NotFoundException", "port"},
	{"PortNotANumber", {{"port", "many"}}, nullptr, "Poco::SyntaxException", "Not a valid integer: many"},
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
	*os << c.name;
}

class SrvsControlCheck: public SrvsControlTest, public ::testing::WithParamInterface<CheckCase>
{
};

// The parameters come from "conf_c" and "ssl_keys"; the check creates the
// missing directories and raises at the first failed rule with its text.
TEST_P(SrvsControlCheck, ReadAndCheckTheParameters)
{
	const CheckCase& c = GetParam();
	auto inTree = [this] (std::string text) {
		for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
			text.replace(at, 1, m_root.path());
		return text;
	};
	qx_test::writeFile(m_root / "file", "not a directory");
	ConfValues values = {
		{"in_dir", m_root / "in"},
		{"back_dir", m_root / "back/up"},
		{"port", "5001"},
		{"ssl_port", "5002"},
	};
	for (auto change: c.changes)
	{
		change.second = inTree(change.second);
		qx_test::setConfValues(values, {change});
	}
	if (c.removed != nullptr)
		qx_test::removeConfValue(values, c.removed);
	qx_test::setXmlLayer("conf_c", values);
	qx_test::setMapLayer("ssl_keys", {
		{"ssl_keys_key_fpath", "/keys/srv.key"},
		{"ssl_keys_cert_fpath", "/keys/srv.cert"},
		{"ssl_keys_ca_cert_fpath", "/keys/ca.pem"},
	});

	const auto result = qx_test::raisedBy([this] () {
		m_control->readParams();
		m_control->checkParams();
	});
	EXPECT_EQ(result.first, c.exception);
	EXPECT_EQ(result.second, inTree(c.message));
	if (result.first.empty())
	{
		const STraskoSrvSParameters& params = m_control->getCurrentParams();
		EXPECT_EQ(params.m_control_code, 1);
		EXPECT_EQ(params.m_in_dir, m_root / "in");
		EXPECT_EQ(params.m_back_dir, m_root / "back/up");
		EXPECT_EQ(params.m_port, 5001);
		EXPECT_EQ(params.m_ssl_port, 5002);
		EXPECT_EQ(params.m_ssl_key_fpath, "/keys/srv.key");
		EXPECT_EQ(params.m_ssl_cert_fpath, "/keys/srv.cert");
		EXPECT_EQ(params.m_ssl_ca_cert_fpath, "/keys/ca.pem");
		EXPECT_TRUE(qx_test::pathExists(m_root / "in"));
		EXPECT_TRUE(qx_test::pathExists(m_root / "back/up"));
	}
	// No server runs, so no port pair differs from a running one.
	EXPECT_FALSE(m_control->defRestartServers());
}

INSTANTIATE_TEST_SUITE_P(Cases, SrvsControlCheck, ::testing::ValuesIn(kCheckCases),
	[] (const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

} // namespace
