//
// test_log.cpp
//

#include "test_log.h"

#include "qx_trasko_lib.h"

namespace qx_test {

bool openTestLog(const std::string& dir, const std::string& base, _qx_logg_level_type min_level)
{
	return qx_init_log(0x3C62, dir, base, "log", min_level, QX_LOGG_LEVEL_FATAL, 104857600, 10);
}

} // namespace qx_test
