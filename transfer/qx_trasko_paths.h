//
// qx_trasko_paths.h
//
// Path functions, numbered backups, the place of a backup directory against
// the directory whose files are sent or received, and the size of a file or
// directory tree.
//

#ifndef QX_TRASKO_PATHS_H
#define QX_TRASKO_PATHS_H

#include <cstdint>
#include <string>

#include "qx_trasko_files.h"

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
	// A backup at path made through files, which outlives the object.
	QXBackupMade(const std::string& path, bool linked, QXTraskoFiles& files);

	// The backup's path.
	const std::string& path() const;

	// True when the backup was made as a second name of its source.
	bool linked() const;

	// Makes the backup a file of its own when the source stays after all:
	// qx_separate_backup on the files it was made through when it was made as
	// a second name; any other backup is left alone.
	void separate() const;

private:
	std::string    m_path;
	bool           m_linked;
	QXTraskoFiles* m_files;
};

// Backs file_path up into backup_dir joined with sub_dir under its own name
// and keeps the backup at once: the transaction of QXTraskoBackup (see
// qx_trasko_backup.h) on the file named file_path in its directory (a link
// there is followed, and its file copied), asked of files. Never removes
// file_path. Raises Poco::PathNotFoundException for a path without a file
// name and what QXTraskoBackup raises, also when the copy pushed out cannot
// be removed; nothing has changed then.
QXBackupMade qx_backup_file(const std::string& file_path, const std::string& backup_dir,
	const std::string& sub_dir, _QXBackupSourceFate fate,
	QXTraskoFiles& files);

// Renames dir/name.FROM.bak to dir/name.TO.bak (three-digit numbers); raises
// Poco::IOException "file: ... hasn't been found..." when the source is missing
// and the framework's file exception when the rename fails. Asks files.
void qx_rename_file(const std::string& dir, const std::string& name, int idx_from, int idx_to,
	QXTraskoFiles& files);

// Where a backup directory lies against a directory whose files are sent or
// received.
enum _QXBackupDirPlace
{
	QX_BACKUP_DIR_APART, // elsewhere: backups never meet the directory's files
	QX_BACKUP_DIR_SAME,  // the directory itself
	QX_BACKUP_DIR_BELOW, // below the directory, whose sub-directories are walked
	QX_BACKUP_DIR_ABOVE  // the directory lies below it: a backup lands among its files
};

// Where back_dir lies against dir, both compared as canonical paths (links
// resolved, "." and ".." components taken away), so two spellings of one
// directory are the same: QX_BACKUP_DIR_SAME when they are one directory,
// QX_BACKUP_DIR_BELOW when back_dir lies anywhere below dir and sub_dirs is
// set, QX_BACKUP_DIR_ABOVE when dir lies anywhere below back_dir (whatever
// sub_dirs says), QX_BACKUP_DIR_APART otherwise, also when either path cannot
// be resolved. Both directories are expected to exist. Asks files.
_QXBackupDirPlace qx_backup_dir_place(const std::string& back_dir, const std::string& dir, bool sub_dirs,
	QXTraskoFiles& files);

// What becomes of the sub-directories of the directory that
// qx_check_backup_dir_apart weighs a backup directory against.
enum _QXSubDirsUse
{
	QX_SUB_DIRS_LEFT,    // a sender that walks the directory alone
	QX_SUB_DIRS_SENT,    // a sender that walks its sub-directories too
	QX_SUB_DIRS_RECEIVED // a receiver, which makes the sub-directories its peers name
};

// Raises Poco::FileExistsException (code 0) when what is backed up into
// back_dir would be met again in dir, or would land on dir's files
// (qx_backup_dir_place, with sub_dirs unless QX_SUB_DIRS_LEFT, not APART):
// "Backup directory: <back_dir> is the same as <dir_title><dir>...",
// "Backup directory: <back_dir> lies below <dir_title><dir>, whose
// sub-directories are sent..." (or "... are received..." for a receiver) or
// "Backup directory: <back_dir> lies above <dir_title><dir>...". dir_title
// names dir as the checks do, such as "out directory: ". Asks files.
void qx_check_backup_dir_apart(const std::string& back_dir, const std::string& dir,
	const std::string& dir_title, _QXSubDirsUse sub_dirs, QXTraskoFiles& files);

// The size of a regular file, the sum over a directory tree (each directory
// summed once, so link cycles end), 0 for anything else; raises
// Poco::FileNotFoundException for a missing path and the framework's file
// exception for a path that cannot be examined or a directory that cannot
// be listed. Asks files.
uint64_t qx_tree_size(const std::string& path, QXTraskoFiles& files);

// An empty string; offered beside the runtime library's form with a buffer.
std::string qx_base_module_path_a();

#endif // QX_TRASKO_PATHS_H
