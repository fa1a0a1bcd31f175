//
// qx_trasko_files.h
//
// Transfer layer: the programs' window on the file system. Every file
// operation that the programs make (what an entry is, the names in a
// directory, a file read with its identity, a file created exclusively and
// written, the renames, links and removals, the directories made below a
// root, the leases, and the system roots of the directory resolution) is a
// member of QXTraskoFiles or of the files and directories it opens; the
// steps built on them (the numbered backup) lie above it. The production implementation
// lies in qx_trasko_posix_files.h; a test gives a user its own
// implementation (a faulty one, a fake root) in the user's constructor or
// call, as the default instance is given otherwise.
//
// A member whose failure its callers only pass on raises the framework's
// file exception (the one qx_raise_file_error makes of the system's error,
// whose code() is the error number); a member whose failure a caller
// branches on returns it as a QXFsResult (or a QXFsValue with what it
// yields), never through errno.
//

#ifndef QX_TRASKO_FILES_H
#define QX_TRASKO_FILES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>


// What an entry is by its own look: a link is a link, never followed.
enum class QXEntryKind
{
	absent,    // nothing is there
	file,      // a regular file
	directory, // a directory
	link,      // a symbolic link (a dangling one too)
	other      // a device, a pipe, a socket
};

class QXDirectory;

// The outcome of QXTraskoFiles::makeDirsBelow.
enum class QXDirsMade
{
	made,          // every component is a directory now
	link,          // a component is a link (it is not followed)
	not_directory, // a component is something other than a directory
	failed         // a directory could not be opened or created
};

// What tells one state of a file from another: its place on the system
// (device and inode), its size and its last change of data and of status.
struct QXFileIdentity
{
	uint64_t m_device = 0;
	uint64_t m_inode = 0;
	uint64_t m_size = 0;
	int64_t  m_mtime_sec = 0;
	long     m_mtime_nsec = 0;
	int64_t  m_ctime_sec = 0;
	long     m_ctime_nsec = 0;
};

// An entry's own look (a link is not followed): its kind and identity and
// what a copy of it would have to match to be the same (mode, owner, names).
struct QXFileLook
{
	QXEntryKind    m_kind = QXEntryKind::absent;
	QXFileIdentity m_identity;
	unsigned       m_mode = 0;  // the permission and special bits (07777)
	uint32_t       m_uid = 0;
	uint32_t       m_gid = 0;
	uint64_t       m_links = 0; // the names the entry has
};

// The outcome of a file operation that a caller branches on: 0, or the
// system's error number.
struct [[nodiscard]] QXFsResult
{
	int m_error = 0;

	bool ok() const
	{
		return m_error == 0;
	}
};

// The outcome of a file operation that a caller branches on, with what it
// yields: m_value is meaningful when ok(); m_error is 0 or the system's
// error number.
template <class T>
struct [[nodiscard]] QXFsValue: QXFsResult
{
	T m_value{};

	QXFsValue() = default;

	QXFsValue(int error, T value):
		QXFsResult{error},
		m_value(std::move(value))
	{
	}
};

// A directory opened, or the error number of why it is not.
using QXFsDirectory = QXFsValue<std::unique_ptr<QXDirectory>>;

// Raises the framework's file exception for the system's error number error
// and path (the one Poco::File raises for that error, with error as its
// code()). Requires: error is not 0.
[[noreturn]] void qx_raise_file_error(const std::string& path, int error);

// A file open for reading by its own handle: what is read and the identity
// taken are of the same file whatever happens to its path meanwhile.
class QXReadableFile
{
public:
	virtual ~QXReadableFile();

	// Reads up to size bytes into buffer, fewer only at the end of the file;
	// 0 at its end. Raises the framework's file exception when a read fails.
	virtual std::size_t read(char* buffer, std::size_t size) = 0;

	// The identity of the open file. Raises the framework's file exception
	// when it cannot be taken.
	virtual QXFileIdentity identity() const = 0;

	// The open file's own look. Raises as identity(). This form gives the
	// identity as a regular file of one name.
	virtual QXFileLook look() const;

	// Takes a read lease on the open file: ok when it is held, which no
	// process that has the file open for writing allows. Otherwise the
	// error: EAGAIN when a process has the file open for writing; EINVAL or
	// ENOSYS where the system or the file system gives no leases, EACCES or
	// EPERM where the process may not take one (not the file's owner). This
	// form gives none (ENOSYS). Never raises.
	virtual QXFsResult takeReadLease();

	// True while the read lease taken is still held: no process has opened
	// the file for writing since. This form holds none.
	virtual bool holdsReadLease() const;

	// Gives a read lease back; nothing when none is held.
	virtual void dropReadLease();
};

// A file created for writing. Its destructor closes it (dropping a failure)
// when close() was not called; it never removes it.
class QXWritableFile
{
public:
	virtual ~QXWritableFile();

	// Writes all size bytes at data behind what was written before (short
	// and interrupted writes are continued). Raises the framework's file
	// exception when the file cannot take them (a full disk).
	virtual void append(const char* data, std::size_t size) = 0;

	// Appends the first size bytes of from (read from its present offset),
	// by the kernel where it can. Raises as append(), for this file's path
	// also for a failed read; a source that ends before size bytes is one
	// (EIO).
	virtual void appendFrom(QXReadableFile& from, uint64_t size) = 0;

	// Makes what was written durable. Raises as append().
	virtual void sync() = 0;

	// Closes the file. Raises as append() when what was written could not be
	// stored; the file is closed either way. A second call does nothing.
	virtual void close() = 0;
};

// An open directory whose entries are named relative to it, so that only a
// name counts against the system's path limit, however long the
// directory's path. Closed by its destructor.
class QXDirectory
{
public:
	virtual ~QXDirectory();

	// What the entry name in the directory is (a link is not followed).
	// Raises the framework's file exception when it cannot be examined for
	// another reason than that nothing is there.
	virtual QXEntryKind classify(const std::string& name) = 0;

	// The names in the directory, "." and ".." left out, in the system's
	// order. Raises the framework's file exception when it cannot be read.
	virtual std::vector<std::string> list() = 0;

	// The sub-directory name, opened without following a link; the error
	// (ENOTDIR, ELOOP, ENOENT...) when it is not a directory or cannot be
	// opened. Never raises.
	virtual QXFsDirectory openDirectory(const std::string& name) = 0;

	// Creates the file name for writing: exclusively, never through a link,
	// in mode less the umask; the file's failures are raised for shown (the
	// path the caller reports). Raises Poco::FileExistsException when name
	// is taken, the framework's file exception for any other failure.
	virtual std::unique_ptr<QXWritableFile> createExclusive(const std::string& name, unsigned mode,
		const std::string& shown) = 0;

	// Renames from over to, both names in the directory; to is replaced.
	// Raises the framework's file exception for shown (the path the caller
	// reports) when it fails; nothing moved then.
	virtual void renameOver(const std::string& from, const std::string& to, const std::string& shown) = 0;

	// Removes the file (not a directory) name; the error when it cannot be
	// removed (ENOENT when nothing is there). Never raises.
	virtual QXFsResult removeFile(const std::string& name) = 0;

	// The look of the entry name (a link is not followed) into look; ENOENT
	// when nothing is there. Never raises.
	virtual QXFsResult lookAt(const std::string& name, QXFileLook& look) = 0;

	// The directory's own look. Raises the framework's file exception.
	virtual QXFileLook look() = 0;

	// Opens the file name for reading, without waiting (a FIFO or a device
	// does not block the open) and without becoming a controlling terminal;
	// with follow_link false a link at name is not followed (ELOOP). Raises
	// the framework's file exception for shown when it cannot be opened.
	virtual std::unique_ptr<QXReadableFile> openFile(const std::string& name, bool follow_link,
		const std::string& shown) = 0;

	// Gives the open file (one of this window's) the second name name in
	// the directory, never replacing an entry there (EEXIST). Never raises.
	virtual QXFsResult linkFrom(QXReadableFile& file, const std::string& name) = 0;

	// Renames from to to, both in the directory, never replacing an entry at
	// to (EEXIST); nothing moved on a failure. Where the file system has no
	// such rename, a look at to and a plain rename stand for it: the caller
	// holds the name to against its own process. Never raises.
	virtual QXFsResult renameNoReplace(const std::string& from, const std::string& to) = 0;

	// Makes the directory name (mode 0777 less the umask); EEXIST when
	// something is there. Never raises.
	virtual QXFsResult makeDirectory(const std::string& name) = 0;

	// True when a copy of the file whose look is source, created here by
	// this process, would get the same owner, group and mode: the same file
	// system, the process's user and group (or this directory's group where
	// it hands it down), no special bits, none that the umask takes away and
	// no default access list of the directory. Never raises.
	virtual bool copyKeepsLook(const QXFileLook& source) = 0;

	// The directory that holds this one (".."), opened without following a
	// link; the error when it cannot be opened. Never raises.
	virtual QXFsDirectory openParent() = 0;
};

// Steps through the relative path rel one component at a time: sets part to
// the next component from begin on that is neither empty nor "." and moves
// begin behind it. Returns false when no such component is left.
inline bool qx_next_path_component(const std::string& rel, std::string::size_type& begin, std::string& part)
{
	while (begin < rel.size())
	{
		std::string::size_type end = rel.find('/', begin);
		if (end == std::string::npos)
			end = rel.size();
		part.assign(rel, begin, end - begin);
		begin = end + 1;
		if (!part.empty() && part != ".")
			return true;
	}
	return false;
}

// The program's window on the file system; the production one is
// QXTraskoFiles::defaultFiles(). Every member may be called from any
// thread.
class QXTraskoFiles
{
public:
	// The process-wide instance on the system's calls; never destroyed.
	static QXTraskoFiles& defaultFiles();

	virtual ~QXTraskoFiles();

	// What the entry at path is by its own look (links not followed); absent
	// for the empty path. Raises the framework's file exception when path
	// cannot be examined for another reason than that nothing is there
	// (such as a component that is no directory).
	virtual QXEntryKind classify(const std::string& path) = 0;

	// The names in the directory dir (links followed), "." and ".." left
	// out, in the system's order. Raises the framework's file exception when
	// dir cannot be read as a directory (the one of ENOTDIR for anything
	// else).
	virtual std::vector<std::string> list(const std::string& dir) = 0;

	// Opens the file at path (links followed) for reading, without waiting
	// (a FIFO or a device does not block the open) and without becoming a
	// controlling terminal; reads then wait as a regular file's do. What was
	// opened may be no regular file: its look() tells. Raises the
	// framework's file exception when it cannot be opened.
	virtual std::unique_ptr<QXReadableFile> openForReading(const std::string& path) = 0;

	// The directory at path, opened as it is named (a link to a directory is
	// followed) or, with follow_link false, only when path itself is no
	// link; the error when it cannot be opened. Never raises.
	virtual QXFsDirectory openDirectory(const std::string& path, bool follow_link) = 0;

	// Creates the file at path for writing as QXDirectory::createExclusive,
	// the file's failures raised for path.
	virtual std::unique_ptr<QXWritableFile> createExclusive(const std::string& path, unsigned mode) = 0;

	// Renames from over to (an entry at to is replaced). Raises the
	// framework's file exception when it fails; nothing moved then.
	virtual void renameOver(const std::string& from, const std::string& to) = 0;

	// Moves the entry at from to the path to on the same file system without
	// ever replacing an entry that stands at to. The error (EEXIST when to
	// is taken) when the entry stays at from. Never raises.
	virtual QXFsResult renameNoReplace(const std::string& from, const std::string& to) = 0;

	// Gives the file at from the second name to, never replacing an entry at
	// to. The error when no link is made. Never raises.
	virtual QXFsResult link(const std::string& from, const std::string& to) = 0;

	// Removes the entry at path: a file or a link by its name (what a link
	// leads to stays), or an empty directory. Raises the framework's file
	// exception when it cannot; nothing is removed then.
	virtual void remove(const std::string& path) = 0;

	// What the entry at path leads to, links followed: file, directory or
	// other, never link or absent. Raises the framework's file exception
	// when path cannot be examined, nothing there (a dangling link) included.
	virtual QXEntryKind classifyTarget(const std::string& path) = 0;

	// The identity of what path leads to (links followed) into identity;
	// the error when path cannot be examined. Never raises.
	virtual QXFsResult identityAt(const std::string& path, QXFileIdentity& identity) = 0;

	// The look of the entry at path into look: of what it leads to, or with
	// follow_link false of a link itself. The error (ENOENT for the empty
	// path or nothing there) when path cannot be examined. Never raises.
	virtual QXFsResult lookAt(const std::string& path, bool follow_link, QXFileLook& look) = 0;

	// The absolute path that path resolves to (links, "." and ".." resolved);
	// the error when it cannot be resolved (ENOENT when a component is
	// missing). Never raises.
	virtual QXFsValue<std::string> canonicalPath(const std::string& path) = 0;

	// Creates the directory at path with every missing parent (mode 0777 less
	// the umask); nothing when a directory is there (Poco::File's
	// createDirectories). Raises the framework's file exception when one
	// cannot be created.
	virtual void makeDirectories(const std::string& path) = 0;

	// Removes the entry at path by its name when it is no directory (a link
	// is removed, never what it leads to); the error when it stays. Never
	// raises.
	virtual QXFsResult removeFile(const std::string& path) = 0;

	// Removes the directory at path when it is empty and no link; the error
	// when it stays. Never raises.
	virtual QXFsResult removeEmptyDirectory(const std::string& path) = 0;

	// True when the process may write what path leads to, by the permission
	// bits of its owner, its group or everyone else as they apply to the
	// process (Poco::File::canWrite's answer). Raises the framework's file
	// exception when path cannot be examined.
	virtual bool canWrite(const std::string& path) = 0;

	// Gives the owner of what path leads to the permission to write it
	// (Poco::File::setWriteable). Raises the framework's file exception when
	// path cannot be examined or its permissions cannot be changed.
	virtual void setWriteable(const std::string& path) = 0;

	// Makes the canonical relative directory rel below base one component at a
	// time: each component is opened without following a link and created when
	// it is missing (another thread or process creating it meanwhile is fine).
	// base itself is opened as it is named (a link there is the owner's choice)
	// and created with its parents when it is missing. at gets the path at which
	// it stopped (base joined with the components so far). The outcome's value
	// tells how it ended, its error why it stopped (0 when made). Never raises.
	virtual QXFsValue<QXDirsMade> makeDirsBelow(const std::string& base, const std::string& rel,
		std::string& at) = 0;

	// The system's root of program data (qx_get_program_data_path_a); false
	// when the system gives none.
	virtual bool programDataRoot(std::string& root) = 0;

	// The system's root of the common log directories
	// (qx_get_common_log_path_a); false when the system gives none.
	virtual bool commonLogRoot(std::string& root) = 0;

	// True when dir is a directory in which a file can be created, written
	// and removed; false for anything that is not a directory. Raises
	// Poco::FileNotFoundException when dir does not exist.
	virtual bool isWritableDirectory(const std::string& dir) = 0;

	// What the window keeps of directories between calls (whether one has a
	// default access list, by its device and inode) is asked of them again.
	// By default the window keeps nothing. Never raises.
	virtual void forgetDirectoryFacts();
};

#endif // QX_TRASKO_FILES_H
