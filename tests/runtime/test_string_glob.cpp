//
// test_string_glob.cpp
//
// The glob matcher: one table of pattern, text and answer, run through the
// narrow matcher and, widened, through the wide one.
//

#include "qx_string_a.h"
#include "qx_string_w.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct GlobCase
{
	const char* pattern;
	const char* text;
	bool matches;
};

const GlobCase glob_cases[] = {
	{"", "", true},
	{"", "a", false},
	{"abc", "abc", true},
	{"abc", "abd", false},
	{"abc", "ab", false},
	{"A", "a", false},  // case counts
	// "?"
	{"?", "", false},
	{"?", "a", true},
	{"?", "ab", false},
	{"a?c", "abc", true},
	// "*"
	{"*", "", true},
	{"*", "anything", true},
	{"**", "", true},
	{"a*b", "ab", true},
	{"a*b", "axxb", true},
	{"a*b", "abab", true},
	{"a*b", "abx", false},
	{"*a", "", false},
	{"*?", "", false},
	{"*?", "x", true},
	{"*x*y", "axbycy", true},
	{"*x*y", "axbycyz", false},
	{"*.log", "x.log", true},
	{"*.log", "x.log.1", false},
	{"*.log", ".log", true},
	{"qx_*_[0-9][0-9][0-9].log", "qx_trasko_001.log", true},
	// classes
	{"[a-c]x", "bx", true},
	{"[a-c]x", "dx", false},
	{"[a-c]", "a", true},
	{"[a-c]", "c", true},
	{"[c-a]", "b", false},   // a range written backwards holds nothing
	{"[!a-c]", "d", true},
	{"[!a-c]", "a", false},
	{"[!a-c]", "", false},   // the end of the text matches no class
	{"a[!x]", "a", false},
	{"a[!x]*", "a", false},
	{"[!a]*", "", false},
	{"a[b-c]", "a", false},
	{"*[!x]", "ab", true},
	{"[]a]", "]", true},     // a "]" first in the class is a member
	{"[]a]", "a", true},
	{"[]a]", "b", false},
	{"[!]a]", "]", false},
	{"[!]a]", "b", true},
	{"[a-]", "-", true},     // "-" before "]" is a member, not a range
	{"[a-]", "a", true},
	{"[a-]", "b", false},
	{"[a-]]", "-]", true},
	{"[ab", "[ab", true},    // an unterminated class is an ordinary "["
	{"ab[", "ab[", true},
	{"ab[", "ab", false},
	{"ab[", "abx", false},
	{"[a-", "[a-", true},
	{"[\x01-\x7f]", "\x80", false},
	{"[\x01-\xff]", "\x80", true},  // ranges compare unsigned
	// backslash
	{"a\\*", "a*", true},
	{"a\\*", "ax", false},
	{"a\\*", "a", false},
	{"\\?", "?", true},
	{"\\?", "x", false},
	{"\\[a]", "[a]", true},
	{"a\\", "a", true},      // a backslash ending the pattern matches only the end of the text
	{"a\\", "a\\", false},
	{"*\\", "abc", true},
};

std::wstring widen(const char* text)
{
	std::wstring wide;
	for (; *text != '\0'; ++text)
		wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
	return wide;
}

TEST(StringGlobTest, TableNarrow)
{
	for (const GlobCase& c : glob_cases)
		EXPECT_EQ(qx_str_glob_match_a(c.pattern, c.text), c.matches)
			<< "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

TEST(StringGlobTest, TableWide)
{
	for (const GlobCase& c : glob_cases)
		EXPECT_EQ(qx_str_glob_match_w(widen(c.pattern).c_str(), widen(c.text).c_str()), c.matches)
			<< "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

TEST(StringGlobTest, WideRangesCompareCodeValuesAndNullMatchesNothing)
{
	EXPECT_TRUE(qx_str_glob_match_w(L"[\U0001F600-\U0001F64F]", L"\U0001F610"));
	EXPECT_FALSE(qx_str_glob_match_w(L"[\U0001F600-\U0001F64F]", L"\u00e9"));
	EXPECT_TRUE(qx_str_glob_match_w(L"*\u00e9", L"caf\u00e9"));
	// Code values are unsigned: a value with the top bit set lies above 0x7FFFFFFF.
	const wchar_t top_bit[] = {static_cast<wchar_t>(0x80000000u), 0};
	const wchar_t up_to_int_max[] = {L'[', 1, L'-', 0x7FFFFFFF, L']', 0};
	const wchar_t up_to_all_ones[] = {L'[', 1, L'-', static_cast<wchar_t>(0xFFFFFFFFu), L']', 0};
	EXPECT_FALSE(qx_str_glob_match_w(up_to_int_max, top_bit));
	EXPECT_TRUE(qx_str_glob_match_w(up_to_all_ones, top_bit));

	EXPECT_FALSE(qx_str_glob_match_a(nullptr, ""));
	EXPECT_FALSE(qx_str_glob_match_a("*", nullptr));
	EXPECT_FALSE(qx_str_glob_match_w(nullptr, L""));
	EXPECT_FALSE(qx_str_glob_match_w(L"*", nullptr));
}

} // namespace
