//
// qx_trasko_backup.h
//
// Transfer layer: the numbered backup of one file as a transaction on the
// files window. The backup is planned (the shift of the numbered copies),
// made whole under a private name beside its place (a copy, or a second
// name of a source that goes), and only then the renames are made, none of
// which ever replaces an entry. The caller keeps the backup once its own
// step (the rename over the target, the removal of the sent file) has
// succeeded; otherwise the backup takes itself back and the backup
// directory is exactly as it was.
//

#ifndef QX_TRASKO_BACKUP_H
#define QX_TRASKO_BACKUP_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qx_trasko_files.h"
#include "qx_trasko_paths.h" // _QXBackupSourceFate

// The file to back up: an entry of an open directory.
struct QXBackupSource
{
	QXDirectory*          m_dir = nullptr;      // the directory that holds it; not owned
	std::string           m_name;               // its name there
	std::string           m_shown;              // its path, for the lines and what is raised
	const QXFileIdentity* m_expected = nullptr; // the device and inode it must have; null: any file
	bool                  m_follow = false;     // a link at the name is followed (its file is then copied)
};

// One backup of a file into backup_dir joined with sub_dir under the file's
// own name: the former backup moves to <name>.000.bak and every numbered
// one up by one (the former .099.bak goes when the backup is kept). The
// source is opened by its name in its directory (without following a link
// unless m_follow says so) and must be a regular file with the expected
// device and inode; it is read from that descriptor only. With
// QX_BACKUP_SOURCE_GOES, a regular file of one name (its entry no link) on
// the backup's file system, whose copy would look the same and that no
// process holds open for writing (a read lease is held across the link), is
// given the backup's name as a second name instead of a copy. The backup
// directory and each component of sub_dir are opened without following a
// link below backup_dir (made when missing), and every name is relative to
// them. The backup's name is held in the process while the object lives: a
// second backup of it meanwhile is refused. Not copyable; one thread.
class QXTraskoBackup
{
public:
	// Makes the backup, whole or not at all, and logs its lines (the DEBUG
	// lines of the shift, "Backup file: ... to: ..." at INFO and on the
	// console). A backup name that already is a second name of the source
	// (left by a run that ended before the source went) is the finished
	// backup: nothing moves, and it stays a second name only where a linked
	// backup would be made (the source's only other name), else a copy of
	// its own replaces it. Raises Poco::PathNotFoundException for a source
	// without a name, Poco::IOException when the backup directory is empty or
	// a file, when the backup name is the source itself, when the source is
	// no regular file or not the expected one, when the name is being backed
	// up already or a numbered place is taken; the framework's file
	// exceptions for the system's failures. After a raise nothing has
	// changed.
	QXTraskoBackup(QXTraskoFiles& files, const QXBackupSource& source, const std::string& backup_dir,
		const std::string& sub_dir, _QXBackupSourceFate fate);

	// takeBack() unless the backup was kept.
	~QXTraskoBackup();

	// The pushed-out oldest copy goes now. Raises the framework's file
	// exception when it cannot be removed; the backup is then still open to
	// takeBack().
	void dropOldest();

	// The caller's step succeeded: the backup stays, the oldest copy pushed
	// out goes (left for the next start's sweep when it cannot be removed),
	// the backup's directory is closed, the name is released. Never raises.
	void keep();

	// Puts the backup directory back as it was before the constructor: the
	// new backup goes, every rename is undone (never replacing an entry that
	// appeared meanwhile; a rename that cannot be undone is passed over),
	// the oldest copy comes back; then the backup's directory is closed and
	// the name released. What cannot be undone stays where it is. Nothing
	// after keep(). Never raises.
	void takeBack();

	// The backup's path (backup_dir, sub_dir and name joined).
	const std::string& path() const;

	// True when the backup is a second name of its source.
	bool linked() const;

private:
	QXTraskoBackup(const QXTraskoBackup&) = delete;
	QXTraskoBackup& operator = (const QXTraskoBackup&) = delete;

	// Opens (and makes) the backup's directory.
	void openPlace(const std::string& backup_dir, const std::string& sub_dir);
	// Holds the backup's name in the process.
	void holdName();
	// Lists the numbered entries that move, oldest first.
	void planShift();
	// The new backup under a private name (or at its free place); false
	// when the backup name is the finished backup already.
	bool makeWhole(const QXBackupSource& source, _QXBackupSourceFate fate);
	// Copies the open file under a private name.
	void copyToPrivate(QXReadableFile& file, const QXFileLook& look);
	// Links the open file under name when no process can write it: 0, or
	// the error number (EAGAIN: another name or a writer appeared) with no
	// link left.
	int linkHeld(QXReadableFile& file, const std::string& name);
	// Makes the planned renames and gives the new backup its name.
	void commitRenames();
	// Renames from to to in the backup's directory, never replacing; records it.
	void renameStep(const std::string& from, const std::string& to);
	// Frees the held name.
	void releaseName();

	QXTraskoFiles&               m_files;
	std::unique_ptr<QXDirectory> m_place;      // the backup's directory
	std::string                  m_place_path; // its path
	std::string                  m_name;       // the backup's name in it
	std::string                  m_path;       // the backup's path
	std::string                  m_held;       // the key of the name held; empty: none
	std::vector<std::string>     m_shift;      // the numbered names that move, oldest first
	QXFileLook                   m_target;     // what stood at m_name when the shift was planned
	bool                         m_target_taken; // something stood there
	std::vector<std::pair<std::string, std::string>> m_renamed; // the renames made, in order
	std::string                  m_made;       // the new backup's private name until it has its place
	QXFileIdentity               m_made_identity; // the new backup's identity
	bool                         m_placed;     // the new backup stands at m_name, made here
	std::string                  m_oldest;     // the private name of the pushed-out oldest copy
	bool                         m_linked;
	bool                         m_done;       // kept or taken back
};

// Makes the backup at path, a second name of another entry, a file of its
// own with the same bytes and mode: copied under a private name beside it
// and renamed over it, so no other entry is touched. A backup of one name
// is left alone. On a failure the private file is removed, the backup stays
// and the framework's file exceptions propagate.
void qx_separate_backup(QXTraskoFiles& files, const std::string& path);

#endif // QX_TRASKO_BACKUP_H
