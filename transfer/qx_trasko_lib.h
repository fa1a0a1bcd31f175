//
// qx_trasko_lib.h
//
// Transfer common layer: the transfer codes and the header record that
// announces a file on the wire, the process-wide file logger with its set-up,
// the console printers under one console lock, the catch-site reporting of
// exceptions, path functions, numbered backups, bounded text formatting and
// the free-function forms of the directory resolution. The implementation
// lies in one source unit a concern; qx_trasko_lib.cpp lists them.
//
// Every function that logs first sets its own category and logs through
// get_logf(); texts that come from a peer or a directory walk are escaped
// (qx_escape_text) before they go into a log or console line.
//

#ifndef QX_TRASKO_LIB_H
#define QX_TRASKO_LIB_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Poco/Exception.h"
#include "Poco/Mutex.h"

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_dir_probe.h"
#include "qx_trasko_lib_in.h"

//
// Transfer codes, one byte each. Only QX_SEND_FILE_FOK and
// QX_SEND_FILE_FERROR travel as statuses; QX_TRASKO_FHEADER,
// QX_SEND_FILE_FFINISHED and QX_SEND_FILE_FFINISHED_ALL travel as codes of
// messages; QX_SEND_FILE_FDATA and QX_TRASKO_FNO_STATUS are receiver states.
//

constexpr char QX_SEND_FILE_FOK           = 0x00; // status: accepted
constexpr char QX_TRASKO_FHEADER          = 0x01; // header message; state: header acknowledged
constexpr char QX_SEND_FILE_FDATA         = 0x02; // state: receiving file bytes
constexpr char QX_SEND_FILE_FFINISHED     = 0x03; // end-of-file message; state: file closed
constexpr char QX_SEND_FILE_FFINISHED_ALL = 0x04; // end-of-batch message; state: batch finished
constexpr char QX_TRASKO_FNO_STATUS       = 0x0F; // state: waiting for a code
constexpr char QX_SEND_FILE_FERROR        = 0x7F; // status: failed

//
// Exchange sizes and waits
//

constexpr int QX_TRASKO_MESSAGE_SIZE = 65536; // largest message (a code and its payload) and largest piece of file data
constexpr int QX_TRASKO_MAX_PAYLOAD  = 65535; // bytes behind the code of a message
constexpr int QX_TRASKO_WAIT_SEC     = 30;    // each wait of the exchange: the greeting, every status, every message
constexpr int QX_TRASKO_FILE_END_SIZE = 5;    // end-of-file message: the code and the CRC-32 (u32, little-endian)

//
// Header record
//

// The header record of one file on the wire, little-endian, at most 65535
// bytes: total_size (u16), 6 reserved bytes, file_size (u64), file_name_size
// (u16, name length + 1), the file name and a zero byte, the sub-directory and
// a zero byte, 6 reserved bytes. Only the fixed part is declared; the record
// usually sits at an odd offset behind its code byte, so its fields are read
// and written byte-wise by the functions below, never through the members.
#pragma pack(push, 1)
struct _QXTraskoHeader
{
	uint16_t total_size;
	uint8_t  reserved_head[6];
	uint64_t file_size;
	uint16_t file_name_size;
	char     file_name[1];
};
#pragma pack(pop)

constexpr size_t QX_TRASKO_HEADER_FILE_SIZE_OFFSET = 8;  // offset of file_size
constexpr size_t QX_TRASKO_HEADER_NAME_SIZE_OFFSET = 16; // offset of file_name_size
constexpr size_t QX_TRASKO_HEADER_NAME_OFFSET = 18;    // offset of file_name
constexpr size_t QX_TRASKO_HEADER_MIN_SIZE    = 26;    // record of an empty name and sub-directory
constexpr size_t QX_TRASKO_HEADER_MAX_SIZE    = 65535; // largest record

// Writes the record for the three values at the start of buf, reserved bytes
// zeroed. Raises Poco::Exception "Error size of buffer, allocated for
// QXTraskoHeader: ..." and writes nothing when the record would be longer
// than buff_size or than 65535 bytes.
void qx_init_trasko_header(void* buf, int buff_size, const std::string& file_name,
	const std::string& sub_dir, unsigned long file_size);

// Allocates a record of exactly its total size, fills it and stores it in
// *out; release it with qx_free_trasko_header. Raises as the buffer form when
// the record would be longer than 65535 bytes.
void qx_init_trasko_header(_QXTraskoHeader** out, const std::string& file_name,
	const std::string& sub_dir, unsigned long file_size);

// Releases a record made by the allocating qx_init_trasko_header; null is ignored.
void qx_free_trasko_header(_QXTraskoHeader* header);

// The record's total_size. Trusts the record.
uint16_t qx_get_total_size(const _QXTraskoHeader* header);

// The record's file_name_size (name length + 1). Trusts the record.
uint16_t qx_get_file_name_size(const _QXTraskoHeader* header);

// The bytes from offset 18 up to the first zero byte. Trusts the record.
std::string qx_get_file_name(const _QXTraskoHeader* header);

// The bytes from offset 18 + file_name_size up to the first zero byte.
// Trusts the record.
std::string qx_get_sub_dir(const _QXTraskoHeader* header);

// The record's file_size. Trusts the record.
uint64_t qx_get_file_size(const _QXTraskoHeader* header);

// True when the size bytes at record hold exactly one complete record:
// total_size equals size, file_name_size is at least 1, the name's only zero
// byte lies at offset 17 + file_name_size, and the sub-directory that follows
// ends with a zero byte inside the record. Says nothing else about the names.
bool qx_is_trasko_header_complete(const void* record, size_t size);

// The values that a header record announces.
struct QXTraskoHeaderFields
{
	std::string file_name;
	std::string sub_dir;
	uint64_t    file_size = 0;
};

// Reads the size bytes at record (any alignment) into fields when they hold
// exactly one complete record (qx_is_trasko_header_complete); false, fields
// untouched, when they do not.
bool qx_read_trasko_header(const void* record, size_t size, QXTraskoHeaderFields& fields);

// The record's total_size from its first two bytes at record (any
// alignment): how long the record says it is before the rest has arrived.
size_t qx_peek_trasko_header_size(const void* record);

// The CRC-32 that the end-of-file message at message (its code first, then
// the four little-endian bytes, any alignment) carries.
uint32_t qx_get_file_end_checksum(const void* message);

// Writes check_sum as the payload of the end-of-file message: four
// little-endian bytes at payload (any alignment), which follow the code.
void qx_put_file_end_checksum(uint32_t check_sum, void* payload);

// Logs "code of data: 0x%02X" with data[0] and "value: <code name>" (or
// "value: UNKNOWN") at level, category "print_code()"; a null data gives
// "error of data (NULL)". size is not used.
void qx_print_code(const char* data, int size, _qx_logg_level_type level);

//
// File logger and console
//

// The program's only logger record.
extern _qx_logf_type qxg_logf;

// The console lock (recursive): held while one line goes to the console
// through the printers below.
extern Poco::Mutex qxg_log_mutex;

// The process-wide logger record; pass it to qx_logf_printf_a.
_qx_logf_type* get_logf();

// Opens qxg_logf as a file logger with the given settings and logs the nine
// set-up lines at DEBUG; true when the log is open. Nothing is logged when
// opening failed.
bool qx_init_log(uint64_t mode, const std::string& log_path, const std::string& base_fname,
	const std::string& ext_fname, _qx_logg_level_type min_level, _qx_logg_level_type max_level,
	uint32_t max_file_size, uint32_t max_files_num);

// Logs "Closing of the Log..." at DEBUG and closes qxg_logf; the close's status.
_qx_result_type qx_close_log();

// The frame lines: in the log at INFO around a connection's or a pass's
// lines, and on the console around its console lines.
extern const char* const QX_LOG_FRAME_OPEN;   // "=================================== >>"
extern const char* const QX_LOG_FRAME_CLOSE;  // "=================================== <<"
extern const char* const QX_CON_FRAME_OPEN;   // "-------------------- >>"
extern const char* const QX_CON_FRAME_CLOSE;  // "-------------------- <<"

// The category of one logging site: filled with the site's name when it is
// made; every line the site logs goes through it to get_logf().
struct QXLogCategory
{
	// Zeroes the record, then fills it with name (at most 127 characters; a
	// longer name leaves it empty, as qx_logf_set_category says).
	explicit QXLogCategory(const std::string& name);

	// Logs text as it stands (no format) at level under this category.
	void log(_qx_logg_level_type level, const std::string& text) const;

	// Logs one printf-style line at level under this category.
	void print(_qx_logg_level_type level, const char* format, ...) const QX_FORMAT_PRINTF(3, 4);

	// Logs "label >>" at level, runs body, then logs "label <<": one framed
	// step of a trace. When body throws, the closing line is not logged.
	template <class Body>
	void framed(_qx_logg_level_type level, const char* label, Body&& body) const
	{
		print(level, "%s >>", label);
		body();
		print(level, "%s <<", label);
	}

	_qx_logf_category_type m_category;
};

// Logs text at INFO between QX_LOG_FRAME_OPEN and QX_LOG_FRAME_CLOSE, then
// prints it on the console between QX_CON_FRAME_OPEN and QX_CON_FRAME_CLOSE.
void qx_log_framed(const QXLogCategory& category, const std::string& text);

// Runs body, which only logs, and drops whatever it throws: for the lines of
// destructors and clean-up paths, where a line that cannot be made (no
// memory for its text) must not end the process or hide the first failure.
template <class Body>
void qx_log_quietly(Body&& body) noexcept
{
	try
	{
		body();
	}
	catch (...)
	{
	}
}

// Prints UTF-8 text on the console, on the wide stream when the unicode
// switch is on, else on the narrow one; with newline a line end and a flush.
void qx_logcxx_print_a(const std::string& text, bool newline);

// Prints UTF-8 text on the wide console stream; invalid UTF-8 shows as U+FFFD
// and a failed write never leaves the stream failed for later lines.
void qx_logcxx_print_a2w(const std::string& text, bool newline);

// Prints wide text on the console: on the wide stream when the unicode switch
// is on, else converted to UTF-8 on the narrow one.
void qx_logcxx_print_w(const std::wstring& text, bool newline);

// Prints wide text converted to UTF-8 on the narrow console stream.
void qx_logcxx_print_w2a(const std::wstring& text, bool newline);

// Returns text fit for one log or console line: bytes below 0x20 and 0x7F as
// \xHH (\n, \r and \t as such), C1 controls and bytes of invalid UTF-8 as
// \xHH per byte, a backslash doubled; valid UTF-8 passes unchanged.
std::string qx_escape_text(const std::string& text);

// The readable C++ class name for a className() text (mangled under g++);
// the text itself when it cannot be demangled, "" for null.
std::string qx_demangle_class_name(const char* name);

// The catch-site report of a POCO exception: the console line "Exception:
// ClassName = " + class name + " Message = " + display text, and the same at
// ERROR under category; the class name demangled, the text escaped.
void qx_print_exception(_qx_logf_category_type* category, const Poco::Exception& e);

// The catch-site report of any other exception: "Some Exception happened..."
// on the console and at ERROR under category.
void qx_print_unknown_exception(_qx_logf_category_type* category);

// Runs body and reports what escapes it under category: a POCO exception
// with qx_print_exception, any other with qx_print_unknown_exception. True
// when body returned, false after a report.
bool qx_run_reported(QXLogCategory& category, const std::function<void()>& body);

//
// Paths, backups and formatting
//

// base and extra joined with exactly one separator ('/' or backslash count,
// '/' is inserted); base alone when extra is empty.
std::string qx_generate_path(const std::string& base, const std::string& extra);

// The services' default working directory: "qx_trasko_w" beside the
// application's data directory data_dpath, with a trailing separator.
std::string qx_work_directory(const std::string& data_dpath);

// The part of dir below base_dir (plain text prefix) without one leading and
// one trailing separator; "" when dir does not begin with base_dir.
std::string qx_get_sub_dir(const std::string& base_dir, const std::string& dir);

// Turns every backslash of path into '/' in place; returns path.
std::string& qx_fix_path(std::string& path);

// What the caller of qx_backup_file does with the source right after the backup.
enum _QXBackupSourceFate
{
	QX_BACKUP_SOURCE_STAYS, // the source stays: the backup is always a copy
	QX_BACKUP_SOURCE_GOES   // the caller removes (sender) or replaces (receiver) the source next
};

// A backup made by qx_backup_file: where it lies and whether it is a second
// name of its source (a hard link) until the source goes.
class QXBackupMade
{
public:
	QXBackupMade(const std::string& path, bool linked);

	// The backup's path.
	const std::string& path() const;

	// True when the backup was made as a second name of its source.
	bool linked() const;

	// Makes the backup a file of its own when the source stays after all
	// (one that changed while it was sent, or whose removal or replacement
	// failed right after the backup): a backup that still shares its data
	// with another name is replaced by a copy of the same bytes and mode, so
	// that the state is the one a backup made as a copy leaves; any other
	// backup is left alone. The copy is made under a private name beside the
	// backup (of the form of qx_receiver_temp_name, which no delivered file
	// has) and renamed over it, so no other entry is touched; on a failure
	// the private file is removed, the backup stays as it was and the
	// framework's file exceptions propagate.
	void separate() const;

private:
	std::string m_path;
	bool        m_linked;
};

// Backs file_path up into backup_dir joined with sub_dir under its own name,
// first moving an existing backup to <name>.000.bak and every numbered one
// up by one (the former .099.bak is removed). Never removes file_path. The
// backup is a file of its own with the bytes of file_path and the mode a new
// copy gets; with QX_BACKUP_SOURCE_GOES, a regular file of one name (not a
// link) on the backup's file system, whose copy would get the same owner,
// group and mode and that no process holds open for writing (a read lease on
// it is held across the link), is given the backup's name as a second name
// instead, which the caller's removal or replacement leaves the backup's own
// (a caller that keeps the source after all calls separate()). The backup is
// made whole first, under a private name in the backup's directory (of the
// form of qx_receiver_temp_name, which no delivered file has; a copy counts
// the source's size in full); only then the entries move and the new backup
// takes its name, never replacing what appeared there meanwhile. On any
// failure the private file is removed and every rename made is taken back,
// so the backup directory is as it was. A backup name that already is a
// second name of the source (the same file, left by a run that ended before
// the source went) is the finished backup: nothing moves and it is returned
// as linked (made a copy of its own first unless a link would be made now).
// Raises Poco::PathNotFoundException for a path without a file name,
// Poco::IOException when the backup directory is a file, when the backup's
// name is file_path itself or leads to it (nothing is moved), or when a
// numbered place is still taken; the framework's file exceptions propagate.
QXBackupMade qx_backup_file(const std::string& file_path, const std::string& backup_dir,
	const std::string& sub_dir, _QXBackupSourceFate fate = QX_BACKUP_SOURCE_STAYS);

// Renames dir/name.FROM.bak to dir/name.TO.bak (three-digit numbers); raises
// Poco::IOException "file: ... hasn't been found..." when the source is missing.
void qx_rename_file(const std::string& dir, const std::string& name, int idx_from, int idx_to);

// Moves the entry at from to the path to on the same file system without
// ever replacing an entry that stands at to (rename(2) with
// RENAME_NOREPLACE; where the file system has no such rename, anything but
// a directory goes by a link and the removal of its old name, a directory by
// a look at to and a rename). False, with errno set (EEXIST when to is
// taken), when the entry stays at from. Never raises.
bool qx_rename_no_replace(const std::string& from, const std::string& to);

// Where a backup directory lies against a directory whose files are sent or
// received.
enum _QXBackupDirPlace
{
	QX_BACKUP_DIR_APART, // elsewhere: backups never meet the directory's files
	QX_BACKUP_DIR_SAME,  // the directory itself
	QX_BACKUP_DIR_BELOW  // below the directory, whose sub-directories are walked
};

// Where back_dir lies against dir, both compared as canonical paths (links
// resolved, "." and ".." components taken away), so two spellings of one
// directory are the same: QX_BACKUP_DIR_SAME when they are one directory,
// QX_BACKUP_DIR_BELOW when back_dir lies anywhere below dir and sub_dirs is
// set, QX_BACKUP_DIR_APART otherwise, also when either path cannot be
// resolved. Both directories are expected to exist.
_QXBackupDirPlace qx_backup_dir_place(const std::string& back_dir, const std::string& dir, bool sub_dirs);

// Raises Poco::FileExistsException (code 0) when what is backed up into
// back_dir would be met again in dir (qx_backup_dir_place not APART):
// "Backup directory: <back_dir> is the same as <dir_title><dir>..." or
// "Backup directory: <back_dir> lies below <dir_title><dir>, whose
// sub-directories are sent...". dir_title names dir as the checks do, such
// as "out directory: ".
void qx_check_backup_dir_apart(const std::string& back_dir, const std::string& dir,
	const std::string& dir_title, bool sub_dirs);

// The size of a regular file, the sum over a directory tree (each directory
// summed once, so link cycles end), 0 for anything else; raises
// Poco::FileNotFoundException for a missing path.
uint64_t qx_file_size_a(const std::string& path);

// An empty string; offered beside the runtime library's form with a buffer.
std::string qx_base_module_path_a();

// The formatted text, at most 1023 characters; a longer text, or a formatting
// failure, gives "Overrsizing of the buffer: max_size = 1024, curr_size = N".
std::string format_string(const char* format, ...) QX_FORMAT_PRINTF(1, 2);

// As the form above, with the format in a string.
std::string format_string(std::string format, ...);

// The wide form, at most 1023 wide characters; a text that does not fit gives
// the wide overflow text with curr_size -1.
std::wstring format_string(const wchar_t* format, ...);

// As the wide form above, with the format in a wide string.
std::wstring format_string(std::wstring format, ...);

//
// Directory resolution, free-function forms
//

// qx_dir_writable, the writability probe, is declared in qx_trasko_dir_probe.h.

// Sets out to data_dpath/keys_dir/ and returns true when that directory
// exists; false with out unchanged otherwise. Creates nothing.
bool qx_init_keys_dpath(const std::string& data_dpath, const std::string& keys_dir,
	std::string& out);

// Resolves (and creates) the log directory as the configuration object does
// and keeps it in qxg_appl_log_dpath; false when there is none.
bool qx_init_log_dpath(const std::string& company, const std::string& appl_name,
	const std::string& log, bool use_common, bool portable);

// The process-wide strings of the free-function forms, empty until process
// exit except qxg_appl_log_dpath, which qx_init_log_dpath writes.
extern std::string qxg_appl_data_dpath;
extern std::string qxg_appl_data_home_dpath;
extern std::string qxg_appl_keys_dpath;
extern std::string qxg_appl_log_dpath;
extern std::string qxg_appl_conf_fpath;

// References to the process-wide strings above.
std::string& qx_get_appl_data_dpath();
std::string& qx_get_appl_data_home_dpath();
std::string& qx_get_appl_keys_dpath();
std::string& qx_get_appl_log_dpath();
std::string& qx_get_appl_conf_fpath();

#endif // QX_TRASKO_LIB_H
