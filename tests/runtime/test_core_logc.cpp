//
// test_core_logc.cpp
//
// Console logger and constraint handlers; every case prints in a forked child.
//

#include "qx_common.h"
#include "qx_logc.h"
#include "qx_string_a.h"
#include "test_core_child.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace
{
	// Puts the child into one of the two output modes; false when that failed.
	bool enter_mode(bool wide)
	{
		// Conversion between the printed forms follows the C locale, so the child needs a UTF-8
		// locale. A failure here shows up as exit status 90.
		if (setlocale(LC_ALL, "C.UTF-8") == nullptr)
			return false;
		// Narrow mode leaves the Unicode setting off, while wide mode requires qx_set_unicode to
		// report TRUE.
		return !wide || qx_set_unicode(true) == QX_RESULT_TRUE;
	}

	// Runs body in a child in the given mode; the body returns the result it got.
	CoreChildResult run_in_mode(bool wide, const std::function<_qx_result_type()>& body,
		_qx_result_type expected)
	{
		// The body and the expected result are captured by copy, so the child runs its own copy.
		// Exit status 0 means the expected result, 91 a different one and 90 a failed mode switch.
		return run_core_child([=] {
			if (!enter_mode(wide))
				return 90;
			return body() == expected ? 0 : 91;
		});
	}

	const char* mode_name(bool wide)
	{
		return wide ? "wide" : "narrow";
	}

	// The UTF-8 bytes of e-acute, used to build and check non-ASCII output.
	const std::string E_ACUTE = "\xC3\xA9";
}

TEST(CoreConsole, PrintNarrowKeepsWholeTextNarrowAndFirst2048CharactersWide)
{
	// The text is 2000 'a's followed by 1000 'b's. Narrow mode prints all 3000 characters, while
	// wide mode keeps the first 2048: every 'a' and 48 'b's. Either way one line end follows.
	const std::string text = std::string(2000, 'a') + std::string(1000, 'b');
	for (bool wide : {false, true})
	{
		CoreChildResult child = run_in_mode(wide, [&] { return qx_logc_print_a(text.c_str()); }, QX_RESULT_OK);
		ASSERT_TRUE(child.exited);
		EXPECT_EQ(child.status, 0) << mode_name(wide);
		const std::string expected = (wide ? text.substr(0, 2048) : text) + "\n";
		EXPECT_EQ(child.output, expected) << mode_name(wide);
	}
}

TEST(CoreConsole, PrintNarrowConvertsNonAsciiInWideMode)
{
	// In wide mode the UTF-8 text is converted to wide characters and comes out as the same bytes.
	const std::string text = "caf" + E_ACUTE + " \xE2\x82\xAC";
	for (bool wide : {false, true})
	{
		CoreChildResult child = run_in_mode(wide, [&] { return qx_logc_print_a(text.c_str()); }, QX_RESULT_OK);
		EXPECT_EQ(child.status, 0) << mode_name(wide);
		EXPECT_EQ(child.output, text + "\n") << mode_name(wide);
	}
}

TEST(CoreConsole, PrintNarrowOfInvalidTextInWideModePrintsNothing)
{
	// The byte 0xFF is not valid UTF-8. The conversion fails with ERROR and nothing is printed,
	// not even the line end.
	CoreChildResult child = run_in_mode(true, [] { return qx_logc_print_a("bad \xFF text"); }, QX_RESULT_ERROR);
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output, "");
}

TEST(CoreConsole, PrintfNarrowCutsAt2047BytesAndPrintsEmptyLines)
{
	for (bool wide : {false, true})
	{
		CoreChildResult child = run_in_mode(wide, [] {
			std::string long_text(5000, 'x');
			// The 5000 'x's are cut to 2047. An empty result still prints a line end, and the
			// third call checks ordinary formatting.
			return qx_logc_printf_a("%s", long_text.c_str()) | qx_logc_printf_a("%s", "") |
				qx_logc_printf_a("n=%d %s", 42, "end");
		}, QX_RESULT_OK);
		EXPECT_EQ(child.status, 0) << mode_name(wide);
		EXPECT_EQ(child.output, std::string(2047, 'x') + "\n\nn=42 end\n") << mode_name(wide);
	}
}

// A line cut in the middle of a multibyte character keeps its complete part.
TEST(CoreConsole, PrintfNarrowCutInsideACharacterKeepsTheCompletePart)
{
	for (bool wide : {false, true})
	{
		CoreChildResult child = run_in_mode(wide, [] {
			// The 2046 'y's plus the two-byte e-acute make 2048 bytes, one over the 2047 limit.
			// The e-acute would be split, so it is dropped whole along with everything after it.
			std::string text = std::string(2046, 'y') + E_ACUTE + "tail";
			return qx_logc_printf_a("%s", text.c_str());
		}, QX_RESULT_OK);
		EXPECT_EQ(child.status, 0) << mode_name(wide);
		EXPECT_EQ(child.output, std::string(2046, 'y') + "\n") << mode_name(wide);
	}
}

TEST(CoreConsole, PrintWideConvertsInNarrowModeWithin2047Bytes)
{
	for (bool wide : {false, true})
	{
		// In narrow mode the wide text is converted to UTF-8 and printed unchanged.
		CoreChildResult child = run_in_mode(wide, [] { return qx_logc_print_w(L"caf\u00E9 \u20AC"); }, QX_RESULT_OK);
		EXPECT_EQ(child.status, 0) << mode_name(wide);
		EXPECT_EQ(child.output, "caf" + E_ACUTE + " \xE2\x82\xAC\n") << mode_name(wide);
	}
	// 1023 e-acutes are 2046 bytes; the 1024th would pass 2047 and is left out.
	CoreChildResult child = run_in_mode(false, [] {
		// The text is well past the byte limit in narrow mode, where each e-acute costs two bytes.
		std::wstring text(1030, L'\u00E9');
		return qx_logc_print_w(text.c_str());
	}, QX_RESULT_OK);
	EXPECT_EQ(child.status, 0);
	std::string expected;
	for (int i = 0; i < 1023; ++i)
		expected += E_ACUTE;
	EXPECT_EQ(child.output, expected + "\n");
}

TEST(CoreConsole, PrintWideOfUnencodableTextInNarrowModePrintsNothing)
{
	CoreChildResult child = run_in_mode(false, [] {
		// The lone surrogate 0xD800 cannot be encoded. The whole call fails and even the leading
		// 'a' is not printed.
		const wchar_t text[] = {L'a', static_cast<wchar_t>(0xD800), 0};
		return qx_logc_print_w(text);
	}, QX_RESULT_ERROR);
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output, "");
}

TEST(CoreConsole, PrintfWideReturnsTheCountAndRefusesOverlongText)
{
	for (bool wide : {false, true})
	{
		CoreChildResult child = run_core_child([wide] {
			if (!enter_mode(wide))
				return 90;
			// The result counts wide characters, so "7-wé-n" gives 6 even though it is 7 bytes in
			// UTF-8. 2048 characters are refused with a negative result and print nothing, while
			// 2047 fit.
			if (qx_logc_printf_w(L"%d-%ls-%s", 7, L"w\u00E9", "n") != 6)
				return 91;
			std::wstring too_long(2048, L'z');
			if (qx_logc_printf_w(L"%ls", too_long.c_str()) >= 0)
				return 92;
			std::wstring fits(2047, L'z');
			return qx_logc_printf_w(L"%ls", fits.c_str()) == 2047 ? 0 : 93;
		});
		EXPECT_EQ(child.status, 0) << mode_name(wide);
		EXPECT_EQ(child.output, "7-w" + E_ACUTE + "-n\n" + std::string(2047, 'z') + "\n") << mode_name(wide);
	}
}

TEST(CoreConsole, NullTextsAreErrors)
{
	CoreChildResult child = run_core_child([] {
		// Null texts are errors in every function, and nothing reaches the output.
		bool all = qx_logc_print_a(nullptr) == QX_RESULT_ERROR && qx_logc_print_w(nullptr) == QX_RESULT_ERROR &&
			qx_logc_printf_w(nullptr) < 0;
		return all ? 0 : 1;
	});
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output, "");
}

TEST(CoreConsole, WritersAddOneLineEnd)
{
	// write_a adds exactly one line end. It runs without any locale or mode change in the child.
	CoreChildResult narrow = run_core_child([] { return qx_logc_write_a("plain") == QX_RESULT_OK ? 0 : 1; });
	EXPECT_EQ(narrow.status, 0);
	EXPECT_EQ(narrow.output, "plain\n");
	CoreChildResult wide = run_in_mode(true, [] { return qx_logc_write_w(L"wide"); }, QX_RESULT_OK);
	EXPECT_EQ(wide.status, 0);
	EXPECT_EQ(wide.output, "wide\n");
}

namespace
{
	std::string g_seen_message;
	int g_seen_error = 0;
	// Preset to 1 so that a handler recording a null pointer can be told apart from one that was
	// never called. Each case runs in a forked child, so these globals start over every time.
	void* g_seen_pointer = reinterpret_cast<void*>(1);
	int g_calls = 0;

	void recording_handler(const char* message, void* pointer, int error)
	{
		// A null message is recorded as "<null>" instead of being copied.
		g_seen_message = message != nullptr ? message : "<null>";
		g_seen_pointer = pointer;
		g_seen_error = error;
		++g_calls;
	}
}

TEST(CoreConstraintHandler, InstallingReturnsThePreviousHandler)
{
	CoreChildResult child = run_core_child([] {
		// The first install returns null because none was installed. Installing null puts
		// ignore_handler_s in place, which the following installs then return in turn.
		if (set_str_constraint_handler_s(nullptr) != nullptr)
			return 10;  // nothing was installed before
		if (set_str_constraint_handler_s(nullptr) != ignore_handler_s)
			return 11;  // null installed the ignoring handler
		if (set_str_constraint_handler_s(recording_handler) != ignore_handler_s)
			return 12;
		return set_str_constraint_handler_s(abort_handler_s) == recording_handler ? 0 : 13;
	});
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output, "");
}

TEST(CoreConstraintHandler, InvokeAndHandleErrorReachTheInstalledHandler)
{
	CoreChildResult child = run_core_child([] {
		set_str_constraint_handler_s(recording_handler);
		int marker = 0;
		// The codes seen by the handler are 401 for QX_ERR_ZERO_LENGTH and 406 for
		// QX_ERR_NO_SPACE. handle_error passes a null pointer.
		invoke_safe_str_constraint_handler("qx_test: first", &marker, QX_ERR_ZERO_LENGTH);
		if (g_seen_message != "qx_test: first" || g_seen_pointer != &marker || g_seen_error != 401)
			return 10;
		handle_error("qx_test: second", QX_ERR_NO_SPACE);
		if (g_seen_message != "qx_test: second" || g_seen_pointer != nullptr || g_seen_error != 406)
			return 11;
		// A real violation of the string family goes the same way.
		char buffer[4];
		// A zero dmax makes the string function call the handler with a message naming the
		// function and the check. g_calls reaching 3 counts this call as well as the two direct
		// ones.
		if (qx_strncpy_s_a(buffer, 0, "a", 1) != QX_ERR_ZERO_LENGTH)
			return 12;
		if (g_seen_message != "qx_strncpy_s_a: dmax is 0" || g_seen_error != 401 || g_calls != 3)
			return 13;
		return 0;
	});
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output, "");  // the recording handler prints nothing
}

TEST(CoreConstraintHandler, WithoutAnInstalledHandlerViolationsPrintTheIgnoreLine)
{
	CoreChildResult child = run_core_child([] {
		// With no handler installed in the child, violations print the ignore line: the code in
		// parentheses, then the message.
		invoke_safe_str_constraint_handler("qx_test: invoked", nullptr, QX_ERR_EXCEEDS_MAX);
		handle_error("qx_test: handled", QX_ERR_OVERLAP);
		return 0;
	});
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output,
		"IGNORE CONSTRAINT HANDLER: (403) qx_test: invoked\n"
		"IGNORE CONSTRAINT HANDLER: (404) qx_test: handled\n");
}

TEST(CoreConstraintHandler, IgnoreHandlerPrintsItsLineInBothModes)
{
	for (bool wide : {false, true})
	{
		CoreChildResult child = run_core_child([wide] {
			if (!enter_mode(wide))
				return 90;
			// A null message prints as "Null message". Messages are printed literally, so "%s %n"
			// appears as written.
			ignore_handler_s(nullptr, nullptr, QX_ERR_NULL_POINTER);
			ignore_handler_s("qx_memcpy_s: dmax is 0", nullptr, QX_ERR_ZERO_LENGTH);
			ignore_handler_s("%s %n", nullptr, QX_ERR_UNTERMINATED);  // a message is never a format
			return 0;
		});
		EXPECT_EQ(child.status, 0) << mode_name(wide);
		EXPECT_EQ(child.output,
			"IGNORE CONSTRAINT HANDLER: (400) Null message\n"
			"IGNORE CONSTRAINT HANDLER: (401) qx_memcpy_s: dmax is 0\n"
			"IGNORE CONSTRAINT HANDLER: (407) %s %n\n") << mode_name(wide);
	}
}

TEST(CoreConstraintHandler, AbortHandlerPrintsAndExitsWithStatusOne)
{
	CoreChildResult direct = run_core_child([] {
		// The abort handler prints its line and ends the child with status 1, so the following
		// return never runs.
		abort_handler_s(nullptr, nullptr, QX_ERR_NULL_POINTER);
		return 0;  // not reached
	});
	ASSERT_TRUE(direct.exited);
	EXPECT_EQ(direct.status, 1);
	EXPECT_EQ(direct.output, "ABORT CONSTRAINT HANDLER: (400) Null message\n");

	for (bool wide : {false, true})
	{
		CoreChildResult child = run_core_child([wide] {
			if (!enter_mode(wide))
				return 90;
			set_str_constraint_handler_s(abort_handler_s);
			// With the abort handler installed, a zero dmax in qx_strnlen_s_a ends the child in
			// both modes.
			qx_strnlen_s_a("text", 0);
			return 0;  // not reached
		});
		ASSERT_TRUE(child.exited) << mode_name(wide);
		EXPECT_EQ(child.status, 1) << mode_name(wide);
		EXPECT_EQ(child.output, "ABORT CONSTRAINT HANDLER: (401) qx_strnlen_s_a: dmax is 0\n") << mode_name(wide);
	}
}
