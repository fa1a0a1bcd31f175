//
// test_trasko_exceptions.cpp
//
// The transfer exceptions as one family, and the readable class names that
// the catch sites print.
//

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/Net/NetException.h"

#include "qx_trasko_exceptions.h"
#include "qx_trasko_lib.h"

namespace {

// Raises one exception of each class with the message "m".
[[noreturn]] void raiseFamilyMember(int which)
{
	// Index i throws the class in row i of family, so the order of these cases must match the
	// table rows. Otherwise every name check would compare against the wrong class.
	switch (which)
	{
	case 0: throw ReceivingStatusException("m");
	case 1: throw SendingDataException("m");
	case 2: throw SendingStatusException("m");
	case 3: throw ReceivingDataException("m");
	case 4: throw FileIsReceivingAlready("m");
	case 5: throw SockReadStatusException("m");
	default: throw SockWriteStatusException("m");
	}
}

// Holds the expected values for one exception class: its class name after demangling, the text
// name() returns, and whether it derives from Poco::Net::NetException.
struct FamilyCase
{
	const char* class_name;
	const char* name;
	bool is_net;
};

const FamilyCase family[] = {
	{"ReceivingStatusException", "Receiving Status Exception", false},
	{"SendingDataException", "Sending Data Exception", false},
	{"SendingStatusException", "Sending Status Exception", false},
	{"ReceivingDataException", "Receiving Data Exception", false},
	{"FileIsReceivingAlready", "File is Receiving Already", false},
	{"SockReadStatusException", "Sock Read Status Exception", true},
	{"SockWriteStatusException", "Sock Write Status Exception", true},
};

} // namespace

// Each member is caught twice. The inner handler only notes whether the exception is a
// NetException and rethrows it, so the outer Poco::Exception handler checks every member the same
// way.
TEST(TraskoExceptions, NamesBasesAndClassNames)
{
	std::set<std::string> class_names;
	for (int i = 0; i < 7; ++i)
	{
		const FamilyCase& c = family[i];
		SCOPED_TRACE(c.class_name);
		bool caught_as_net = false;
		try
		{
			try
			{
				raiseFamilyMember(i);
			}
			catch (const Poco::Net::NetException&)
			{
				caught_as_net = true;
				throw;
			}
		}
		catch (const Poco::Exception& e)
		{
			EXPECT_STREQ(c.name, e.name());
			// displayText() joins the name and the message with ": ". With the message "m" this
			// gives, for example, "Sending Data Exception: m".
			EXPECT_EQ(std::string(c.name) + ": m", e.displayText());
			EXPECT_EQ(0, e.code());
			// className() returns the raw type name, and qx_demangle_class_name turns it into the
			// plain class name stored in the table.
			EXPECT_EQ(c.class_name, qx_demangle_class_name(e.className()));
			class_names.insert(e.className());
		}
		EXPECT_EQ(c.is_net, caught_as_net);
	}
	// Seven distinct raw names show that each class reports its own identity. The next two checks
	// show that no member reports the name of either base.
	EXPECT_EQ(7u, class_names.size());
	EXPECT_EQ(0u, class_names.count(Poco::Exception("x").className()));
	EXPECT_EQ(0u, class_names.count(Poco::Net::NetException().className()));
}

TEST(TraskoExceptions, CloneAndRethrowKeepClassMessageAndCode)
{
	const FileIsReceivingAlready original("QX_TRASKO_FHEADER: File = /in/a is receiving already", 7);
	// clone() has to keep the derived type. If it did not, rethrow() would not reach the
	// FileIsReceivingAlready handler with the message and code 7.
	std::unique_ptr<Poco::Exception> copy(original.clone());
	try
	{
		copy->rethrow();
		// rethrow() is expected never to return normally, so reaching this line is a failure.
		FAIL() << "rethrow returned";
	}
	catch (const FileIsReceivingAlready& e)
	{
		EXPECT_EQ(original.message(), e.message());
		EXPECT_EQ(7, e.code());
	}

	const SockReadStatusException net_original("no status");
	std::unique_ptr<Poco::Exception> net_copy(net_original.clone());
	// The net branch of the family must survive clone and rethrow in the same way.
	EXPECT_THROW(net_copy->rethrow(), SockReadStatusException);
}

TEST(TraskoExceptions, ConstructorForms)
{
	EXPECT_EQ("", ReceivingStatusException().message());
	// A non-empty second argument is appended after ": ", giving "msg: arg".
	EXPECT_EQ("msg: arg", ReceivingStatusException("msg", "arg").message());
	// An empty second argument adds no separator, so the message stays "msg".
	EXPECT_EQ("msg", ReceivingStatusException("msg", "").message());

	// The nested form keeps the inner IOException, which can be reached through nested().
	const SendingDataException nested("msg", Poco::IOException("inner"));
	ASSERT_NE(nullptr, nested.nested());
	EXPECT_EQ("inner", nested.nested()->message());

	SendingDataException assigned;
	// Assignment must carry over the nested exception as well as the message.
	assigned = nested;
	EXPECT_EQ("msg", assigned.message());
	ASSERT_NE(nullptr, assigned.nested());
}

TEST(TraskoExceptions, DemangledClassNames)
{
	const struct
	{
		const char* raw;
		std::string expected;
	} cases[] = {
		{Poco::Net::ConnectionRefusedException().className(), "Poco::Net::ConnectionRefusedException"},
		{Poco::IOException().className(), "Poco::IOException"},
		{FileIsReceivingAlready().className(), "FileIsReceivingAlready"},
		{"not a mangled name", "not a mangled name"},
		{"", ""},
		{nullptr, ""},
	};
	// The raw names include a plain text, an empty string and a null pointer. Text that is not a
	// mangled name comes back unchanged, and both empty and null give "".
	for (const auto& c : cases)
		EXPECT_EQ(c.expected, qx_demangle_class_name(c.raw)) << (c.raw ? c.raw : "(null)");
}
