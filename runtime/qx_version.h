//
// qx_version.h
//
// The product's identity: version and build numbers, version text, company,
// notice text, product name and build date, narrow and wide.
//

#ifndef QX_VERSION_H
#define QX_VERSION_H

#include <cstdint>
#include <cwchar>

extern const int32_t qxg_solution_version;
extern const int32_t qxg_solution_build;

extern const char    qxg_solution_version_str_a[];
extern const wchar_t qxg_solution_version_str_w[];
extern const char    qxg_solution_company_name_a[];
extern const wchar_t qxg_solution_company_name_w[];
extern const char    qxg_solution_copyright_a[];
extern const wchar_t qxg_solution_copyright_w[];
extern const char    qxg_solution_product_name_a[];
extern const wchar_t qxg_solution_product_name_w[];

// Receive the build date ("Mmm dd yyyy").
extern char    qxg_solution_build_date_a[256];
extern wchar_t qxg_solution_build_date_w[256];

// The version number (9): the third part of the project's version.
int32_t get_qx_solution_version();

// The build number (9): the fourth part of the project's version.
int32_t get_qx_solution_build();

// The version text "0.0.9.9": the project's version as CMakeLists.txt gives it.
const char*    get_qx_solution_version_str_a();
const wchar_t* get_qx_solution_version_str_w();

// The company name "Qarvenix".
const char*    get_qx_solution_company_name_a();
const wchar_t* get_qx_solution_company_name_w();

// The notice text, without a full stop at its end: the header line puts
// ". " after it.
const char*    get_qx_solution_copyright_a();
const wchar_t* get_qx_solution_copyright_w();

// The product name "relaydock tool".
const char*    get_qx_solution_product_name_a();
const wchar_t* get_qx_solution_product_name_w();

// Rewrites qxg_solution_build_date_a with the build date and returns it.
const char* get_qx_solution_build_date_a();

// Rewrites qxg_solution_build_date_w with the build date and returns it.
const wchar_t* get_qx_solution_build_date_w();

#endif // QX_VERSION_H
