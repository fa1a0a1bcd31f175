//
// test_tasks.cpp
//

#include "test_tasks.h"

#include <unistd.h>

#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/Util/MapConfiguration.h"
#include "Poco/Util/XMLConfiguration.h"

#include "qx_trasko_base_configs.h"

namespace qx_test {

namespace {

void addLayer(const std::string& label, Poco::Util::AbstractConfiguration::Ptr layer)
{
	removeLayer(label);
	// Priorities above any that start-up would give; each layer is found by
	// its label anyway.
	static int priority = 1000;
	QXTraskoBaseConfigs::getKvBaseConfigs()->add(layer, label, ++priority, true);
}

} // namespace


void setXmlLayer(const std::string& label, const ConfValues& values)
{
	Poco::AutoPtr<Poco::Util::XMLConfiguration> layer(new Poco::Util::XMLConfiguration);
	std::istringstream document(confDocument(values));
	layer->load(document);
	addLayer(label, layer);
}


void setMapLayer(const std::string& label, const ConfValues& values)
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



void joinWithin(Poco::TaskManager& manager, std::chrono::seconds timeout, const std::string& what)
{
	auto joined = std::async(std::launch::async, [&manager] () { manager.joinAll(); });
	if (joined.wait_for(timeout) != std::future_status::ready)
	{
		ADD_FAILURE() << what << " did not end within " << timeout.count() << " s";
		::_exit(1);
	}
}

} // namespace qx_test
