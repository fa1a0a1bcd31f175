//
// test_tasks.cpp
//

#include "test_tasks.h"

#include <unistd.h>

#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/Exception.h"
#include "Poco/Util/MapConfiguration.h"
#include "Poco/Util/XMLConfiguration.h"

#include "child_process.h"
#include "test_files.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_lib.h"

namespace qx_test {

namespace {

// Puts layer into the process-wide configuration object under label, taking the place of any layer
// already held there.
void addLayer(const std::string& label, Poco::Util::AbstractConfiguration::Ptr layer)
{
	// Dropping the old layer first keeps one layer per label, so a second set with a label
	// replaces the first instead of stacking on it.
	removeLayer(label);
	// Priorities above any that start-up would give; each layer is found by
	// its label anyway.
	static int priority = 1000;
	// The counter lives for the whole process and rises by one per call: the first layer added
	// gets 1001 and the next gets 1002, so no two layers share a priority.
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
	// A label with no layer gives an empty pointer, so removing an absent label does nothing.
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
	// joinAll runs on a thread of its own so that the wait below can time out; a joinAll on this
	// thread could block forever.
	auto joined = std::async(std::launch::async, [&manager] () { manager.joinAll(); });
	if (joined.wait_for(timeout) != std::future_status::ready)
	{
		// The process ends with _exit rather than a return, because the future from std::async
		// would block in its destructor until joinAll ended.
		ADD_FAILURE() << what << " did not end within " << timeout.count() << " s";
		::_exit(1);
	}
}



std::pair<std::string, std::string> raisedBy(const std::function<void()>& fn)
{
	try
	{
		fn();
	}
	catch (Poco::Exception& e)
	{
		// Only POCO exceptions are caught here; any other exception passes through to the caller.
		return {qx_demangle_class_name(e.className()), e.message()};
	}
	return {"", ""};
}


LogCounter::LogCounter(const std::string& path):
	m_path(path),
	m_from(fileSize(path))
{
}


void LogCounter::startHere()
{
	m_from = fileSize(m_path);
}


std::size_t LogCounter::count(const std::string& text) const
{
	return countText(m_path, text, m_from);
}


bool LogCounter::waitCount(const std::string& text, std::size_t times, std::chrono::milliseconds timeout) const
{
	return waitUntil([&] () { return count(text) >= times; }, timeout);
}


std::string LogCounter::text() const
{
	const std::string all = readFile(m_path);
	// Only the bytes past m_from are returned, and a file now shorter than m_from gives an empty
	// string: with m_from at 100, a 150-byte file gives its last 50 bytes.
	return m_from < all.size() ? all.substr(m_from) : std::string();
}

} // namespace qx_test
