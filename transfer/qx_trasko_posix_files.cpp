//
// qx_trasko_posix_files.cpp
//
// Transfer layer: the window on the file system on the POSIX calls (the
// backup transaction lies beside the backups' path rules, in
// qx_trasko_paths.cpp).
//

#include "qx_trasko_posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ios>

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
			const std::size_t got = from.read(buffer.data(),
				static_cast<std::size_t>(std::min<uint64_t>(size - done, PIECE)));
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

	std::unique_ptr<QXDirectory> openDirectory(const std::string& name) override
	{
		const int fd = open_in(m_fd, name, DIR_FLAGS | O_NOFOLLOW);
		if (fd < 0)
			return nullptr;
		return owning<PosixDirectory, QXDirectory>(fd, inside(name));
	}

	std::unique_ptr<QXWritableFile> createExclusive(const std::string& name, unsigned mode) override
	{
		const int fd = open_in(m_fd, name, CREATE_FLAGS, static_cast<mode_t>(mode));
		if (fd < 0)
			qx_raise_file_error(inside(name), errno);
		return owning<PosixWritableFile, QXWritableFile>(fd, inside(name));
	}

	void renameOver(const std::string& from, const std::string& to, const std::string& shown) override
	{
		if (::renameat(m_fd, from.c_str(), m_fd, to.c_str()) != 0)
			qx_raise_file_error(shown, errno);
	}

	bool removeFile(const std::string& name) override
	{
		return ::unlinkat(m_fd, name.c_str(), 0) == 0;
	}

private:
	// The path of name in the directory, for what is raised.
	std::string inside(const std::string& name) const
	{
		return m_path.empty() || m_path.back() == '/' ? m_path + name : m_path + "/" + name;
	}

	int         m_fd;
	std::string m_path;
};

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

QXDirectory::~QXDirectory()
{
}

QXTraskoFiles::~QXTraskoFiles()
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
	std::size_t got = 0;
	while (got < size)
	{
		const ssize_t count = ::read(m_fd, buffer + got, size - got);
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0)
			qx_raise_file_error(m_path, errno);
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
	const int fd = open_in(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		qx_raise_file_error(path, errno);
	return owning<QXPosixReadableFile, QXReadableFile>(fd, path);
}

std::unique_ptr<QXDirectory> QXTraskoPosixFiles::openDirectory(const std::string& path, bool follow_link)
{
	const int fd = open_in(AT_FDCWD, path, DIR_FLAGS | (follow_link ? 0 : O_NOFOLLOW));
	if (fd < 0)
		return nullptr;
	return owning<PosixDirectory, QXDirectory>(fd, path);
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

bool QXTraskoPosixFiles::renameNoReplace(const std::string& from, const std::string& to)
{
	if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
		return true;
	if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
		return false;
	// A file system without the exclusive rename: anything but a directory
	// goes by a link and the removal of its old name, a directory by a look
	// at to and a rename.
	struct stat info;
	if (::lstat(from.c_str(), &info) != 0)
		return false;
	if (!S_ISDIR(info.st_mode))
	{
		if (::link(from.c_str(), to.c_str()) != 0)
			return false;
		if (::unlink(from.c_str()) == 0)
			return true;
		// The old name stays: the new one goes again, so the entry is only at
		// from, as the contract says of a false.
		const int error = errno;
		::unlink(to.c_str());
		errno = error;
		return false;
	}
	if (::lstat(to.c_str(), &info) == 0)
	{
		errno = EEXIST;
		return false;
	}
	return ::rename(from.c_str(), to.c_str()) == 0;
}

bool QXTraskoPosixFiles::link(const std::string& from, const std::string& to)
{
	return ::link(from.c_str(), to.c_str()) == 0;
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

bool QXTraskoPosixFiles::identityAt(const std::string& path, QXFileIdentity& identity)
{
	struct stat info;
	if (::stat(path.c_str(), &info) != 0)
		return false;
	identity = identity_of(info);
	return true;
}

bool QXTraskoPosixFiles::removeFile(const std::string& path)
{
	return ::unlink(path.c_str()) == 0;
}

bool QXTraskoPosixFiles::removeEmptyDirectory(const std::string& path)
{
	return ::rmdir(path.c_str()) == 0;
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

QXDirsMade QXTraskoPosixFiles::makeDirsBelow(const std::string& base, const std::string& rel, std::string& at)
{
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
			return QXDirsMade::failed;
		std::string part;
		std::string::size_type begin = 0;
		while (begin < rel.size())
		{
			std::string::size_type end = rel.find('/', begin);
			if (end == std::string::npos)
				end = rel.size();
			part.assign(rel, begin, end - begin);
			begin = end + 1;
			if (part.empty() || part == ".")
				continue;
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
				return outcome;
			}
			::close(dir);
			dir = next;
		}
		::close(dir);
		return QXDirsMade::made;
	}
	catch (...)
	{
		if (dir >= 0)
			::close(dir);
		return QXDirsMade::failed;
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
	while (qx_leads_to_entry(probe));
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
