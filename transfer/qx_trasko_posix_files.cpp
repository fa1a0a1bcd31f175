//
// qx_trasko_posix_files.cpp
//
// Transfer layer: the window on the file system on the POSIX calls.
//

#include "qx_trasko_posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <map>
#include <mutex>
#include <utility>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/FileStream.h"
#include "Poco/Path.h"
#include "Poco/Random.h"

#include "qx_common.h"
#include "qx_files_tools_a.h"
#include "qx_trasko_lib_in.h"

namespace {

// A directory for the names in it.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A new file only, never through a link, for writing.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// open(2) or openat(2) of name in dir (AT_FDCWD: a path), continued when a
// signal interrupts it.
int open_in(int dir, const std::string& name, int flags, mode_t mode = 0)
{
	int fd;
	do
		fd = ::openat(dir, name.c_str(), flags, mode);
	while (fd < 0 && errno == EINTR);
	return fd;
}

// The kind of the entry whose own look is info.
QXEntryKind kind_of(const struct stat& info)
{
	if (S_ISREG(info.st_mode))
		return QXEntryKind::file;
	if (S_ISDIR(info.st_mode))
		return QXEntryKind::directory;
	if (S_ISLNK(info.st_mode))
		return QXEntryKind::link;
	return QXEntryKind::other;
}

// The identity of the file whose look is info.
QXFileIdentity identity_of(const struct stat& info)
{
	QXFileIdentity identity;
	identity.m_device = static_cast<uint64_t>(info.st_dev);
	identity.m_inode = static_cast<uint64_t>(info.st_ino);
	identity.m_size = static_cast<uint64_t>(info.st_size);
	identity.m_mtime_sec = static_cast<int64_t>(info.st_mtim.tv_sec);
	identity.m_mtime_nsec = info.st_mtim.tv_nsec;
	identity.m_ctime_sec = static_cast<int64_t>(info.st_ctim.tv_sec);
	identity.m_ctime_nsec = info.st_ctim.tv_nsec;
	return identity;
}

// The look of the entry whose own look is info.
QXFileLook look_of(const struct stat& info)
{
	QXFileLook look;
	look.m_kind = kind_of(info);
	look.m_identity = identity_of(info);
	look.m_mode = static_cast<unsigned>(info.st_mode & 07777);
	look.m_uid = static_cast<uint32_t>(info.st_uid);
	look.m_gid = static_cast<uint32_t>(info.st_gid);
	look.m_links = static_cast<uint64_t>(info.st_nlink);
	return look;
}

// The errors of a rename with RENAME_NOREPLACE on a file system that has
// no such rename.
bool no_exclusive_rename(int error)
{
	return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Renames from in from_dir to to in to_dir, never replacing an entry at to:
// the exclusive rename, or on a file system without it a look at to and a
// plain rename (the caller holds to against its own process). 0, or the
// error number with nothing moved.
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to)
{
	if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (!no_exclusive_rename(errno))
		return errno;
	struct stat info;
	if (::fstatat(to_dir, to, &info, AT_SYMLINK_NOFOLLOW) == 0)
		return EEXIST;
	if (errno != ENOENT)
		return errno;
	return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

// The signal that tells the holder of a lease that another process opens
// the file: one that is ignored unless handled, and that no program here
// handles (the default, SIGIO, would end the process).
constexpr int LEASE_BREAK_SIGNAL = SIGURG;

// The flags of a file opened for reading by its name in a directory: no
// open waits, none becomes the controlling terminal.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The process's file mode creation mask as /proc/self/status tells it, or
// -1 when it cannot be read.
int read_process_umask()
{
	const int descriptor = open_in(AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (descriptor < 0)
		return -1;
	char text[2048];
	ssize_t got;
	do
		got = ::pread(descriptor, text, sizeof(text) - 1, 0);
	while (got < 0 && errno == EINTR);
	::close(descriptor);
	if (got <= 0)
		return -1;
	text[got] = '\0';
	for (const char* line = text; line != nullptr && *line != '\0';)
	{
		unsigned int value = 0;
		if (std::sscanf(line, "Umask: %o", &value) == 1)
			return static_cast<int>(value);
		line = std::strchr(line, '\n');
		if (line != nullptr)
			++line;
	}
	return -1;
}

// The process's file mode creation mask, or -1 when it cannot be read;
// read once, since no program here changes it once it runs.
int process_umask()
{
	static const int mask = read_process_umask();
	return mask;
}

// The process's effective user and group, taken once: no program here
// changes them once it runs.
uid_t process_euid()
{
	static const uid_t user = ::geteuid();
	return user;
}

gid_t process_egid()
{
	static const gid_t group = ::getegid();
	return group;
}

// Whether a directory, by its device and inode, has a default access list,
// as asked of it since the window last forgot what it knew of directories.
// Every member may be called from any thread.
class DirectoryFacts
{
public:
	// True when the open directory fd, whose look is info, has no default
	// access list (and that could be asked); asked of fd once per device and
	// inode.
	static bool withoutDefaultAcl(int fd, const struct stat& info)
	{
		const Key key(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
		{
			std::lock_guard<std::mutex> lock(mutex());
			const auto known = known_acl().find(key);
			if (known != known_acl().end())
				return known->second;
		}
		const bool without = ::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) < 0 && errno != ERANGE;
		std::lock_guard<std::mutex> lock(mutex());
		known_acl()[key] = without;
		return without;
	}

	// Every directory is asked again.
	static void forget()
	{
		std::lock_guard<std::mutex> lock(mutex());
		known_acl().clear();
	}

private:
	using Key = std::pair<uint64_t, uint64_t>;

	// Never destroyed: users may outlive every static of this unit.
	static std::mutex& mutex()
	{
		static std::mutex* const guard = new std::mutex;
		return *guard;
	}

	static std::map<Key, bool>& known_acl()
	{
		static std::map<Key, bool>* const known = new std::map<Key, bool>;
		return *known;
	}
};

// What name in dir is by its own look; shown is what a failure is raised for.
QXEntryKind classify_in(int dir, const std::string& name, const std::string& shown)
{
	if (name.empty())
		return QXEntryKind::absent;
	struct stat info;
	if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
		return kind_of(info);
	if (errno == ENOENT)
		return QXEntryKind::absent;
	qx_raise_file_error(shown, errno);
}

// The names that the open directory fd lists, "." and ".." left out; a
// failure is raised for shown. fd stays open.
std::vector<std::string> list_open(int fd, const std::string& shown)
{
	const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
	DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
	if (listing == nullptr)
	{
		const int error = errno;
		if (own >= 0)
			::close(own);
		qx_raise_file_error(shown, error);
	}
	// The duplicate shares fd's position, which an earlier listing left at
	// the end: every listing starts at the first entry.
	::rewinddir(listing);
	std::vector<std::string> names;
	while (const struct dirent* entry = ::readdir(listing))
	{
		const std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	::closedir(listing);
	return names;
}

// The outcome of a system call that answered result (0 or -1 with errno).
QXFsResult outcome(int result)
{
	return QXFsResult{result == 0 ? 0 : errno};
}

class PosixDirectory;

// The directory of the descriptor fd (or the error when fd is -1 with
// errno set), whose failures are raised for path.
QXFsDirectory opened_directory(int fd, const std::string& path);

// A new T that owns the descriptor fd, as the interface Base; fd is closed
// when no T can be made.
template <class T, class Base>
std::unique_ptr<Base> owning(int fd, const std::string& path)
{
	try
	{
		return std::unique_ptr<Base>(new T(fd, path));
	}
	catch (...)
	{
		::close(fd);
		throw;
	}
}

// A file created for writing, by its descriptor.
class PosixWritableFile: public QXWritableFile
{
public:
	PosixWritableFile(int fd, const std::string& path):
		m_fd(fd),
		m_path(path)
	{
	}

	~PosixWritableFile() override
	{
		if (m_fd >= 0)
			::close(m_fd);
	}

	void append(const char* data, std::size_t size) override
	{
		while (size > 0)
		{
			const ssize_t written = ::write(m_fd, data, size);
			if (written < 0 && errno == EINTR)
				continue;
			if (written <= 0)
				qx_raise_file_error(m_path, written < 0 ? errno : EIO);
			data += written;
			size -= static_cast<std::size_t>(written);
		}
	}

	void appendFrom(QXReadableFile& from, uint64_t size) override
	{
		QXPosixReadableFile* own = dynamic_cast<QXPosixReadableFile*>(&from);
		uint64_t done = own != nullptr ? copyByKernel(own->descriptor(), size) : 0;
		// Read and write go on where the kernel stops or copies nothing.
		std::vector<char> buffer;
		while (done < size)
		{
			if (buffer.empty())
				buffer.resize(PIECE);
			const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(size - done, PIECE));
			const std::size_t got = own != nullptr ? own->readFor(buffer.data(), piece, m_path)
				: from.read(buffer.data(), piece);
			if (got == 0)
				qx_raise_file_error(m_path, EIO);
			append(buffer.data(), got);
			done += got;
		}
	}

	void sync() override
	{
		if (::fsync(m_fd) != 0)
			qx_raise_file_error(m_path, errno);
	}

	void close() override
	{
		if (m_fd < 0)
			return;
		// The descriptor is gone after close(2) whatever it returns; EINTR
		// loses nothing that was written.
		const int result = ::close(m_fd);
		m_fd = -1;
		if (result != 0 && errno != EINTR)
			qx_raise_file_error(m_path, errno);
	}

private:
	static constexpr std::size_t PIECE = 128 * 1024;

	// Copies up to size bytes from from_fd by the kernel; the number copied,
	// both offsets standing behind them. Raises a failure that read and write
	// would meet as well.
	uint64_t copyByKernel(int from_fd, uint64_t size)
	{
		uint64_t done = 0;
		while (done < size)
		{
			const ssize_t count = ::copy_file_range(from_fd, nullptr, m_fd, nullptr,
				static_cast<std::size_t>(std::min<uint64_t>(size - done, 1 << 30)), 0);
			if (count > 0)
				done += static_cast<uint64_t>(count);
			else if (count < 0 && errno == EINTR)
				continue;
			else if (count < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
				qx_raise_file_error(m_path, errno);
			else
				break;
		}
		return done;
	}

	int         m_fd;
	std::string m_path;
};

// An open directory, by its descriptor.
class PosixDirectory: public QXDirectory
{
public:
	PosixDirectory(int fd, const std::string& path):
		m_fd(fd),
		m_path(path)
	{
	}

	~PosixDirectory() override
	{
		::close(m_fd);
	}

	QXEntryKind classify(const std::string& name) override
	{
		return classify_in(m_fd, name, inside(name));
	}

	std::vector<std::string> list() override
	{
		return list_open(m_fd, m_path);
	}

	QXFsDirectory openDirectory(const std::string& name) override
	{
		return opened_directory(open_in(m_fd, name, DIR_FLAGS | O_NOFOLLOW), inside(name));
	}

	std::unique_ptr<QXWritableFile> createExclusive(const std::string& name, unsigned mode,
		const std::string& shown) override
	{
		const int fd = open_in(m_fd, name, CREATE_FLAGS, static_cast<mode_t>(mode));
		if (fd < 0)
			qx_raise_file_error(shown, errno);
		return owning<PosixWritableFile, QXWritableFile>(fd, shown);
	}

	void renameOver(const std::string& from, const std::string& to, const std::string& shown) override
	{
		if (::renameat(m_fd, from.c_str(), m_fd, to.c_str()) != 0)
			qx_raise_file_error(shown, errno);
	}

	QXFsResult removeFile(const std::string& name) override
	{
		return outcome(::unlinkat(m_fd, name.c_str(), 0));
	}

	QXFsResult lookAt(const std::string& name, QXFileLook& look) override
	{
		struct stat info;
		if (::fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
			return QXFsResult{errno};
		look = look_of(info);
		return QXFsResult{};
	}

	QXFileLook look() override
	{
		if (::fstat(m_fd, &m_info) != 0)
		{
			m_info_taken = false;
			qx_raise_file_error(m_path, errno);
		}
		m_info_taken = true;
		return look_of(m_info);
	}

	std::unique_ptr<QXReadableFile> openFile(const std::string& name, bool follow_link,
		const std::string& shown) override
	{
		const int fd = open_in(m_fd, name, READ_FLAGS | (follow_link ? 0 : O_NOFOLLOW));
		if (fd < 0)
			qx_raise_file_error(shown, errno);
		// Reads block as a regular file's always do.
		::fcntl(fd, F_SETFL, O_RDONLY);
		return owning<QXPosixReadableFile, QXReadableFile>(fd, shown);
	}

	QXFsResult linkFrom(QXReadableFile& file, const std::string& name) override
	{
		QXPosixReadableFile* own = dynamic_cast<QXPosixReadableFile*>(&file);
		if (own == nullptr)
			return QXFsResult{EXDEV};
		// The open file itself, whatever its path has become meanwhile.
		char from[64];
		std::snprintf(from, sizeof(from), "/proc/self/fd/%d", own->descriptor());
		if (::linkat(AT_FDCWD, from, m_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
			return QXFsResult{errno};
		return QXFsResult{};
	}

	QXFsResult renameNoReplace(const std::string& from, const std::string& to) override
	{
		return QXFsResult{rename_no_replace_at(m_fd, from.c_str(), m_fd, to.c_str())};
	}

	QXFsResult makeDirectory(const std::string& name) override
	{
		if (::mkdirat(m_fd, name.c_str(), 0777) != 0)
			return QXFsResult{errno};
		return QXFsResult{};
	}

	bool copyKeepsLook(const QXFileLook& source) override
	{
		// The directory's latest look answers for its group and its bits.
		if (source.m_kind != QXEntryKind::file || (!m_info_taken && ::fstat(m_fd, &m_info) != 0))
			return false;
		m_info_taken = true;
		const struct stat& place = m_info;
		if (static_cast<uint64_t>(place.st_dev) != source.m_identity.m_device)
			return false;
		const gid_t copy_group = (place.st_mode & S_ISGID) != 0 ? place.st_gid : process_egid();
		if (source.m_uid != process_euid() || source.m_gid != copy_group)
			return false;
		const int mask = process_umask();
		if (mask < 0 || (source.m_mode & 07000) != 0 || (source.m_mode & static_cast<unsigned>(mask)) != 0)
			return false;
		return DirectoryFacts::withoutDefaultAcl(m_fd, place);
	}

	QXFsDirectory openParent() override
	{
		return opened_directory(open_in(m_fd, "..", DIR_FLAGS | O_NOFOLLOW), parentPath());
	}

private:
	// The parent's path, for what is raised: this path less its last name,
	// so that a walk down and up again does not lengthen it; where the path
	// ends in no name, "/.." added.
	std::string parentPath() const
	{
		std::string path = m_path;
		while (path.size() > 1 && path.back() == '/')
			path.pop_back();
		const std::size_t slash = path.rfind('/');
		const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
		if (last.empty() || last == "." || last == "..")
			return inside("..");
		if (slash == std::string::npos)
			return ".";
		return slash == 0 ? "/" : path.substr(0, slash);
	}

	// The path of name in the directory, for what is raised.
	std::string inside(const std::string& name) const
	{
		return m_path.empty() || m_path.back() == '/' ? m_path + name : m_path + "/" + name;
	}

	int         m_fd;
	std::string m_path;
	struct stat m_info {};           // the directory's latest look
	bool        m_info_taken = false; // m_info has been taken
};

QXFsDirectory opened_directory(int fd, const std::string& path)
{
	if (fd < 0)
		return QXFsDirectory(errno, nullptr);
	return QXFsDirectory(0, owning<PosixDirectory, QXDirectory>(fd, path));
}

// The root that query writes into a buffer; false when it gives none.
bool system_root(_qx_result_type (*query)(char*, size_t), std::string& root)
{
	char buffer[4096] = {0};
	if (qx_check_flags(query(buffer, sizeof(buffer)), QX_RESULT_ERROR))
		return false;
	root = buffer;
	return true;
}

} // namespace

//
// The interface's parts
//

QXReadableFile::~QXReadableFile()
{
}

QXWritableFile::~QXWritableFile()
{
}

QXFileLook QXReadableFile::look() const
{
	QXFileLook look;
	look.m_kind = QXEntryKind::file;
	look.m_identity = identity();
	look.m_links = 1;
	return look;
}

QXFsResult QXReadableFile::takeReadLease()
{
	return QXFsResult{ENOSYS};
}

bool QXReadableFile::holdsReadLease() const
{
	return false;
}

void QXReadableFile::dropReadLease()
{
}

QXDirectory::~QXDirectory()
{
}

QXTraskoFiles::~QXTraskoFiles()
{
}

void QXTraskoFiles::forgetDirectoryFacts()
{
}

QXTraskoFiles& QXTraskoFiles::defaultFiles()
{
	// Never destroyed: users may outlive every static of this unit.
	static QXTraskoFiles* const files = new QXTraskoPosixFiles;
	return *files;
}

[[noreturn]] void qx_raise_file_error(const std::string& path, int error)
{
	// The framework's own choice of exception and text for the error.
	errno = error;
	Poco::File::handleLastError(path);
	throw Poco::FileException(path, error);
}

//
// QXPosixReadableFile
//

QXPosixReadableFile::QXPosixReadableFile(int fd, const std::string& path):
	m_fd(fd),
	m_path(path)
{
}

QXPosixReadableFile::~QXPosixReadableFile()
{
	::close(m_fd);
}

std::size_t QXPosixReadableFile::read(char* buffer, std::size_t size)
{
	return readFor(buffer, size, m_path);
}

std::size_t QXPosixReadableFile::readFor(char* buffer, std::size_t size, const std::string& shown)
{
	std::size_t got = 0;
	while (got < size)
	{
		const ssize_t count = ::read(m_fd, buffer + got, size - got);
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0)
			qx_raise_file_error(shown, errno);
		if (count == 0)
			break;
		got += static_cast<std::size_t>(count);
	}
	return got;
}

QXFileIdentity QXPosixReadableFile::identity() const
{
	struct stat info;
	if (::fstat(m_fd, &info) != 0)
		qx_raise_file_error(m_path, errno);
	return identity_of(info);
}

QXFileLook QXPosixReadableFile::look() const
{
	struct stat info;
	if (::fstat(m_fd, &info) != 0)
		qx_raise_file_error(m_path, errno);
	return look_of(info);
}

QXFsResult QXPosixReadableFile::takeReadLease()
{
	if (::fcntl(m_fd, F_SETSIG, LEASE_BREAK_SIGNAL) != 0)
		return QXFsResult{errno};
	return outcome(::fcntl(m_fd, F_SETLEASE, F_RDLCK));
}

bool QXPosixReadableFile::holdsReadLease() const
{
	return ::fcntl(m_fd, F_GETLEASE) == F_RDLCK;
}

void QXPosixReadableFile::dropReadLease()
{
	::fcntl(m_fd, F_SETLEASE, F_UNLCK);
}

int QXPosixReadableFile::descriptor() const
{
	return m_fd;
}

//
// QXTraskoPosixFiles
//

QXTraskoPosixFiles::QXTraskoPosixFiles()
{
}

QXTraskoPosixFiles::~QXTraskoPosixFiles()
{
}

void QXTraskoPosixFiles::forgetDirectoryFacts()
{
	DirectoryFacts::forget();
}

QXEntryKind QXTraskoPosixFiles::classify(const std::string& path)
{
	return classify_in(AT_FDCWD, path, path);
}

std::vector<std::string> QXTraskoPosixFiles::list(const std::string& dir)
{
	const int fd = open_in(AT_FDCWD, dir, DIR_FLAGS);
	if (fd < 0)
		qx_raise_file_error(dir, errno);
	try
	{
		std::vector<std::string> names = list_open(fd, dir);
		::close(fd);
		return names;
	}
	catch (...)
	{
		::close(fd);
		throw;
	}
}

std::unique_ptr<QXReadableFile> QXTraskoPosixFiles::openForReading(const std::string& path)
{
	const int fd = open_in(AT_FDCWD, path, READ_FLAGS);
	if (fd < 0)
		qx_raise_file_error(path, errno);
	// Reads wait as a regular file's always do; of the flags that can be
	// changed, O_NONBLOCK alone was set at the open.
	::fcntl(fd, F_SETFL, O_RDONLY);
	return owning<QXPosixReadableFile, QXReadableFile>(fd, path);
}

QXFsDirectory QXTraskoPosixFiles::openDirectory(const std::string& path, bool follow_link)
{
	return opened_directory(open_in(AT_FDCWD, path, DIR_FLAGS | (follow_link ? 0 : O_NOFOLLOW)), path);
}

std::unique_ptr<QXWritableFile> QXTraskoPosixFiles::createExclusive(const std::string& path, unsigned mode)
{
	const int fd = open_in(AT_FDCWD, path, CREATE_FLAGS, static_cast<mode_t>(mode));
	if (fd < 0)
		qx_raise_file_error(path, errno);
	return owning<PosixWritableFile, QXWritableFile>(fd, path);
}

void QXTraskoPosixFiles::renameOver(const std::string& from, const std::string& to)
{
	if (::rename(from.c_str(), to.c_str()) != 0)
		qx_raise_file_error(from, errno);
}

QXFsResult QXTraskoPosixFiles::renameNoReplace(const std::string& from, const std::string& to)
{
	return QXFsResult{rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str())};
}

QXFsResult QXTraskoPosixFiles::link(const std::string& from, const std::string& to)
{
	return outcome(::link(from.c_str(), to.c_str()));
}

void QXTraskoPosixFiles::remove(const std::string& path)
{
	if (::unlink(path.c_str()) == 0)
		return;
	if (errno == EISDIR && ::rmdir(path.c_str()) == 0)
		return;
	qx_raise_file_error(path, errno);
}

QXEntryKind QXTraskoPosixFiles::classifyTarget(const std::string& path)
{
	struct stat info;
	if (::stat(path.c_str(), &info) != 0)
		qx_raise_file_error(path, errno);
	return kind_of(info);
}

QXFsResult QXTraskoPosixFiles::identityAt(const std::string& path, QXFileIdentity& identity)
{
	struct stat info;
	if (::stat(path.c_str(), &info) != 0)
		return QXFsResult{errno};
	identity = identity_of(info);
	return QXFsResult{};
}

QXFsResult QXTraskoPosixFiles::lookAt(const std::string& path, bool follow_link, QXFileLook& look)
{
	struct stat info;
	if (path.empty())
		return QXFsResult{ENOENT};
	if ((follow_link ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
		return QXFsResult{errno};
	look = look_of(info);
	return QXFsResult{};
}

QXFsValue<std::string> QXTraskoPosixFiles::canonicalPath(const std::string& path)
{
	if (path.empty())
		return QXFsValue<std::string>(ENOENT, std::string());
	char* resolved = ::realpath(path.c_str(), nullptr);
	if (resolved == nullptr)
		return QXFsValue<std::string>(errno, std::string());
	QXFsValue<std::string> result(0, resolved);
	std::free(resolved);
	return result;
}

void QXTraskoPosixFiles::makeDirectories(const std::string& path)
{
	Poco::File(path).createDirectories();
}

QXFsResult QXTraskoPosixFiles::removeFile(const std::string& path)
{
	return outcome(::unlink(path.c_str()));
}

QXFsResult QXTraskoPosixFiles::removeEmptyDirectory(const std::string& path)
{
	return outcome(::rmdir(path.c_str()));
}

bool QXTraskoPosixFiles::canWrite(const std::string& path)
{
	// The framework's answer, which weighs the process's user and group
	// against the owner's, the group's and everyone's bits.
	return Poco::File(path).canWrite();
}

void QXTraskoPosixFiles::setWriteable(const std::string& path)
{
	Poco::File(path).setWriteable(true);
}

QXFsValue<QXDirsMade> QXTraskoPosixFiles::makeDirsBelow(const std::string& base, const std::string& rel,
	std::string& at)
{
	using Made = QXFsValue<QXDirsMade>;
	at = base;
	int dir = -1;
	try
	{
		dir = open_in(AT_FDCWD, base, DIR_FLAGS);
		if (dir < 0 && errno == ENOENT)
		{
			try
			{
				Poco::File(base).createDirectories();
			}
			catch (...)
			{
			}
			dir = open_in(AT_FDCWD, base, DIR_FLAGS);
		}
		if (dir < 0)
			return Made(errno, QXDirsMade::failed);
		std::string part;
		std::string::size_type begin = 0;
		while (qx_next_path_component(rel, begin, part))
		{
			if (!at.empty() && at.back() != '/')
				at += '/';
			at += part;
			int next = open_in(dir, part, DIR_FLAGS | O_NOFOLLOW);
			if (next < 0 && errno == ENOENT)
			{
				// Made here or, meanwhile, by another connection.
				if (::mkdirat(dir, part.c_str(), 0777) == 0 || errno == EEXIST)
					next = open_in(dir, part, DIR_FLAGS | O_NOFOLLOW);
			}
			if (next < 0)
			{
				// What stands there, for a component that could not be opened.
				const int error = errno;
				struct stat status;
				QXDirsMade outcome = QXDirsMade::failed;
				if (::fstatat(dir, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
				{
					if (S_ISLNK(status.st_mode))
						outcome = QXDirsMade::link;
					else if (!S_ISDIR(status.st_mode))
						outcome = QXDirsMade::not_directory;
				}
				::close(dir);
				return Made(error, outcome);
			}
			::close(dir);
			dir = next;
		}
		::close(dir);
		return Made(0, QXDirsMade::made);
	}
	catch (...)
	{
		if (dir >= 0)
			::close(dir);
		return Made(ENOMEM, QXDirsMade::failed);
	}
}

bool QXTraskoPosixFiles::programDataRoot(std::string& root)
{
	return system_root(qx_get_program_data_path_a, root);
}

bool QXTraskoPosixFiles::commonLogRoot(std::string& root)
{
	return system_root(qx_get_common_log_path_a, root);
}

bool QXTraskoPosixFiles::isWritableDirectory(const std::string& dir)
{
	if (dir.empty())
		return false;
	if (!Poco::File(dir).isDirectory())
		return false;
	Poco::Random random(256);
	random.seed();
	std::string probe;
	do
	{
		const std::string name = "_tmp." + std::to_string(random.next()) + "."
			+ std::to_string(random.next()) + "." + std::to_string(random.next()) + ".dat";
		probe = Poco::Path(Poco::Path(dir).makeDirectory(), name).toString();
	}
	while (qx_leads_to_entry(probe, *this));
	try
	{
		Poco::FileOutputStream stream(probe, std::ios::out | std::ios::trunc);
		stream << random.next();
		stream.close();
		Poco::File file(probe);
		if (!file.exists())
			return false;
		file.remove();
		return true;
	}
	catch (...)
	{
		return false;
	}
}
