//
// qx_logg.cpp
//
// Level names and level lists.
//

#include "qx_logg.h"

// Lookups index this table by the level value and never read m_level, so the rows must stay in
// enum order; a reordered row would give a level another level's name.
const _qx_logg_level_descr_type qxg_logg_level_descrs[QX_LOGG_LEVELS_COUNT] =
{
	{QX_LOGG_LEVEL_TRACE, "TRACE", L"TRACE"},
	{QX_LOGG_LEVEL_DEBUG, "DEBUG", L"DEBUG"},
	{QX_LOGG_LEVEL_INFO,  "INFO",  L"INFO"},
	{QX_LOGG_LEVEL_WARN,  "WARN",  L"WARN"},
	{QX_LOGG_LEVEL_ERROR, "ERROR", L"ERROR"},
	{QX_LOGG_LEVEL_FATAL, "FATAL", L"FATAL"}
};

// The same levels, with INFO and WARN padded by one blank so every name is five characters wide
// and log columns line up.
const _qx_logg_level_descr_type qxg_logg_level_descrs_wide[QX_LOGG_LEVELS_COUNT] =
{
	{QX_LOGG_LEVEL_TRACE, "TRACE", L"TRACE"},
	{QX_LOGG_LEVEL_DEBUG, "DEBUG", L"DEBUG"},
	{QX_LOGG_LEVEL_INFO,  "INFO ", L"INFO "},
	{QX_LOGG_LEVEL_WARN,  "WARN ", L"WARN "},
	{QX_LOGG_LEVEL_ERROR, "ERROR", L"ERROR"},
	{QX_LOGG_LEVEL_FATAL, "FATAL", L"FATAL"}
};

const char    qxg_logg_levels_names_a[] = "TRACE,DEBUG,INFO,WARN,ERROR,FATAL";
const wchar_t qxg_logg_levels_names_w[] = L"TRACE,DEBUG,INFO,WARN,ERROR,FATAL";
const char    qxg_logg_levels_values_a[] = "0,1,2,3,4,5";
const wchar_t qxg_logg_levels_values_w[] = L"0,1,2,3,4,5";

// The order is a contract for the readers of this array: 0 narrow values, 1 wide values, 2 narrow
// names, 3 wide names.
const void* const qxg_logc_levels_descr[4] =
{
	qxg_logg_levels_values_a,
	qxg_logg_levels_values_w,
	qxg_logg_levels_names_a,
	qxg_logg_levels_names_w
};

namespace
{
	bool is_level(uint32_t level)
	{
		// The unsigned compare alone rejects both ends; a value such as (uint32_t)-1, 0xFFFFFFFF,
		// is above 5 and fails just like 6.
		return level < QX_LOGG_LEVELS_COUNT;
	}
}

const char* qx_logg_level_to_descr_wide_a(uint32_t level)
{
	// An invalid level gives an empty string rather than null, so callers can print the result
	// without checking it.
	return is_level(level) ? qxg_logg_level_descrs_wide[level].m_name : "";
}

const wchar_t* qx_logg_level_to_descr_wide_w(uint32_t level)
{
	return is_level(level) ? qxg_logg_level_descrs_wide[level].m_name_w : L"";
}

const char* qx_logg_level_to_descr_a(uint32_t level)
{
	return is_level(level) ? qxg_logg_level_descrs[level].m_name : "";
}

const wchar_t* qx_logg_level_to_descr_w(uint32_t level)
{
	return is_level(level) ? qxg_logg_level_descrs[level].m_name_w : L"";
}

const char* qx_logg_levels_to_descr_a()
{
	return qxg_logg_levels_names_a;
}

const wchar_t* qx_logg_levels_to_descr_w()
{
	return qxg_logg_levels_names_w;
}

const char* qx_logg_levels_to_values_a()
{
	return qxg_logg_levels_values_a;
}

const wchar_t* qx_logg_levels_to_values_w()
{
	return qxg_logg_levels_values_w;
}
