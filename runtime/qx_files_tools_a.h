//
// qx_files_tools_a.h
//
// File-system tools over narrow paths: a directory iterator with a glob mask,
// deletion of matching entries (optionally with everything below them),
// deletion of one file or one empty directory, a replacing rename, existence
// tests, file size, a checked open, the program's own path and the system
// program-data and log directories.
//
// Paths are at most 4095 characters. Existence and type tests follow
// symbolic links; the deleting tools never delete through one: a link is
// removed itself, never descended into.
//

#ifndef QX_FILES_TOOLS_A_H
#define QX_FILES_TOOLS_A_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>

#include "qx_common.h"

// Size of every path buffer of the tools (4095 characters and a terminator).
constexpr size_t QX_PATH_BUFFER_SIZE = 4096;

// A directory iterator; owned by the caller, typically on its stack.
struct _qx_dir_iterator_type
{
	char           m_directory[QX_PATH_BUFFER_SIZE]; // the directory, as given
	char           m_mask[QX_PATH_BUFFER_SIZE];      // glob mask for entry names
	DIR*           m_dir_stream;                     // open while iterating
	struct dirent* m_curr_entry;                     // last matching entry, or null
};

//
// Directory iterator
//

// Zeroes the iterator, stores directory and mask (at most 4095 characters
// each), opens the directory and moves to the first matching entry: the
// result of qx_dir_iterator_next_a, or QX_RESULT_ERROR when it cannot start.
_qx_result_type qx_dir_iterator_init_a(_qx_dir_iterator_type* iterator, const char* directory,
	const char* mask);

// Moves to the next entry whose name matches the mask ("." and ".." never
// do): QX_RESULT_TRUE; QX_RESULT_FALSE at the end; QX_RESULT_ERROR when no
// directory is open or reading fails.
_qx_result_type qx_dir_iterator_next_a(_qx_dir_iterator_type* iterator);

// Closes the directory stream; QX_RESULT_ERROR when none is open or closing fails.
_qx_result_type qx_dir_iterator_close_a(_qx_dir_iterator_type* iterator);

// QX_RESULT_TRUE when the current entry leads to a directory, QX_RESULT_FALSE
// for anything else, QX_RESULT_ERROR when there is no usable current entry,
// its path does not fit or it has vanished.
_qx_result_type qx_dir_iterator_is_curr_directory_a(_qx_dir_iterator_type* iterator);

// Copies the current entry's name into buffer; QX_RESULT_ERROR when there is
// no current entry, its name is empty or it does not fit.
_qx_result_type qx_dir_iterator_get_file_name_a(_qx_dir_iterator_type* iterator, char* buffer,
	size_t size);

// Writes the current entry's full path (directory, "/" when needed, name)
// into buffer; QX_RESULT_ERROR as for the name or when the path does not fit.
_qx_result_type qx_dir_iterator_get_full_path_a(_qx_dir_iterator_type* iterator, char* buffer,
	size_t size);

// Makes the text in buffer a directory prefix: "" becomes ".", then "/" is
// appended unless it ends with "/" or a backslash; QX_RESULT_ERROR when it
// does not fit.
_qx_result_type qx_dir_add_slash_a(char* buffer, size_t size);

//
// File and directory tools
//

// Deletes every entry of directory whose name matches mask; with recursive,
// a matching directory goes with everything below it. The directory itself
// stays; a directory that is itself a symbolic link is refused.
// QX_RESULT_TRUE when all went well (also when nothing matched), else
// QX_RESULT_ERROR (deletions done before the failure stay done).
_qx_result_type qx_delete_files_tool_a(const char* directory, const char* mask, bool recursive);

// Deletes path when it is a regular file: QX_RESULT_TRUE; QX_RESULT_ERROR
// when it is missing, of another kind, or the deletion fails.
_qx_result_type qx_delete_file_tool_a(const char* path);

// Removes path when it is an empty directory (not a link to one):
// QX_RESULT_TRUE; QX_RESULT_ERROR otherwise.
_qx_result_type qx_delete_directory_tool_a(const char* path);

// Renames source to target, first removing whatever holds the target name
// (a directory with its content); a source and target that are the same entry
// are left as they are. QX_RESULT_OK or QX_RESULT_ERROR.
_qx_result_type qx_rename_file_directory_tool_a(const char* source, const char* target);

// QX_RESULT_TRUE for a regular file, QX_RESULT_FALSE for another kind of
// entry, QX_RESULT_ERROR when path does not exist or cannot be examined.
_qx_result_type qx_is_file_found_a(const char* path);

// QX_RESULT_TRUE for a directory, QX_RESULT_FALSE for another kind of entry,
// QX_RESULT_ERROR when path does not exist or cannot be examined.
_qx_result_type qx_is_directory_found_a(const char* path);

// Stores the size of path in bytes into *size; QX_RESULT_ERROR (size
// untouched) when it cannot be examined.
_qx_result_type qx_file_size_a(const char* path, uint64_t* size);

// Opens path with the stream mode text into *stream; QX_RESULT_ERROR when an
// argument is null (stream untouched) or the open fails (*stream null).
_qx_result_type qx_fopen_s_a(FILE** stream, const char* path, const char* mode);

// Writes the full path of the running program into buffer; QX_RESULT_ERROR
// when it cannot be read or does not fit.
_qx_result_type qx_base_module_path_a(char* buffer, size_t size);

// Writes "/var/lib/"; QX_RESULT_ERROR when it does not fit.
_qx_result_type qx_get_program_data_path_a(char* buffer, size_t size);

// Writes "/var/log/"; QX_RESULT_ERROR when it does not fit.
_qx_result_type qx_get_common_log_path_a(char* buffer, size_t size);

#endif // QX_FILES_TOOLS_A_H
