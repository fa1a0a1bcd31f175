//
// qx_memory.h
//
// Bounds-checking memory functions: compare, copy, move, fill and zero in
// 8-bit, 16-bit and 32-bit units. Lengths count units of the function's
// width. At the first broken rule a function reports to the memory
// constraint handler ("<function>: <rule>", null, error), clears the
// destination where its contract says so and returns the error number
// (QX_ERR_*); on success it returns QX_ERR_OK.
//

#ifndef QX_MEMORY_H
#define QX_MEMORY_H

#include <cstdint>

#include "qx_common.h"
#include "qx_memory_in.h"

// Largest accepted length of each width (256 MiB).
constexpr uint32_t QX_RSIZE_MAX_MEM   = 0x10000000;
constexpr uint32_t QX_RSIZE_MAX_MEM16 = 0x8000000;
constexpr uint32_t QX_RSIZE_MAX_MEM32 = 0x4000000;

// Copies smax bytes of src into dest (dmax bytes); the objects must not
// overlap. After dest and dmax are accepted, a violation clears dest.
int qx_memcpy_s(void* dest, uint32_t dmax, const void* src, uint32_t smax);

// As qx_memcpy_s over 16-bit units.
int qx_memcpy16_s(uint16_t* dest, uint32_t dmax, const uint16_t* src, uint32_t smax);

// As qx_memcpy_s over 32-bit units.
int qx_memcpy32_s(uint32_t* dest, uint32_t dmax, const uint32_t* src, uint32_t smax);

// Moves smax bytes of src into dest (dmax bytes); overlap allowed. After
// dest and dmax are accepted, a violation clears dest.
int qx_memmove_s(void* dest, uint32_t dmax, const void* src, uint32_t smax);

// As qx_memmove_s over 16-bit units.
int qx_memmove16_s(uint16_t* dest, uint32_t dmax, const uint16_t* src, uint32_t smax);

// As qx_memmove_s over 32-bit units.
int qx_memmove32_s(uint32_t* dest, uint32_t dmax, const uint32_t* src, uint32_t smax);

// Compares the first smax bytes of dest and src: *diff is 0 when equal, else
// -1 or 1 at the first differing byte (unsigned). *diff is -1 after a
// violation (untouched when diff itself is null).
int qx_memcmp_s(const void* dest, uint32_t dmax, const void* src, uint32_t smax, int* diff);

// As qx_memcmp_s over 16-bit units; *diff is dest unit minus src unit.
int qx_memcmp16_s(const uint16_t* dest, uint32_t dmax, const uint16_t* src, uint32_t smax,
	int* diff);

// As qx_memcmp_s over 32-bit units; *diff is dest unit minus src unit in
// 32-bit wrap-around arithmetic.
int qx_memcmp32_s(const uint32_t* dest, uint32_t dmax, const uint32_t* src, uint32_t smax,
	int* diff);

// Fills len bytes of dest with the low 8 bits of value.
int qx_memset_s(void* dest, uint32_t len, uint32_t value);

// Fills len 16-bit units of dest with the low 16 bits of value.
int qx_memset16_s(uint16_t* dest, uint32_t len, uint32_t value);

// Fills len 32-bit units of dest with value.
int qx_memset32_s(uint32_t* dest, uint32_t len, uint32_t value);

// Fills len bytes of dest with zero.
int qx_memzero_s(void* dest, uint32_t len);

// Fills len 16-bit units of dest with zero.
int qx_memzero16_s(uint16_t* dest, uint32_t len);

// Fills len 32-bit units of dest with zero.
int qx_memzero32_s(uint32_t* dest, uint32_t len);

#endif // QX_MEMORY_H
