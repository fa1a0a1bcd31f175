//
// qx_logc_in.cpp
//
// The console logger's writers: one stream call per line.
//

#include "qx_logc_in.h"

#include <cstdio>

_qx_result_type qx_logc_write_a(const char* text)
{
	printf("%s\n", text);
	return QX_RESULT_OK;
}

_qx_result_type qx_logc_write_w(const wchar_t* text)
{
	wprintf(L"%ls\n", text);
	return QX_RESULT_OK;
}
