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

#endif // QX_TRASKO_PATHS_H
