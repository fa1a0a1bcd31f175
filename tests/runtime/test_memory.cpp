//
// test_memory.cpp
//
// The bounds-checking memory functions: check order, messages and what
// happens to the destination for every member; comparison answers; overlap
// on byte extents; overlap-correct moves; and the memory handler slot.
//

#include "qx_memory.h"

#include "support/test_files.h"
#include "test_handler_reports.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using qx_runtime_test::record_report;
using qx_runtime_test::reports;

// A process starts with no memory handler: a violation then prints the
// ignoring handler's line and returns its error. Under CTest every test runs
// in a process of its own; run as one binary, this test comes first.
TEST(MemoryHandlerTest, EmptySlotActsAsTheIgnoringHandler)
{
	// The ignoring handler writes its line to standard output, so the violation is made in a child
	// whose output is captured; fork copies the parent's slot, so the child sees it empty only if
	// nothing in this process set it before.
	const qx_test::ChildResult child = qx_test::runInChild([] {
		const int error = qx_memcpy_s(nullptr, 4, nullptr, 4);
		// Installing returns what the slot held; nullptr here means it was still empty after the
		// violation.
		const bool slot_was_empty = set_mem_constraint_handler_s(nullptr) == nullptr;
		return error == QX_ERR_NULL_POINTER && slot_was_empty ? 0 : 1;
	});
	EXPECT_TRUE(child.exited);
	EXPECT_EQ(child.status, 0);
	EXPECT_EQ(child.output, "IGNORE CONSTRAINT HANDLER: (400) qx_memcpy_s: dest is NULL\n");
}

// Trace: record is installed; installing null returns record; installing record then returns
// ignore_handler_s, so a null install is stored as the ignoring handler; the last null install
// returns record again and leaves the ignoring handler in the slot.
TEST(MemoryHandlerTest, InstallReturnsThePreviousHandlerAndNullMeansIgnore)
{
	set_mem_constraint_handler_s(record_report);
	EXPECT_EQ(set_mem_constraint_handler_s(nullptr), record_report);
	EXPECT_EQ(set_mem_constraint_handler_s(record_report), ignore_handler_s);
	EXPECT_EQ(set_mem_constraint_handler_s(nullptr), record_report);
}

// Installs the recording handler for the memory family for one test.
class MemoryTest : public ::testing::Test
{
protected:
	// The report list is cleared before the handler goes in, so each test starts with no reports;
	// TearDown puts back whatever handler the slot held before.
	void SetUp() override
	{
		reports.clear();
		m_previous = set_mem_constraint_handler_s(record_report);
	}

	void TearDown() override
	{
		set_mem_constraint_handler_s(m_previous);
	}

	// Expects exactly one report since the last call, of error and message.
	static void expect_one_report(int error, const char* message)
	{
		qx_runtime_test::expect_report(error, message);
	}

private:
	qx_constraint_handler_t m_previous = nullptr;
};

// Every member seen through bytes, so one table covers the three widths.
using CopyFn = int (*)(void* dest, uint32_t dmax, const void* src, uint32_t smax);
using CompareFn = int (*)(const void* dest, uint32_t dmax, const void* src, uint32_t smax, int* diff);
using FillFn = int (*)(void* dest, uint32_t len, uint32_t value);

// These adapters cast the untyped pointers to the member's unit type so the 16- and 32-bit members
// fit the byte-typed function pointers; dmax and smax still count units, not bytes.
template <typename Unit, int (*Fn)(Unit*, uint32_t, const Unit*, uint32_t)>
int copy_as_bytes(void* dest, uint32_t dmax, const void* src, uint32_t smax)
{
	return Fn(static_cast<Unit*>(dest), dmax, static_cast<const Unit*>(src), smax);
}

template <typename Unit, int (*Fn)(const Unit*, uint32_t, const Unit*, uint32_t, int*)>
int compare_as_bytes(const void* dest, uint32_t dmax, const void* src, uint32_t smax, int* diff)
{
	return Fn(static_cast<const Unit*>(dest), dmax, static_cast<const Unit*>(src), smax, diff);
}

template <typename Unit, int (*Fn)(Unit*, uint32_t, uint32_t)>
int fill_as_bytes(void* dest, uint32_t len, uint32_t value)
{
	return Fn(static_cast<Unit*>(dest), len, value);
}

// The zero members take no value; the unused third parameter makes them fit FillFn.
template <typename Unit, int (*Fn)(Unit*, uint32_t)>
int zero_as_bytes(void* dest, uint32_t len, uint32_t)
{
	return Fn(static_cast<Unit*>(dest), len);
}

// One copy or move member: width is bytes per unit, limit the largest dmax it accepts, and
// messages the exact report texts, compared character for character.
struct CopyMember
{
	const char* name;
	CopyFn fn;
	size_t width;
	uint32_t limit;
	// dest null, dmax 0, dmax above limit, smax 0, smax above dmax, src null,
	// overlap (null: the member moves overlapping objects)
	std::array<const char*, 7> messages;
};

// Order matters: later tests take entries 0, 1 and 2 as the byte, 16-bit and 32-bit copy members.
// The move members have no overlap message, so the overlap case is skipped for them.
const CopyMember copy_members[] = {
	{"qx_memcpy_s", qx_memcpy_s, 1, QX_RSIZE_MAX_MEM,
		{"qx_memcpy_s: dest is NULL", "qx_memcpy_s: dmax is 0", "qx_memcpy_s: dmax exceeds max",
			"qx_memcpy_s: smax is 0", "qx_memcpy_s: smax exceeds dmax", "qx_memcpy_s: src is NULL",
			"qx_memcpy_s: overlap undefined"}},
	{"qx_memcpy16_s", copy_as_bytes<uint16_t, qx_memcpy16_s>, 2, QX_RSIZE_MAX_MEM16,
		{"qx_memcpy16_s: dest is NULL", "qx_memcpy16_s: dmax is 0", "qx_memcpy16_s: dmax exceeds max",
			"qx_memcpy16_s: smax is 0", "qx_memcpy16_s: smax exceeds dmax", "qx_memcpy16_s: src is NULL",
			"qx_memcpy16_s: overlap undefined"}},
	{"qx_memcpy32_s", copy_as_bytes<uint32_t, qx_memcpy32_s>, 4, QX_RSIZE_MAX_MEM32,
		{"qx_memcpy32_s: dest is NULL", "qx_memcpy32_s: dmax is 0", "qx_memcpy32_s: dmax exceeds max",
			"qx_memcpy32_s: smax is 0", "qx_memcpy32_s: smax exceeds dmax", "qx_memcpy32_s: src is NULL",
			"qx_memcpy32_s: overlap undefined"}},
	{"qx_memmove_s", qx_memmove_s, 1, QX_RSIZE_MAX_MEM,
		{"qx_memmove_s: dest is null", "qx_memmove_s: dmax is 0", "qx_memmove_s: dmax exceeds max",
			"qx_memmove_s: smax is 0", "qx_memmove_s: smax exceeds max", "qx_memmove_s: src is null",
			nullptr}},
	{"qx_memmove16_s", copy_as_bytes<uint16_t, qx_memmove16_s>, 2, QX_RSIZE_MAX_MEM16,
		{"memove16_s: dest is null", "memove16_s: dmax is 0", "memove16_s: dmax  exceeds max",
			"memove16_s: smax is 0", "memove16_s: smax exceeds dmax", "memove16_s: src is null",
			nullptr}},
	{"qx_memmove32_s", copy_as_bytes<uint32_t, qx_memmove32_s>, 4, QX_RSIZE_MAX_MEM32,
		{"memove32_s: dest is null", "memove32_s: dest is zero", "memove32_s: dmax exceeds max",
			"memove32_s: smax is 0", "memove32_s: smax exceeds dmax", "memove32_s: src is null",
			nullptr}},
};

// Source bytes are 1 to 64, neither 0 nor 0xAA, so zeroed, copied and untouched destination bytes
// can all be told apart.
constexpr uint8_t FRESH = 0xAA;  // what an untouched destination byte holds

// Source bytes at the start, destination well above them, so that even a
// dmax at the limit does not make the two overlap.
struct CopyArena
{
	// Aligned to 8 so the destination at offset 64 suits 16- and 32-bit units.
	alignas(8) uint8_t bytes[128];

	CopyArena()
	{
		for (size_t i = 0; i < 64; ++i)
			bytes[i] = static_cast<uint8_t>(i + 1);
		std::memset(bytes + 64, FRESH, 64);
	}

	const uint8_t* src() const { return bytes; }
	uint8_t* dest() { return bytes + 64; }

	// Destination bytes [0, zero_bytes) are zero, [.., copied) are the
	// source's, the rest are untouched.
	void expect_dest(size_t zero_bytes, size_t copied_bytes = 0)
	{
		// The copied range is tested first: with copied_bytes 12 and zero_bytes 0 (a 32-bit copy
		// of 3 units), bytes 0 to 11 must match the source and bytes 12 to 63 must still be 0xAA.
		for (size_t i = 0; i < 64; ++i)
		{
			uint8_t expected = FRESH;
			if (i < copied_bytes)
				expected = bytes[i];
			else if (i < zero_bytes)
				expected = 0;
			EXPECT_EQ(dest()[i], expected) << "destination byte " << i;
		}
	}
};

TEST_F(MemoryTest, CopyAndMoveCheckOrderMessagesAndDestination)
{
	for (const CopyMember& member : copy_members)
	{
		SCOPED_TRACE(member.name);
		// Once dest and dmax pass, a later failure clears dest's dmax units: for the 32-bit
		// members 16 bytes become zero and bytes 16 to 63 stay untouched.
		const size_t cleared = 4 * member.width;  // dmax 4 units
		{
			CopyArena arena;  // both null: dest is checked first
			// dmax and smax are valid and both pointers null; the report names dest, so dest is
			// checked before src.
			EXPECT_EQ(member.fn(nullptr, 4, nullptr, 2), QX_ERR_NULL_POINTER);
			expect_one_report(QX_ERR_NULL_POINTER, member.messages[0]);
		}
		{
			CopyArena arena;
			EXPECT_EQ(member.fn(arena.dest(), 0, arena.src(), 2), QX_ERR_ZERO_LENGTH);
			expect_one_report(QX_ERR_ZERO_LENGTH, member.messages[1]);
			// The first three failures, on dest or dmax, leave every destination byte untouched.
			arena.expect_dest(0);
		}
		{
			CopyArena arena;
			EXPECT_EQ(member.fn(arena.dest(), member.limit + 1, arena.src(), 2), QX_ERR_EXCEEDS_MAX);
			expect_one_report(QX_ERR_EXCEEDS_MAX, member.messages[2]);
			arena.expect_dest(0);
		}
		{
			CopyArena arena;
			EXPECT_EQ(member.fn(arena.dest(), 4, arena.src(), 0), QX_ERR_ZERO_LENGTH);
			expect_one_report(QX_ERR_ZERO_LENGTH, member.messages[3]);
			arena.expect_dest(cleared);
		}
		{
			CopyArena arena;
			// smax of 5 units against a dmax of 4: the source would not fit.
			EXPECT_EQ(member.fn(arena.dest(), 4, arena.src(), 5), QX_ERR_EXCEEDS_MAX);
			expect_one_report(QX_ERR_EXCEEDS_MAX, member.messages[4]);
			arena.expect_dest(cleared);
		}
		{
			CopyArena arena;
			EXPECT_EQ(member.fn(arena.dest(), 4, nullptr, 2), QX_ERR_NULL_POINTER);
			expect_one_report(QX_ERR_NULL_POINTER, member.messages[5]);
			arena.expect_dest(cleared);
		}
		if (member.messages[6] != nullptr)
		{
			CopyArena arena;  // src one unit above dest, inside its dmax units
			// For the 32-bit members dest covers bytes 0 to 15 and src bytes 4 to 11, inside them.
			EXPECT_EQ(member.fn(arena.dest(), 4, arena.dest() + member.width, 2), QX_ERR_OVERLAP);
			expect_one_report(QX_ERR_OVERLAP, member.messages[6]);
			arena.expect_dest(cleared);
		}
		{
			CopyArena arena;  // a dmax at the limit is accepted; only smax units are written
			// A dmax at the limit is far beyond the arena's 64 destination bytes; the call stays
			// inside them only because just 3 units are written, and expect_dest shows the rest of
			// dmax is not cleared on success.
			EXPECT_EQ(member.fn(arena.dest(), member.limit, arena.src(), 3), QX_ERR_OK);
			EXPECT_TRUE(reports.empty());
			arena.expect_dest(0, 3 * member.width);
		}
	}
}

// Where the overlap test draws its line, in units of each width: a fault in
// the byte extents (units for bytes, or smax for dmax) moves the line.
TEST_F(MemoryTest, CopyOverlapIsDecidedOnByteExtents)
{
	// Each case places dest and src in one buffer by unit offset; overlap says whether the member
	// must refuse the pair.
	struct Case
	{
		const CopyMember& member;
		size_t dest_unit;  // offsets into one array, in units
		uint32_t dmax;
		size_t src_unit;
		uint32_t smax;
		bool overlap;
	};
	const CopyMember& bytes = copy_members[0];
	const CopyMember& units16 = copy_members[1];
	const CopyMember& units32 = copy_members[2];
	// 16-bit dest unit 0 with dmax 4 spans bytes 0 to 7 and src unit 4 starts at byte 8, so they
	// only touch; with dmax 5 dest spans bytes 0 to 9 and reaches src, though read as bytes it
	// would end at byte 4. 32-bit dest unit 2 with dmax 4 spans bytes 8 to 23 and src unit 0 with
	// smax 3 spans bytes 0 to 11, sharing 8 to 11; dest unit 3 starts at byte 12 and clears them.
	// Equal dest and src are accepted.
	const Case cases[] = {
		{bytes, 0, 8, 4, 4, true},     // src inside dest
		{bytes, 4, 4, 0, 4, false},    // dest right behind src
		{bytes, 3, 4, 0, 4, true},     // dest on src's last byte
		{bytes, 0, 8, 8, 4, false},    // src right behind dest
		{bytes, 0, 8, 7, 1, true},     // src on dest's last byte
		{bytes, 5, 8, 5, 8, false},    // the same object: not an overlap
		{units16, 0, 4, 4, 2, false},
		{units16, 0, 5, 4, 2, true},
		{units16, 2, 2, 0, 2, false},
		{units16, 1, 2, 0, 2, true},
		{units32, 0, 4, 4, 4, false},
		{units32, 0, 5, 4, 4, true},
		{units32, 3, 4, 0, 3, false},
		{units32, 2, 4, 0, 3, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.member.name) + " dest unit " + std::to_string(c.dest_unit) +
			" src unit " + std::to_string(c.src_unit));
		// Filled with 1 to 64 so a copied range differs from zero; the widest case ends at byte
		// 28.
		alignas(8) uint8_t buffer[64];
		for (size_t i = 0; i < sizeof buffer; ++i)
			buffer[i] = static_cast<uint8_t>(i + 1);
		uint8_t* dest = buffer + c.dest_unit * c.member.width;
		const uint8_t* src = buffer + c.src_unit * c.member.width;
		// A snapshot of the source, taken before the call, is what dest must hold afterwards.
		std::vector<uint8_t> src_before(src, src + c.smax * c.member.width);

		const int error = c.member.fn(dest, c.dmax, src, c.smax);
		if (c.overlap)
		{
			EXPECT_EQ(error, QX_ERR_OVERLAP);
			expect_one_report(QX_ERR_OVERLAP, c.member.messages[6]);
			// A refused pair has dest's dmax units zeroed, e.g. 20 bytes for the 32-bit case with
			// dmax 5.
			for (size_t i = 0; i < c.dmax * c.member.width; ++i)
				EXPECT_EQ(dest[i], 0) << "byte " << i;
		}
		else
		{
			EXPECT_EQ(error, QX_ERR_OK);
			EXPECT_TRUE(reports.empty());
			EXPECT_EQ(std::memcmp(dest, src_before.data(), src_before.size()), 0);
		}
	}
}

// Units 0 to 15 start out holding their index. Upwards, units 2 to 9 must receive the old 0 to 7,
// which a front-to-back copy would spoil: unit 2 would already hold 0 when it is read for unit 4.
// Downwards, units 0 to 7 receive the old 2 to 9, which a back-to-front copy would spoil the same
// way.
template <typename Unit>
void expect_moves_both_ways(int (*move)(Unit*, uint32_t, const Unit*, uint32_t))
{
	Unit units[16];
	auto reset = [&units] {
		for (size_t i = 0; i < 16; ++i)
			units[i] = static_cast<Unit>(i);
	};

	reset();  // upwards: dest above src, the objects share 6 units
	ASSERT_EQ(move(units + 2, 10, units, 8), QX_ERR_OK);
	for (size_t i = 0; i < 16; ++i)
		EXPECT_EQ(units[i], static_cast<Unit>(i < 2 || i >= 10 ? i : i - 2)) << "unit " << i;

	reset();  // downwards
	ASSERT_EQ(move(units, 10, units + 2, 8), QX_ERR_OK);
	for (size_t i = 0; i < 16; ++i)
		EXPECT_EQ(units[i], static_cast<Unit>(i < 8 ? i + 2 : i)) << "unit " << i;
}

TEST_F(MemoryTest, MoveIsCorrectForOverlappingObjects)
{
	{
		SCOPED_TRACE("qx_memmove_s");
		// qx_memmove_s takes untyped pointers, so a lambda adapts it to the typed signature.
		expect_moves_both_ways<uint8_t>([](uint8_t* d, uint32_t dmax, const uint8_t* s, uint32_t smax) {
			return qx_memmove_s(d, dmax, s, smax);
		});
	}
	{
		SCOPED_TRACE("qx_memmove16_s");
		expect_moves_both_ways<uint16_t>(qx_memmove16_s);
	}
	{
		SCOPED_TRACE("qx_memmove32_s");
		expect_moves_both_ways<uint32_t>(qx_memmove32_s);
	}
	{
		SCOPED_TRACE("qx_mem_prim_move8");
		// The primitive has no dmax; smax is passed as its count, so 8 units move in each
		// direction.
		expect_moves_both_ways<uint8_t>([](uint8_t* d, uint32_t, const uint8_t* s, uint32_t n) {
			qx_mem_prim_move8(d, s, n);
			return QX_ERR_OK;
		});
	}
	EXPECT_TRUE(reports.empty());
}

// The compare members check diff first, then dest, src, dmax and smax, as the cases below show.
struct CompareMember
{
	const char* name;
	CompareFn fn;
	size_t width;
	uint32_t limit;
	// diff null, dest null, src null, dmax 0, dmax above limit, smax 0, smax above dmax
	std::array<const char*, 7> messages;
};

const CompareMember compare_members[] = {
	{"qx_memcmp_s", qx_memcmp_s, 1, QX_RSIZE_MAX_MEM,
		{"qx_memcmp_s: diff is null", "qx_memcmp_s: dest is null", "qx_memcmp_s: src is null",
			"qx_memcmp_s: dmax is 0", "qx_memcmp_s: dmax exceeds max", "qx_memcmp_s: smax is 0",
			"qx_memcmp_s: smax exceeds dmax"}},
	{"qx_memcmp16_s", compare_as_bytes<uint16_t, qx_memcmp16_s>, 2, QX_RSIZE_MAX_MEM16,
		{"qx_memcmp16_s: diff is null", "qx_memcmp16_s: dest is null", "qx_memcmp16_s: src is null",
			"qx_memcmp16_s: dmax is 0", "qx_memcmp16_s: dmax exceeds max", "qx_memcmp16_s: smax is 0",
			"qx_memcmp16_s: smax exceeds dmax"}},
	{"qx_memcmp32_s", compare_as_bytes<uint32_t, qx_memcmp32_s>, 4, QX_RSIZE_MAX_MEM32,
		{"qx_memcmp32_s: diff is null", "qx_memcmp32_s: dest is null", "qx_memcmp32_s: src is null",
			"qx_memcmp32_s: dmax is 0", "qx_memcmp32_s: dmax exceeds max", "qx_memcmp32_s: smax is 0",
			"qx_memcmp32_s: smax exceeds dmax"}},
};

TEST_F(MemoryTest, CompareCheckOrderAndMessages)
{
	// Aligned to 4 so the same arrays can be read as 16- and 32-bit units.
	alignas(4) const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	alignas(4) const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
	for (const CompareMember& member : compare_members)
	{
		SCOPED_TRACE(member.name);
		// Everything is null and only the diff message is expected, so diff is checked before
		// anything else.
		EXPECT_EQ(member.fn(nullptr, 0, nullptr, 0, nullptr), QX_ERR_NULL_POINTER);
		expect_one_report(QX_ERR_NULL_POINTER, member.messages[0]);

		struct Case
		{
			const void* dest;
			uint32_t dmax;
			const void* src;
			uint32_t smax;
			int error;
			const char* message;
		};
		// Each case also has some later argument bad, so the reported message shows the order: a
		// null src is reported ahead of a zero dmax, and a dmax over the limit ahead of a zero
		// smax. A dmax equal to the limit passes its check.
		const Case cases[] = {
			{nullptr, 0, nullptr, 0, QX_ERR_NULL_POINTER, member.messages[1]},
			{a, 0, nullptr, 0, QX_ERR_NULL_POINTER, member.messages[2]},
			{a, 0, b, 0, QX_ERR_ZERO_LENGTH, member.messages[3]},
			{a, member.limit + 1, b, 0, QX_ERR_EXCEEDS_MAX, member.messages[4]},
			{a, member.limit, b, 0, QX_ERR_ZERO_LENGTH, member.messages[5]},
			{a, 1, b, 2, QX_ERR_EXCEEDS_MAX, member.messages[6]},
		};
		for (const Case& c : cases)
		{
			// diff starts at 7, so the -1 expected after a failure shows that the member wrote it.
			int diff = 7;
			EXPECT_EQ(member.fn(c.dest, c.dmax, c.src, c.smax, &diff), c.error);
			expect_one_report(c.error, c.message);
			EXPECT_EQ(diff, -1) << c.message;
		}
	}
}

// Answers differ by width: bytes compare as unsigned, and 0xFF against 0x01 answers 1, not the
// difference 254; 16-bit units give the full difference, 1 - 0xFFFF = -65534; 32-bit units give
// the difference wrapped to 32 bits and read as signed, so 1 - 0xFFFFFFFF gives 2 and 0x80000000 -
// 0 gives INT32_MIN.
TEST_F(MemoryTest, CompareAnswers)
{
	struct Case
	{
		const char* what;
		int (*compare)(int* diff);
		int diff;
	};
	// Static storage lets the capture-less lambdas, which must convert to plain function pointers,
	// name these arrays.
	static const uint8_t abc[] = {'a', 'b', 'c'};
	static const uint8_t abd[] = {'a', 'b', 'd'};
	static const uint8_t high[] = {0xFF};
	static const uint8_t low[] = {0x01};
	static const uint16_t one16[] = {1};
	static const uint16_t max16[] = {0xFFFF};
	static const uint32_t one32[] = {1};
	static const uint32_t max32[] = {0xFFFFFFFF};
	static const uint32_t other_max32[] = {0xFFFFFFFF};
	static const uint32_t sign32[] = {0x80000000};
	static const uint32_t zero32[] = {0};
	const Case cases[] = {
		{"bytes abc/abd", [](int* d) { return qx_memcmp_s(abc, 3, abd, 3, d); }, -1},
		{"bytes abd/abc", [](int* d) { return qx_memcmp_s(abd, 3, abc, 3, d); }, 1},
		{"bytes abc/abd first two", [](int* d) { return qx_memcmp_s(abc, 3, abd, 2, d); }, 0},
		{"bytes unsigned 0xFF/0x01", [](int* d) { return qx_memcmp_s(high, 1, low, 1, d); }, 1},
		{"bytes same object", [](int* d) { return qx_memcmp_s(abc, 3, abc, 3, d); }, 0},
		{"16-bit 1/0xFFFF", [](int* d) { return qx_memcmp16_s(one16, 1, max16, 1, d); }, 1 - 0xFFFF},
		{"16-bit 0xFFFF/1", [](int* d) { return qx_memcmp16_s(max16, 1, one16, 1, d); }, 0xFFFF - 1},
		{"32-bit 1/0xFFFFFFFF wraps", [](int* d) { return qx_memcmp32_s(one32, 1, max32, 1, d); }, 2},
		{"32-bit 0x80000000/0", [](int* d) { return qx_memcmp32_s(sign32, 1, zero32, 1, d); }, INT32_MIN},
		{"32-bit equal", [](int* d) { return qx_memcmp32_s(max32, 1, other_max32, 1, d); }, 0},
	};
	for (const Case& c : cases)
	{
		int diff = 7;
		EXPECT_EQ(c.compare(&diff), QX_ERR_OK) << c.what;
		EXPECT_EQ(diff, c.diff) << c.what;
	}
	EXPECT_TRUE(reports.empty());
}

// value is what the member is given, and unit is what each unit must then hold: the byte member
// keeps the low 8 bits of 0x1234 (0x34), and the 16-bit member keeps the low 16 bits of 0x12345678
// (0x5678).
struct FillMember
{
	const char* name;
	FillFn fn;
	size_t width;
	uint32_t limit;
	std::array<const char*, 3> messages;  // dest null, len 0, len above limit
	uint32_t value;                       // filled with
	uint32_t unit;                        // what each unit then holds
};

const FillMember fill_members[] = {
	{"qx_memset_s", qx_memset_s, 1, QX_RSIZE_MAX_MEM,
		{"qx_memset_s: dest is null", "qx_memset_s: len is 0", "qx_memset_s: len exceeds max"},
		0x1234, 0x34},
	{"qx_memset16_s", fill_as_bytes<uint16_t, qx_memset16_s>, 2, QX_RSIZE_MAX_MEM16,
		{"qx_memset16_s: dest is null", "qx_memset16_s: len is 0", "qx_memset16_s: len exceeds max"},
		0x12345678, 0x5678},
	{"qx_memset32_s", fill_as_bytes<uint32_t, qx_memset32_s>, 4, QX_RSIZE_MAX_MEM32,
		{"qx_memset32_s: dest is null", "qx_memset32_s: len is 0", "qx_memset32_s: len  exceeds max"},
		0x12345678, 0x12345678},
	{"qx_memzero_s", [](void* d, uint32_t len, uint32_t) { return qx_memzero_s(d, len); }, 1, QX_RSIZE_MAX_MEM,
		{"qx_memzero_s: dest is null", "qx_memzero_s: len is 0", "qx_memzero_s: len exceeds max"},
		0, 0},
	{"qx_memzero16_s", zero_as_bytes<uint16_t, qx_memzero16_s>, 2, QX_RSIZE_MAX_MEM16,
		{"qx_memzero16_s: dest is null", "qx_memzero16_s: len is 0", "qx_memzero16_s: len exceeds max"},
		0, 0},
	{"qx_memzero32_s", zero_as_bytes<uint32_t, qx_memzero32_s>, 4, QX_RSIZE_MAX_MEM32,
		{"qx_memzero32_s: dest is null", "qx_memzero32_s: len is 0", "qx_memzero32_s: len exceeds max"},
		0, 0},
};

TEST_F(MemoryTest, FillAndZeroCheckOrderMessagesAndContent)
{
	for (const FillMember& member : fill_members)
	{
		SCOPED_TRACE(member.name);
		alignas(4) uint8_t bytes[32];
		std::memset(bytes, FRESH, sizeof bytes);

		// A null dest with len 0 reports dest, so dest is checked before len.
		EXPECT_EQ(member.fn(nullptr, 0, member.value), QX_ERR_NULL_POINTER);
		expect_one_report(QX_ERR_NULL_POINTER, member.messages[0]);
		EXPECT_EQ(member.fn(bytes, 0, member.value), QX_ERR_ZERO_LENGTH);
		expect_one_report(QX_ERR_ZERO_LENGTH, member.messages[1]);
		EXPECT_EQ(member.fn(bytes, member.limit + 1, member.value), QX_ERR_EXCEEDS_MAX);
		expect_one_report(QX_ERR_EXCEEDS_MAX, member.messages[2]);
		// None of the three refused calls may have written a byte.
		for (uint8_t byte : bytes)
			ASSERT_EQ(byte, FRESH);

		EXPECT_EQ(member.fn(bytes, 3, member.value), QX_ERR_OK);
		EXPECT_TRUE(reports.empty());
		for (size_t unit = 0; unit < 3; ++unit)
		{
			// The unit's bytes go into the lowest-addressed bytes of a zeroed 32-bit value, which
			// equals the unit on a little-endian host.
			uint32_t held = 0;
			std::memcpy(&held, bytes + unit * member.width, member.width);
			EXPECT_EQ(held, member.unit) << "unit " << unit;
		}
		// Bytes past the third unit stay 0xAA: from byte 3 for the byte members, up to from byte
		// 12 for the 32-bit ones.
		for (size_t i = 3 * member.width; i < sizeof bytes; ++i)
			EXPECT_EQ(bytes[i], FRESH) << "byte " << i;
	}
}

} // namespace
