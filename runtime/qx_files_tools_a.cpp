//
// qx_files_tools_a.cpp
//

#include "qx_files_tools_a.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_string_a.h"

namespace {

// The string functions accept at most QX_RSIZE_MAX_STR characters; a larger
// caller buffer is used up to that size (paths never need more).
size_t usable_size(size_t size)
{
	return size > QX_RSIZE_MAX_STR ? QX_RSIZE_MAX_STR : size;
}

// Copies text into buffer; false when it does not fit.
bool copy_text(char* buffer, size_t size, const char* text)
{
	// A null or zero-sized buffer is refused before any copy is tried.
	if (buffer == nullptr || size == 0)
		return false;
	return qx_strncpy_s_a(buffer, usable_size(size), text, QX_RSIZE_MAX_STR) == QX_ERR_OK;
}

// Appends text to the text in buffer; false when it does not fit.
bool append_text(char* buffer, size_t size, const char* text)
{
	// There is no null check here, because every caller passes a buffer that copy_text has already
	// filled.
	return qx_strncat_s_a(buffer, usable_size(size), text, QX_RSIZE_MAX_STR) == QX_ERR_OK;
}

bool ends_with_separator(const char* text)
{
	size_t length = std::strlen(text);
	// Both separators count, so a path ending in a backslash gets no further slash; an empty text
	// gives false.
	return length > 0 && (text[length - 1] == '/' || text[length - 1] == '\\');
}

// Copies path without its trailing slashes (a lone "/" stays), so that lstat
// describes the entry itself and not what a link with a trailing slash leads to.
bool copy_without_trailing_slashes(char* buffer, size_t size, const char* path)
{
	if (!copy_text(buffer, size, path))
		return false;
	size_t length = std::strlen(buffer);
	// Example: "logs//" becomes "logs", and "///" becomes "/"; backslashes are not trimmed.
	while (length > 1 && buffer[length - 1] == '/')
		buffer[--length] = '\0';
	return true;
}

// What lstat says about one entry, links not followed.
enum class entry_kind { missing, regular, directory, link, other, unknown };

entry_kind examine_entry(const char* path)
{
	char own_path[QX_PATH_BUFFER_SIZE];
	if (!copy_without_trailing_slashes(own_path, sizeof(own_path), path))
		return entry_kind::unknown;
	struct stat info;
	// lstat describes the link itself, so a link to a directory is kind link, not directory.
	if (lstat(own_path, &info) != 0)
		return errno == ENOENT ? entry_kind::missing : entry_kind::unknown;
	if (S_ISLNK(info.st_mode))
		return entry_kind::link;
	if (S_ISDIR(info.st_mode))
		return entry_kind::directory;
	if (S_ISREG(info.st_mode))
		return entry_kind::regular;
	return entry_kind::other;
}

// The kind of the iterator's current entry: from the directory entry's type
// when the platform gives it, else from lstat on its full path.
entry_kind examine_curr_entry(const _qx_dir_iterator_type* iterator, const char* full_path)
{
	switch (iterator->m_curr_entry->d_type)
	{
	case DT_LNK: return entry_kind::link;
	case DT_DIR: return entry_kind::directory;
	case DT_REG: return entry_kind::regular;
	// Only when the filesystem leaves d_type unfilled is the path examined with lstat; DT_LNK,
	// like lstat, describes the link itself.
	case DT_UNKNOWN: return examine_entry(full_path);
	// Sockets, fifos and devices give other, which delete_entry refuses, so such an entry stops
	// qx_delete_files_tool_a with an error.
	default: return entry_kind::other;
	}
}

// Removes one matching entry of qx_delete_files_tool_a; false on failure.
bool delete_entry(const char* full_path, entry_kind kind, bool recursive)
{
	switch (kind)
	{
	case entry_kind::link:
	case entry_kind::regular:
		// A link is removed itself, never what it leads to, so a recursive delete never leaves the
		// tree through a link to a directory.
		return unlink(full_path) == 0;
	case entry_kind::directory:
		// rmdir removes only an empty directory, so a recursive delete first empties it with mask
		// "*"; without recursive, a non-empty directory makes rmdir fail.
		if (recursive && !qx_check_flags(qx_delete_files_tool_a(full_path, "*", true), QX_RESULT_TRUE))
			return false;
		return rmdir(full_path) == 0;
	default:
		return false;
	}
}

_qx_result_type stat_kind(const char* path, mode_t wanted_kind)
{
	if (path == nullptr)
		return QX_RESULT_ERROR;
	struct stat info;
	// stat follows links, unlike examine_entry: a link to a regular file counts as a file here,
	// and a dangling link gives QX_RESULT_ERROR.
	if (stat(path, &info) != 0)
		return QX_RESULT_ERROR;
	return (info.st_mode & S_IFMT) == wanted_kind ? QX_RESULT_TRUE : QX_RESULT_FALSE;
}

// True when both paths name the very same entry (links not followed).
bool is_same_entry(const char* first, const char* second)
{
	char first_own[QX_PATH_BUFFER_SIZE];
	char second_own[QX_PATH_BUFFER_SIZE];
	if (!copy_without_trailing_slashes(first_own, sizeof(first_own), first)
		|| !copy_without_trailing_slashes(second_own, sizeof(second_own), second))
		return false;
	struct stat first_info;
	struct stat second_info;
	// Same device and inode: "a", "./a" and "a/" name one entry, and two hard links to one file
	// match too.
	return lstat(first_own, &first_info) == 0 && lstat(second_own, &second_info) == 0
		&& first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

} // namespace

//
// Directory iterator
//

_qx_result_type qx_dir_iterator_init_a(_qx_dir_iterator_type* iterator, const char* directory,
	const char* mask)
{
	if (iterator == nullptr)
		return QX_RESULT_ERROR;
	// Zeroed before any check, so on every failure m_dir_stream and m_curr_entry are null, which
	// the other calls test.
	std::memset(iterator, 0, sizeof(*iterator));
	if (directory == nullptr || mask == nullptr)
		return QX_RESULT_ERROR;
	if (qx_strncpy_s_a(iterator->m_directory, sizeof(iterator->m_directory), directory,
			QX_RSIZE_MAX_STR) != QX_ERR_OK
		|| qx_strncpy_s_a(iterator->m_mask, sizeof(iterator->m_mask), mask, QX_RSIZE_MAX_STR) != QX_ERR_OK)
		return QX_RESULT_ERROR;
	iterator->m_dir_stream = opendir(iterator->m_directory);
	if (iterator->m_dir_stream == nullptr)
		return QX_RESULT_ERROR;
	// The iterator starts on its first match: QX_RESULT_TRUE, QX_RESULT_FALSE when nothing
	// matches, or QX_RESULT_ERROR on a read failure with the stream still open for the caller to
	// close.
	return qx_dir_iterator_next_a(iterator);
}

_qx_result_type qx_dir_iterator_next_a(_qx_dir_iterator_type* iterator)
{
	if (iterator == nullptr || iterator->m_dir_stream == nullptr)
		return QX_RESULT_ERROR;
	for (;;)
	{
		// readdir returns null both at the end and on failure; only errno set by the call tells
		// them apart, so it is cleared first.
		errno = 0;
		struct dirent* entry = readdir(iterator->m_dir_stream);
		if (entry == nullptr)
		{
			iterator->m_curr_entry = nullptr;
			return errno == 0 ? QX_RESULT_FALSE : QX_RESULT_ERROR;
		}
		// "." and ".." are never returned, so a mask of "*" cannot lead a recursive delete into
		// the directory itself or its parent.
		if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
			continue;
		if (qx_str_glob_match_a(iterator->m_mask, entry->d_name))
		{
			// The entry belongs to the stream and stays valid only until the next readdir or
			// closedir, so the accessors must be called before the next step.
			iterator->m_curr_entry = entry;
			return QX_RESULT_TRUE;
		}
	}
}

_qx_result_type qx_dir_iterator_close_a(_qx_dir_iterator_type* iterator)
{
	if (iterator == nullptr || iterator->m_dir_stream == nullptr)
		return QX_RESULT_ERROR;
	int closed = closedir(iterator->m_dir_stream);
	// Cleared even when closedir fails, so a second close returns QX_RESULT_ERROR instead of
	// closing again.
	iterator->m_dir_stream = nullptr;
	iterator->m_curr_entry = nullptr;
	return closed == 0 ? QX_RESULT_OK : QX_RESULT_ERROR;
}

_qx_result_type qx_dir_iterator_is_curr_directory_a(_qx_dir_iterator_type* iterator)
{
	char full_path[QX_PATH_BUFFER_SIZE];
	if (qx_check_flags(qx_dir_iterator_get_full_path_a(iterator, full_path, sizeof(full_path)),
			QX_RESULT_ERROR))
		return QX_RESULT_ERROR;
	// stat follows links, so a link to a directory counts as a directory here, while
	// examine_curr_entry treats it as a link.
	return stat_kind(full_path, S_IFDIR);
}

_qx_result_type qx_dir_iterator_get_file_name_a(_qx_dir_iterator_type* iterator, char* buffer,
	size_t size)
{
	if (iterator == nullptr || iterator->m_curr_entry == nullptr
		|| iterator->m_curr_entry->d_name[0] == '\0')
		return QX_RESULT_ERROR;
	return copy_text(buffer, size, iterator->m_curr_entry->d_name) ? QX_RESULT_OK : QX_RESULT_ERROR;
}

_qx_result_type qx_dir_iterator_get_full_path_a(_qx_dir_iterator_type* iterator, char* buffer,
	size_t size)
{
	if (iterator == nullptr || iterator->m_curr_entry == nullptr
		|| iterator->m_curr_entry->d_name[0] == '\0' || buffer == nullptr || size == 0)
		return QX_RESULT_ERROR;
	// An empty directory name means the current one. Example: directory "logs" and entry "a.txt"
	// give "logs/a.txt"; "logs/" gives the same without a second slash.
	const char* directory = iterator->m_directory[0] != '\0' ? iterator->m_directory : ".";
	if (!copy_text(buffer, size, directory))
		return QX_RESULT_ERROR;
	if (!ends_with_separator(buffer) && !append_text(buffer, size, "/"))
		return QX_RESULT_ERROR;
	return append_text(buffer, size, iterator->m_curr_entry->d_name) ? QX_RESULT_OK : QX_RESULT_ERROR;
}

_qx_result_type qx_dir_add_slash_a(char* buffer, size_t size)
{
	if (buffer == nullptr || size == 0)
		return QX_RESULT_ERROR;
	size = usable_size(size);
	size_t length = qx_strnlen_s_a(buffer, size);
	// A length equal to the clamped size means no terminator lies within it, so appending would
	// run past the buffer.
	if (length == size)
		return QX_RESULT_ERROR; // not terminated within its size
	// An empty path becomes "." so the result is "./" and not "/", which would name the root;
	// "tmp" becomes "tmp/".
	if (length == 0 && !copy_text(buffer, size, "."))
		return QX_RESULT_ERROR;
	if (ends_with_separator(buffer))
		return QX_RESULT_OK;
	return append_text(buffer, size, "/") ? QX_RESULT_OK : QX_RESULT_ERROR;
}

//
// File and directory tools
//

_qx_result_type qx_delete_files_tool_a(const char* directory, const char* mask, bool recursive)
{
	if (directory == nullptr || mask == nullptr)
		return QX_RESULT_ERROR;
	// Nothing is deleted through a link: the top directory must be a real one.
	if (examine_entry(directory) != entry_kind::directory)
		return QX_RESULT_ERROR;

	_qx_dir_iterator_type iterator;
	_qx_result_type step = qx_dir_iterator_init_a(&iterator, directory, mask);
	// A read failure after opendir leaves the stream open, so it is closed before returning.
	if (qx_check_flags(step, QX_RESULT_ERROR))
	{
		if (iterator.m_dir_stream != nullptr)
			qx_dir_iterator_close_a(&iterator);
		return QX_RESULT_ERROR;
	}

	// Stays QX_RESULT_TRUE when nothing matched; the first failure stops the walk and leaves the
	// remaining entries in place.
	_qx_result_type result = QX_RESULT_TRUE;
	while (qx_check_flags(step, QX_RESULT_TRUE))
	{
		char full_path[QX_PATH_BUFFER_SIZE];
		if (qx_check_flags(qx_dir_iterator_get_full_path_a(&iterator, full_path, sizeof(full_path)),
				QX_RESULT_ERROR)
			|| !delete_entry(full_path, examine_curr_entry(&iterator, full_path), recursive))
		{
			result = QX_RESULT_ERROR;
			break;
		}
		step = qx_dir_iterator_next_a(&iterator);
		// A read failure ends the loop because step is no longer TRUE; the error is kept in
		// result.
		if (qx_check_flags(step, QX_RESULT_ERROR))
			result = QX_RESULT_ERROR;
	}
	qx_dir_iterator_close_a(&iterator);
	return result;
}

_qx_result_type qx_delete_file_tool_a(const char* path)
{
	// stat follows links, so a link to a regular file passes, and unlink then removes the link,
	// not the file.
	if (!qx_check_flags(qx_is_file_found_a(path), QX_RESULT_TRUE))
		return QX_RESULT_ERROR;
	return unlink(path) == 0 ? QX_RESULT_TRUE : QX_RESULT_ERROR;
}

_qx_result_type qx_delete_directory_tool_a(const char* path)
{
	// lstat's view is used here, so a link to a directory is refused.
	if (path == nullptr || examine_entry(path) != entry_kind::directory)
		return QX_RESULT_ERROR;
	return rmdir(path) == 0 ? QX_RESULT_TRUE : QX_RESULT_ERROR;
}

_qx_result_type qx_rename_file_directory_tool_a(const char* source, const char* target)
{
	if (source == nullptr || target == nullptr)
		return QX_RESULT_ERROR;
	entry_kind source_kind = examine_entry(source);
	// Any existing kind, links and fifos included, may be renamed; only missing or unexaminable
	// sources are refused.
	if (source_kind == entry_kind::missing || source_kind == entry_kind::unknown)
		return QX_RESULT_ERROR;
	// Renaming an entry onto itself changes nothing; clearing the target first
	// would destroy the source.
	if (is_same_entry(source, target))
		return QX_RESULT_OK;

	// The target is cleared first because rename cannot replace a non-empty directory, nor put a
	// file in a directory's place or the reverse.
	switch (examine_entry(target))
	{
	case entry_kind::missing:
		break;
	case entry_kind::regular:
	case entry_kind::link:
		unlink(target); // a failure shows in the rename below
		break;
	case entry_kind::directory:
		// A directory target is removed with all its content, even when the source is a file.
		if (!qx_check_flags(qx_delete_files_tool_a(target, "*", true), QX_RESULT_TRUE)
			|| rmdir(target) != 0)
			return QX_RESULT_ERROR;
		break;
	default:
		return QX_RESULT_ERROR;
	}
	return rename(source, target) == 0 ? QX_RESULT_OK : QX_RESULT_ERROR;
}

_qx_result_type qx_is_file_found_a(const char* path)
{
	return stat_kind(path, S_IFREG);
}

_qx_result_type qx_is_directory_found_a(const char* path)
{
	return stat_kind(path, S_IFDIR);
}

_qx_result_type qx_file_size_a(const char* path, uint64_t* size)
{
	if (path == nullptr || size == nullptr)
		return QX_RESULT_ERROR;
	struct stat info;
	// stat follows links, so for a link this is the size of what it leads to.
	if (stat(path, &info) != 0)
		return QX_RESULT_ERROR;
	*size = static_cast<uint64_t>(info.st_size);
	return QX_RESULT_OK;
}

_qx_result_type qx_fopen_s_a(FILE** stream, const char* path, const char* mode)
{
	if (stream == nullptr || path == nullptr || mode == nullptr)
		return QX_RESULT_ERROR;
	*stream = std::fopen(path, mode);
	return *stream != nullptr ? QX_RESULT_OK : QX_RESULT_ERROR;
}

_qx_result_type qx_base_module_path_a(char* buffer, size_t size)
{
	char link_name[64];
	int formatted = qx_vstrn_printf_s_a(link_name, sizeof(link_name), "/proc/%d/exe", qx_curr_process_id());
	// A count of 0 or less, or one reaching the buffer size, means the name was not fully
	// formatted.
	if (formatted <= 0 || static_cast<size_t>(formatted) >= sizeof(link_name))
		return QX_RESULT_ERROR;
	char module_path[QX_PATH_BUFFER_SIZE];
	ssize_t length = readlink(link_name, module_path, sizeof(module_path));
	// readlink writes no terminator and truncates silently, so a length that fills the buffer may
	// be cut and is refused, leaving room for the terminator written next.
	if (length <= 0 || static_cast<size_t>(length) >= sizeof(module_path))
		return QX_RESULT_ERROR;
	module_path[length] = '\0';
	return copy_text(buffer, size, module_path) ? QX_RESULT_OK : QX_RESULT_ERROR;
}

_qx_result_type qx_get_program_data_path_a(char* buffer, size_t size)
{
	// The fixed path ends with a slash so that file names can be appended directly.
	return copy_text(buffer, size, "/var/lib/") ? QX_RESULT_OK : QX_RESULT_ERROR;
}

_qx_result_type qx_get_common_log_path_a(char* buffer, size_t size)
{
	return copy_text(buffer, size, "/var/log/") ? QX_RESULT_OK : QX_RESULT_ERROR;
}
