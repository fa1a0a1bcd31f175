//
// test_trasko_layout.cpp
//
// Directory resolution as a program sees it: the probe program is copied
// into a portable tree in a temporary directory and run with its home, data
// home, configuration home and system roots all inside that directory.
//

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/File.h"
#include "Poco/Pipe.h"
#include "Poco/PipeStream.h"
#include "Poco/Process.h"
#include "Poco/StreamCopier.h"

#include "test_transfer_support.h"

using qx_transfer_test::TempDir;
using qx_transfer_test::pathExists;
using qx_transfer_test::writeFile;

namespace {

// This is the program name passed to the probe. It appears in every data, configuration and log
// path that is checked.
const std::string APPL = "qx_trasko_srvs";

// One run of the probe: the published keys and the failure, if any.
struct ProbeResult
{
	// The probe prints lines of the form key=value, collected here by key. The "exception" key
	// goes into exception instead.
	std::map<std::string, std::string> values;
	std::string exception;
	// The value stays -1 until run() has waited for the probe.
	int exit_code = -1;

	std::string value(const std::string& key) const
	{
		auto it = values.find(key);
		// "(missing)" separates a key the probe never printed from one it printed with an empty
		// value.
		return it == values.end() ? "(missing)" : it->second;
	}
};

// A temporary directory holding the portable tree TREE/ with the probe in
// TREE/bin, a home, a data home, a configuration home and stand-ins for the
// program-data and common log roots.
class TraskoLayout: public ::testing::Test
{
protected:
	TraskoLayout()
	{
		Poco::File(binDir()).createDirectories();
		// The probe runs from inside TREE/bin, and the portable tree is resolved from there.
		Poco::File(QX_LAYOUT_PROBE).copyTo(binDir() + "probe");
		::chmod((binDir() + "probe").c_str(), 0755);
		// The home, data home and configuration home are created up front. The company directories
		// below them are not, so tests can check that nothing was created there.
		for (const std::string& dir : {home(), dataHome(), configHome(), programData(), commonLog()})
			Poco::File(dir).createDirectories();
		m_env["HOME"] = home();
		m_env["XDG_DATA_HOME"] = dataHome();
		m_env["XDG_CONFIG_HOME"] = configHome();
		// These two variables redirect the program-data and common log roots into the temporary
		// directory.
		m_env["QX_TEST_PROGRAM_DATA_ROOT"] = programData();
		m_env["QX_TEST_COMMON_LOG_ROOT"] = commonLog();
	}

	std::string tree() const { return m_dir / "tree/"; }
	std::string binDir() const { return tree() + "bin/"; }
	std::string home() const { return m_dir / "home/"; }
	std::string dataHome() const { return m_dir / "xdg_data/"; }
	std::string configHome() const { return m_dir / "xdg_config/"; }
	std::string programData() const { return m_dir / "varlib/"; }
	std::string commonLog() const { return m_dir / "varlog/"; }

	// The company directory below a base: {base}qarvenix/.
	static std::string company(const std::string& base) { return base + "qarvenix/"; }

	// The data directory below a base: {base}qarvenix/{program}/.
	static std::string data(const std::string& base) { return company(base) + APPL + "/"; }

	// The portable tree's base of data: TREE/share/.
	std::string share() const { return tree() + "share/"; }

	// Writes both configuration files of the data directory below base.
	static void addConfFiles(const std::string& base)
	{
		writeFile(company(base) + "common/" + APPL + ".xml", "<config/>");
		writeFile(data(base) + APPL + ".xml", "<config/>");
	}

	// Writes the named key files into the keys directory below base.
	static void addKeys(const std::string& base,
		const std::vector<std::string>& names = {"srv.key", "srv.cert", "ca.pem"})
	{
		Poco::File(data(base) + "keys").createDirectories();
		for (const std::string& name : names)
			writeFile(data(base) + "keys/" + name, "key material");
	}

	ProbeResult run(bool use_common, bool portable = true)
	{
		Poco::Pipe out_pipe;
		// The probe takes three arguments: the program name, the use_common flag and the portable
		// flag, each flag as "1" or "0".
		Poco::Process::Args args = {APPL, use_common ? "1" : "0", portable ? "1" : "0"};
		Poco::ProcessHandle handle = Poco::Process::launch(binDir() + "probe", args, m_dir.dir(),
			nullptr, &out_pipe, &out_pipe, m_env);
		Poco::PipeInputStream output(out_pipe);
		std::string text;
		Poco::StreamCopier::copyToString(output, text);
		ProbeResult result;
		result.exit_code = handle.wait();
		for (const std::string& line : qx_transfer_test::splitLines(text))
		{
			// Only the first '=' splits a line, so a value may itself contain '='. Lines without
			// '=' are skipped.
			const size_t equals = line.find('=');
			if (equals == std::string::npos)
				continue;
			if (line.compare(0, equals, "exception") == 0)
				result.exception = line.substr(equals + 1);
			else
				result.values[line.substr(0, equals)] = line.substr(equals + 1);
		}
		return result;
	}

	// Expects the published keys of a successful run with data below
	// data_base, keys below keys_base and the log directory log_dpath.
	void expectResolved(const ProbeResult& r, const std::string& data_base,
		const std::string& keys_base, const std::string& log_dpath) const
	{
		EXPECT_EQ("", r.exception);
		EXPECT_EQ(0, r.exit_code);
		EXPECT_EQ(data(data_base), r.value("appl_data_dpath"));
		EXPECT_EQ(log_dpath, r.value("appl_log_dpath"));
		EXPECT_TRUE(pathExists(log_dpath)) << log_dpath;
		// The common configuration lives in {company}common/, while the program's own
		// configuration lives in the data directory.
		EXPECT_EQ(company(data_base) + "common/", r.value("appl_conf_c_dpath"));
		EXPECT_EQ(company(data_base) + "common/" + APPL + ".xml", r.value("appl_conf_c_fpath"));
		EXPECT_EQ(data(data_base), r.value("appl_conf_p_dpath"));
		EXPECT_EQ(data(data_base) + APPL + ".xml", r.value("appl_conf_p_fpath"));
		// Keys may come from a different base than the data, so they are checked against
		// keys_base.
		EXPECT_EQ(data(keys_base) + "keys/", r.value("appl_keys_dpath"));
		EXPECT_EQ(data(keys_base) + "keys/srv.key", r.value("ssl_keys_key_fpath"));
		EXPECT_EQ(data(keys_base) + "keys/srv.cert", r.value("ssl_keys_cert_fpath"));
		EXPECT_EQ(data(keys_base) + "keys/ca.pem", r.value("ssl_keys_ca_cert_fpath"));
	}

	TempDir m_dir;
	Poco::Process::Env m_env;
};

} // namespace

TEST_F(TraskoLayout, PortableTreeKeepsEverythingInsideWhateverUseCommonSays)
{
	addConfFiles(share());
	addKeys(share());
	for (const bool use_common : {false, true})
	{
		SCOPED_TRACE(use_common ? "use_common" : "no use_common");
		const ProbeResult r = run(use_common);
		// In a portable tree both the data and the keys resolve to TREE/share/, and the log goes
		// to TREE/var/log/qarvenix/{program}/ whatever use_common is.
		expectResolved(r, share(), share(), tree() + "var/log/qarvenix/" + APPL + "/");
		EXPECT_EQ("qarvenix", r.value("build_company_name"));
		EXPECT_EQ(APPL, r.value("build_appl_name"));
		EXPECT_EQ("log", r.value("build_log"));
		EXPECT_EQ("keys", r.value("build_keys_dir"));
		EXPECT_EQ("xml", r.value("build_conf_ext"));
		EXPECT_EQ(use_common ? "true" : "false", r.value("build_use_common"));
		EXPECT_EQ("true", r.value("build_portable"));
	}
	// The outer roots stay empty, which shows the portable run creates nothing outside the tree.
	EXPECT_FALSE(pathExists(company(programData())));
	EXPECT_FALSE(pathExists(company(dataHome())));
	EXPECT_FALSE(pathExists(company(commonLog())));
}

TEST_F(TraskoLayout, DataDirectoryIsCreatedButNothingElse)
{
	// With no configuration files present, resolution stops at the common configuration file,
	// after the data directory has been made.
	const ProbeResult r = run(false);
	EXPECT_EQ("Poco::Exception: Error of initializing of Common Configuration file path.",
		r.exception);
	EXPECT_EQ(data(share()), r.value("appl_data_dpath"));
	EXPECT_TRUE(pathExists(data(share())));
	EXPECT_FALSE(pathExists(data(share()) + "keys"));
	EXPECT_FALSE(pathExists(company(share()) + "common"));
	EXPECT_EQ("(missing)", r.value("appl_conf_c_fpath"));
}

TEST_F(TraskoLayout, EitherMissingConfigurationFileGivesTheSameText)
{
	addKeys(share());
	writeFile(company(share()) + "common/" + APPL + ".xml", "<config/>");
	const ProbeResult own_missing = run(false);
	EXPECT_EQ("Poco::Exception: Error of initializing of Common Configuration file path.",
		own_missing.exception);
	EXPECT_NE("(missing)", own_missing.value("appl_conf_c_fpath"));
	EXPECT_EQ("(missing)", own_missing.value("appl_conf_p_fpath"));

	Poco::File(company(share()) + "common/" + APPL + ".xml").remove();
	writeFile(data(share()) + APPL + ".xml", "<config/>");
	const ProbeResult common_missing = run(false);
	EXPECT_EQ(own_missing.exception, common_missing.exception);
}

TEST_F(TraskoLayout, UnwritableTreeFallsBackToProgramDataButKeysComeFromTheTree)
{
	// Marking the tree unwritable makes resolution fall back to the program-data root for data.
	// The keys are still found under the tree's share/.
	m_env["QX_TEST_UNWRITABLE"] = tree();
	addKeys(share());
	addConfFiles(programData());
	const ProbeResult r = run(false);
	// Without use_common the log goes to the data home's program directory plus "log/", not to the
	// data directory.
	expectResolved(r, programData(), share(), data(dataHome()) + "log/");
	EXPECT_FALSE(pathExists(tree() + "var"));
}

TEST_F(TraskoLayout, UnusableProgramDataFallsBackToTheDataHome)
{
	m_env["QX_TEST_UNWRITABLE"] = tree();
	// A root under /proc cannot be created, so program data is skipped and the data home is used
	// instead.
	m_env["QX_TEST_PROGRAM_DATA_ROOT"] = "/proc/qx-test-no-such-root/";
	addConfFiles(dataHome());
	addKeys(dataHome());
	expectResolved(run(false), dataHome(), dataHome(), data(dataHome()) + "log/");
}

TEST_F(TraskoLayout, UnusableDataHomeFallsBackToTheConfigurationHome)
{
	m_env["QX_TEST_UNWRITABLE"] = tree();
	m_env["QX_TEST_PROGRAM_DATA_ROOT"] = "/proc/qx-test-no-such-root/";
	m_env["XDG_DATA_HOME"] = "/proc/qx-test-no-such-home";
	addConfFiles(configHome());
	addKeys(configHome());
	// With use_common the log goes to {common log root}qarvenix/{program}/log/, even though the
	// data came from the configuration home.
	expectResolved(run(true), configHome(), configHome(),
		company(commonLog()) + APPL + "/log/");
}

TEST_F(TraskoLayout, CommonLogDirectoryHasNoFallback)
{
	m_env["QX_TEST_UNWRITABLE"] = tree();
	addConfFiles(programData());
	addKeys(programData());
	expectResolved(run(true), programData(), programData(), company(commonLog()) + APPL + "/log/");

	// When the common log root cannot be used, the run fails with the Log Path error. The data
	// directory has already been resolved by then.
	m_env["QX_TEST_COMMON_LOG_ROOT"] = "/proc/qx-test-no-such-root/";
	const ProbeResult r = run(true);
	EXPECT_EQ("Poco::Exception: Error of initializing of Log Path.", r.exception);
	EXPECT_EQ(data(programData()), r.value("appl_data_dpath"));
	EXPECT_EQ("(missing)", r.value("appl_log_dpath"));
}

TEST_F(TraskoLayout, FirstKeysDirectoryDecides)
{
	addConfFiles(share());
	// The share keys directory lacks ca.pem. It still decides the result: all key paths come back
	// empty, no exception is thrown, and the complete set under the data home is never used.
	addKeys(share(), {"srv.key", "srv.cert"});
	addKeys(dataHome());
	const ProbeResult r = run(false);
	EXPECT_EQ("", r.exception);
	EXPECT_EQ(data(share()), r.value("appl_data_dpath"));
	EXPECT_EQ("", r.value("appl_keys_dpath"));
	EXPECT_EQ("", r.value("ssl_keys_key_fpath"));
	EXPECT_EQ("", r.value("ssl_keys_cert_fpath"));
	EXPECT_EQ("", r.value("ssl_keys_ca_cert_fpath"));
}

TEST_F(TraskoLayout, NoKeysDirectoryAnywhere)
{
	addConfFiles(share());
	const ProbeResult r = run(false);
	// When no keys directory exists under any base, the run fails with the Keys Info error.
	EXPECT_EQ("Poco::Exception: Error of initializing of Keys Info.", r.exception);
	EXPECT_EQ("(missing)", r.value("ssl_keys_key_fpath"));
}

TEST_F(TraskoLayout, UnobtainableProgramDataPathEndsTheSearch)
{
	m_env["QX_TEST_UNWRITABLE"] = tree();
	// The value "ERROR" makes obtaining the program-data path itself fail. The search ends with an
	// IOException instead of moving on to the data home.
	m_env["QX_TEST_PROGRAM_DATA_ROOT"] = "ERROR";
	addConfFiles(dataHome());
	const ProbeResult r = run(false);
	EXPECT_EQ("Poco::IOException: Error of obtaining of program data path "
		"(qx_get_program_data_path).", r.exception);
	// No log directory is made in the data home, even though its configuration files are present.
	EXPECT_FALSE(pathExists(data(dataHome()) + "log"));
}

TEST_F(TraskoLayout, NonPortableStartsAtProgramData)
{
	addConfFiles(share());
	addKeys(share());
	addConfFiles(programData());
	addKeys(programData());
	// A non-portable run ignores the tree completely and starts at the program-data root.
	expectResolved(run(false, false), programData(), programData(), data(dataHome()) + "log/");
	EXPECT_FALSE(pathExists(tree() + "var"));
}
