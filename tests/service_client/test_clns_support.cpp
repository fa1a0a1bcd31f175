//
// test_clns_support.cpp
//

#include "test_clns_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Poco/Util/MapConfiguration.h"
#include "Poco/Util/XMLConfiguration.h"

#include "child_process.h"
#include "test_log.h"
#include "qx_logg.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_lib.h"

namespace fs = std::filesystem;

namespace qx_clns_test {

namespace {

// Opens the process's log before the first test.
class LogEnvironment: public ::testing::Environment
{
public:
	void SetUp() override
	{
		logPath();
	}
};

::testing::Environment* const g_log_environment =
	::testing::AddGlobalTestEnvironment(new LogEnvironment);

void addLayer(const std::string& label, Poco::Util::AbstractConfiguration::Ptr layer)
{
	removeLayer(label);
	// Priorities above any that start-up would give; each layer is found by
	// its label anyway.
	static int priority = 1000;
	QXTraskoBaseConfigs::getKvBaseConfigs()->add(layer, label, ++priority, true);
}

} // namespace


void setXmlLayer(const std::string& label, const qx_test::ConfValues& values)
{
	Poco::AutoPtr<Poco::Util::XMLConfiguration> layer(new Poco::Util::XMLConfiguration);
	std::istringstream document(qx_test::confDocument(values));
	layer->load(document);
	addLayer(label, layer);
}


void setMapLayer(const std::string& label, const qx_test::ConfValues& values)
{
	Poco::AutoPtr<Poco::Util::MapConfiguration> layer(new Poco::Util::MapConfiguration);
	for (const auto& value: values)
		layer->setString(value.first, value.second);
	addLayer(label, layer);
}


void removeLayer(const std::string& label)
{
	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
	Poco::Util::AbstractConfiguration::Ptr layer = configs->find(label);
	if (layer)
		configs->removeConfiguration(layer);
}


void removeAllLayers()
{
	for (const char* label: {"appl", "ssl_keys", "conf_c", "conf_p"})
		removeLayer(label);
}


const std::string& logPath()
{
	return qx_test::programLogPath("qx_clns_test");
}


std::size_t logSize()
{
	std::error_code ignored;
	auto size = fs::file_size(logPath(), ignored);
	return ignored ? 0 : static_cast<std::size_t>(size);
}


std::size_t waitLog(const std::string& text, std::chrono::milliseconds timeout, std::size_t from)
{
	return qx_test::waitForText(logPath(), text, timeout, from);
}


std::size_t countLog(const std::string& text, std::size_t from)
{
	return qx_test::countText(logPath(), text, from);
}

} // namespace qx_clns_test
