//
// qx_logf.h
//
// File logger: formatted, level-filtered lines with a prefix of date and
// time, process id, thread id, padded level name and category, written to
// the console, to a log file or to both; the log file is rolled by size
// through numbered files, the current one always carrying index 000.
//
// The logger works on a caller-owned record. Initialisation and closing are
// not guarded against concurrent use, and an open record must be closed
// before it is initialised again; with QX_LOGF_MODE_SYNC every other
// operation on the record may come from any thread.
//

#ifndef QX_LOGF_H
#define QX_LOGF_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "qx_common.h"
#include "qx_logg.h"

//
// Mode bits
//

constexpr uint64_t QX_LOGF_MODE_CONSOLE    = 0x1;    // lines go to the standard output
constexpr uint64_t QX_LOGF_MODE_FILE       = 0x2;    // lines go to the current log file
constexpr uint64_t QX_LOGF_MODE_SYNC       = 0x20;   // the record's lock guards every operation
constexpr uint64_t QX_LOGF_MODE_ROLL       = 0x40;   // the log file is rolled by size
constexpr uint64_t QX_LOGF_MODE_DATETIME   = 0x400;  // the line begins with the local date and time
constexpr uint64_t QX_LOGF_MODE_THREAD_ID  = 0x800;  // the line carries the thread id
constexpr uint64_t QX_LOGF_MODE_PROCESS_ID = 0x1000; // the line carries the process id
constexpr uint64_t QX_LOGF_MODE_LEVEL      = 0x2000; // the line carries the padded level name

//
// Sizes
//

constexpr size_t QX_LOGF_PATH_SIZE          = 4096; // directory and current path
constexpr size_t QX_LOGF_BASE_NAME_SIZE     = 64;
constexpr size_t QX_LOGF_EXTENSION_SIZE     = 16;
constexpr size_t QX_LOGF_STREAM_BUFFER_SIZE = 8192; // the current file's output buffer
constexpr size_t QX_LOGF_LINE_SIZE          = 2048; // a line holds at most 2047 characters
constexpr size_t QX_LOGF_LEVEL_NAME_SIZE    = 64;
constexpr size_t QX_LOGF_CATEGORY_SIZE      = 128;  // a category name holds at most 127 characters
constexpr size_t QX_LOGF_MESSAGE_SIZE       = 2048; // last-error message

//
// Records
//

// One entry of the logger's level table; entry i describes level i.
struct _qx_logf_level_type
{
	uint32_t m_level;
	char     m_name[QX_LOGF_LEVEL_NAME_SIZE];
	wchar_t  m_name_w[QX_LOGF_LEVEL_NAME_SIZE];
};

// A log category, owned by the logging site and filled by qx_logf_set_category.
struct _qx_logf_category_type
{
	char    m_name[QX_LOGF_CATEGORY_SIZE];
	wchar_t m_name_w[QX_LOGF_CATEGORY_SIZE];
};

// The last failure a caller chose to keep.
struct _qx_logf_last_error_type
{
	int32_t m_code;
	char    m_message[QX_LOGF_MESSAGE_SIZE];
	wchar_t m_message_w[QX_LOGF_MESSAGE_SIZE];
	int64_t m_errno;
};

// The logger record.
struct _qx_logf_type
{
	uint64_t                 m_mode;
	char                     m_directory[QX_LOGF_PATH_SIZE];
	char                     m_base_name[QX_LOGF_BASE_NAME_SIZE];
	char                     m_extension[QX_LOGF_EXTENSION_SIZE];
	char                     m_curr_path[QX_LOGF_PATH_SIZE];
	int32_t                  m_file_index;   // index in the current file's name; always 0
	uint64_t                 m_curr_size;    // size on opening plus every line written since
	uint32_t                 m_max_size;     // roll limit of one file
	uint32_t                 m_files_num;    // numbered files kept, the current one included
	qx_sync_type             m_sync;
	char                     m_stream_buffer[QX_LOGF_STREAM_BUFFER_SIZE];
	FILE*                    m_file_stream;
	FILE*                    m_console_stream;
	uint32_t                 m_levels_count;
	_qx_logf_level_type*     m_levels;
	_qx_logf_level_type*     m_min_level;
	_qx_logf_level_type*     m_max_level;
	_qx_logf_last_error_type m_last_error;
};

//
// Set-up
//

// Console-only logger: mode must hold QX_LOGF_MODE_CONSOLE and not
// QX_LOGF_MODE_FILE. Zeroes the record, builds the level table and looks up
// the level bounds; QX_RESULT_ERROR at the first failure.
_qx_result_type qx_logf_init(_qx_logf_type* logf, uint64_t mode, _qx_logg_level_type min_level,
	_qx_logg_level_type max_level);

// File logger: mode must hold QX_LOGF_MODE_FILE (with QX_LOGF_MODE_ROLL also a
// maximum size and a number of files). Zeroes the record and opens
// directory/base_name.000.extension (directory/base_name.extension without
// rolling) for appending; QX_RESULT_ERROR when anything failed, including a
// path that does not fit.
_qx_result_type qx_logf_init_file(_qx_logf_type* logf, uint64_t mode, _qx_logg_level_type min_level,
	_qx_logg_level_type max_level, const char* directory, const char* base_name,
	const char* extension, uint32_t max_size, uint32_t files_num);

// Closes the current file, destroys the lock, releases the level table and
// zeroes the record; closing a closed record is QX_RESULT_OK, a null one
// QX_RESULT_ERROR.
_qx_result_type qx_logf_close(_qx_logf_type* logf);

//
// Categories
//

// Allocates a category named name into *category; on failure *category is
// null and the result QX_RESULT_ERROR. logf is not used.
_qx_result_type qx_logf_create_category(_qx_logf_type* logf, const char* name,
	_qx_logf_category_type** category);

// Writes name (at most 127 characters) and its wide form into category;
// QX_RESULT_ERROR for a null category, a longer name or a failed conversion,
// in which case both fields are left empty. logf is not used.
_qx_result_type qx_logf_set_category(_qx_logf_type* logf, const char* name,
	_qx_logf_category_type* category);

// Releases *category and sets it to null; QX_RESULT_ERROR when it is null.
_qx_result_type qx_logf_delete_category(_qx_logf_category_type** category);

//
// Logging
//

// True when a line at level would be written: the record is open and level
// lies within its bounds. Sites check it before they build the arguments of
// a line that is often filtered out (TRACE, DEBUG).
inline bool qx_logf_is_enabled(const _qx_logf_type* logf, _qx_logg_level_type level)
{
	return logf != nullptr && logf->m_min_level != nullptr && logf->m_max_level != nullptr
		&& level >= logf->m_min_level->m_level && level <= logf->m_max_level->m_level;
}

// Formats one line (prefix by the mode bits, category when not null, then the
// message; at most 2047 bytes) and writes it. QX_RESULT_SKIPPED when level is
// outside the logger's bounds; QX_RESULT_ERROR when the record is not open,
// the message is empty, or formatting, conversion or the write fails.
_qx_result_type qx_logf_printf_a(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const char* format, ...) QX_FORMAT_PRINTF(4, 5);

// qx_logf_printf_a with its arguments as a va_list, which it leaves to the
// caller (va_end).
_qx_result_type qx_logf_vprintf_a(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const char* format, va_list args) QX_FORMAT_PRINTF(4, 0);

// Writes text (at most 2047 bytes) as one line without prefix; results as
// qx_logf_printf_a.
_qx_result_type qx_logf_print_a(_qx_logf_type* logf, _qx_logg_level_type level, const char* text);

// The wide twin of qx_logf_printf_a; a line that does not fit into 2047 wide
// characters is QX_RESULT_ERROR and is not written.
_qx_result_type qx_logf_printf_w(_qx_logf_type* logf, _qx_logg_level_type level,
	const _qx_logf_category_type* category, const wchar_t* format, ...);

// The wide twin of qx_logf_print_a (at most 2047 wide characters).
_qx_result_type qx_logf_print_w(_qx_logf_type* logf, _qx_logg_level_type level, const wchar_t* text);

//
// Last error
//

// Allocates a copy of the record's last error into *copy; QX_RESULT_ERROR
// when an argument is null or the allocation fails.
_qx_result_type qx_logf_get_last_error(_qx_logf_type* logf, _qx_logf_last_error_type** copy);

// Releases *copy and sets it to null; QX_RESULT_ERROR when it is null.
_qx_result_type qx_logf_delete_last_error(_qx_logf_last_error_type** copy);

// Sets the code, the saved error number and both messages to zero or empty.
_qx_result_type qx_logf_clear_last_error(_qx_logf_type* logf);

#endif // QX_LOGF_H
