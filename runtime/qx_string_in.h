//
// qx_string_in.h
//
// The string functions of both widths written once: each is a template over
// the character type (char or wchar_t), given its member's message texts and,
// for the comparisons, the member's character key. The narrow and wide
// functions of qx_string_a.h and qx_string_w.h call these with their own
// texts; both widths are instantiated in qx_string_in.cpp.
//

#ifndef QX_STRING_IN_H
#define QX_STRING_IN_H

#include <cstddef>
#include <cstdint>

#include "qx_common.h"

// Messages of a copy member, in check order.
struct _qx_str_copy_texts_type
{
	const char* dest_null;
	const char* dmax_zero;
	const char* dmax_above_max;
	const char* src_null;
	const char* slen_zero;
	const char* slen_above_max;
	const char* overlap;
	const char* no_space;
};

// Messages of an append member, in check order.
struct _qx_str_append_texts_type
{
	const char* dest_null;
	const char* src_null;
	const char* slen_above_max;
	const char* dmax_zero;
	const char* dmax_above_max;
	const char* scan_overlap;  // src met while looking for the end of dest
	const char* unterminated;
	const char* overlap;
	const char* no_space;
};

// Messages of a length member.
struct _qx_str_length_texts_type
{
	const char* dmax_zero;
	const char* dmax_above_max;
};

// Messages of a comparison member, in check order.
struct _qx_str_compare_texts_type
{
	const char* indicator_null;
	const char* dest_null;
	const char* src_null;
	const char* dmax_zero;
	const char* dmax_above_max;
};

// A member's messages are its prefix, a colon, a blank and the rule; these
// build each record from the prefix, so the rules are written once for both
// widths.
#define QX_STR_COPY_TEXTS(prefix) \
	{prefix ": dest is null", prefix ": dmax is 0", prefix ": dmax exceeds max", \
		prefix ": src is null", prefix ": slen is zero", prefix ": slen exceeds max", \
		prefix ": overlapping objects", prefix ": not enough space for src"}

// scan_prefix heads the overlap met while looking for the end of dest.
#define QX_STR_APPEND_TEXTS(prefix, scan_prefix) \
	{prefix ": dest is null", prefix ": src is null", prefix ": slen exceeds max", \
		prefix ": dmax is 0", prefix ": dmax exceeds max", scan_prefix ": overlapping objects", \
		prefix ": dest unterminated", prefix ": overlapping objects", \
		prefix ": not enough space for src"}

#define QX_STR_LENGTH_TEXTS(prefix) {prefix ": dmax is 0", prefix ": dmax exceeds max"}

#define QX_STR_COMPARE_TEXTS(prefix) \
	{prefix ": indicator is null", prefix ": dest is null", prefix ": src is null", \
		prefix ": dmax is 0", prefix ": dmax exceeds max"}

// What a comparison member compares of a character: two characters are equal
// when their keys are, and the indicator is the difference of the keys.
template <typename Char> using qx_str_key_t = int64_t (*)(Char c);

// The bounded copy of qx_strncpy_s_a for either width, reporting with texts.
template <typename Char>
int qx_str_checked_copy(Char* dest, size_t dmax, const Char* src, size_t slen,
	const _qx_str_copy_texts_type& texts);

// The bounded append of qx_strncat_s_a for either width, reporting with texts.
template <typename Char>
int qx_str_checked_append(Char* dest, size_t dmax, const Char* src, size_t slen,
	const _qx_str_append_texts_type& texts);

// The bounded length of qx_strnlen_s_a for either width, reporting with texts.
template <typename Char>
size_t qx_str_checked_length(const Char* text, size_t dmax, const _qx_str_length_texts_type& texts);

// The bounded comparison of qx_strncmp_s_a for either width, reporting with
// texts: characters are compared by key, and *indicator is the difference of
// the keys of the first differing pair (or of the pair after dmax equal
// ones), held to the int range.
template <typename Char>
int qx_str_checked_compare(const Char* dest, size_t dmax, const Char* src, int* indicator,
	const _qx_str_compare_texts_type& texts, qx_str_key_t<Char> key);

// The glob match of qx_str_glob_match_a for either width; class ranges
// compare the characters' unsigned code values.
template <typename Char>
bool qx_str_glob_match(const Char* pattern, const Char* text);

#endif // QX_STRING_IN_H
