//
// qx_memory_in.cpp
//

#include "qx_memory_in.h"

#include <atomic>
#include <cstring>

namespace
{

// The memory family's handler; empty until the first install.
std::atomic<qx_constraint_handler_t> mem_handler{nullptr};

} // namespace

qx_constraint_handler_t set_mem_constraint_handler_s(qx_constraint_handler_t handler)
{
	return mem_handler.exchange(handler ? handler : ignore_handler_s);
}

void invoke_safe_mem_constraint_handler(const char* message, void* pointer, int error)
{
	qx_constraint_handler_t handler = mem_handler.load();
	(handler ? handler : ignore_handler_s)(message, pointer, error);
}

void qx_mem_prim_set(void* dest, uint32_t len, uint8_t value)
{
	std::memset(dest, value, len);
}

void qx_mem_prim_set16(uint16_t* dest, uint32_t len, uint16_t value)
{
	for (uint32_t i = 0; i < len; ++i)
		dest[i] = value;
}

void qx_mem_prim_set32(uint32_t* dest, uint32_t len, uint32_t value)
{
	for (uint32_t i = 0; i < len; ++i)
		dest[i] = value;
}

// The C library's move picks the direction from the addresses and copies in
// whole words where alignment allows.
void qx_mem_prim_move(void* dest, const void* src, uint32_t len)
{
	std::memmove(dest, src, len);
}

void qx_mem_prim_move8(uint8_t* dest, const uint8_t* src, uint32_t len)
{
	std::memmove(dest, src, len);
}

void qx_mem_prim_move16(uint16_t* dest, const uint16_t* src, uint32_t len)
{
	std::memmove(dest, src, static_cast<size_t>(len) * sizeof(uint16_t));
}

void qx_mem_prim_move32(uint32_t* dest, const uint32_t* src, uint32_t len)
{
	std::memmove(dest, src, static_cast<size_t>(len) * sizeof(uint32_t));
}
