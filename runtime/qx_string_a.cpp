//
// qx_string_a.cpp
//

#include "qx_string_a.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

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
Violation copy_run(char* at, size_t room, const char* src, size_t slen, const char* dest,
	const char* no_space_text, const char* overlap_text)
{
	const bool dest_below_src = lies_below(dest, src);
	const char* const src_start = src;
	for (;;)
	{
		*at = *src;
		if (*at == '\0')
			return {nullptr, QX_ERR_OK};
		if (--room == 0)
			return {no_space_text, QX_ERR_NO_SPACE};
		++at;
		++src;
		if (dest_below_src ? at == src_start : src == dest)
			return {overlap_text, QX_ERR_OVERLAP};
		if (--slen == 0)
		{
			*at = '\0';
			return {nullptr, QX_ERR_OK};
		}
	}
}

// The upper-case form of a character in the current locale.
int upper(char c)
{
	return std::toupper(static_cast<unsigned char>(c));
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
ClassMatch match_class(const char* pattern, unsigned char c, const char** after)
{
	const bool inverted = *pattern == '!';
	if (inverted)
		++pattern;

	bool member = false;
	unsigned char first = static_cast<unsigned char>(*pattern++);
	do // the first character is always a span, so a "]" there is a member
	{
		if (first == '\0')
			return ClassMatch::unterminated;
		unsigned char last = first;
		if (pattern[0] == '-' && pattern[1] != ']')
		{
			last = static_cast<unsigned char>(pattern[1]);
			if (last == '\0')
				return ClassMatch::unterminated;
			pattern += 2;
		}
		if (first <= c && c <= last)
			member = true;
		first = static_cast<unsigned char>(*pattern++);
	} while (first != ']');

	*after = pattern;
	return member != inverted ? ClassMatch::member : ClassMatch::not_member;
}

} // namespace

int qx_strncpy_s_a(char* dest, size_t dmax, const char* src, size_t slen)
{
	if (dest == nullptr)
		return report_invalid("qx_strncpy_s_a: dest is null", QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid("qx_strncpy_s_a: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncpy_s_a: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	Violation violation = {nullptr, QX_ERR_OK};
	if (src == nullptr)
		violation = {"qx_strncpy_s_a: src is null", QX_ERR_NULL_POINTER};
	else if (slen == 0)
		violation = {"qx_strncpy_s_a: slen is zero", QX_ERR_ZERO_LENGTH};
	else if (slen > QX_RSIZE_MAX_STR)
		violation = {"qx_strncpy_s_a: slen exceeds max", QX_ERR_EXCEEDS_MAX};
	else if (dest == src)
		violation = {"qx_strncpy_s_a: overlapping objects", QX_ERR_OVERLAP};
	else
	{
		violation = copy_run(dest, dmax, src, slen, dest, "qx_strncpy_s_a: not enough space for src",
			"qx_strncpy_s_a: overlapping objects");
		// A copy cut short leaves no part of the text behind.
		if (violation.error != QX_ERR_OK)
			dest[0] = '\0';
	}

	if (violation.error != QX_ERR_OK)
		handle_error(violation.message, violation.error);
	return violation.error;
}

int qx_strncat_s_a(char* dest, size_t dmax, const char* src, size_t slen)
{
	if (dest == nullptr)
		return report_invalid("qx_strncat_s_a: dest is null", QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid("qx_strncat_s_a: src is null", QX_ERR_NULL_POINTER);
	if (slen > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncat_s_a: slen exceeds max", QX_ERR_EXCEEDS_MAX);
	if (dmax == 0)
		return report_invalid("qx_strncat_s_a: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strncat_s_a: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	// Find the end of the text in dest.
	const bool dest_below_src = lies_below(dest, src);
	char* end = dest;
	size_t room = dmax;
	while (*end != '\0')
	{
		if (dest_below_src && end == src)
		{
			handle_error("qx_strncat_s_a: overlapping objects", QX_ERR_OVERLAP);
			return QX_ERR_OVERLAP;
		}
		++end;
		if (--room == 0)
		{
			handle_error("qx_strncat_s_a: dest unterminated", QX_ERR_UNTERMINATED);
			return QX_ERR_UNTERMINATED;
		}
	}
	if (dest == src || end == src)
	{
		handle_error("qx_strncat_s_a: overlapping objects", QX_ERR_OVERLAP);
		return QX_ERR_OVERLAP;
	}
	if (slen == 0)
		return QX_ERR_OK;

	const Violation violation = copy_run(end, room, src, slen, dest,
		"qx_strncat_s_a: not enough space for src", "qx_strncat_s_a: overlapping objects");
	if (violation.error != QX_ERR_OK)
	{
		// An append cut short leaves the text as it was.
		*end = '\0';
		handle_error(violation.message, violation.error);
	}
	return violation.error;
}

size_t qx_strnlen_s_a(const char* text, size_t dmax)
{
	if (text == nullptr)
		return 0;
	if (dmax == 0)
	{
		report_invalid("qx_strnlen_s_a: dmax is 0", QX_ERR_ZERO_LENGTH);
		return 0;
	}
	if (dmax > QX_RSIZE_MAX_STR)
	{
		report_invalid("qx_strnlen_s_a: dmax exceeds max", QX_ERR_EXCEEDS_MAX);
		return 0;
	}
	size_t length = 0;
	while (length < dmax && text[length] != '\0')
		++length;
	return length;
}

int qx_strncmp_s_a(const char* dest, size_t dmax, const char* src, int* indicator)
{
	if (indicator == nullptr)
		return report_invalid("qx_strcmp_s_a: indicator is null", QX_ERR_NULL_POINTER);
	*indicator = 0;
	if (dest == nullptr)
		return report_invalid("qx_strcmp_s_a: dest is null", QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid("qx_strcmp_s_a: src is null", QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid("qx_strcmp_s_a: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strcmp_s_a: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	// After dmax equal characters the pair that follows decides, so "." with
	// dmax 1 tells whether src is exactly ".".
	while (*dest != '\0' && *src != '\0' && dmax > 0 && *dest == *src)
	{
		++dest;
		++src;
		--dmax;
	}
	*indicator = static_cast<signed char>(*dest) - static_cast<signed char>(*src);
	return QX_ERR_OK;
}

int qx_strncasecmp_s_a(const char* dest, size_t dmax, const char* src, int* indicator)
{
	if (indicator == nullptr)
		return report_invalid("qx_strcasecmp_s_a: indicator is null", QX_ERR_NULL_POINTER);
	*indicator = 0;
	if (dest == nullptr)
		return report_invalid("qx_strcasecmp_s_a: dest is null", QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid("qx_strcasecmp_s_a: src is null", QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid("qx_strcasecmp_s_a: dmax is 0", QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid("qx_strcasecmp_s_a: dmax exceeds max", QX_ERR_EXCEEDS_MAX);

	while (*dest != '\0' && *src != '\0' && dmax > 0 && upper(*dest) == upper(*src))
	{
		++dest;
		++src;
		--dmax;
	}
	*indicator = upper(*dest) - upper(*src);
	return QX_ERR_OK;
}

int qx_vstrn_printf_s_a(char* buffer, size_t size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	const int length = std::vsnprintf(buffer, size, format, args);
	va_end(args);
	return length;
}

bool qx_str_glob_match_a(const char* pattern, const char* text)
{
	if (pattern == nullptr || text == nullptr)
		return false;

	// Only the last "*" is remembered: the pattern position after it and the
	// text position its current attempt began at.
	const char* star_pattern = nullptr;
	const char* star_text = nullptr;
	for (;;)
	{
		const char c = *text;
		char p = *pattern++;
		bool matched = false;
		if (p == '?')
		{
			matched = c != '\0';
		}
		else if (p == '*')
		{
			if (*pattern == '\0')
				return true;
			star_pattern = pattern;
			star_text = text;
			continue;  // the empty run first
		}
		else
		{
			// The end of the text matches no class, inverted or not.
			const char* after_class = nullptr;
			ClassMatch class_match = ClassMatch::unterminated;
			if (p == '[')
				class_match = c == '\0' ? ClassMatch::not_member
					: match_class(pattern, static_cast<unsigned char>(c), &after_class);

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
				if (p == '\\')
				{
					p = *pattern;
					if (p != '\0')
						++pattern;
				}
				if (c == p && p == '\0')
					return true;
				matched = c == p;
			}
		}

		if (matched)
		{
			++text;
			continue;
		}
		if (c == '\0' || star_pattern == nullptr)
			return false;
		pattern = star_pattern;
		text = ++star_text;
	}
}
