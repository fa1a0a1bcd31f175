//
// test_core_levels_version.cpp
//
// Level names and lists; product identity constants.
//

#include "qx_logg.h"
#include "qx_version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
	// The wide text as narrow, for texts that are plain ASCII.
	std::string ascii(const wchar_t* text)
	{
		// Each wide character is narrowed by a plain cast. EXPECT_LT first checks that it is below
		// 0x80, so a non-ASCII character fails the calling test rather than being silently
		// mangled. The loop stops at the terminating null.
		std::string result;
		for (; *text != L'\0'; ++text)
		{
			EXPECT_LT(static_cast<unsigned>(*text), 0x80u);
			result += static_cast<char>(*text);
		}
		return result;
	}
}

TEST(CoreLevels, NamesArePlainAndPaddedToFiveInBothWidths)
{
	// Each row pairs a level constant with its plain name and its name padded to five characters.
	// Rows are in ascending level order, which the counter below depends on.
	struct Case { uint32_t level; const char* plain; const char* padded; };
	const Case cases[] = {
		{QX_LOGG_LEVEL_TRACE, "TRACE", "TRACE"},
		{QX_LOGG_LEVEL_DEBUG, "DEBUG", "DEBUG"},
		{QX_LOGG_LEVEL_INFO, "INFO", "INFO "},
		{QX_LOGG_LEVEL_WARN, "WARN", "WARN "},
		{QX_LOGG_LEVEL_ERROR, "ERROR", "ERROR"},
		{QX_LOGG_LEVEL_FATAL, "FATAL", "FATAL"},
	};
	// Counting up from 0 checks that the six level constants run 0 to 5 in table order. That is
	// what lets the descriptor tables below be indexed directly by level.
	uint32_t expected_value = 0;
	for (const Case& c : cases)
	{
		EXPECT_EQ(c.level, expected_value++);
		EXPECT_STREQ(qx_logg_level_to_descr_a(c.level), c.plain);
		// The "wide" lookups mean fixed width, not wchar_t. INFO and WARN get one trailing blank
		// so every name is five characters long.
		EXPECT_STREQ(qx_logg_level_to_descr_wide_a(c.level), c.padded);
		EXPECT_EQ(ascii(qx_logg_level_to_descr_w(c.level)), c.plain);
		EXPECT_EQ(ascii(qx_logg_level_to_descr_wide_w(c.level)), c.padded);
		// The tables the file logger builds on: entry i describes level i.
		EXPECT_EQ(qxg_logg_level_descrs[c.level].m_level, c.level);
		EXPECT_EQ(qxg_logg_level_descrs_wide[c.level].m_level, c.level);
		EXPECT_STREQ(qxg_logg_level_descrs_wide[c.level].m_name, c.padded);
		EXPECT_EQ(ascii(qxg_logg_level_descrs_wide[c.level].m_name_w), c.padded);
	}
	// With six levels, 6 is the first value out of range. The narrow lookups return an empty
	// string for it rather than null.
	EXPECT_EQ(QX_LOGG_LEVELS_COUNT, 6u);
	EXPECT_STREQ(qx_logg_level_to_descr_a(6), "");
	EXPECT_STREQ(qx_logg_level_to_descr_wide_a(6), "");
}

TEST(CoreLevels, ListsHoldNamesAndValuesWithoutBlanks)
{
	// The lists are comma-separated with no blanks, and the values run in the same order as the
	// names.
	EXPECT_STREQ(qx_logg_levels_to_descr_a(), "TRACE,DEBUG,INFO,WARN,ERROR,FATAL");
	EXPECT_STREQ(qx_logg_levels_to_values_a(), "0,1,2,3,4,5");
	EXPECT_EQ(ascii(qx_logg_levels_to_descr_w()), qx_logg_levels_to_descr_a());
	EXPECT_EQ(ascii(qx_logg_levels_to_values_w()), qx_logg_levels_to_values_a());
	// The four entries are compared as addresses, so the table holds the very buffers the list
	// functions return. The order is values narrow, values wide, names narrow, names wide.
	EXPECT_EQ(qxg_logc_levels_descr[0], static_cast<const void*>(qx_logg_levels_to_values_a()));
	EXPECT_EQ(qxg_logc_levels_descr[1], static_cast<const void*>(qx_logg_levels_to_values_w()));
	EXPECT_EQ(qxg_logc_levels_descr[2], static_cast<const void*>(qx_logg_levels_to_descr_a()));
	EXPECT_EQ(qxg_logc_levels_descr[3], static_cast<const void*>(qx_logg_levels_to_descr_w()));
}

TEST(CoreVersion, ConstantsAreTheProductsAndAgreeInBothWidths)
{
	EXPECT_EQ(get_qx_solution_version(), 9);
	EXPECT_EQ(get_qx_solution_build(), 9);
	EXPECT_STREQ(get_qx_solution_version_str_a(), "0.0.9.9");
	EXPECT_STREQ(get_qx_solution_company_name_a(), "Qarvenix");
	EXPECT_STREQ(get_qx_solution_product_name_a(), "relaydock tool");
	// The notice must name the expected year and company on a single line.
	const std::string notice = get_qx_solution_copyright_a();
	EXPECT_NE(notice.find("2019"), std::string::npos);
	EXPECT_NE(notice.find("Qarvenix"), std::string::npos);
	EXPECT_EQ(notice.find('\n'), std::string::npos);
	// The header line puts ". " after the notice, so the notice has no
	// full stop of its own at its end.
	ASSERT_FALSE(notice.empty());
	EXPECT_NE(notice.back(), '.');

	EXPECT_EQ(ascii(get_qx_solution_version_str_w()), get_qx_solution_version_str_a());
	EXPECT_EQ(ascii(get_qx_solution_company_name_w()), get_qx_solution_company_name_a());
	EXPECT_EQ(ascii(get_qx_solution_copyright_w()), get_qx_solution_copyright_a());
	EXPECT_EQ(ascii(get_qx_solution_product_name_w()), get_qx_solution_product_name_a());
}

TEST(CoreVersion, BuildDateHasTheCompilerFormAndItsBuffersAreReused)
{
	// The date must match the compiler's date form, with the day padded by a leading blank when it
	// has one digit.
	const char* first = get_qx_solution_build_date_a();
	const std::string text = first;
	EXPECT_TRUE(std::regex_match(text, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}")))
		<< text;
	// The getter hands out the global buffer itself and returns the same pointer on a second call,
	// so callers may keep it. The comparison with the copy checks that the second call left the
	// contents unchanged.
	EXPECT_EQ(first, qxg_solution_build_date_a);
	EXPECT_EQ(get_qx_solution_build_date_a(), first);
	EXPECT_EQ(text, first);

	// The wide date follows the same rules: it is the global wide buffer, it is reused across
	// calls, and it matches the narrow text.
	const wchar_t* wide = get_qx_solution_build_date_w();
	EXPECT_EQ(wide, qxg_solution_build_date_w);
	EXPECT_EQ(ascii(wide), text);
	EXPECT_EQ(get_qx_solution_build_date_w(), wide);
}
