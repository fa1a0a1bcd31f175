//
// qx_memory_in.h
//
// The memory family's constraint-handler slot and the fill and move
// primitives under the bounds-checking memory functions. The primitives make
// no checks and report nothing.
//

#ifndef QX_MEMORY_IN_H
#define QX_MEMORY_IN_H

#include <cstdint>

#include "qx_common.h"

// Installs the memory family's handler (null installs ignore_handler_s);
// returns the handler installed before (null if none was).
qx_constraint_handler_t set_mem_constraint_handler_s(qx_constraint_handler_t handler);

// Calls the memory family's handler; ignore_handler_s when none is installed.
void invoke_safe_mem_constraint_handler(const char* message, void* pointer, int error);

// Fills len bytes with value.
void qx_mem_prim_set(void* dest, uint32_t len, uint8_t value);

// Fills len 16-bit units with value.
void qx_mem_prim_set16(uint16_t* dest, uint32_t len, uint16_t value);

// Fills len 32-bit units with value.
void qx_mem_prim_set32(uint32_t* dest, uint32_t len, uint32_t value);

// Moves len bytes; correct for overlapping objects.
void qx_mem_prim_move(void* dest, const void* src, uint32_t len);

// Moves len bytes; correct for overlapping objects.
void qx_mem_prim_move8(uint8_t* dest, const uint8_t* src, uint32_t len);

// Moves len 16-bit units; correct for overlapping objects.
void qx_mem_prim_move16(uint16_t* dest, const uint16_t* src, uint32_t len);

// Moves len 32-bit units; correct for overlapping objects.
void qx_mem_prim_move32(uint32_t* dest, const uint32_t* src, uint32_t len);

#endif // QX_MEMORY_IN_H
