//
// qx_string_w.cpp
//

#include "qx_string_w.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cwctype>

namespace
{

// A broken rule found while copying: its message and error number.
struct Violation
{
	const char* message;
	int error;
};

bool lies_below(const void* first, const void* second)
{
	return reinterpret_cast<uintptr_t>(first) < reinterpret_cast<uintptr_t>(second);
}

int report_invalid(const char* message, int error)
{
	invoke_safe_str_constraint_handler(message, nullptr, error);
	return error;
}

// Copies src to at, which has room places left of the destination array that
// begins at dest, until src's terminator or slen (at least 1) characters, and
// terminates. The copy must neither write into src (dest below src) nor read
// what it wrote (dest above src).
Violation copy_run(wchar_t* at, size_t room, const wchar_t* src, size_t slen, const wchar_t* dest,
	const char* no_space_text, const char* overlap_text)
{
	const bool dest_below_src = lies_below(dest, src);
	const wchar_t* const src_start = src;
	for (;;)
	{
		*at = *src;
		if (*at == L'\0')
			return {nullptr, QX_ERR_OK};
		if (--room == 0)
			return {no_space_text, QX_ERR_NO_SPACE};
		++at;
		++src;
		if (dest_below_src ? at == src_start : src == dest)
			return {overlap_text, QX_ERR_OVERLAP};
		if (--slen == 0)
		{
			*at = L'\0';
			return {nullptr, QX_ERR_OK};
		}
	}
}

// The code value of a wide character, for ranges.
uint32_t code_of(wchar_t c)
{
	return static_cast<uint32_t>(c);
}

// The upper-case form of a wide character in the current locale.
wint_t upper(wchar_t c)
{
	return std::towupper(static_cast<wint_t>(c));
}

// first - second, held to the int range.
int clamped_difference(int64_t first, int64_t second)
{
	const int64_t difference = first - second;
	if (difference > INT_MAX)
		return INT_MAX;
	if (difference < INT_MIN)
		return INT_MIN;
	return static_cast<int>(difference);
}

// Result of matching one text character against a "[...]" class.
enum class ClassMatch
{
	member,
	not_member,
	unterminated  // the pattern ends before the closing "]"
};

// Matches c against the class whose text starts at pattern (just after the
// "["); on a match or mismatch *after is the position past the closing "]".
ClassMatch match_class(const wchar_t* pattern, uint32_t c, const wchar_t** after)
{
	const bool inverted = *pattern == L'!';
	if (inverted)
		++pattern;

	bool member = false;
	uint32_t first = code_of(*pattern++);
	do // the first character is always a span, so a "]" there is a member
	{
		if (first == 0)
			return ClassMatch::unterminated;
		uint32_t last = first;
		if (pattern[0] == L'-' && pattern[1] != L']')
		{
			last = code_of(pattern[1]);
			if (last == 0)
				return ClassMatch::unterminated;
			pattern += 2;
		}
		if (first <= c && c <= last)
			member = true;
		first = code_of(*pattern++);
	} while (first != code_of(L']'));

	*after = pattern;
	return member != inverted ? ClassMatch::member : ClassMatch::not_member;
}

} // namespace

int qx_strncpy_s_w(wchar_t* dest, size_t dmax, const wchar_t* src, size_t slen)
{
	if (dest == nullptr)
		return report_invalid("qx_strncpy_s_w: dest is null", QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid("qx_strncpy_s_w: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncpy_s_w: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	Violation violation = {nullptr, QX_ERR_OK};
	if (src == nullptr)
		violation = {"qx_strncpy_s_w: src is null", QX_ERR_NULL_POINTER};
	else if (slen == 0)
		violation = {"qx_strncpy_s_w: slen is zero", QX_ERR_ZERO_LENGTH};
	else if (slen > QX_RSIZE_MAX_STR)
		violation = {"qx_strncpy_s_w: slen exceeds max", QX_ERR_EXCEEDS_MAX};
	else if (dest == src)
		violation = {"qx_strncpy_s_w: overlapping objects", QX_ERR_OVERLAP};
	else
	{
		violation = copy_run(dest, dmax, src, slen, dest, "qx_strncpy_s_w: not enough space for src",
			"qx_strncpy_s_w: overlapping objects");
		// A copy cut short leaves no part of the text behind.
		if (violation.error != QX_ERR_OK)
			dest[0] = L'\0';
	}

	if (violation.error != QX_ERR_OK)
		handle_error(violation.message, violation.error);
	return violation.error;
}

int qx_strncat_s_w(wchar_t* dest, size_t dmax, const wchar_t* src, size_t slen)
{
	if (dest == nullptr)
		return report_invalid("qx_strncat_s_w: dest is null", QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid("qx_strncat_s_w: src is null", QX_ERR_NULL_POINTER);
	if (slen > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncat_s_w: slen exceeds max", QX_ERR_EXCEEDS_MAX);
	if (dmax == 0)
		return report_invalid("qx_strncat_s_w: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncat_s_w: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	// Find the end of the text in dest.
	const bool dest_below_src = lies_below(dest, src);
	wchar_t* end = dest;
	size_t room = dmax;
	while (*end != L'\0')
	{
		if (dest_below_src && end == src)
		{
			handle_error("qx_strncat_s_w_s: overlapping objects", QX_ERR_OVERLAP);
			return QX_ERR_OVERLAP;
		}
		++end;
		if (--room == 0)
		{
			handle_error("qx_strncat_s_w: dest unterminated", QX_ERR_UNTERMINATED);
			return QX_ERR_UNTERMINATED;
		}
	}
	if (dest == src || end == src)
	{
		handle_error("qx_strncat_s_w: overlapping objects", QX_ERR_OVERLAP);
		return QX_ERR_OVERLAP;
	}
	if (slen == 0)
		return QX_ERR_OK;

	const Violation violation = copy_run(end, room, src, slen, dest,
		"qx_strncat_s_w: not enough space for src", "qx_strncat_s_w: overlapping objects");
	if (violation.error != QX_ERR_OK)
	{
		// An append cut short leaves the text as it was.
		*end = L'\0';
		handle_error(violation.message, violation.error);
	}
	return violation.error;
}

size_t qx_strnlen_s_w(const wchar_t* text, size_t dmax)
{
	if (text == nullptr)
		return 0;
	if (dmax == 0)
	{
		report_invalid("qx_strnlen_s_w: dmax is 0", QX_ERR_ZERO_LENGTH);
		return 0;
	}
	if (dmax > QX_RSIZE_MAX_STR)
	{
		report_invalid("qx_strnlen_s_w: dmax exceeds max", QX_ERR_EXCEEDS_MAX);
		return 0;
	}
	size_t length = 0;
	while (length < dmax && text[length] != L'\0')
		++length;
	return length;
}

int qx_strncmp_s_w(const wchar_t* dest, size_t dmax, const wchar_t* src, int* indicator)
{
	if (indicator == nullptr)
		return report_invalid("qx_strncmp_s_w: indicator is null", QX_ERR_NULL_POINTER);
	*indicator = 0;
	if (dest == nullptr)
		return report_invalid("qx_strncmp_s_w: dest is null", QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid("qx_strncmp_s_w: src is null", QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid("qx_strncmp_s_w: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncmp_s_w: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	// After dmax equal characters the pair that follows decides, so "." with
	// dmax 1 tells whether src is exactly ".".
	while (*dest != L'\0' && *src != L'\0' && dmax > 0 && *dest == *src)
	{
		++dest;
		++src;
		--dmax;
	}
	*indicator = clamped_difference(*dest, *src);
	return QX_ERR_OK;
}

int qx_strncasecmp_s_w(const wchar_t* dest, size_t dmax, const wchar_t* src, int* indicator)
{
	if (indicator == nullptr)
		return report_invalid("qx_strncasecmp_s_w: indicator is null", QX_ERR_NULL_POINTER);
	*indicator = 0;
	if (dest == nullptr)
		return report_invalid("qx_strncasecmp_s_w: dest is null", QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid("qx_strncasecmp_s_w: src is null", QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid("qx_strncasecmp_s_w: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncasecmp_s_w: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	while (*dest != L'\0' && *src != L'\0' && dmax > 0 && upper(*dest) == upper(*src))
	{
		++dest;
		++src;
		--dmax;
	}
	*indicator = clamped_difference(upper(*dest), upper(*src));
	return QX_ERR_OK;
}

int qx_vstrn_printf_s_w(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
	va_list args;
	va_start(args, format);
	const int length = std::vswprintf(buffer, size, format, args);
	va_end(args);
	return length;
}

bool qx_str_glob_match_w(const wchar_t* pattern, const wchar_t* text)
{
	if (pattern == nullptr || text == nullptr)
		return false;

	// Only the last "*" is remembered: the pattern position after it and the
	// text position its current attempt began at.
	const wchar_t* star_pattern = nullptr;
	const wchar_t* star_text = nullptr;
	for (;;)
	{
		const wchar_t c = *text;
		wchar_t p = *pattern++;
		bool matched = false;
		if (p == L'?')
		{
			matched = c != L'\0';
		}
		else if (p == L'*')
		{
			if (*pattern == L'\0')
				return true;
			star_pattern = pattern;
			star_text = text;
			continue;  // the empty run first
		}
		else
		{
			// The end of the text matches no class, inverted or not.
			const wchar_t* after_class = nullptr;
			ClassMatch class_match = ClassMatch::unterminated;
			if (p == L'[')
				class_match = c == L'\0' ? ClassMatch::not_member
					: match_class(pattern, code_of(c), &after_class);

			if (class_match == ClassMatch::member)
			{
				matched = true;
				pattern = after_class;
			}
			else if (class_match == ClassMatch::unterminated)
			{
				// An ordinary character, quoted or not; an unterminated "["
				// matches itself. A backslash ending the pattern matches only
				// the end of the text.
				if (p == L'\\')
				{
					p = *pattern;
					if (p != L'\0')
						++pattern;
				}
				if (c == p && p == L'\0')
					return true;
				matched = c == p;
			}
		}

		if (matched)
		{
			++text;
			continue;
		}
		if (c == L'\0' || star_pattern == nullptr)
			return false;
		pattern = star_pattern;
		text = ++star_text;
	}
}
