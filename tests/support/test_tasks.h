//
// test_tasks.h
//
// Helpers of the in-process tests of the programs' tasks: the process-wide
// configuration object's layers filled from key/value pairs (as an XML
// document or as a map) and removed again, and a join of a task manager that
// cannot hang the test run; the exception a call raises, and the lines a
// task logs after a point of the test.
//

#ifndef QX_TEST_TASKS_H
#define QX_TEST_TASKS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "Poco/TaskManager.h"

#include "portable_tree.h"

namespace qx_test {

// Replaces the configuration object's layer label with an XML layer holding
// values (the document a configuration file with these values would be).
void setXmlLayer(const std::string& label, const ConfValues& values);

// Replaces the configuration object's layer label with a map layer holding
// values.
void setMapLayer(const std::string& label, const ConfValues& values);

// Removes the configuration object's layer label, if there is one.
void removeLayer(const std::string& label);

// Removes every layer the tests may have added ("appl", "ssl_keys",
// "conf_c", "conf_p").
void removeAllLayers();

// Joins every task of manager; a join that does not end within timeout
// fails the test and ends the process (exit status 1), which could not end
// otherwise. what names the tasks in the failure.
void joinWithin(Poco::TaskManager& manager, std::chrono::seconds timeout, const std::string& what);

// The readable class name and the message of the POCO exception fn raises;
// two empty strings when it raises none.
std::pair<std::string, std::string> raisedBy(const std::function<void()>& fn);

// Counts the occurrences of texts in a log file from a point on, so that a
// test sees only what was logged after that point.
class LogCounter
{
public:
	// Counts in the file at path from its end as it is now.
	explicit LogCounter(const std::string& path);

	// Counts from the file's end as it is now on.
	void startHere();

	// How often text has been logged since the start.
	std::size_t count(const std::string& text) const;

	// Waits until text has been logged times times since the start; false
	// when timeout passed first.
	bool waitCount(const std::string& text, std::size_t times, std::chrono::milliseconds timeout) const;

	// What has been logged since the start (for failure messages).
	std::string text() const;

private:
	std::string m_path;
	std::size_t m_from;
};

} // namespace qx_test

#endif // QX_TEST_TASKS_H
