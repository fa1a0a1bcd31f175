//
// qx_version.cpp
//
// Product identity constants; the build date is the compiler's date of this
// file. The version comes from the build (the project's version, given as
// QX_SOLUTION_VERSION_STR, QX_SOLUTION_VERSION and QX_SOLUTION_BUILD).
//

#include "qx_version.h"
#include "qx_string_a.h"

#include <cstring>

// Two levels so that the argument is expanded before L is pasted:
// QX_WIDE_TEXT(QX_SOLUTION_VERSION_STR) widens the version text itself, where pasting at once
// would form L followed by the macro's name.
#define QX_WIDEN_TEXT(text) L##text
#define QX_WIDE_TEXT(text) QX_WIDEN_TEXT(text)

#if !defined(QX_SOLUTION_VERSION_STR) || !defined(QX_SOLUTION_VERSION) || !defined(QX_SOLUTION_BUILD)
#error "the build gives the version: QX_SOLUTION_VERSION_STR, QX_SOLUTION_VERSION, QX_SOLUTION_BUILD"
#endif
#define QX_SOLUTION_COMPANY_NAME "Qarvenix"
#define QX_SOLUTION_COPYRIGHT "Copyright (C) 2019 Qarvenix. All rights reserved"
#define QX_SOLUTION_PRODUCT_NAME "relaydock tool"
// __DATE__ is the date this file was compiled, in the form "Mmm dd yyyy", so a build that does not
// recompile this file keeps its earlier date.
#define QX_SOLUTION_BUILD_DATE __DATE__

const int32_t qxg_solution_version = QX_SOLUTION_VERSION;
const int32_t qxg_solution_build = QX_SOLUTION_BUILD;

const char    qxg_solution_version_str_a[] = QX_SOLUTION_VERSION_STR;
const wchar_t qxg_solution_version_str_w[] = QX_WIDE_TEXT(QX_SOLUTION_VERSION_STR);
const char    qxg_solution_company_name_a[] = QX_SOLUTION_COMPANY_NAME;
const wchar_t qxg_solution_company_name_w[] = QX_WIDE_TEXT(QX_SOLUTION_COMPANY_NAME);
const char    qxg_solution_copyright_a[] = QX_SOLUTION_COPYRIGHT;
const wchar_t qxg_solution_copyright_w[] = QX_WIDE_TEXT(QX_SOLUTION_COPYRIGHT);
const char    qxg_solution_product_name_a[] = QX_SOLUTION_PRODUCT_NAME;
const wchar_t qxg_solution_product_name_w[] = QX_WIDE_TEXT(QX_SOLUTION_PRODUCT_NAME);

// Shared, zero-filled buffers that the two build-date getters rewrite on each call, so a pointer
// returned earlier sees the text of the latest call.
char    qxg_solution_build_date_a[256] = {0};
wchar_t qxg_solution_build_date_w[256] = {0};

int32_t get_qx_solution_version()
{
	return qxg_solution_version;
}

int32_t get_qx_solution_build()
{
	return qxg_solution_build;
}

const char* get_qx_solution_version_str_a()
{
	return qxg_solution_version_str_a;
}

const wchar_t* get_qx_solution_version_str_w()
{
	return qxg_solution_version_str_w;
}

const char* get_qx_solution_company_name_a()
{
	return qxg_solution_company_name_a;
}

const wchar_t* get_qx_solution_company_name_w()
{
	return qxg_solution_company_name_w;
}

const char* get_qx_solution_copyright_a()
{
	return qxg_solution_copyright_a;
}

const wchar_t* get_qx_solution_copyright_w()
{
	return qxg_solution_copyright_w;
}

const char* get_qx_solution_product_name_a()
{
	return qxg_solution_product_name_a;
}

const wchar_t* get_qx_solution_product_name_w()
{
	return qxg_solution_product_name_w;
}

const char* get_qx_solution_build_date_a()
{
	// Cleared first so no text of an earlier call stays after the terminator; slen of size - 1
	// leaves room for the terminator.
	memset(qxg_solution_build_date_a, 0, sizeof(qxg_solution_build_date_a));
	qx_strncpy_s_a(qxg_solution_build_date_a, sizeof(qxg_solution_build_date_a), QX_SOLUTION_BUILD_DATE,
		sizeof(qxg_solution_build_date_a) - 1);
	return qxg_solution_build_date_a;
}

const wchar_t* get_qx_solution_build_date_w()
{
	memset(qxg_solution_build_date_w, 0, sizeof(qxg_solution_build_date_w));
	// The limit counts wide characters (256), not bytes; "%ls" copies the widened date as text
	// instead of taking it as the format.
	swprintf(qxg_solution_build_date_w, sizeof(qxg_solution_build_date_w) / sizeof(wchar_t), L"%ls",
		QX_WIDE_TEXT(QX_SOLUTION_BUILD_DATE));
	return qxg_solution_build_date_w;
}
