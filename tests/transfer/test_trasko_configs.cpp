//
// test_trasko_configs.cpp
//
// The configuration object's instance, lock and XML layers, and the parts of
// the directory resolution that need no program tree: configuration file and
// keys directory look-ups and the writability probe.
//

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Util/MapConfiguration.h"

#include "qx_trasko_base_configs.h"
#include "qx_trasko_lib.h"
#include "test_transfer_support.h"

using Poco::Util::AbstractConfiguration;
using qx_transfer_test::TempDir;
using qx_transfer_test::writeFile;

namespace {

// A configuration object of its own (not the process's instance) whose
// "appl" layer names two configuration files in a temporary directory.
class TraskoConfigs: public ::testing::Test
{
protected:
	// Each test builds its own object, so reloads and layer changes never reach the shared
	// instance; the "appl" layer supplies the two file paths that readConfC and readConfP load
	// from.
	TraskoConfigs()
		: m_configs(new QXTraskoBaseConfigs)
	{
		Poco::AutoPtr<Poco::Util::MapConfiguration> appl(new Poco::Util::MapConfiguration);
		appl->setString("appl_conf_c_fpath", commonPath());
		appl->setString("appl_conf_p_fpath", ownPath());
		m_configs->add(appl, "appl");
	}

	std::string commonPath() const
	{
		return m_dir / "common/qx_test.xml";
	}

	std::string ownPath() const
	{
		return m_dir / "data/qx_test.xml";
	}

	// True when exactly one layer of label is present (checked by removing
	// it; it comes back, but at the front of the search order).
	bool exactlyOneLayer(const std::string& label)
	{
		AbstractConfiguration::Ptr layer = m_configs->find(label);
		if (layer.isNull())
			return false;
		m_configs->removeConfiguration(layer);
		// If a second layer with the same label were present, find would return it here after the
		// first was removed, and the method reports false.
		const bool one = m_configs->find(label).isNull();
		m_configs->add(layer, label);
		return one;
	}

	TempDir m_dir;
	QXTraskoBaseConfigs::Ptr m_configs;
};

} // namespace

// getKvBaseConfigs hands out one pointer for the whole process: four threads started at once all
// get the same pointer as the first call.
TEST(TraskoConfigsInstance, OneInstanceForEveryThread)
{
	QXTraskoBaseConfigs* first = QXTraskoBaseConfigs::getKvBaseConfigs();
	ASSERT_NE(nullptr, first);
	std::vector<std::future<QXTraskoBaseConfigs*>> others;
	for (int i = 0; i < 4; ++i)
		others.push_back(std::async(std::launch::async, [] { return QXTraskoBaseConfigs::getKvBaseConfigs(); }));
	for (auto& other : others)
		EXPECT_EQ(first, other.get());
	EXPECT_EQ(first, QXTraskoBaseConfigs::getKvBaseConfigs());
}

TEST(TraskoConfigsInstance, ReloadWithoutApplLayerRaisesAndReleasesTheLock)
{
	QXTraskoBaseConfigs::Ptr configs(new QXTraskoBaseConfigs);
	EXPECT_THROW(configs->readConfC(), Poco::NullPointerException);
	EXPECT_THROW(configs->readConfP(), Poco::NullPointerException);
	EXPECT_TRUE(configs->find("conf_c").isNull());

	// This call from another thread must finish; a lock left held by the failed calls above would
	// block it, and the 30-second wait turns such a hang into a failure instead of a stuck test.
	auto other = std::async(std::launch::async, [&configs] {
		try
		{
			configs->readConfC();
		}
		catch (const Poco::NullPointerException&)
		{
			return true;
		}
		return false;
	});
	ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(30)));
	EXPECT_TRUE(other.get());
}

// A missing path key raises NotFoundException before any file is read, so not even an empty
// "conf_c" layer is installed.
TEST_F(TraskoConfigs, MissingKeyChangesNoLayer)
{
	m_configs->find("appl")->remove("appl_conf_c_fpath");
	EXPECT_THROW(m_configs->readConfC(), Poco::NotFoundException);
	EXPECT_TRUE(m_configs->find("conf_c").isNull());
}

// A missing file still leaves an empty "conf_c" layer behind the exception, so the label is found
// while every key lookup fails.
TEST_F(TraskoConfigs, MissingThenFixedFile)
{
	EXPECT_ANY_THROW(m_configs->readConfC());
	AbstractConfiguration::Ptr empty = m_configs->find("conf_c");
	ASSERT_FALSE(empty.isNull());
	EXPECT_FALSE(empty->has("port"));
	EXPECT_THROW(empty->getString("port"), Poco::NotFoundException);
	// The empty layer still takes values in memory.
	empty->setString("in_dir", "/tmp/in");
	EXPECT_EQ("/tmp/in", empty->getString("in_dir"));

	writeFile(commonPath(), "<config><port>7001</port></config>");
	m_configs->readConfC();
	EXPECT_EQ(7001, m_configs->find("conf_c")->getInt("port"));
	// A reload installs a new layer object instead of refilling the old one: a pointer taken
	// earlier keeps seeing its own values, and the new layer has none of them.
	EXPECT_EQ("/tmp/in", empty->getString("in_dir")) << "a reader keeps its old layer";
	EXPECT_FALSE(m_configs->find("conf_c")->has("in_dir"));
}

// A parse failure drops the earlier good values instead of keeping them: the layer left is empty,
// and it is still the only one with that label.
TEST_F(TraskoConfigs, MalformedFileLeavesAnEmptyLayer)
{
	writeFile(commonPath(), "<config><port>7001</port></config>");
	m_configs->readConfC();
	writeFile(commonPath(), "<config><port>7001</config>");
	EXPECT_ANY_THROW(m_configs->readConfC());
	EXPECT_FALSE(m_configs->find("conf_c")->has("port"));
	EXPECT_TRUE(exactlyOneLayer("conf_c"));
}

TEST_F(TraskoConfigs, ReloadsKeepOneLayerPerFileInOrder)
{
	writeFile(commonPath(), "<config><same>common</same><only_c>c</only_c></config>");
	writeFile(ownPath(), "<config><same>program</same><only_p>p</only_p></config>");
	m_configs->readConfC();
	m_configs->readConfP();
	m_configs->readConfC();
	m_configs->readConfP();

	// Although conf_p was reloaded last, the top-level lookup of "same" still gives the common
	// file's value, so conf_c stays ahead of conf_p in the search order however the reloads are
	// ordered.
	EXPECT_EQ("common", m_configs->getString("same"));
	EXPECT_EQ("program", m_configs->find("conf_p")->getString("same"));
	EXPECT_EQ("common", m_configs->find("conf_c")->getString("same"));
	EXPECT_EQ("c", m_configs->getString("only_c"));
	EXPECT_EQ("p", m_configs->getString("only_p"));
	EXPECT_TRUE(exactlyOneLayer("conf_c"));
	EXPECT_TRUE(exactlyOneLayer("conf_p"));
}

// Values set in memory on a layer live only until the next reload replaces it; the file on disk is
// left byte-for-byte as written.
TEST_F(TraskoConfigs, ValuesSetInMemoryGoWithTheNextReload)
{
	writeFile(commonPath(), "<config><port>7001</port></config>");
	m_configs->readConfC();
	m_configs->find("conf_c")->setString("in_dir", "/tmp/default_in");
	EXPECT_EQ("/tmp/default_in", m_configs->find("conf_c")->getString("in_dir"));
	m_configs->readConfC();
	EXPECT_FALSE(m_configs->find("conf_c")->has("in_dir"));
	EXPECT_EQ("<config><port>7001</port></config>", qx_transfer_test::readFile(commonPath()))
		<< "nothing is written back";
}

// The test passes only if reloading works while the calling thread already holds the mutex that
// getSyncConfigMutex returns.
TEST_F(TraskoConfigs, HolderOfTheLockMayReload)
{
	writeFile(commonPath(), "<config><port>7001</port></config>");
	Poco::Mutex::ScopedLock lock(m_configs->getSyncConfigMutex());
	m_configs->readConfC();
	EXPECT_EQ(7001, m_configs->find("conf_c")->getInt("port"));
}

// The path is built from directory, name and extension and must lead to a regular file: a
// directory named qx_dir.xml fails, as does an empty directory, and every failure leaves the
// output untouched. Both dir.dir() and dir / "" are accepted as the directory.
TEST(TraskoConfigsResolution, ConfigurationFileLookup)
{
	TempDir dir;
	writeFile(dir / "qx_test.xml", "<config/>");
	Poco::File(dir / "qx_dir.xml").createDirectories();

	std::string out = "unchanged";
	EXPECT_TRUE(QXTraskoBaseConfigs::initConfFpath(dir.dir(), "qx_test", "xml", out, QXTraskoFiles::defaultFiles()));
	EXPECT_EQ(dir / "qx_test.xml", out);
	std::string no_slash;
	EXPECT_TRUE(QXTraskoBaseConfigs::initConfFpath(dir / "", "qx_test", "xml", no_slash, QXTraskoFiles::defaultFiles()));

	out = "unchanged";
	EXPECT_FALSE(QXTraskoBaseConfigs::initConfFpath(dir.dir(), "qx_none", "xml", out, QXTraskoFiles::defaultFiles()));
	EXPECT_FALSE(QXTraskoBaseConfigs::initConfFpath(dir.dir(), "qx_dir", "xml", out, QXTraskoFiles::defaultFiles()));
	EXPECT_FALSE(QXTraskoBaseConfigs::initConfFpath("", "qx_test", "xml", out, QXTraskoFiles::defaultFiles()));
	EXPECT_EQ("unchanged", out);
}

// On success the keys path is stored with a trailing separator, and qx_init_keys_dpath gives the
// same text. A regular file named "keys" does not count, and every failure leaves the output
// unchanged.
TEST(TraskoConfigsResolution, KeysDirectoryLookup)
{
	TempDir dir;
	Poco::File(dir / "keys").createDirectories();
	writeFile(dir / "nokeys/keys", "a file");

	std::string out = "unchanged";
	EXPECT_TRUE(QXTraskoBaseConfigs::initKeysDpath(dir.dir(), "keys", out, QXTraskoFiles::defaultFiles()));
	EXPECT_EQ(dir / "keys/", out);
	std::string free_form;
	EXPECT_TRUE(qx_init_keys_dpath(dir.dir(), "keys", free_form, QXTraskoFiles::defaultFiles()));
	EXPECT_EQ(out, free_form);

	out = "unchanged";
	EXPECT_FALSE(QXTraskoBaseConfigs::initKeysDpath(dir / "missing/", "keys", out, QXTraskoFiles::defaultFiles()));
	EXPECT_FALSE(QXTraskoBaseConfigs::initKeysDpath(dir / "nokeys/", "keys", out, QXTraskoFiles::defaultFiles()));
	EXPECT_FALSE(QXTraskoBaseConfigs::initKeysDpath("", "keys", out, QXTraskoFiles::defaultFiles()));
	EXPECT_EQ("unchanged", out);
}

// The probe creates an entry and removes it again, so a writable directory is left empty. A
// regular file gives false, while a missing path raises FileNotFoundException instead of returning
// false.
TEST(TraskoConfigsResolution, WritabilityProbe)
{
	TempDir dir;
	EXPECT_TRUE(qx_dir_writable(dir.dir(), QXTraskoFiles::defaultFiles()));
	EXPECT_TRUE(qx_dir_writable(dir / "", QXTraskoFiles::defaultFiles()));
	std::vector<std::string> left;
	Poco::File(dir.dir()).list(left);
	EXPECT_TRUE(left.empty()) << "the probe is removed";

	writeFile(dir / "plain", "");
	EXPECT_FALSE(qx_dir_writable(dir / "plain", QXTraskoFiles::defaultFiles()));
	EXPECT_THROW(qx_dir_writable(dir / "missing", QXTraskoFiles::defaultFiles()), Poco::FileNotFoundException);
	// Nothing can be created in /proc, not even by root.
	EXPECT_FALSE(qx_dir_writable("/proc", QXTraskoFiles::defaultFiles()));

	// Root is not stopped by mode bits, so the read-only case is only checked for other users; the
	// mode is put back afterwards so the temporary directory can be removed.
	if (::geteuid() != 0)
	{
		Poco::File(dir / "ro").createDirectories();
		ASSERT_EQ(0, ::chmod((dir / "ro").c_str(), 0555));
		EXPECT_FALSE(qx_dir_writable(dir / "ro", QXTraskoFiles::defaultFiles()));
		left.clear();
		Poco::File(dir / "ro").list(left);
		EXPECT_TRUE(left.empty());
		::chmod((dir / "ro").c_str(), 0755);
	}
}
