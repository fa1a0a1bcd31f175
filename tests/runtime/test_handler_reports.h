//
// test_handler_reports.h
//
// A constraint handler for the tests of the bounds-checking memory and
// string functions that records every call, and the check of what it
// recorded.
//

#ifndef TEST_HANDLER_REPORTS_H
#define TEST_HANDLER_REPORTS_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx_runtime_test {

// One call of a constraint handler.
struct Report
{
	std::string message;
	int error;
	void* pointer;
};

// The calls of record_report since the last clear, in order.
inline std::vector<Report> reports;

// A constraint handler that appends each call to reports ("(null)" for a
// null message).
inline void record_report(const char* message, void* pointer, int error)
{
	reports.push_back({message != nullptr ? message : "(null)", error, pointer});
}

// Expects exactly one report since the last call, of error and message and
// without a pointer; an empty message expects no report at all. Clears
// reports.
inline void expect_report(int error, const std::string& message)
{
	if (message.empty())
	{
		EXPECT_TRUE(reports.empty()) << reports.front().message;
	}
	else
	{
		EXPECT_EQ(reports.size(), 1u);
		if (!reports.empty())
		{
			EXPECT_EQ(reports[0].error, error);
			EXPECT_EQ(reports[0].message, message);
			EXPECT_EQ(reports[0].pointer, nullptr);
		}
	}
	reports.clear();
}

} // namespace qx_runtime_test

#endif // TEST_HANDLER_REPORTS_H
