//
// qx_logf_in.h
//
// Inner operations of the file logger: the current file, the level table,
// rolling, the last error and the line writers. With QX_LOGF_MODE_SYNC
// each of them runs under the record's recursive lock.
//

#ifndef QX_LOGF_IN_H
#define QX_LOGF_IN_H

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"

// Opens the current path for appending and reading (UTF-8 wide stream when
// the wide-text switch is on), gives it the record's 8 KiB buffer and sets the
// current size to the file's size on disk; QX_RESULT_ERROR on any failure
// (the stream stays null when the open failed).
_qx_result_type qx_logf_curr_file_open(_qx_logf_type* logf);

// Flushes and closes the current file, sets the stream to null and the
// current size to 0; when flushing fails the file stays open and the result is
// QX_RESULT_ERROR. No open file is QX_RESULT_OK.
_qx_result_type qx_logf_curr_file_close(_qx_logf_type* logf);

// Builds the level table from count descriptors; entry i must end up holding
// level i with non-empty names, else QX_RESULT_ERROR.
_qx_result_type qx_logf_levels_init(_qx_logf_type* logf, const _qx_logg_level_descr_type* descrs,
	uint32_t count);

// Stores the address of level's table entry into *entry; QX_RESULT_ERROR when
// there is no table or level is not below the level count.
_qx_result_type qx_logf_level_by_logg_level(_qx_logf_type* logf, uint32_t level,
	_qx_logf_level_type** entry);

// Rolls the numbered files: the highest index is deleted, every other index
// moves up by one and a new empty index 000 is opened. When an index is in the
// way and cannot be cleared the roll deletes nothing, logging goes on in the
// current file and the result is QX_RESULT_ERROR.
_qx_result_type qx_logf_rollfile_update(_qx_logf_type* logf);

// QX_RESULT_ERROR when length alone is above the maximum size; otherwise rolls
// when the current size plus length is above it.
_qx_result_type qx_logf_rollfile_check(_qx_logf_type* logf, uint64_t length);

// Stores code, message (at most 2047 characters) and its wide form and, when
// save_errno is set and the rest succeeded, the error number current at the call.
_qx_result_type qx_logf_set_last_error(_qx_logf_type* logf, int32_t code, const char* message,
	bool save_errno);

// Writes one finished narrow line and a line end to the console and/or the
// current file (rolling first when the line would overflow it).
_qx_result_type qx_logf_write_a(_qx_logf_type* logf, const char* line);

// The wide twin of qx_logf_write_a.
_qx_result_type qx_logf_write_w(_qx_logf_type* logf, const wchar_t* line);

// Writes one finished line of ASCII characters as qx_logf_write_w would write
// its wide form when the wide-text switch is on (the same bytes: ASCII is its
// own UTF-8), else as qx_logf_write_a; saves the widening of every line.
_qx_result_type qx_logf_write_ascii(_qx_logf_type* logf, const char* line);

// Writes one finished line of length bytes as qx_logf_write_ascii does,
// which it is for a line of ASCII characters, or for a line of UTF-8 text
// when qx_logf_can_write_utf8 holds: under the wide-text switch, the same
// bytes as qx_logf_write_w writes for its wide form, without the widening.
_qx_result_type qx_logf_write_n(_qx_logf_type* logf, const char* line, size_t length);

// True when a line of well-formed UTF-8 text may go to qx_logf_write_n under
// the wide-text switch: the locale's encoding is UTF-8 and the record writes
// no console line, or the standard output sends every line at once.
bool qx_logf_can_write_utf8(const _qx_logf_type* logf);

#endif // QX_LOGF_IN_H
