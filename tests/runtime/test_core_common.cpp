//
// test_core_common.cpp
//
// Status values, locale and wide switch, time, lock, ids, conversions, sleep.
//

#include "qx_common.h"
#include "test_core_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace
{
	// Switches the test process to the C.UTF-8 locale for the conversions.
	class CoreUtf8Locale: public ::testing::Test
	{
	protected:
		// Copies the current locale name, since the string setlocale returns may be overwritten by
		// the next call, then fails the test if C.UTF-8 is not installed.
		void SetUp() override
		{
			_previous = setlocale(LC_ALL, nullptr);
			ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
		}

		void TearDown() override
		{
			// Restores the saved locale so later tests in this process start from the locale they
			// had.
			setlocale(LC_ALL, _previous.c_str());
		}

	private:
		std::string _previous;
	};

	// The text qx_set_locale is expected to print, with no newline, when no locale can be
	// installed.
	const char* const LOCALE_ERROR_TEXT = "Error of init of English UTF Encoding...";
}

// The cases show the rule: a check passes when every bit of flags is set in value, so 0x1003 &
// 0x1002 gives 0x1002 and passes, while 0x1001 & 0x1002 gives 0x1000 and fails; qx_check_nflags is
// its negation.
TEST(CoreStatus, FlagTestsFollowTheBitRule)
{
	struct Case { uint32_t value; uint32_t flags; bool expected; };
	const Case cases[] = {
		{0x1003, QX_RESULT_ERROR, true},
		{0x1001, QX_RESULT_ERROR, false},
		{0x1009, QX_RESULT_TRUE, false},
		{0x1005, QX_RESULT_TRUE, true},
		{QX_RESULT_SKIPPED, QX_RESULT_OK, true},
		{QX_RESULT_SKIPPED, QX_RESULT_ERROR, false},
		{QX_RESULT_FALSE, QX_RESULT_FALSE, true},
		{0x0000, 0x0000, true},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(qx_check_flags(c.value, c.flags), c.expected) << std::hex << c.value << " " << c.flags;
		EXPECT_EQ(qx_check_nflags(c.value, c.flags), !c.expected) << std::hex << c.value << " " << c.flags;
	}
	// The codes share the 0x1000 bit, which is why SKIPPED (0x1011) passes a check against OK
	// (0x1001) but not against ERROR (0x1002).
	EXPECT_EQ(QX_RESULT_OK, 0x1001u);
	EXPECT_EQ(QX_RESULT_ERROR, 0x1002u);
	EXPECT_EQ(QX_RESULT_TRUE, 0x1005u);
	EXPECT_EQ(QX_RESULT_FALSE, 0x1009u);
	EXPECT_EQ(QX_RESULT_SKIPPED, 0x1011u);
}

TEST(CoreWideSwitch, FalseSetsTheSwitchAndLeavesStdoutUnoriented)
{
	// Runs in a child because the wide switch and the orientation of stdout are process state a
	// test cannot undo; after qx_set_unicode(false) the getter reports TRUE while fwide shows
	// stdout still unoriented.
	CoreChildResult child = run_core_child([] {
		if (qx_get_is_unicode() != QX_RESULT_FALSE)
			return 10;
		if (qx_set_unicode(false) != QX_RESULT_TRUE)
			return 11;
		if (qx_get_is_unicode() != QX_RESULT_TRUE)
			return 12;
		return fwide(stdout, 0) == 0 ? 0 : 13;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
}

TEST(CoreWideSwitch, TrueOrientsAFreshStdoutWide)
{
	CoreChildResult child = run_core_child([] {
		if (qx_set_unicode(true) != QX_RESULT_TRUE)
			return 11;
		if (qx_get_is_unicode() != QX_RESULT_TRUE)
			return 12;
		// fwide with mode 0 only queries: positive means wide, negative byte, zero none.
		if (fwide(stdout, 0) <= 0)
			return 13;
		wprintf(L"wide\n");
		return 0;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
	// The wide characters leave the stream as bytes, so the captured file holds plain text.
	EXPECT_EQ(child.output, "wide\n");
}

TEST(CoreWideSwitch, TrueAfterNarrowOutputFailsAndLeavesTheSwitchOff)
{
	CoreChildResult child = run_core_child([] {
		// Narrow output orients stdout for bytes, and a stream's orientation cannot change
		// afterwards, so the wide request must fail.
		printf("narrow\n");
		if (qx_set_unicode(true) != QX_RESULT_FALSE)
			return 11;
		return qx_get_is_unicode() == QX_RESULT_FALSE ? 0 : 12;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output, "narrow\n");
}

TEST(CoreLocale, InstallsTheFirstAvailableNameAndReportsIt)
{
	CoreChildResult child = run_core_child([] {
		char name[64];
		// Before qx_set_locale nothing is stored, so even a large buffer gets ERROR.
		if (qx_get_locale(name, sizeof(name)) != QX_RESULT_ERROR)
			return 10;  // nothing stored yet
		if (qx_set_locale() != QX_RESULT_TRUE)
			return 11;
		if (qx_get_locale(name, sizeof(name)) != QX_RESULT_OK)
			return 12;
		// The name asked for is stored, not the one the platform reports.
		if (strcmp(name, qxg_locale) != 0 || strcmp(name, setlocale(LC_ALL, nullptr)) != 0)
			return 13;
		if (strcmp(name, "English.utf8") != 0 && strcmp(name, "en_US.utf8") != 0 && strcmp(name, "en_US") != 0)
			return 14;
		char small[4];
		// Four bytes cannot hold any accepted name with its terminator, so the copy is refused.
		if (qx_get_locale(small, sizeof(small)) != QX_RESULT_ERROR)
			return 15;
		printf("%s", name);
		return 0;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0) << "is the en_US.UTF-8 locale generated? (scripts/setup.sh)";
	// The child also accepts English.utf8, but this check wants en_US in the printed name, so the
	// run needs an en_US locale.
	EXPECT_NE(child.output.find("en_US"), std::string::npos) << child.output;
}

TEST(CoreLocale, FailureIsReportedNarrowAndWide)
{
	// An empty directory given as LOCPATH leaves glibc no locale files to load, so each candidate
	// name fails to install.
	TempDir empty_locales;
	// The error text must come out the same whether or not stdout was first made wide.
	for (bool wide : {false, true})
	{
		CoreChildResult child = run_core_child([wide] {
			if (wide && qx_set_unicode(true) != QX_RESULT_TRUE)
				return 10;
			if (qx_set_locale() != QX_RESULT_FALSE)
				return 11;
			char name[64];
			if (qx_get_locale(name, sizeof(name)) != QX_RESULT_ERROR)
				return 12;
			// A failed install leaves the stored name empty.
			return qxg_locale[0] == '\0' ? 0 : 13;
		}, {{"LOCPATH", empty_locales.path()}});
		ASSERT_TRUE(child.exited);
		EXPECT_EQ(child.status, 0) << "wide=" << wide;
		EXPECT_EQ(child.output, LOCALE_ERROR_TEXT) << "wide=" << wide;
	}
}

TEST(CoreTime, SystemAndLocalTimeMatchThePlatformBreakdown)
{
	// TZ far from UTC, so that local and UTC fields differ in a way a mix-up shows.
	CoreChildResult child = run_core_child([] {
		// tzset reads TZ, set for the child below, before local time is broken down.
		tzset();
		// Up to five tries; each needs both clock readings within one second, or the expected
		// fields could belong to another second.
		for (int attempt = 0; attempt < 5; ++attempt)
		{
			_qx_time_type utc, local;
			// The clock the runtime reads, not time(2): glibc's time() is the
			// coarse clock, which may still show the last second when the
			// precise one has passed into the next.
			auto now = [] {
				struct timeval tv;
				gettimeofday(&tv, nullptr);
				return static_cast<time_t>(tv.tv_sec);
			};
			time_t before = now();
			if (qx_get_system_time(&utc) != QX_RESULT_OK || qx_get_local_time(&local) != QX_RESULT_OK)
				return 10;
			time_t after = now();
			if (before != after)
				continue;  // a second boundary passed; read again
			struct tm expected_utc, expected_local;
			gmtime_r(&before, &expected_utc);
			localtime_r(&before, &expected_local);
			// Each runtime record is compared with the struct tm of the same second: the month
			// stays zero-based like tm_mon, while the year is tm_year plus 1900.
			const struct { const _qx_time_type& got; const struct tm& want; } pairs[] = {
				{utc, expected_utc}, {local, expected_local}};
			for (const auto& p : pairs)
			{
				if (p.got.m_year != p.want.tm_year + 1900 || p.got.m_month != p.want.tm_mon ||
					p.got.m_day_of_week != p.want.tm_wday || p.got.m_day != p.want.tm_mday ||
					p.got.m_hour != p.want.tm_hour || p.got.m_minute != p.want.tm_min ||
					p.got.m_second != p.want.tm_sec)
					return 11;
				if (p.got.m_millisecond < 0 || p.got.m_millisecond > 999)
					return 12;
			}
			return 0;
		}
		// Reached only if all five tries straddled a second boundary.
		return 13;
	}, {{"TZ", "QXT-13"}});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
}

TEST(CoreTime, NullRecordIsAnError)
{
	EXPECT_EQ(qx_get_system_time(nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_get_local_time(nullptr), QX_RESULT_ERROR);
}

TEST(CoreSync, LockIsRecursiveAndExcludesOtherThreads)
{
	qx_sync_type sync;
	ASSERT_EQ(qx_sync_type_init(&sync), QX_RESULT_OK);
	ASSERT_EQ(qx_sync_type_lock(&sync), QX_RESULT_OK);
	// The holder's try_lock succeeds, so the lock is now held twice.
	EXPECT_EQ(qx_sync_type_try_lock(&sync), QX_RESULT_TRUE);  // the holder takes it again

	_qx_result_type other = 0;
	// try_lock from another thread reports FALSE while the lock is held, rather than blocking.
	std::thread([&] { other = qx_sync_type_try_lock(&sync); }).join();
	EXPECT_EQ(other, QX_RESULT_FALSE);

	// Taken twice, so one release still leaves it held.
	EXPECT_EQ(qx_sync_type_unlock(&sync), QX_RESULT_OK);
	std::thread([&] { other = qx_sync_type_try_lock(&sync); }).join();
	EXPECT_EQ(other, QX_RESULT_FALSE);

	EXPECT_EQ(qx_sync_type_unlock(&sync), QX_RESULT_OK);
	// After the second release another thread can take it; it releases it again so close finds it
	// free.
	std::thread([&] {
		other = qx_sync_type_try_lock(&sync);
		qx_sync_type_unlock(&sync);
	}).join();
	EXPECT_EQ(other, QX_RESULT_TRUE);
	EXPECT_EQ(qx_sync_type_close(&sync), QX_RESULT_OK);
}

TEST(CoreSync, NullLockIsAnError)
{
	EXPECT_EQ(qx_sync_type_init(nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_sync_type_lock(nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_sync_type_try_lock(nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_sync_type_unlock(nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_sync_type_close(nullptr), QX_RESULT_ERROR);
}

TEST(CoreIds, ProcessAndThreadIdsAreThePlatformOnes)
{
	EXPECT_EQ(qx_curr_process_id(), static_cast<int>(getpid()));
	EXPECT_EQ(qx_curr_thread_id(), static_cast<long long>(pthread_self()));
	// The id is kept, so a child must see its own, not its parent's.
	CoreChildResult child = run_core_child([] { return qx_curr_process_id() == static_cast<int>(getpid()) ? 0 : 1; });
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
	long long other = 0;
	std::thread([&] { other = qx_curr_thread_id(); }).join();
	// Distinct threads must get distinct ids.
	EXPECT_NE(other, qx_curr_thread_id());
}

TEST_F(CoreUtf8Locale, NarrowToWideConvertsAndTerminates)
{
	// a, e acute (2 bytes), euro (3 bytes), a four-byte emoji
	const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
	wchar_t wide[16];
	wmemset(wide, L'#', 16);
	// Four characters need four wchar_t and a terminator; the expected string holds the emoji as
	// one wchar_t.
	ASSERT_EQ(qx_a2w_s(text, strlen(text), wide, 16), QX_RESULT_OK);
	EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u00E9\u20AC\U0001F600"));

	// count bounds the characters written
	wmemset(wide, L'#', 16);
	// Count 2 means two characters, reading three bytes for a and e acute; the terminator lands at
	// index 2 and index 3 keeps its fill.
	ASSERT_EQ(qx_a2w_s(text, 2, wide, 16), QX_RESULT_OK);
	EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u00E9"));
	EXPECT_EQ(wide[3], L'#');
}

TEST_F(CoreUtf8Locale, NarrowToWideNeverWritesPastTheDestination)
{
	wchar_t wide[8];
	wmemset(wide, L'#', 8);
	// A destination of 4 holds three characters and the terminator, so the rest is dropped without
	// error and index 4 keeps its fill.
	ASSERT_EQ(qx_a2w_s("abcdefghij", 10, wide, 4), QX_RESULT_OK);
	EXPECT_EQ(std::wstring(wide), std::wstring(L"abc"));
	EXPECT_EQ(wide[4], L'#');
}

TEST_F(CoreUtf8Locale, NarrowToWideRefusesInvalidInput)
{
	struct Case { const char* name; const char* text; };
	const Case cases[] = {
		{"invalid lead byte", "ab\xFF" "cd"},
		{"lone continuation", "ab\x80"},
		{"cut character", "ab\xE2\x82"},
	};
	for (const Case& c : cases)
	{
		wchar_t wide[16];
		wmemset(wide, L'#', 16);
		// On refusal the destination is emptied, so a caller never sees a partly converted string.
		EXPECT_EQ(qx_a2w_s(c.text, strlen(c.text), wide, 16), QX_RESULT_ERROR) << c.name;
		EXPECT_EQ(wide[0], L'\0') << c.name;
	}
	wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
	// A null source still clears the destination; a null destination or size 0 is only refused.
	EXPECT_EQ(qx_a2w_s(nullptr, 3, wide, 4), QX_RESULT_ERROR);
	EXPECT_EQ(wide[0], L'\0');
	EXPECT_EQ(qx_a2w_s("abc", 3, nullptr, 4), QX_RESULT_ERROR);
	EXPECT_EQ(qx_a2w_s("abc", 3, wide, 0), QX_RESULT_ERROR);
}

TEST_F(CoreUtf8Locale, WideToNarrowConvertsWholeCharactersOnly)
{
	const wchar_t* text = L"a\u00E9\u20AC";
	char narrow[16];
	memset(narrow, '#', sizeof(narrow));
	ASSERT_EQ(qx_w2a_s(text, 15, narrow, sizeof(narrow), nullptr), QX_RESULT_OK);
	EXPECT_STREQ(narrow, "a\xC3\xA9\xE2\x82\xAC");

	// A limit inside the euro sign stops before it.
	struct Case { size_t limit; const char* expected; };
	// The limit counts output bytes and a character that would cross it is left out whole: limit 2
	// gives only a because e acute needs bytes 2 and 3, and 5 stops before the euro, which needs
	// bytes 4 to 6.
	const Case cases[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, "a\xC3\xA9\xE2\x82\xAC"}};
	for (const Case& c : cases)
	{
		memset(narrow, '#', sizeof(narrow));
		ASSERT_EQ(qx_w2a_s(text, c.limit, narrow, sizeof(narrow), nullptr), QX_RESULT_OK) << c.limit;
		EXPECT_STREQ(narrow, c.expected) << c.limit;
	}

	// The destination size bounds the bytes even when the limit does not.
	memset(narrow, '#', sizeof(narrow));
	// Size 4 leaves three bytes and the terminator; index 4 keeps its fill.
	ASSERT_EQ(qx_w2a_s(L"abcdefgh", 100, narrow, 4, nullptr), QX_RESULT_OK);
	EXPECT_STREQ(narrow, "abc");
	EXPECT_EQ(narrow[4], '#');

	// A caller's state is used.
	mbstate_t state;
	memset(&state, 0, sizeof(state));
	ASSERT_EQ(qx_w2a_s(L"xyz", 10, narrow, sizeof(narrow), &state), QX_RESULT_OK);
	EXPECT_STREQ(narrow, "xyz");
}

TEST_F(CoreUtf8Locale, WideToNarrowRefusesUnencodableCharacters)
{
	// 0xD800 is a UTF-16 surrogate, which has no UTF-8 encoding.
	const wchar_t text[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
	char narrow[16];
	memset(narrow, '#', sizeof(narrow));
	EXPECT_EQ(qx_w2a_s(text, 15, narrow, sizeof(narrow), nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(narrow[0], '\0');
	EXPECT_EQ(qx_w2a_s(nullptr, 15, narrow, sizeof(narrow), nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_w2a_s(L"a", 15, nullptr, 16, nullptr), QX_RESULT_ERROR);
	EXPECT_EQ(qx_w2a_s(L"a", 15, narrow, 0, nullptr), QX_RESULT_ERROR);
}

TEST_F(CoreUtf8Locale, TrimPartialCutsOnlyAnUnfinishedLastCharacter)
{
	struct Case { const char* name; const char* text; const char* expected; };
	// With an invalid byte earlier in the text nothing is cut, not even the unfinished last
	// character.
	const Case cases[] = {
		{"complete", "ab\xC3\xA9", "ab\xC3\xA9"},
		{"half of e acute", "ab\xC3", "ab"},
		{"two thirds of euro", "ab\xE2\x82", "ab"},
		{"three quarters of emoji", "\xF0\x9F\x98", ""},
		{"invalid byte inside stays", "a\xFF" "b\xC3", "a\xFF" "b\xC3"},
		{"empty", "", ""},
	};
	for (const Case& c : cases)
	{
		char buffer[32];
		strcpy(buffer, c.text);
		// The return is the new length: a lead byte with too few continuation bytes at the end is
		// cut, so three of an emoji's four bytes leave an empty string.
		size_t length = qx_mb_trim_partial_a(buffer, strlen(buffer));
		EXPECT_STREQ(buffer, c.expected) << c.name;
		EXPECT_EQ(length, strlen(c.expected)) << c.name;
	}
	EXPECT_EQ(qx_mb_trim_partial_a(nullptr, 3), 0u);
}

TEST(CoreSleep, SleepsAtLeastTheTimeAndZeroReturnsAtOnce)
{
	EXPECT_EQ(qx_sleep(0), QX_RESULT_OK);
	// The steady clock keeps changes of the wall clock from shortening the measured time.
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(qx_sleep(1020), QX_RESULT_OK);  // whole seconds and the remainder
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1020));
}

TEST(CoreSleep, InterruptedSleepIsAnError)
{
	CoreChildResult child = run_core_child([] {
		struct sigaction action;
		memset(&action, 0, sizeof(action));
		// An empty handler keeps SIGALRM from ending the child, whose default action terminates
		// it.
		action.sa_handler = [](int) {};
		sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART
		struct itimerval timer;
		memset(&timer, 0, sizeof(timer));
		// A single 50 ms alarm, since it_interval stays zero.
		timer.it_value.tv_usec = 50000;
		setitimer(ITIMER_REAL, &timer, nullptr);
		// The signal cuts the 30 s sleep short, and the runtime must report that as ERROR; the
		// child keeps the handler and timer away from the test runner.
		return qx_sleep(30000) == QX_RESULT_ERROR ? 0 : 1;
	});
	ASSERT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
}
