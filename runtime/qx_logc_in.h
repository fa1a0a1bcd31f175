//
// qx_logc_in.h
//
// The console logger's two writers.
//

#ifndef QX_LOGC_IN_H
#define QX_LOGC_IN_H

#include "qx_common.h"

// Writes text and a line end to the narrow standard output; QX_RESULT_OK.
_qx_result_type qx_logc_write_a(const char* text);

// Writes text and a line end to the wide standard output; QX_RESULT_OK.
_qx_result_type qx_logc_write_w(const wchar_t* text);

#endif // QX_LOGC_IN_H
