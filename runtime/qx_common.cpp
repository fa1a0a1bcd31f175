//
// qx_common.cpp
//

#include "qx_common.h"

bool qx_check_flags(uint32_t value, uint32_t flags)
{
	return (value & flags) == flags;
}

bool qx_check_nflags(uint32_t value, uint32_t flags)
{
	return !qx_check_flags(value, flags);
}
