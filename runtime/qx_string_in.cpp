//
// qx_string_in.cpp
//
// The two widths run the same checks in the same order and the same
// algorithms; they differ only in the character type, the message texts and
// the comparison keys, which the callers pass in.
//

#include "qx_string_in.h"

#include <climits>
#include <type_traits>

#include "qx_string_a.h"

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

int report_error(const char* message, int error)
{
	handle_error(message, error);
	return error;
}

// Copies src to at, which has room places left of the destination array that
// begins at dest, until src's terminator or slen (at least 1) characters, and
// terminates. The copy must neither write into src (dest below src) nor read
// what it wrote (dest above src).
template <typename Char>
Violation copy_run(Char* at, size_t room, const Char* src, size_t slen, const Char* dest,
	const char* no_space_text, const char* overlap_text)
{
	const bool dest_below_src = lies_below(dest, src);
	const Char* const src_start = src;
	for (;;)
	{
		*at = *src;
		if (*at == Char(0))
			return {nullptr, QX_ERR_OK};
		if (--room == 0)
			return {no_space_text, QX_ERR_NO_SPACE};
		++at;
		++src;
		if (dest_below_src ? at == src_start : src == dest)
			return {overlap_text, QX_ERR_OVERLAP};
		if (--slen == 0)
		{
			*at = Char(0);
			return {nullptr, QX_ERR_OK};
		}
	}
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

// The unsigned code value of a character, for class ranges.
template <typename Char>
std::make_unsigned_t<Char> code_of(Char c)
{
	return static_cast<std::make_unsigned_t<Char>>(c);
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
template <typename Char>
ClassMatch match_class(const Char* pattern, Char c, const Char** after)
{
	const bool inverted = *pattern == Char('!');
	if (inverted)
		++pattern;

	const auto code = code_of(c);
	bool member = false;
	auto first = code_of(*pattern++);
	do // the first character is always a span, so a "]" there is a member
	{
		if (first == 0)
			return ClassMatch::unterminated;
		auto last = first;
		if (pattern[0] == Char('-') && pattern[1] != Char(']'))
		{
			last = code_of(pattern[1]);
			if (last == 0)
				return ClassMatch::unterminated;
			pattern += 2;
		}
		if (first <= code && code <= last)
			member = true;
		first = code_of(*pattern++);
	} while (first != code_of(Char(']')));

	*after = pattern;
	return member != inverted ? ClassMatch::member : ClassMatch::not_member;
}

} // namespace

template <typename Char>
int qx_str_checked_copy(Char* dest, size_t dmax, const Char* src, size_t slen,
	const _qx_str_copy_texts_type& texts)
{
	if (dest == nullptr)
		return report_invalid(texts.dest_null, QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid(texts.dmax_zero, QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid(texts.dmax_above_max, QX_ERR_EXCEEDS_MAX);

	Violation violation = {nullptr, QX_ERR_OK};
	if (src == nullptr)
		violation = {texts.src_null, QX_ERR_NULL_POINTER};
	else if (slen == 0)
		violation = {texts.slen_zero, QX_ERR_ZERO_LENGTH};
	else if (slen > QX_RSIZE_MAX_STR)
		violation = {texts.slen_above_max, QX_ERR_EXCEEDS_MAX};
	else if (dest == src)
		violation = {texts.overlap, QX_ERR_OVERLAP};
	else
	{
		violation = copy_run(dest, dmax, src, slen, dest, texts.no_space, texts.overlap);
		// A copy cut short leaves no part of the text behind.
		if (violation.error != QX_ERR_OK)
			dest[0] = Char(0);
	}

	if (violation.error != QX_ERR_OK)
		handle_error(violation.message, violation.error);
	return violation.error;
}

template <typename Char>
int qx_str_checked_append(Char* dest, size_t dmax, const Char* src, size_t slen,
	const _qx_str_append_texts_type& texts)
{
	if (dest == nullptr)
		return report_invalid(texts.dest_null, QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid(texts.src_null, QX_ERR_NULL_POINTER);
	if (slen > QX_RSIZE_MAX_STR)
		return report_invalid(texts.slen_above_max, QX_ERR_EXCEEDS_MAX);
	if (dmax == 0)
		return report_invalid(texts.dmax_zero, QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid(texts.dmax_above_max, QX_ERR_EXCEEDS_MAX);

	// Find the end of the text in dest.
	const bool dest_below_src = lies_below(dest, src);
	Char* end = dest;
	size_t room = dmax;
	while (*end != Char(0))
	{
		if (dest_below_src && end == src)
			return report_error(texts.scan_overlap, QX_ERR_OVERLAP);
		++end;
		if (--room == 0)
			return report_error(texts.unterminated, QX_ERR_UNTERMINATED);
	}
	if (dest == src || end == src)
		return report_error(texts.overlap, QX_ERR_OVERLAP);
	if (slen == 0)
		return QX_ERR_OK;

	const Violation violation = copy_run(end, room, src, slen, dest, texts.no_space, texts.overlap);
	if (violation.error != QX_ERR_OK)
	{
		// An append cut short leaves the text as it was.
		*end = Char(0);
		handle_error(violation.message, violation.error);
	}
	return violation.error;
}

template <typename Char>
size_t qx_str_checked_length(const Char* text, size_t dmax, const _qx_str_length_texts_type& texts)
{
	if (text == nullptr)
		return 0;
	if (dmax == 0)
	{
		report_invalid(texts.dmax_zero, QX_ERR_ZERO_LENGTH);
		return 0;
	}
	if (dmax > QX_RSIZE_MAX_STR)
	{
		report_invalid(texts.dmax_above_max, QX_ERR_EXCEEDS_MAX);
		return 0;
	}
	size_t length = 0;
	while (length < dmax && text[length] != Char(0))
		++length;
	return length;
}

template <typename Char>
int qx_str_checked_compare(const Char* dest, size_t dmax, const Char* src, int* indicator,
	const _qx_str_compare_texts_type& texts, qx_str_key_t<Char> key)
{
	if (indicator == nullptr)
		return report_invalid(texts.indicator_null, QX_ERR_NULL_POINTER);
	*indicator = 0;
	if (dest == nullptr)
		return report_invalid(texts.dest_null, QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report_invalid(texts.src_null, QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report_invalid(texts.dmax_zero, QX_ERR_ZERO_LENGTH);
	if (dmax > QX_RSIZE_MAX_STR)
		return report_invalid(texts.dmax_above_max, QX_ERR_EXCEEDS_MAX);

	// After dmax equal characters the pair that follows decides, so "." with
	// dmax 1 tells whether src is exactly ".".
	while (*dest != Char(0) && *src != Char(0) && dmax > 0 && key(*dest) == key(*src))
	{
		++dest;
		++src;
		--dmax;
	}
	*indicator = clamped_difference(key(*dest), key(*src));
	return QX_ERR_OK;
}

template <typename Char>
bool qx_str_glob_match(const Char* pattern, const Char* text)
{
	if (pattern == nullptr || text == nullptr)
		return false;

	// Only the last "*" is remembered: the pattern position after it and the
	// text position its current attempt began at.
	const Char* star_pattern = nullptr;
	const Char* star_text = nullptr;
	for (;;)
	{
		const Char c = *text;
		Char p = *pattern++;
		bool matched = false;
		if (p == Char('?'))
		{
			matched = c != Char(0);
		}
		else if (p == Char('*'))
		{
			if (*pattern == Char(0))
				return true;
			star_pattern = pattern;
			star_text = text;
			continue;  // the empty run first
		}
		else
		{
			// The end of the text matches no class, inverted or not.
			const Char* after_class = nullptr;
			ClassMatch class_match = ClassMatch::unterminated;
			if (p == Char('['))
				class_match = c == Char(0) ? ClassMatch::not_member
					: match_class(pattern, c, &after_class);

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
				if (p == Char('\\'))
				{
					p = *pattern;
					if (p != Char(0))
						++pattern;
				}
				if (c == p && p == Char(0))
					return true;
				matched = c == p;
			}
		}

		if (matched)
		{
			++text;
			continue;
		}
		if (c == Char(0) || star_pattern == nullptr)
			return false;
		pattern = star_pattern;
		text = ++star_text;
	}
}

// The two widths the runtime library offers.
#define QX_STRING_INSTANTIATE(Char) \
	template int qx_str_checked_copy<Char>(Char*, size_t, const Char*, size_t, \
		const _qx_str_copy_texts_type&); \
	template int qx_str_checked_append<Char>(Char*, size_t, const Char*, size_t, \
		const _qx_str_append_texts_type&); \
	template size_t qx_str_checked_length<Char>(const Char*, size_t, \
		const _qx_str_length_texts_type&); \
	template int qx_str_checked_compare<Char>(const Char*, size_t, const Char*, int*, \
		const _qx_str_compare_texts_type&, qx_str_key_t<Char>); \
	template bool qx_str_glob_match<Char>(const Char*, const Char*);

QX_STRING_INSTANTIATE(char)
QX_STRING_INSTANTIATE(wchar_t)

#undef QX_STRING_INSTANTIATE
