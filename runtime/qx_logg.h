//
// qx_logg.h
//
// The six log levels, their plain and padded names, and the level lists.
//

#ifndef QX_LOGG_H
#define QX_LOGG_H

#include <cstdint>
#include <cwchar>

// The log levels.
enum _qx_logg_level_type : uint32_t
{
	QX_LOGG_LEVEL_TRACE = 0,
	QX_LOGG_LEVEL_DEBUG = 1,
	QX_LOGG_LEVEL_INFO  = 2,
	QX_LOGG_LEVEL_WARN  = 3,
	QX_LOGG_LEVEL_ERROR = 4,
	QX_LOGG_LEVEL_FATAL = 5
};

// Number of log levels.
constexpr uint32_t QX_LOGG_LEVELS_COUNT = 6;

// A level with its narrow and wide name.
struct _qx_logg_level_descr_type
{
	uint32_t       m_level;
	const char*    m_name;
	const wchar_t* m_name_w;
};

// Plain names ("INFO"), in level order.
extern const _qx_logg_level_descr_type qxg_logg_level_descrs[QX_LOGG_LEVELS_COUNT];

// Names padded with blanks to five characters ("INFO "), in level order.
extern const _qx_logg_level_descr_type qxg_logg_level_descrs_wide[QX_LOGG_LEVELS_COUNT];

// "TRACE,DEBUG,INFO,WARN,ERROR,FATAL"
extern const char    qxg_logg_levels_names_a[];
extern const wchar_t qxg_logg_levels_names_w[];

// "0,1,2,3,4,5"
extern const char    qxg_logg_levels_values_a[];
extern const wchar_t qxg_logg_levels_values_w[];

// The values list narrow and wide, then the names list narrow and wide.
extern const void* const qxg_logc_levels_descr[4];

// The padded narrow name of level ("" for a value that is no level).
const char* qx_logg_level_to_descr_wide_a(uint32_t level);

// The padded wide name of level (L"" for a value that is no level).
const wchar_t* qx_logg_level_to_descr_wide_w(uint32_t level);

// The plain narrow name of level ("" for a value that is no level).
const char* qx_logg_level_to_descr_a(uint32_t level);

// The plain wide name of level (L"" for a value that is no level).
const wchar_t* qx_logg_level_to_descr_w(uint32_t level);

// The narrow names list.
const char* qx_logg_levels_to_descr_a();

// The wide names list.
const wchar_t* qx_logg_levels_to_descr_w();

// The narrow values list.
const char* qx_logg_levels_to_values_a();

// The wide values list.
const wchar_t* qx_logg_levels_to_values_w();

#endif // QX_LOGG_H
