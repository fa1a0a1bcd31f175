//
// qx_logf_in.cpp
//

#include "qx_logf_in.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>

#include "qx_files_tools_a.h"
#include "qx_logc_in.h"
#include "qx_string_a.h"
#include "qx_string_w.h"

namespace {

// Takes the record's lock when the mode asks for it.
_qx_result_type lock(_qx_logf_type* logf)
{
	if ((logf->m_mode & QX_LOGF_MODE_SYNC) == 0)
		return QX_RESULT_OK;
	return qx_sync_type_lock(&logf->m_sync);
}

_qx_result_type unlock(_qx_logf_type* logf)
{
	if ((logf->m_mode & QX_LOGF_MODE_SYNC) == 0)
		return QX_RESULT_OK;
	return qx_sync_type_unlock(&logf->m_sync);
}

bool is_wide_mode()
{
	return qx_check_flags(qx_get_is_unicode(), QX_RESULT_TRUE);
}

// Builds the name of numbered file index; false when it does not fit.
bool index_path(const _qx_logf_type* logf, uint32_t index, char* path, size_t size)
{
	int written = qx_vstrn_printf_s_a(path, size, "%s%s%s.%03u.%s", logf->m_directory, "/",
		logf->m_base_name, index, logf->m_extension);
	return written > 0 && static_cast<size_t>(written) < size;
}

// What holds the name of one numbered file; links are not followed, so a
// link is moved or removed itself like a file.
enum class slot_kind { empty, file, directory, blocked };

slot_kind examine_slot(const char* path)
{
	struct stat info;
	if (lstat(path, &info) != 0)
		return errno == ENOENT ? slot_kind::empty : slot_kind::blocked;
	if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
		return slot_kind::file;
	if (S_ISDIR(info.st_mode))
		return slot_kind::directory;
	return slot_kind::blocked;
}

// Makes sure the whole chain of numbered files can move up by one before
// anything is deleted: every name fits, the log directory can be written,
// and every index in the way is a file or a directory. Only then are the
// directories in the way emptied; one that cannot be emptied stops the roll.
bool prepare_roll_chain(_qx_logf_type* logf)
{
	const char* directory = logf->m_directory[0] != '\0' ? logf->m_directory : "/";
	if (access(directory, W_OK | X_OK) != 0)
		return false;
	char path[QX_LOGF_PATH_SIZE];
	bool has_directories = false;
	for (uint32_t index = 0; index < logf->m_files_num; ++index)
	{
		if (!index_path(logf, index, path, sizeof(path)))
			return false;
		slot_kind kind = examine_slot(path);
		if (kind == slot_kind::blocked)
			return false;
		has_directories = has_directories || kind == slot_kind::directory;
	}
	for (uint32_t index = 0; has_directories && index < logf->m_files_num; ++index)
	{
		if (index_path(logf, index, path, sizeof(path)) && examine_slot(path) == slot_kind::directory
			&& !qx_check_flags(qx_delete_files_tool_a(path, "*", true), QX_RESULT_TRUE))
			return false;
	}
	return true;
}

// Moves every numbered file up by one, deleting the highest; stops at the
// first step that fails.
_qx_result_type shift_roll_chain(_qx_logf_type* logf)
{
	const uint32_t highest = logf->m_files_num - 1;
	char path[QX_LOGF_PATH_SIZE];
	char next_path[QX_LOGF_PATH_SIZE];
	for (uint32_t index = highest + 1; index-- > 0;)
	{
		if (!index_path(logf, index, path, sizeof(path)))
			return QX_RESULT_ERROR;
		switch (examine_slot(path))
		{
		case slot_kind::empty:
			break;
		case slot_kind::directory:
			// Emptied while preparing; the rename into this index replaces it.
			break;
		case slot_kind::file:
			if (index == highest)
			{
				if (unlink(path) != 0)
					return QX_RESULT_ERROR;
			}
			else if (!index_path(logf, index + 1, next_path, sizeof(next_path))
				|| qx_check_flags(qx_rename_file_directory_tool_a(path, next_path), QX_RESULT_ERROR))
				return QX_RESULT_ERROR;
			break;
		case slot_kind::blocked:
			return QX_RESULT_ERROR;
		}
	}
	return QX_RESULT_OK;
}

// Number of bytes of text in UTF-8, the encoding of the wide log stream.
uint64_t utf8_length(const wchar_t* text, size_t count)
{
	uint64_t bytes = 0;
	for (size_t i = 0; i < count; ++i)
	{
		uint32_t code = static_cast<uint32_t>(text[i]);
		bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
	}
	return bytes;
}

// The file part of a write, under the lock: roll when needed, then write the
// line of chars characters (file_bytes bytes with its line end) and flush.
template <typename Writer>
_qx_result_type write_to_file(_qx_logf_type* logf, uint64_t chars, uint64_t file_bytes, Writer write)
{
	_qx_result_type result = lock(logf);
	if ((logf->m_mode & QX_LOGF_MODE_ROLL) != 0)
		result |= qx_logf_rollfile_check(logf, file_bytes);
	if (logf->m_file_stream == nullptr)
	{
		result |= QX_RESULT_ERROR;
	}
	else
	{
		int written = write(logf->m_file_stream);
		if (written >= 0 && static_cast<uint64_t>(written) == chars)
		{
			logf->m_curr_size += file_bytes;
			if (std::fflush(logf->m_file_stream) != 0)
				result |= QX_RESULT_ERROR;
		}
		else
		{
			result |= QX_RESULT_ERROR;
		}
	}
	return result | unlock(logf);
}

// The console part of a write, under the lock.
template <typename Writer>
_qx_result_type write_to_console(_qx_logf_type* logf, uint64_t chars, Writer write)
{
	_qx_result_type result = lock(logf);
	if (logf->m_console_stream == nullptr)
	{
		result |= QX_RESULT_ERROR;
	}
	else
	{
		int written = write(logf->m_console_stream);
		if (written < 0 || static_cast<uint64_t>(written) != chars)
			result |= QX_RESULT_ERROR;
	}
	return result | unlock(logf);
}

// Hands bytes to the stream's file in one write (more only when the system
// takes part of them), after whatever the stream still holds; false on
// failure. A line goes out this way rather than through the stream's buffer:
// the flush after every line would cost the same system call, and glibc
// (2.36) hands a wide stream's buffer to the file in pieces of 16 bytes, one
// system call each, whenever its byte buffer is empty, which it always is
// after the flush of the previous line. The stream was opened for appending.
bool write_bytes(FILE* stream, const char* bytes, size_t count)
{
	if (std::fflush(stream) != 0)
		return false;
	const int fd = fileno(stream);
	for (size_t done = 0; done < count;)
	{
		const ssize_t written = ::write(fd, bytes + done, count - done);
		if (written < 0)
		{
			if (errno == EINTR)
				continue;
			return false;
		}
		done += static_cast<size_t>(written);
	}
	return true;
}

// Writes one narrow line of length bytes and its line end to the stream, in
// one write (a copy of a line costs less than a second part of the write);
// returns the number of bytes written, the line end included, or -1.
int write_narrow_line(FILE* stream, const char* line, size_t length)
{
	char bytes[QX_LOGF_LINE_SIZE + 1];
	std::memcpy(bytes, line, length);
	bytes[length] = '\n';
	return write_bytes(stream, bytes, length + 1) ? static_cast<int>(length + 1) : -1;
}

// Writes one wide line and its line end to a wide UTF-8 stream, encoded as
// the stream encodes it. Returns the number of wide characters written, the
// line end included, or -1.
int write_wide_line(FILE* stream, const wchar_t* line, size_t length)
{
	char bytes[QX_LOGF_LINE_SIZE * 4 + 1];
	size_t n = 0;
	for (size_t i = 0; i < length; ++i)
	{
		const uint32_t code = static_cast<uint32_t>(line[i]);
		if (code < 0x80)
		{
			bytes[n++] = static_cast<char>(code);
		}
		else if (code < 0x800)
		{
			bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
			bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
		}
		else if (code < 0x10000)
		{
			if (code >= 0xD800 && code <= 0xDFFF)
				return -1; // the stream refuses surrogates as well
			bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
			bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
			bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
		}
		else if (code < 0x110000)
		{
			bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
			bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
			bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
			bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
		}
		else
		{
			return -1;
		}
	}
	bytes[n++] = '\n';
	return write_bytes(stream, bytes, n) ? static_cast<int>(length + 1) : -1;
}

// The body of qx_logf_write_a, qx_logf_write_ascii and qx_logf_write_n:
// the file gets the line's bytes as they are; the console gets them through
// the narrow stream, or, for the wide one, straight to its descriptor when
// the stream sends every line at once (they are the bytes it would write),
// else widened character by character (ASCII only).
_qx_result_type write_narrow(_qx_logf_type* logf, const char* line, size_t length, bool widen_for_console)
{
	const uint64_t chars = length + 1;
	_qx_result_type result = QX_RESULT_OK;
	if ((logf->m_mode & QX_LOGF_MODE_CONSOLE) != 0)
	{
		if (widen_for_console)
		{
			result |= write_to_console(logf, chars, [line, length, chars](FILE* stream) {
				const int through = qx_logc_write_through(line, length);
				if (through != 0)
					return through > 0 ? static_cast<int>(chars) : -1;
				wchar_t wide[QX_LOGF_LINE_SIZE + 1];
				std::copy_n(line, length, wide);
				wide[length] = L'\0';
				return std::fwprintf(stream, L"%ls\n", wide);
			});
		}
		else
		{
			result |= write_to_console(logf, chars,
				[line](FILE* stream) { return std::fprintf(stream, "%s\n", line); });
		}
	}
	if ((logf->m_mode & QX_LOGF_MODE_FILE) != 0)
		result |= write_to_file(logf, chars, chars,
			[line, length](FILE* stream) { return write_narrow_line(stream, line, length); });
	return result;
}

} // namespace

_qx_result_type qx_logf_curr_file_open(_qx_logf_type* logf)
{
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	_qx_result_type result = lock(logf);
	logf->m_curr_size = 0;
	logf->m_file_stream = nullptr;
	const char* mode = is_wide_mode() ? "at+,ccs=UTF-8" : "at+";
	result |= qx_fopen_s_a(&logf->m_file_stream, logf->m_curr_path, mode);
	if (logf->m_file_stream != nullptr)
	{
		std::memset(logf->m_stream_buffer, 0, sizeof(logf->m_stream_buffer));
		if (std::setvbuf(logf->m_file_stream, logf->m_stream_buffer, _IOFBF,
				sizeof(logf->m_stream_buffer)) != 0)
			result |= QX_RESULT_ERROR;
		uint64_t size = 0;
		_qx_result_type size_result = qx_file_size_a(logf->m_curr_path, &size);
		result |= size_result;
		if (!qx_check_flags(size_result, QX_RESULT_ERROR))
			logf->m_curr_size = size;
	}
	return result | unlock(logf);
}

_qx_result_type qx_logf_curr_file_close(_qx_logf_type* logf)
{
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	_qx_result_type result = lock(logf);
	if (logf->m_file_stream != nullptr)
	{
		if (std::fflush(logf->m_file_stream) != 0)
			return result | QX_RESULT_ERROR | unlock(logf);
		if (std::fclose(logf->m_file_stream) != 0)
			result |= QX_RESULT_ERROR;
		logf->m_file_stream = nullptr;
	}
	logf->m_curr_size = 0;
	return result | unlock(logf);
}

_qx_result_type qx_logf_levels_init(_qx_logf_type* logf, const _qx_logg_level_descr_type* descrs,
	uint32_t count)
{
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	if (descrs == nullptr || count == 0)
		return QX_RESULT_ERROR;
	_qx_result_type result = lock(logf);
	std::free(logf->m_levels);
	logf->m_levels_count = count;
	logf->m_levels = static_cast<_qx_logf_level_type*>(std::calloc(count, sizeof(_qx_logf_level_type)));
	if (logf->m_levels == nullptr)
	{
		logf->m_levels_count = 0;
		return result | QX_RESULT_ERROR | unlock(logf);
	}
	for (uint32_t i = 0; i < count; ++i)
	{
		const _qx_logg_level_descr_type& descr = descrs[i];
		if (descr.m_level >= count)
			return result | QX_RESULT_ERROR | unlock(logf);
		_qx_logf_level_type& entry = logf->m_levels[descr.m_level];
		entry.m_level = descr.m_level;
		if (qx_strncpy_s_a(entry.m_name, QX_LOGF_LEVEL_NAME_SIZE, descr.m_name, QX_LOGF_LEVEL_NAME_SIZE) != QX_ERR_OK
			|| qx_strncpy_s_w(entry.m_name_w, QX_LOGF_LEVEL_NAME_SIZE, descr.m_name_w,
				QX_LOGF_LEVEL_NAME_SIZE) != QX_ERR_OK)
			return result | QX_RESULT_ERROR | unlock(logf);
	}
	for (uint32_t i = 0; i < count; ++i)
	{
		const _qx_logf_level_type& entry = logf->m_levels[i];
		if (entry.m_level != i || entry.m_name[0] == '\0' || entry.m_name_w[0] == L'\0')
			return result | QX_RESULT_ERROR | unlock(logf);
	}
	return result | unlock(logf);
}

_qx_result_type qx_logf_level_by_logg_level(_qx_logf_type* logf, uint32_t level,
	_qx_logf_level_type** entry)
{
	if (logf == nullptr || entry == nullptr)
		return QX_RESULT_ERROR;
	_qx_result_type result = lock(logf);
	if (logf->m_levels == nullptr || level >= logf->m_levels_count)
		result |= QX_RESULT_ERROR;
	else
		*entry = &logf->m_levels[level];
	return result | unlock(logf);
}

_qx_result_type qx_logf_rollfile_update(_qx_logf_type* logf)
{
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	_qx_result_type result = lock(logf);
	if (logf->m_files_num == 0 || !prepare_roll_chain(logf))
	{
		// Nothing was deleted or moved; the current file goes on.
		return result | QX_RESULT_ERROR | unlock(logf);
	}
	result |= qx_logf_curr_file_close(logf);
	if (logf->m_file_stream != nullptr)
		return result | QX_RESULT_ERROR | unlock(logf); // the flush failed; the file stays open
	result |= shift_roll_chain(logf);
	result |= qx_logf_curr_file_open(logf);
	return result | unlock(logf);
}

_qx_result_type qx_logf_rollfile_check(_qx_logf_type* logf, uint64_t length)
{
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	if (length > logf->m_max_size)
		return QX_RESULT_ERROR;
	_qx_result_type result = lock(logf);
	if (logf->m_curr_size + length > logf->m_max_size)
		result |= qx_logf_rollfile_update(logf);
	return result | unlock(logf);
}

_qx_result_type qx_logf_set_last_error(_qx_logf_type* logf, int32_t code, const char* message,
	bool save_errno)
{
	const int error_number = errno;
	if (logf == nullptr)
		return QX_RESULT_ERROR;
	_qx_result_type result = lock(logf);
	_qx_logf_last_error_type& error = logf->m_last_error;
	error.m_code = code;
	error.m_message[0] = '\0';
	error.m_message_w[0] = L'\0';
	if (message == nullptr
		|| qx_strncpy_s_a(error.m_message, QX_LOGF_MESSAGE_SIZE, message, QX_LOGF_MESSAGE_SIZE - 1) != QX_ERR_OK)
	{
		error.m_message[0] = '\0';
		result |= QX_RESULT_ERROR;
	}
	else
	{
		size_t length = qx_mb_trim_partial_a(error.m_message, std::strlen(error.m_message));
		result |= qx_a2w_s(error.m_message, length, error.m_message_w, QX_LOGF_MESSAGE_SIZE);
	}
	if (save_errno && !qx_check_flags(result, QX_RESULT_ERROR))
		error.m_errno = error_number;
	return result | unlock(logf);
}

_qx_result_type qx_logf_write_a(_qx_logf_type* logf, const char* line)
{
	if (logf == nullptr || line == nullptr)
		return QX_RESULT_ERROR;
	return write_narrow(logf, line, strnlen(line, QX_LOGF_LINE_SIZE), false);
}

_qx_result_type qx_logf_write_ascii(_qx_logf_type* logf, const char* line)
{
	if (logf == nullptr || line == nullptr)
		return QX_RESULT_ERROR;
	return qx_logf_write_n(logf, line, strnlen(line, QX_LOGF_LINE_SIZE));
}

_qx_result_type qx_logf_write_n(_qx_logf_type* logf, const char* line, size_t length)
{
	if (logf == nullptr || line == nullptr)
		return QX_RESULT_ERROR;
	return write_narrow(logf, line, length, is_wide_mode());
}

bool qx_logf_can_write_utf8(const _qx_logf_type* logf)
{
	return logf != nullptr && ((logf->m_mode & QX_LOGF_MODE_CONSOLE) == 0 || __flbf(stdout) != 0)
		&& qx_logc_locale_is_utf8();
}

_qx_result_type qx_logf_write_w(_qx_logf_type* logf, const wchar_t* line)
{
	if (logf == nullptr || line == nullptr)
		return QX_RESULT_ERROR;
	const size_t length = qx_strnlen_s_w(line, QX_LOGF_LINE_SIZE);
	const uint64_t chars = length + 1;
	_qx_result_type result = QX_RESULT_OK;
	if ((logf->m_mode & QX_LOGF_MODE_CONSOLE) != 0)
		result |= write_to_console(logf, chars,
			[line](FILE* stream) { return std::fwprintf(stream, L"%ls\n", line); });
	if ((logf->m_mode & QX_LOGF_MODE_FILE) != 0)
		// The size is counted in the bytes the UTF-8 stream writes, so the
		// limit holds for text beyond ASCII too.
		result |= write_to_file(logf, chars, utf8_length(line, length) + 1,
			[line, length](FILE* stream) { return write_wide_line(stream, line, length); });
	return result;
}
