//
// qx_memory.cpp
//
// Every member of a family runs the same checks in the same order; the
// members differ in unit width, limit and message texts, so each family is
// one template over the unit type, given its member's texts.
//

#include "qx_memory.h"

namespace
{

// Messages of a copy or move member, in check order.
struct CopyTexts
{
	const char* dest_null;
	const char* dmax_zero;
	const char* dmax_above_max;
	const char* smax_zero;
	const char* smax_above_dmax;
	const char* src_null;
	const char* overlap;  // null: the member allows overlap
};

// Messages of a compare member, in check order.
struct CompareTexts
{
	const char* diff_null;
	const char* dest_null;
	const char* src_null;
	const char* dmax_zero;
	const char* dmax_above_max;
	const char* smax_zero;
	const char* smax_above_dmax;
};

// Messages of a fill member, in check order.
struct FillTexts
{
	const char* dest_null;
	const char* len_zero;
	const char* len_above_max;
};

// Every violation goes through the memory family's handler with a null pointer argument, and the
// same error number is returned, so a caller gets it even when the handler ignores it.
int report(const char* message, int error)
{
	invoke_safe_mem_constraint_handler(message, nullptr, error);
	return error;
}

// All three limits describe the same 256 MiB byte extent: 0x10000000 bytes, 0x8000000 × 2 and
// 0x4000000 × 4.
template <typename Unit> constexpr uint32_t unit_limit();
template <> constexpr uint32_t unit_limit<uint8_t>() { return QX_RSIZE_MAX_MEM; }
template <> constexpr uint32_t unit_limit<uint16_t>() { return QX_RSIZE_MAX_MEM16; }
template <> constexpr uint32_t unit_limit<uint32_t>() { return QX_RSIZE_MAX_MEM32; }

// The narrowing casts in these overloads drop the high bits of value, so memset with 0x1234 writes
// bytes of 0x34 and memset16 writes 0x1234.
void fill_units(uint8_t* dest, uint32_t len, uint32_t value)
{
	qx_mem_prim_set(dest, len, static_cast<uint8_t>(value));
}

void fill_units(uint16_t* dest, uint32_t len, uint32_t value)
{
	qx_mem_prim_set16(dest, len, static_cast<uint16_t>(value));
}

void fill_units(uint32_t* dest, uint32_t len, uint32_t value)
{
	qx_mem_prim_set32(dest, len, value);
}

// The move primitives are used for both copy and move members; the memcpy members differ only in
// rejecting overlap beforehand.
void move_units(uint8_t* dest, const uint8_t* src, uint32_t len)
{
	qx_mem_prim_move(dest, src, len);
}

void move_units(uint16_t* dest, const uint16_t* src, uint32_t len)
{
	qx_mem_prim_move16(dest, src, len);
}

void move_units(uint32_t* dest, const uint32_t* src, uint32_t len)
{
	qx_mem_prim_move32(dest, src, len);
}

// Bytes are ordered unsigned: -1 or 1.
int unit_difference(uint8_t dest, uint8_t src)
{
	// Only called for bytes already known to differ, so the result is strictly -1 or 1 and never
	// 0.
	return dest < src ? -1 : 1;
}

int unit_difference(uint16_t dest, uint16_t src)
{
	// Both units fit in int, so the difference is exact; for example, 0x0001 minus 0xFFFF gives
	// -65534.
	return static_cast<int>(dest) - static_cast<int>(src);
}

int unit_difference(uint32_t dest, uint32_t src)
{
	// The subtraction wraps in 32 bits before the cast, so 1 minus 0xFFFFFFFF gives 2 and 0 minus
	// 1 gives -1.
	return static_cast<int32_t>(dest - src);
}

// Whether dest (dmax units) and src (smax units) overlap: dest lies above src
// and below its end, or src lies above dest and below its end. Computed on
// addresses and byte extents, so no pointer is formed past either object.
template <typename Unit>
bool objects_overlap(const Unit* dest, uint32_t dmax, const Unit* src, uint32_t smax)
{
	const uintptr_t dest_at = reinterpret_cast<uintptr_t>(dest);
	const uintptr_t src_at = reinterpret_cast<uintptr_t>(src);
	const uintptr_t dest_bytes = static_cast<uintptr_t>(dmax) * sizeof(Unit);
	const uintptr_t src_bytes = static_cast<uintptr_t>(smax) * sizeof(Unit);
	// Worked example: a uint32_t src at 0x1000 with smax 2 spans 8 bytes; a dest at 0x1004 is 4
	// bytes above it, 4 < 8, so they overlap. The dest extent counts all dmax units, not only the
	// smax units written.
	if (dest_at > src_at)
		return dest_at - src_at < src_bytes;
	if (dest_at < src_at)
		return src_at - dest_at < dest_bytes;
	return false;
}

// A broken rule: its message and error number (QX_ERR_OK for none).
struct Violation
{
	const char* message;
	int error;
};

// The first rule a copy breaks once dest and dmax were accepted.
template <typename Unit>
Violation source_violation(const Unit* dest, uint32_t dmax, const Unit* src, uint32_t smax,
	const CopyTexts& texts)
{
	// The length checks come before the null check, so smax 0 with a null src reports the zero
	// length first.
	if (smax == 0)
		return {texts.smax_zero, QX_ERR_ZERO_LENGTH};
	if (smax > dmax)
		return {texts.smax_above_dmax, QX_ERR_EXCEEDS_MAX};
	if (src == nullptr)
		return {texts.src_null, QX_ERR_NULL_POINTER};
	// The memmove texts leave overlap null, which skips this test, and the shared move primitive
	// handles overlapping objects.
	if (texts.overlap != nullptr && objects_overlap(dest, dmax, src, smax))
		return {texts.overlap, QX_ERR_OVERLAP};
	return {nullptr, QX_ERR_OK};
}

template <typename Unit>
int copy_units(Unit* dest, uint32_t dmax, const Unit* src, uint32_t smax, const CopyTexts& texts)
{
	// These three failures return before dest is trusted, so dest is left untouched; only later
	// failures clear it.
	if (dest == nullptr)
		return report(texts.dest_null, QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report(texts.dmax_zero, QX_ERR_ZERO_LENGTH);
	if (dmax > unit_limit<Unit>())
		return report(texts.dmax_above_max, QX_ERR_EXCEEDS_MAX);

	// dest is known good from here on: it is cleared before any report, so the
	// caller never sees part of a copy.
	const Violation violation = source_violation(dest, dmax, src, smax, texts);
	if (violation.error != QX_ERR_OK)
	{
		// All dmax units are cleared, not just smax, so no old contents remain either.
		fill_units(dest, dmax, 0);
		return report(violation.message, violation.error);
	}

	// Only smax units are written; units from smax up to dmax keep their earlier values.
	move_units(dest, src, smax);
	return QX_ERR_OK;
}

template <typename Unit>
int compare_units(const Unit* dest, uint32_t dmax, const Unit* src, uint32_t smax, int* diff,
	const CompareTexts& texts)
{
	// With diff null there is nowhere to write a result, so it is left unwritten; every later
	// check leaves *diff at -1.
	if (diff == nullptr)
		return report(texts.diff_null, QX_ERR_NULL_POINTER);
	*diff = -1;
	if (dest == nullptr)
		return report(texts.dest_null, QX_ERR_NULL_POINTER);
	if (src == nullptr)
		return report(texts.src_null, QX_ERR_NULL_POINTER);
	if (dmax == 0)
		return report(texts.dmax_zero, QX_ERR_ZERO_LENGTH);
	if (dmax > unit_limit<Unit>())
		return report(texts.dmax_above_max, QX_ERR_EXCEEDS_MAX);
	if (smax == 0)
		return report(texts.smax_zero, QX_ERR_ZERO_LENGTH);
	if (smax > dmax)
		return report(texts.smax_above_dmax, QX_ERR_EXCEEDS_MAX);

	*diff = 0;
	// The same pointer compares equal to itself, so the scan is skipped and *diff stays 0.
	if (dest == src)
		return QX_ERR_OK;
	// Only the first smax units are compared; dmax bounds smax but is never scanned past it.
	for (uint32_t i = 0; i < smax; ++i)
	{
		if (dest[i] != src[i])
		{
			*diff = unit_difference(dest[i], src[i]);
			break;
		}
	}
	return QX_ERR_OK;
}

template <typename Unit>
int fill_checked(Unit* dest, uint32_t len, uint32_t value, const FillTexts& texts)
{
	if (dest == nullptr)
		return report(texts.dest_null, QX_ERR_NULL_POINTER);
	if (len == 0)
		return report(texts.len_zero, QX_ERR_ZERO_LENGTH);
	// Example: qx_memset32_s accepts len up to 0x4000000, which is 256 MiB of 4-byte units.
	if (len > unit_limit<Unit>())
		return report(texts.len_above_max, QX_ERR_EXCEEDS_MAX);
	fill_units(dest, len, value);
	return QX_ERR_OK;
}

// Each member's texts follow the field order of its struct, which is also the order its checks
// run.
const CopyTexts memcpy_texts = {
	"qx_memcpy_s: dest is NULL", "qx_memcpy_s: dmax is 0", "qx_memcpy_s: dmax exceeds max",
	"qx_memcpy_s: smax is 0", "qx_memcpy_s: smax exceeds dmax", "qx_memcpy_s: src is NULL",
	"qx_memcpy_s: overlap undefined"};

const CopyTexts memcpy16_texts = {
	"qx_memcpy16_s: dest is NULL", "qx_memcpy16_s: dmax is 0", "qx_memcpy16_s: dmax exceeds max",
	"qx_memcpy16_s: smax is 0", "qx_memcpy16_s: smax exceeds dmax", "qx_memcpy16_s: src is NULL",
	"qx_memcpy16_s: overlap undefined"};

const CopyTexts memcpy32_texts = {
	"qx_memcpy32_s: dest is NULL", "qx_memcpy32_s: dmax is 0", "qx_memcpy32_s: dmax exceeds max",
	"qx_memcpy32_s: smax is 0", "qx_memcpy32_s: smax exceeds dmax", "qx_memcpy32_s: src is NULL",
	"qx_memcpy32_s: overlap undefined"};

// A null overlap text makes source_violation skip the overlap test for all three move members.
const CopyTexts memmove_texts = {
	"qx_memmove_s: dest is null", "qx_memmove_s: dmax is 0", "qx_memmove_s: dmax exceeds max",
	"qx_memmove_s: smax is 0", "qx_memmove_s: smax exceeds max", "qx_memmove_s: src is null",
	nullptr};

const CopyTexts memmove16_texts = {
	"memove16_s: dest is null", "memove16_s: dmax is 0", "memove16_s: dmax  exceeds max",
	"memove16_s: smax is 0", "memove16_s: smax exceeds dmax", "memove16_s: src is null",
	nullptr};

const CopyTexts memmove32_texts = {
	"memove32_s: dest is null", "memove32_s: dest is zero", "memove32_s: dmax exceeds max",
	"memove32_s: smax is 0", "memove32_s: smax exceeds dmax", "memove32_s: src is null",
	nullptr};

const CompareTexts memcmp_texts = {
	"qx_memcmp_s: diff is null", "qx_memcmp_s: dest is null", "qx_memcmp_s: src is null",
	"qx_memcmp_s: dmax is 0", "qx_memcmp_s: dmax exceeds max", "qx_memcmp_s: smax is 0",
	"qx_memcmp_s: smax exceeds dmax"};

const CompareTexts memcmp16_texts = {
	"qx_memcmp16_s: diff is null", "qx_memcmp16_s: dest is null", "qx_memcmp16_s: src is null",
	"qx_memcmp16_s: dmax is 0", "qx_memcmp16_s: dmax exceeds max", "qx_memcmp16_s: smax is 0",
	"qx_memcmp16_s: smax exceeds dmax"};

const CompareTexts memcmp32_texts = {
	"qx_memcmp32_s: diff is null", "qx_memcmp32_s: dest is null", "qx_memcmp32_s: src is null",
	"qx_memcmp32_s: dmax is 0", "qx_memcmp32_s: dmax exceeds max", "qx_memcmp32_s: smax is 0",
	"qx_memcmp32_s: smax exceeds dmax"};

const FillTexts memset_texts = {
	"qx_memset_s: dest is null", "qx_memset_s: len is 0", "qx_memset_s: len exceeds max"};

const FillTexts memset16_texts = {
	"qx_memset16_s: dest is null", "qx_memset16_s: len is 0", "qx_memset16_s: len exceeds max"};

const FillTexts memset32_texts = {
	"qx_memset32_s: dest is null", "qx_memset32_s: len is 0", "qx_memset32_s: len  exceeds max"};

const FillTexts memzero_texts = {
	"qx_memzero_s: dest is null", "qx_memzero_s: len is 0", "qx_memzero_s: len exceeds max"};

const FillTexts memzero16_texts = {
	"qx_memzero16_s: dest is null", "qx_memzero16_s: len is 0", "qx_memzero16_s: len exceeds max"};

const FillTexts memzero32_texts = {
	"qx_memzero32_s: dest is null", "qx_memzero32_s: len is 0", "qx_memzero32_s: len exceeds max"};

} // namespace

// The void pointers are reinterpreted as byte units, so dmax and smax count bytes here.
int qx_memcpy_s(void* dest, uint32_t dmax, const void* src, uint32_t smax)
{
	return copy_units(static_cast<uint8_t*>(dest), dmax, static_cast<const uint8_t*>(src), smax,
		memcpy_texts);
}

int qx_memcpy16_s(uint16_t* dest, uint32_t dmax, const uint16_t* src, uint32_t smax)
{
	return copy_units(dest, dmax, src, smax, memcpy16_texts);
}

int qx_memcpy32_s(uint32_t* dest, uint32_t dmax, const uint32_t* src, uint32_t smax)
{
	return copy_units(dest, dmax, src, smax, memcpy32_texts);
}

int qx_memmove_s(void* dest, uint32_t dmax, const void* src, uint32_t smax)
{
	return copy_units(static_cast<uint8_t*>(dest), dmax, static_cast<const uint8_t*>(src), smax,
		memmove_texts);
}

int qx_memmove16_s(uint16_t* dest, uint32_t dmax, const uint16_t* src, uint32_t smax)
{
	return copy_units(dest, dmax, src, smax, memmove16_texts);
}

int qx_memmove32_s(uint32_t* dest, uint32_t dmax, const uint32_t* src, uint32_t smax)
{
	return copy_units(dest, dmax, src, smax, memmove32_texts);
}

// For the byte form, *diff is only ever -1, 0 or 1, since unit_difference for uint8_t never
// returns the real difference.
int qx_memcmp_s(const void* dest, uint32_t dmax, const void* src, uint32_t smax, int* diff)
{
	return compare_units(static_cast<const uint8_t*>(dest), dmax, static_cast<const uint8_t*>(src),
		smax, diff, memcmp_texts);
}

int qx_memcmp16_s(const uint16_t* dest, uint32_t dmax, const uint16_t* src, uint32_t smax,
	int* diff)
{
	return compare_units(dest, dmax, src, smax, diff, memcmp16_texts);
}

int qx_memcmp32_s(const uint32_t* dest, uint32_t dmax, const uint32_t* src, uint32_t smax,
	int* diff)
{
	return compare_units(dest, dmax, src, smax, diff, memcmp32_texts);
}

// The fill and zero members share fill_checked; they check dest, then zero length, then the
// width's limit.
int qx_memset_s(void* dest, uint32_t len, uint32_t value)
{
	return fill_checked(static_cast<uint8_t*>(dest), len, value, memset_texts);
}

int qx_memset16_s(uint16_t* dest, uint32_t len, uint32_t value)
{
	return fill_checked(dest, len, value, memset16_texts);
}

int qx_memset32_s(uint32_t* dest, uint32_t len, uint32_t value)
{
	return fill_checked(dest, len, value, memset32_texts);
}

// A zero value through fill_units for each width gives an all-zero fill under the same three
// checks as memset.
int qx_memzero_s(void* dest, uint32_t len)
{
	return fill_checked(static_cast<uint8_t*>(dest), len, 0, memzero_texts);
}

int qx_memzero16_s(uint16_t* dest, uint32_t len)
{
	return fill_checked(dest, len, 0, memzero16_texts);
}

int qx_memzero32_s(uint32_t* dest, uint32_t len)
{
	return fill_checked(dest, len, 0, memzero32_texts);
}
