//
// test_tasks.h
//
// Helpers of the in-process tests of the programs' tasks: the process-wide
// configuration object's layers filled from key/value pairs (as an XML
// document or as a map) and removed again, and a join of a task manager that
// cannot hang the test run.
//

#ifndef QX_TEST_TASKS_H
#define QX_TEST_TASKS_H

#include <chrono>
#include <string>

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

} // namespace qx_test

#endif // QX_TEST_TASKS_H
