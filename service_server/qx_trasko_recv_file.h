//
// qx_trasko_recv_file.h
//
// The file that a connection receiver writes: its target and temporary
// paths held in the program's set of files in progress, the temporary file
// beside the target that the pieces go into, the commit that puts it in the
// target's place and the release of whatever is left. No socket is needed.
//

#ifndef QX_TRASKO_RECV_FILE_H
#define QX_TRASKO_RECV_FILE_H

#include <cstddef>
#include <memory>
#include <string>

#include "Poco/Mutex.h"

#include "qx_trasko_files.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_recv_target.h"
#include "qx_trasko_files_in_progress.h"

// One file being received. open() holds the target path and a temporary
// path beside it in the set of files in progress (so that no other
// connection writes either meanwhile), opens the target's directory and
// creates the temporary file in it exclusively; the temporary file and the
// rename over the target are named relative to that directory, so that
// every target that the system's path limit admits is taken, however much
// longer the temporary file's path is; write() appends to it; close() ends the writing; commit()
// backs up an existing target when a backup directory is set, then renames
// the temporary file over the target, so that the target is always either
// the old or the new file; release() closes, removes the temporary file and
// frees both paths. Every set lookup and change is made under the mutex.
// Every file operation is asked of the window on the file system given. The
// object is used by one thread; its destructor releases what it holds.
class QXTraskoReceivedFile
{
public:
	// Holds nothing; keeps the mutex, the set and files, which outlive it.
	QXTraskoReceivedFile(Poco::Mutex& mutex, QXTraskoSrvProcFiles& in_progress,
		QXTraskoFiles& files);

	// release(), dropping what it throws.
	~QXTraskoReceivedFile();

	// Takes landing.file_path and a fresh temporary path in landing.dir and
	// creates the temporary file there for writing (exclusively, never
	// through a link, in the mode of any new file: 0666 less the umask); a
	// name that exists already is passed over for the next one, any other
	// failure ends the open at once.
	// Raises Poco::Exception
	// "QX_TRASKO_FHEADER: file_path = ... is not a regular file..." when
	// something else than a regular file is at the target (a link is not
	// followed), FileIsReceivingAlready "QX_TRASKO_FHEADER: File = ... is
	// receiving already" when another connection holds the target,
	// Poco::Exception "QX_TRASKO_FHEADER: Error of creating of a temporary
	// file in: m_in_dir = ..." when landing.dir cannot be opened (a link
	// below the incoming directory is not followed) or no temporary file
	// could be created there; what it took then stays held until release().
	void open(const QXReceiverLanding& landing);

	// open(landing) in dir, the open directory of landing.dir (a
	// QXReceiverDirs' current one), which the file keeps until it is
	// committed or released instead of opening landing.dir itself; the
	// target is looked at by its name in dir. Raises as open(landing).
	void open(const QXReceiverLanding& landing, std::shared_ptr<QXDirectory> dir);

	// True from a successful open() until close() or release().
	bool isOpen() const;

	// Appends size bytes at data to the open file, with no buffer of its own
	// (short writes and interrupted ones are continued). Raises
	// Poco::Exception "QX_SEND_FILE_FDATA: Error of writing file: file_path
	// = ..." on failure.
	void write(const char* data, std::size_t size);

	// Closes the open file. Raises Poco::Exception "QX_SEND_FILE_FFINISHED:
	// Error of closing file: file_path = ..." when what was written could not
	// be stored; the file is closed either way.
	void close();

	// Puts the closed temporary file in the target's place: raises
	// Poco::Exception "QX_SEND_FILE_FFINISHED: file_path = ... is not a
	// regular file..." when the target is no longer absent or a regular
	// file; when back_dir is not empty and the target exists, backs the
	// target up below back_dir and sub_dir (QXTraskoBackup of the file
	// looked at, by its name in the target's directory; its failure is passed
	// on), logging "Backuping file: ..." at DEBUG and "File: ... has been
	// backuped. Removing." at INFO under site; then renames the temporary
	// file over the target (the framework's exception when that fails, and
	// the backup is then taken back: the backup directory is as it was) and
	// frees both paths. After a failure the paths stay held until release().
	void commit(const std::string& back_dir, const std::string& sub_dir, const QXLogCategory& site);

	// Closes the file when it is open, removes the temporary file when one
	// is held (quietly) and frees both paths. Nothing when nothing is held.
	void release();

	// The target path held; empty when none is.
	const std::string& targetPath() const;

	// The temporary path held; empty when none is.
	const std::string& tempPath() const;

private:
	QXTraskoReceivedFile(const QXTraskoReceivedFile&) = delete;
	QXTraskoReceivedFile& operator = (const QXTraskoReceivedFile&) = delete;

	void takeTarget(const std::string& file_path);
	// Opens landing.dir for the names in it (m_dir, m_target_name).
	void openDir(const QXReceiverLanding& landing);
	void takeTempPath(const QXReceiverLanding& landing);
	// Closes the directory and forgets the names in it.
	void closeDir();
	void freePaths();
	// Closes the open file; -1 when what was written could not be stored.
	int closeFile();
	// Renames the temporary file over the target; raises what the failure met.
	void renameOver();

	Poco::Mutex&                    m_mutex;
	QXTraskoSrvProcFiles&           m_in_progress;
	QXTraskoFiles&                  m_files;
	std::string                     m_file_path;   // the target path held in the set; empty: none
	std::string                     m_temp_path;   // the temporary path held in the set; empty: none
	std::unique_ptr<QXWritableFile> m_file;        // the open temporary file; null: none
	std::shared_ptr<QXDirectory>    m_dir;         // the target's directory; null: none
	std::string                     m_temp_name;   // the temporary file's name in it; empty: none
	std::string                     m_target_name; // the target's name in it
};

#endif // QX_TRASKO_RECV_FILE_H
