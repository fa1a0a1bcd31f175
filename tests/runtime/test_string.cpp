//
// test_string.cpp
//
// The bounds-checking string functions of both widths: check order and
// messages, copy and append results (including the overlap guards and that
// nothing is written past dmax), length, comparison answers and the bounded
// formatted print.
//

#include "qx_string_a.h"
#include "qx_string_w.h"

#include "test_handler_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace
{

using qx_runtime_test::record_report;
using qx_runtime_test::reports;
using qx_runtime_test::expect_report;

// Installs the recording handler for the string family for one test.
class StringTest : public ::testing::Test
{
protected:
	// The same pattern as the memory tests, but on the string family's own handler slot.
	void SetUp() override
	{
		reports.clear();
		m_previous = set_str_constraint_handler_s(record_report);
	}

	void TearDown() override
	{
		set_str_constraint_handler_s(m_previous);
	}

private:
	qx_constraint_handler_t m_previous = nullptr;
};

TEST_F(StringTest, CheckOrderAndMessagesLeaveTheDestinationUntouched)
{
	// Both buffers are compared with seven z's after every case: no failing check here writes
	// dest, even when dest and dmax are valid and a later argument fails, as with a null src or
	// dest passed as its own src.
	char buf[8] = "zzzzzzz";
	wchar_t wbuf[8] = L"zzzzzzz";
	int indicator = 7;
	// result is what the call returns and error is the code the handler must receive; they differ
	// only for the length calls, which return 0.
	struct Case
	{
		std::function<int()> call;
		int result;
		int error;
		const char* message;
		bool zeroes_indicator;
	};
	// 4096 is the largest dmax and slen accepted (see the copy cases), so 4097 is the first value
	// too large. Append checks src and slen before dmax: with dmax 0 and a null src, src is
	// reported. The comparisons check the indicator before anything else and zero it once it is
	// known good; the narrow ones report under the names qx_strcmp_s_a and qx_strcasecmp_s_a.
	const Case cases[] = {
		// Copy: every later argument is bad too, so the order shows.
		{[&] { return qx_strncpy_s_a(nullptr, 0, nullptr, 0); }, 400, 400, "qx_strncpy_s_a: dest is null", false},
		{[&] { return qx_strncpy_s_a(buf, 0, nullptr, 0); }, 401, 401, "qx_strncpy_s_a: dmax is 0", false},
		{[&] { return qx_strncpy_s_a(buf, 4097, nullptr, 0); }, 403, 403, "qx_strncpy_s_a: dmax exceeds max", false},
		{[&] { return qx_strncpy_s_a(buf, 8, nullptr, 0); }, 400, 400, "qx_strncpy_s_a: src is null", false},
		{[&] { return qx_strncpy_s_a(buf, 8, "", 0); }, 401, 401, "qx_strncpy_s_a: slen is zero", false},
		{[&] { return qx_strncpy_s_a(buf, 8, "a", 4097); }, 403, 403, "qx_strncpy_s_a: slen exceeds max", false},
		{[&] { return qx_strncpy_s_a(buf, 8, buf, 4); }, 404, 404, "qx_strncpy_s_a: overlapping objects", false},
		{[&] { return qx_strncpy_s_w(nullptr, 0, nullptr, 0); }, 400, 400, "qx_strncpy_s_w: dest is null", false},
		{[&] { return qx_strncpy_s_w(wbuf, 0, nullptr, 0); }, 401, 401, "qx_strncpy_s_w: dmax is 0", false},
		{[&] { return qx_strncpy_s_w(wbuf, 4097, nullptr, 0); }, 403, 403, "qx_strncpy_s_w: dmax exceeds max", false},
		{[&] { return qx_strncpy_s_w(wbuf, 8, nullptr, 0); }, 400, 400, "qx_strncpy_s_w: src is null", false},
		{[&] { return qx_strncpy_s_w(wbuf, 8, L"", 0); }, 401, 401, "qx_strncpy_s_w: slen is zero", false},
		{[&] { return qx_strncpy_s_w(wbuf, 8, L"a", 4097); }, 403, 403, "qx_strncpy_s_w: slen exceeds max", false},
		{[&] { return qx_strncpy_s_w(wbuf, 8, wbuf, 4); }, 404, 404, "qx_strncpy_s_w: overlapping objects", false},
		// Append.
		{[&] { return qx_strncat_s_a(nullptr, 0, nullptr, 4097); }, 400, 400, "qx_strncat_s_a: dest is null", false},
		{[&] { return qx_strncat_s_a(buf, 0, nullptr, 4097); }, 400, 400, "qx_strncat_s_a: src is null", false},
		{[&] { return qx_strncat_s_a(buf, 0, "a", 4097); }, 403, 403, "qx_strncat_s_a: slen exceeds max", false},
		{[&] { return qx_strncat_s_a(buf, 0, "a", 1); }, 401, 401, "qx_strncat_s_a: dmax is 0", false},
		{[&] { return qx_strncat_s_a(buf, 4097, "a", 1); }, 403, 403, "qx_strncat_s_a: dmax exceeds max", false},
		{[&] { return qx_strncat_s_w(nullptr, 0, nullptr, 4097); }, 400, 400, "qx_strncat_s_w: dest is null", false},
		{[&] { return qx_strncat_s_w(wbuf, 0, nullptr, 4097); }, 400, 400, "qx_strncat_s_w: src is null", false},
		{[&] { return qx_strncat_s_w(wbuf, 0, L"a", 4097); }, 403, 403, "qx_strncat_s_w: slen exceeds max", false},
		{[&] { return qx_strncat_s_w(wbuf, 0, L"a", 1); }, 401, 401, "qx_strncat_s_w: dmax is 0", false},
		{[&] { return qx_strncat_s_w(wbuf, 4097, L"a", 1); }, 403, 403, "qx_strncat_s_w: dmax exceeds max", false},
		// Length: answers 0.
		{[&] { return static_cast<int>(qx_strnlen_s_a(buf, 0)); }, 0, 401, "qx_strnlen_s_a: dmax is 0", false},
		{[&] { return static_cast<int>(qx_strnlen_s_a(buf, 4097)); }, 0, 403, "qx_strnlen_s_a: dmax exceeds max", false},
		{[&] { return static_cast<int>(qx_strnlen_s_w(wbuf, 0)); }, 0, 401, "qx_strnlen_s_w: dmax is 0", false},
		{[&] { return static_cast<int>(qx_strnlen_s_w(wbuf, 4097)); }, 0, 403, "qx_strnlen_s_w: dmax exceeds max", false},
		// Comparison: the indicator is zeroed once it is known good.
		{[&] { return qx_strncmp_s_a(nullptr, 0, nullptr, nullptr); }, 400, 400, "qx_strcmp_s_a: indicator is null", false},
		{[&] { return qx_strncmp_s_a(nullptr, 0, nullptr, &indicator); }, 400, 400, "qx_strcmp_s_a: dest is null", true},
		{[&] { return qx_strncmp_s_a("a", 0, nullptr, &indicator); }, 400, 400, "qx_strcmp_s_a: src is null", true},
		{[&] { return qx_strncmp_s_a("a", 0, "b", &indicator); }, 401, 401, "qx_strcmp_s_a: dmax is 0", true},
		{[&] { return qx_strncmp_s_a("a", 4097, "b", &indicator); }, 403, 403, "qx_strcmp_s_a: dmax exceeds max", true},
		{[&] { return qx_strncmp_s_w(nullptr, 0, nullptr, nullptr); }, 400, 400, "qx_strncmp_s_w: indicator is null", false},
		{[&] { return qx_strncmp_s_w(nullptr, 0, nullptr, &indicator); }, 400, 400, "qx_strncmp_s_w: dest is null", true},
		{[&] { return qx_strncmp_s_w(L"a", 0, nullptr, &indicator); }, 400, 400, "qx_strncmp_s_w: src is null", true},
		{[&] { return qx_strncmp_s_w(L"a", 0, L"b", &indicator); }, 401, 401, "qx_strncmp_s_w: dmax is 0", true},
		{[&] { return qx_strncmp_s_w(L"a", 4097, L"b", &indicator); }, 403, 403, "qx_strncmp_s_w: dmax exceeds max", true},
		{[&] { return qx_strncasecmp_s_a(nullptr, 0, nullptr, nullptr); }, 400, 400, "qx_strcasecmp_s_a: indicator is null", false},
		{[&] { return qx_strncasecmp_s_a(nullptr, 0, nullptr, &indicator); }, 400, 400, "qx_strcasecmp_s_a: dest is null", true},
		{[&] { return qx_strncasecmp_s_a("a", 0, nullptr, &indicator); }, 400, 400, "qx_strcasecmp_s_a: src is null", true},
		{[&] { return qx_strncasecmp_s_a("a", 0, "b", &indicator); }, 401, 401, "qx_strcasecmp_s_a: dmax is 0", true},
		{[&] { return qx_strncasecmp_s_a("a", 4097, "b", &indicator); }, 403, 403, "qx_strcasecmp_s_a: dmax exceeds max", true},
		{[&] { return qx_strncasecmp_s_w(nullptr, 0, nullptr, nullptr); }, 400, 400, "qx_strncasecmp_s_w: indicator is null", false},
		{[&] { return qx_strncasecmp_s_w(nullptr, 0, nullptr, &indicator); }, 400, 400, "qx_strncasecmp_s_w: dest is null", true},
		{[&] { return qx_strncasecmp_s_w(L"a", 0, nullptr, &indicator); }, 400, 400, "qx_strncasecmp_s_w: src is null", true},
		{[&] { return qx_strncasecmp_s_w(L"a", 0, L"b", &indicator); }, 401, 401, "qx_strncasecmp_s_w: dmax is 0", true},
		{[&] { return qx_strncasecmp_s_w(L"a", 4097, L"b", &indicator); }, 403, 403, "qx_strncasecmp_s_w: dmax exceeds max", true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		// Reset before each call, so a zeroed indicator can only come from that call.
		indicator = 7;
		EXPECT_EQ(c.call(), c.result);
		expect_report(c.error, c.message);
		EXPECT_EQ(indicator, c.zeroes_indicator ? 0 : 7);
		EXPECT_STREQ(buf, "zzzzzzz");
		EXPECT_STREQ(wbuf, L"zzzzzzz");
	}
}

// A null text answers 0 with no report, even with dmax 0. With text, the answer is the smaller of
// the length and dmax: 2 for "abc" with dmax 2, and 4096 for a 5000-character text.
TEST_F(StringTest, LengthLimitsAndNullText)
{
	const std::string long_text(5000, 'x');
	const std::wstring long_wide(5000, L'x');
	EXPECT_EQ(qx_strnlen_s_a(nullptr, 0), 0u);
	EXPECT_EQ(qx_strnlen_s_w(nullptr, 5000), 0u);
	expect_report(0, "");  // a null text is not a violation
	EXPECT_EQ(qx_strnlen_s_a("abc", 2), 2u);
	EXPECT_EQ(qx_strnlen_s_a("abc", 10), 3u);
	EXPECT_EQ(qx_strnlen_s_a(long_text.c_str(), 4096), 4096u);
	EXPECT_EQ(qx_strnlen_s_w(L"abc", 2), 2u);
	EXPECT_EQ(qx_strnlen_s_w(L"abc", 10), 3u);
	EXPECT_EQ(qx_strnlen_s_w(long_wide.c_str(), 4096), 4096u);
	expect_report(0, "");
}

// What the copy and append tables need of one width.
template <typename Ch> struct Width;

// Holds the narrow and wide calls, the report prefixes and the end-search overlap message
// (compared as written), so one template runs every table for both widths.
template <> struct Width<char>
{
	static constexpr auto copy = qx_strncpy_s_a;
	static constexpr auto append = qx_strncat_s_a;
	static constexpr const char* copy_prefix = "qx_strncpy_s_a: ";
	static constexpr const char* append_prefix = "qx_strncat_s_a: ";
	static constexpr const char* append_scan_overlap = "qx_strncat_s_a: overlapping objects";
	static std::string text(const std::string& ascii) { return ascii; }
};

template <> struct Width<wchar_t>
{
	static constexpr auto copy = qx_strncpy_s_w;
	static constexpr auto append = qx_strncat_s_w;
	static constexpr const char* copy_prefix = "qx_strncpy_s_w: ";
	static constexpr const char* append_prefix = "qx_strncat_s_w: ";
	static constexpr const char* append_scan_overlap = "qx_strncat_s_w_s: overlapping objects";
	// Widens character by character, which keeps the value only for ASCII; every table holds ASCII
	// only.
	static std::wstring text(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
};

constexpr char FILLER = 'z';

// A destination array larger than any dmax of the tables, filled with FILLER,
// so that a write past dmax shows.
template <typename Ch>
struct Destination
{
	// 4200 cells leave 104 past the largest dmax, 4096, for expect_untouched_from to check.
	std::vector<Ch> chars = std::vector<Ch>(4200, static_cast<Ch>(FILLER));

	// Unterminated, the cells after the text keep the filler, so no zero follows it.
	void hold(const std::basic_string<Ch>& initial, bool terminated = true)
	{
		std::copy(initial.begin(), initial.end(), chars.begin());
		if (terminated)
			chars[initial.size()] = 0;
	}

	// Reads up to the first zero; the vector holds none until a call or hold writes one, so this
	// is used only after that.
	std::basic_string<Ch> text() const { return chars.data(); }

	void expect_untouched_from(size_t position) const
	{
		// An ASSERT inside a void helper ends only this helper, at the first overwritten cell.
		for (size_t i = position; i < chars.size(); ++i)
			ASSERT_EQ(chars[i], static_cast<Ch>(FILLER)) << "written past dmax at " << i;
	}
};

struct CopyCase
{
	size_t dmax;
	std::string src;
	// slen bounds how many source characters may be read, not how many are copied.
	size_t slen;
	int error;
	std::string text;  // what dest then holds
	const char* rule;  // empty: no report
};

// A copy needs the source text plus its terminator within dmax: "abcd" needs 5 cells and fails
// with 406 at dmax 4, while slen 3 stops it at "abc", which fits. A failure for lack of space
// empties dest, unlike the argument checks. dmax 1 holds only a terminator, so only an empty
// source fits; at dmax 4096, 4095 characters are the most.
const std::vector<CopyCase> copy_cases = {
	{4, "abc", 3, 0, "abc", ""},
	{4, "abcd", 4, 406, "", "not enough space for src"},
	{4, "abcd", 3, 0, "abc", ""},
	{4, "abcdef", 4096, 406, "", "not enough space for src"},
	{4, "ab", 1, 0, "a", ""},
	{4, "", 4, 0, "", ""},
	{1, "", 1, 0, "", ""},
	{1, "a", 5, 406, "", "not enough space for src"},
	{4096, std::string(4095, 'x'), 4096, 0, std::string(4095, 'x'), ""},
	{4096, std::string(4096, 'x'), 4096, 406, "", "not enough space for src"},
	{4096, std::string(4096, 'x'), 4095, 0, std::string(4095, 'x'), ""},
};

template <typename Ch>
void run_copy_cases()
{
	for (const CopyCase& c : copy_cases)
	{
		SCOPED_TRACE("dmax " + std::to_string(c.dmax) + " src " + c.src.substr(0, 8) + " slen " +
			std::to_string(c.slen));
		Destination<Ch> dest;
		const std::basic_string<Ch> src = Width<Ch>::text(c.src);
		EXPECT_EQ(Width<Ch>::copy(dest.chars.data(), c.dmax, src.c_str(), c.slen), c.error);
		// A non-empty rule is expected with the width's prefix; an empty one means no report.
		expect_report(c.error, *c.rule ? Width<Ch>::copy_prefix + std::string(c.rule) : "");
		EXPECT_EQ(dest.text(), Width<Ch>::text(c.text));
		// Nothing may change at dmax or beyond, even when the source is longer than dmax.
		dest.expect_untouched_from(c.dmax);
	}
}

template <typename Ch>
void run_copy_overlap_cases()
{
	const std::string overlap = Width<Ch>::copy_prefix + std::string("overlapping objects");
	{
		// dest spans cells 0 to 7 and src starts at 2, inside it; the refused copy leaves dest
		// empty.
		SCOPED_TRACE("dest below src, the copy reaches src");
		std::basic_string<Ch> chars = Width<Ch>::text("xxcdefgh");
		EXPECT_EQ(Width<Ch>::copy(&chars[0], 8, &chars[2], 6), QX_ERR_OVERLAP);
		expect_report(QX_ERR_OVERLAP, overlap);
		EXPECT_EQ(chars[0], 0);
	}
	{
		// dest spans 2 to 7, and src with slen 8 spans 0 to 7, so it reaches dest.
		SCOPED_TRACE("dest above src, the source reaches dest");
		std::basic_string<Ch> chars = Width<Ch>::text("abcdefgh");
		EXPECT_EQ(Width<Ch>::copy(&chars[2], 6, &chars[0], 8), QX_ERR_OVERLAP);
		expect_report(QX_ERR_OVERLAP, overlap);
		EXPECT_EQ(chars[2], 0);
	}
	{
		// src's text "ab" and its terminator occupy 0 to 2, and slen 4 ends at 3, both below dest
		// at 4, so the copy goes ahead.
		SCOPED_TRACE("dest above src, the source ends first");
		std::basic_string<Ch> chars = Width<Ch>::text("ab_zzzzz");
		chars[2] = 0;
		EXPECT_EQ(Width<Ch>::copy(&chars[4], 4, &chars[0], 4), QX_ERR_OK);
		expect_report(0, "");
		EXPECT_EQ(std::basic_string<Ch>(&chars[4]), Width<Ch>::text("ab"));
	}
}

TEST_F(StringTest, CopyResultsNarrow)
{
	run_copy_cases<char>();
	run_copy_overlap_cases<char>();
}

TEST_F(StringTest, CopyResultsWide)
{
	run_copy_cases<wchar_t>();
	run_copy_overlap_cases<wchar_t>();
}

struct AppendCase
{
	std::string initial;
	bool terminated;
	size_t dmax;
	std::string src;
	size_t slen;
	int error;
	std::string text;  // what dest then holds (unterminated: its first dmax characters)
	const char* rule;
};

// Append needs the old text, the new text and a terminator within dmax: "ab" plus "cd" needs 5
// cells, so dmax 5 succeeds and dmax 4 fails with 406, keeping "ab"; slen 1 appends only "c".
// Unlike copy, slen 0 is no violation and appends nothing. "abc" fills dmax 4, but an empty source
// still fits. With no terminator within dmax, the call fails with 407 and the text stays.
const std::vector<AppendCase> append_cases = {
	{"ab", true, 8, "cd", 8, 0, "abcd", ""},
	{"ab", true, 5, "cd", 8, 0, "abcd", ""},
	{"ab", true, 4, "cd", 8, 406, "ab", "not enough space for src"},
	{"ab", true, 4, "cd", 1, 0, "abc", ""},
	{"ab", true, 8, "cd", 0, 0, "ab", ""},
	{"abc", true, 4, "", 3, 0, "abc", ""},
	{"", true, 1, "x", 1, 406, "", "not enough space for src"},
	{"", true, 4096, std::string(4095, 'x'), 4096, 0, std::string(4095, 'x'), ""},
	{"abcd", false, 4, "x", 1, 407, "abcd", "dest unterminated"},
};

template <typename Ch>
void run_append_cases()
{
	for (const AppendCase& c : append_cases)
	{
		SCOPED_TRACE("dest " + c.initial + " dmax " + std::to_string(c.dmax) + " src " +
			c.src.substr(0, 8) + " slen " + std::to_string(c.slen));
		Destination<Ch> dest;
		dest.hold(Width<Ch>::text(c.initial), c.terminated);
		const std::basic_string<Ch> src = Width<Ch>::text(c.src);
		EXPECT_EQ(Width<Ch>::append(dest.chars.data(), c.dmax, src.c_str(), c.slen), c.error);
		expect_report(c.error, *c.rule ? Width<Ch>::append_prefix + std::string(c.rule) : "");
		// An unterminated dest has no zero to stop text(), so exactly dmax characters are
		// compared.
		if (c.terminated)
			EXPECT_EQ(dest.text(), Width<Ch>::text(c.text));
		else
			EXPECT_EQ(std::basic_string<Ch>(dest.chars.data(), c.dmax), Width<Ch>::text(c.text));
		// Checked from dmax when terminated, else from the text's end, which for the one
		// unterminated case is also 4.
		dest.expect_untouched_from(c.terminated ? c.dmax : c.initial.size());
	}
}

template <typename Ch>
void run_append_overlap_cases()
{
	const std::string overlap = Width<Ch>::append_prefix + std::string("overlapping objects");
	const auto zero = [](std::basic_string<Ch>& chars, size_t at) { chars[at] = 0; };
	{
		SCOPED_TRACE("the same object");
		std::basic_string<Ch> chars = Width<Ch>::text("ab______");
		zero(chars, 2);
		EXPECT_EQ(Width<Ch>::append(&chars[0], 8, &chars[0], 4), QX_ERR_OVERLAP);
		expect_report(QX_ERR_OVERLAP, overlap);
	}
	{
		// src begins at dest's terminator, the very cell the append writes first.
		SCOPED_TRACE("src starts at the end of the text");
		std::basic_string<Ch> chars = Width<Ch>::text("ab_cd___");
		zero(chars, 2);
		EXPECT_EQ(Width<Ch>::append(&chars[0], 8, &chars[2], 4), QX_ERR_OVERLAP);
		expect_report(QX_ERR_OVERLAP, overlap);
	}
	{
		// dest has no terminator before cell 6, so finding its end passes src at 2; this is
		// reported under its own message and nothing is written.
		SCOPED_TRACE("the search for the end reaches src");
		std::basic_string<Ch> chars = Width<Ch>::text("abcdef");
		EXPECT_EQ(Width<Ch>::append(&chars[0], 7, &chars[2], 4), QX_ERR_OVERLAP);
		expect_report(QX_ERR_OVERLAP, Width<Ch>::append_scan_overlap);
		EXPECT_EQ(chars, Width<Ch>::text("abcdef"));
	}
	{
		// dest "ab" at 0 with dmax 8 would write from cell 2 onwards and src "cd" sits at 4; the
		// refused call leaves "ab" as it was.
		SCOPED_TRACE("dest below src, the append reaches src");
		std::basic_string<Ch> chars = Width<Ch>::text("ab__cd__");
		zero(chars, 2);
		zero(chars, 6);
		EXPECT_EQ(Width<Ch>::append(&chars[0], 8, &chars[4], 4), QX_ERR_OVERLAP);
		expect_report(QX_ERR_OVERLAP, overlap);
		EXPECT_EQ(std::basic_string<Ch>(chars.c_str()), Width<Ch>::text("ab"));
	}
	{
		// dest at 4 spans 4 to 15 and src with slen 12 spans 0 to 11, so the source reaches dest;
		// dest still reads "efgh" afterwards.
		SCOPED_TRACE("dest above src, the source reaches dest");
		std::basic_string<Ch> chars = Width<Ch>::text("abcdefgh________");
		zero(chars, 8);
		EXPECT_EQ(Width<Ch>::append(&chars[4], 12, &chars[0], 12), QX_ERR_OVERLAP);
		expect_report(QX_ERR_OVERLAP, overlap);
		EXPECT_EQ(std::basic_string<Ch>(chars.c_str() + 4), Width<Ch>::text("efgh"));
	}
}

TEST_F(StringTest, AppendResultsNarrow)
{
	run_append_cases<char>();
	run_append_overlap_cases<char>();
}

TEST_F(StringTest, AppendResultsWide)
{
	run_append_cases<wchar_t>();
	run_append_overlap_cases<wchar_t>();
}

TEST_F(StringTest, CompareAnswersNarrow)
{
	struct Case
	{
		const char* dest;
		size_t dmax;
		const char* src;
		int indicator;
	};
	// The indicator is the difference of the first differing pair, not just its sign, and the
	// terminator takes part: "ab" against "abc" gives 0 - 'c' = -99. Narrow characters are signed:
	// 0x80 is -128, so against 'a' the answer is -128 - 97 = -225, and 0xFF is -1, giving 'a' + 1
	// = 98.
	const Case exact[] = {
		{"abc", 3, "abd", 'c' - 'd'},
		{"abc", 2, "abd", 'c' - 'd'},  // after dmax equal characters the next pair decides
		{"ab", 5, "abc", -'c'},
		{"abc", 5, "abc", 0},
		{".", 1, ".", 0},
		{".", 1, "..", -'.'},
		{"..", 2, ".", '.'},
		{"\x80", 5, "a", -128 - 'a'},  // signed 8-bit characters
		{"a", 5, "\xff", 'a' + 1},
	};
	for (const Case& c : exact)
	{
		int indicator = 7;
		EXPECT_EQ(qx_strncmp_s_a(c.dest, c.dmax, c.src, &indicator), QX_ERR_OK);
		EXPECT_EQ(indicator, c.indicator) << c.dest << " / " << c.src << " dmax " << c.dmax;
	}
	// Folded to upper case before the difference is taken: 'a' against 'B' gives 'A' - 'B' = -1,
	// and 0xE9 against 'A' gives 233 - 65 = 168.
	const Case ignoring_case[] = {
		{"ABC", 3, "abd", 'C' - 'D'},
		{"Hello", 5, "hELLO", 0},
		{"a", 1, "B", 'A' - 'B'},
		{"\xe9", 5, "A", 0xe9 - 'A'},  // unsigned bytes into toupper (C locale)
	};
	for (const Case& c : ignoring_case)
	{
		int indicator = 7;
		EXPECT_EQ(qx_strncasecmp_s_a(c.dest, c.dmax, c.src, &indicator), QX_ERR_OK);
		EXPECT_EQ(indicator, c.indicator) << c.dest << " / " << c.src << " dmax " << c.dmax;
	}
	expect_report(0, "");
}

TEST_F(StringTest, CompareAnswersWide)
{
	const wchar_t highest[] = {0x7FFFFFFF, 0};
	const wchar_t negative[] = {-2, 0};
	struct Case
	{
		const wchar_t* dest;
		size_t dmax;
		const wchar_t* src;
		int indicator;
	};
	// As a wide character 0x80 is not negative: 128 - 97 = 31. 0x7FFFFFFF minus -2 is 2147483649,
	// two above INT_MAX, so it becomes INT_MAX, and the reverse becomes INT_MIN.
	const Case exact[] = {
		{L"abc", 3, L"abd", 'c' - 'd'},
		{L"abc", 2, L"abd", 'c' - 'd'},
		{L"ab", 5, L"abc", -'c'},
		{L".", 1, L"..", -'.'},
		{L"\x80", 5, L"a", 0x80 - 'a'},
		{highest, 5, negative, INT_MAX},  // the difference does not fit: held to the range
		{negative, 5, highest, INT_MIN},
	};
	for (const Case& c : exact)
	{
		int indicator = 7;
		EXPECT_EQ(qx_strncmp_s_w(c.dest, c.dmax, c.src, &indicator), QX_ERR_OK);
		EXPECT_EQ(indicator, c.indicator) << "dmax " << c.dmax;
	}
	const Case ignoring_case[] = {
		{L"ABC", 3, L"abd", 'C' - 'D'},
		{L"Hello", 5, L"hELLO", 0},
		{L"a", 1, L"B", 'A' - 'B'},
	};
	for (const Case& c : ignoring_case)
	{
		int indicator = 7;
		EXPECT_EQ(qx_strncasecmp_s_w(c.dest, c.dmax, c.src, &indicator), QX_ERR_OK);
		EXPECT_EQ(indicator, c.indicator) << "dmax " << c.dmax;
	}
	expect_report(0, "");
}

// The answer is the length of the whole formatted text even when it was cut: "abcdef-42" is 9
// characters, and buf keeps the first 7 and a terminator. The wide form answers negative instead
// when the text does not fit.
TEST_F(StringTest, BoundedFormattedPrint)
{
	char buf[8];
	EXPECT_EQ(qx_vstrn_printf_s_a(buf, sizeof buf, "%d", 7), 1);
	EXPECT_STREQ(buf, "7");
	EXPECT_EQ(qx_vstrn_printf_s_a(buf, sizeof buf, "%s-%d", "abcdef", 42), 9);  // whole length
	EXPECT_STREQ(buf, "abcdef-");

	wchar_t wbuf[8];
	EXPECT_EQ(qx_vstrn_printf_s_w(wbuf, 8, L"%ls-%d", L"ab", 4), 4);
	EXPECT_STREQ(wbuf, L"ab-4");
	EXPECT_LT(qx_vstrn_printf_s_w(wbuf, 4, L"%ls", L"abcdef"), 0);  // does not fit
	expect_report(0, "");
}

} // namespace
