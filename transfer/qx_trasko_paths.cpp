//
// qx_trasko_paths.cpp
//
// Transfer layer: path functions, numbered backups, the place of a backup
// directory and the size of a file or directory tree.
//

#include "qx_trasko_lib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "Poco/File.h"
#include "Poco/Path.h"

#include "qx_trasko_lib_in.h"

namespace {

bool is_separator(char c)
{
	return c == '/' || c == '\\';
}

// The backup name of index for name: name.%03d.bak, for the shift of
// qx_backup_file and for qx_rename_file.
std::string numbered_name(const std::string& name, int index)
{
	return name + format_string(".%03d.bak", index);
}

// The sum over the directory tree at path, which leads to what info holds;
// a directory already visited (through a link leading back into the tree)
// counts 0.
uint64_t directory_tree_size(const std::string& path, const struct stat& info,
	std::set<std::pair<dev_t, ino_t>>& visited)
{
	if (!visited.insert({info.st_dev, info.st_ino}).second)
		return 0;
	std::vector<std::string> entries;
	Poco::File(path).list(entries);
	uint64_t sum = 0;
	for (const std::string& entry : entries)
	{
		Poco::Path entry_path(Poco::Path(path).makeDirectory(), entry);
		const std::string entry_text = entry_path.toString();
		struct stat entry_info;
		if (::stat(entry_text.c_str(), &entry_info) != 0)
			continue;
		if (S_ISDIR(entry_info.st_mode))
			sum += directory_tree_size(entry_text, entry_info, visited);
		else if (S_ISREG(entry_info.st_mode))
			sum += static_cast<uint64_t>(entry_info.st_size);
	}
	return sum;
}

// The canonical form of path; empty when it cannot be resolved.
std::string canonical_path(const std::string& path)
{
	std::string result;
	char* resolved = ::realpath(path.c_str(), nullptr);
	if (resolved != nullptr)
	{
		result = resolved;
		std::free(resolved);
	}
	return result;
}

// Raises the framework's file exception for errno and path, after closing
// the descriptors given (errno kept).
[[noreturn]] void raise_file_error(const std::string& path, int fd_a = -1, int fd_b = -1)
{
	const int error = errno;
	if (fd_a >= 0)
		::close(fd_a);
	if (fd_b >= 0)
		::close(fd_b);
	errno = error;
	Poco::File::handleLastError(path);
	throw Poco::FileException(path, error);
}

// Copies the rest of from_fd into to_fd with read and write; false (errno
// set) on a failure.
bool copy_by_pieces(int from_fd, int to_fd)
{
	static constexpr size_t PIECE = 128 * 1024;
	std::vector<char> buffer(PIECE);
	for (;;)
	{
		const ssize_t got = ::read(from_fd, buffer.data(), buffer.size());
		if (got == 0)
			return true;
		if (got < 0)
		{
			if (errno == EINTR)
				continue;
			return false;
		}
		for (ssize_t put = 0; put < got;)
		{
			const ssize_t count = ::write(to_fd, buffer.data() + put, static_cast<size_t>(got - put));
			if (count < 0)
			{
				if (errno == EINTR)
					continue;
				return false;
			}
			put += count;
		}
	}
}

// Copies the regular file from into a new file to, as Poco::File::copyTo
// does: to is created (or truncated) with the mode of from, so the umask
// applies, and synced before it is closed. The kernel copies the bytes where
// it can, read and write do it elsewhere.
void copy_file(const std::string& from, const std::string& to)
{
	const int from_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
	if (from_fd < 0)
		raise_file_error(from);
	struct stat info;
	if (::fstat(from_fd, &info) != 0)
		raise_file_error(from, from_fd);
	const int to_fd = ::open(to.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, info.st_mode);
	if (to_fd < 0)
		raise_file_error(to, from_fd);

	for (;;)
	{
		const ssize_t count = ::copy_file_range(from_fd, nullptr, to_fd, nullptr, 1 << 30, 0);
		if (count > 0)
			continue;
		if (count == 0)
			break;
		if (errno == EINTR)
			continue;
		// Both offsets stand where the kernel stopped: the rest goes by pieces.
		if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
			raise_file_error(to, from_fd, to_fd);
		if (!copy_by_pieces(from_fd, to_fd))
			raise_file_error(to, from_fd, to_fd);
		break;
	}
	::close(from_fd);
	if (::fsync(to_fd) != 0)
		raise_file_error(to, to_fd);
	if (::close(to_fd) != 0)
		raise_file_error(to);
}

// The process's status file, open for the life of the process; -1 when it
// cannot be opened. The system renders the file anew at every read from its
// beginning, so what is read is always the present state.
int process_status_descriptor()
{
	static const int descriptor = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	return descriptor;
}

// The process's file mode creation mask, or -1 when it cannot be read.
int process_umask()
{
	const int descriptor = process_status_descriptor();
	if (descriptor < 0)
		return -1;
	char text[1024];
	ssize_t got;
	do
		got = ::pread(descriptor, text, sizeof(text) - 1, 0);
	while (got < 0 && errno == EINTR);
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

// True when a backup of the file at from, made as a copy into dir, would
// be no other than a second name of from: from is a regular file of one
// name (not a link) on dir's file system, and a copy would get its owner,
// group and mode (no special bits, none the umask takes away, no default
// access list of dir that would set them). known_place, when given, is what
// dir led to (links followed) a moment ago.
bool may_link(const std::string& from, const std::string& dir, const struct stat* known_place)
{
	struct stat source;
	struct stat place;
	if (::lstat(from.c_str(), &source) != 0 || !S_ISREG(source.st_mode) || source.st_nlink != 1)
		return false;
	if (known_place != nullptr)
		place = *known_place;
	else if (::stat(dir.c_str(), &place) != 0)
		return false;
	if (place.st_dev != source.st_dev)
		return false;
	const gid_t copy_group = (place.st_mode & S_ISGID) != 0 ? place.st_gid : ::getegid();
	if (source.st_uid != ::geteuid() || source.st_gid != copy_group)
		return false;
	const int mask = process_umask();
	if (mask < 0 || (source.st_mode & 07000) != 0 || (source.st_mode & static_cast<mode_t>(mask)) != 0)
		return false;
	return ::getxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0) < 0 && errno != ERANGE;
}

} // namespace

QXBackupMade::QXBackupMade(const std::string& path, bool linked):
	m_path(path),
	m_linked(linked)
{
}

const std::string& QXBackupMade::path() const
{
	return m_path;
}

bool QXBackupMade::linked() const
{
	return m_linked;
}

void QXBackupMade::separate() const
{
	struct stat info;
	if (!m_linked || ::lstat(m_path.c_str(), &info) != 0 || info.st_nlink < 2)
		return;
	// The copy is made beside the backup and renamed over it, so the backup's
	// name always holds its bytes.
	const std::string copy = m_path + ".qxcopy";
	try
	{
		copy_file(m_path, copy);
		Poco::File(copy).renameTo(m_path);
	}
	catch (...)
	{
		::unlink(copy.c_str());
		throw;
	}
}

std::string qx_work_directory(const std::string& data_dpath)
{
	Poco::Path work_dir(data_dpath);
	work_dir.makeDirectory();
	work_dir = work_dir.parent();
	work_dir.pushDirectory("qx_trasko_w");
	return work_dir.toString();
}

std::string qx_generate_path(const std::string& base, const std::string& extra)
{
	if (extra.empty())
		return base;
	int separators = 0;
	if (!base.empty() && is_separator(base.back()))
		++separators;
	if (is_separator(extra.front()))
		++separators;
	std::string result(base);
	if (separators == 0)
		result += '/';
	else if (separators == 2)
		result.pop_back();
	result += extra;

	QXLogCategory category("qx_generate_path()");
	category.print(QX_LOGG_LEVEL_DEBUG,
		"base_path = %s extra_path = %s res_path = %s", qx_escape_text(base).c_str(),
		qx_escape_text(extra).c_str(), qx_escape_text(result).c_str());
	return result;
}

std::string qx_get_sub_dir(const std::string& base_dir, const std::string& dir)
{
	QXLogCategory category("qx_get_sub_dir()");
	category.print(QX_LOGG_LEVEL_DEBUG, "base_dir = %s dir = %s",
		qx_escape_text(base_dir).c_str(), qx_escape_text(dir).c_str());
	std::string result;
	if (dir.compare(0, base_dir.size(), base_dir) == 0)
	{
		result = dir.substr(base_dir.size());
		if (!result.empty() && is_separator(result.front()))
			result.erase(0, 1);
		if (!result.empty() && is_separator(result.back()))
			result.pop_back();
	}
	category.print(QX_LOGG_LEVEL_DEBUG,
		"base_dir = %s dir = %s res_dir = %s", qx_escape_text(base_dir).c_str(),
		qx_escape_text(dir).c_str(), qx_escape_text(result).c_str());
	return result;
}

std::string& qx_fix_path(std::string& path)
{
	for (char& c : path)
	{
		if (c == '\\')
			c = '/';
	}
	return path;
}

QXBackupMade qx_backup_file(const std::string& file_path, const std::string& backup_dir,
	const std::string& sub_dir, _QXBackupSourceFate fate)
{
	QXLogCategory category("qx_backup_file()");
	category.print(QX_LOGG_LEVEL_DEBUG,
		"file_path = %s backup_dir = %s sub_dir = %s", qx_escape_text(file_path).c_str(),
		qx_escape_text(backup_dir).c_str(), qx_escape_text(sub_dir).c_str());

	const Poco::Path source(file_path);
	const std::string name = source.getFileName();
	if (name.empty())
		throw Poco::PathNotFoundException("file: " + source.toString() + " not found...");

	const std::string dir = qx_generate_path(backup_dir, sub_dir);
	category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path_base = %s",
		qx_escape_text(dir).c_str());
	if (dir.empty())
		throw Poco::IOException("Error of backuping of the file: " + file_path
			+ " as the backup directory is empty");
	// One look answers both questions; a directory that is made here has
	// nothing known of it yet.
	struct stat place;
	const bool placed = ::stat(dir.c_str(), &place) == 0;
	if (placed && S_ISREG(place.st_mode))
		throw Poco::IOException("Directory: " + dir + " exists as file and cann't be created");
	if (!placed)
		Poco::File(dir).createDirectories();

	const std::string target = qx_generate_path(dir, name);
	category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path = %s",
		qx_escape_text(target).c_str());
	struct stat taken;
	const bool target_taken = ::stat(target.c_str(), &taken) == 0;
	// Shifting the copies would move the source itself away before the copy.
	struct stat source_info;
	if (target_taken && ::stat(file_path.c_str(), &source_info) == 0 &&
		source_info.st_dev == taken.st_dev && source_info.st_ino == taken.st_ino)
		throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
			+ target + " is the file itself...");

	if (target_taken)
	{
		category.print(QX_LOGG_LEVEL_DEBUG,
			"res_backup_path = %s exists, so backups", qx_escape_text(target).c_str());
		for (int n = 99; n >= 0; --n)
		{
			const std::string from = qx_generate_path(dir, numbered_name(name, n));
			if (!qx_leads_to_entry(from))
				continue;
			if (n == 99)
			{
				category.print(QX_LOGG_LEVEL_DEBUG,
					"res_backup_path_from = %s remove", qx_escape_text(from).c_str());
				Poco::File(from).remove(false);
			}
			else
			{
				const std::string to = qx_generate_path(dir, numbered_name(name, n + 1));
				category.print(QX_LOGG_LEVEL_DEBUG,
					"res_backup_path_from = %s rename to %s", qx_escape_text(from).c_str(),
					qx_escape_text(to).c_str());
				Poco::File(from).renameTo(to);
			}
		}
		const std::string newest = qx_generate_path(dir, numbered_name(name, 0));
		category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path_to = %s",
			qx_escape_text(newest).c_str());
		if (qx_leads_to_entry(newest))
			throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
				+ newest + " exists...");
		category.print(QX_LOGG_LEVEL_DEBUG,
			"res_backup_path = %s rename res_backup_path_to = %s", qx_escape_text(target).c_str(),
			qx_escape_text(newest).c_str());
		Poco::File(target).renameTo(newest);
		if (qx_leads_to_entry(target))
			throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
				+ target + " exists...");
	}

	const std::string shown_source = qx_escape_text(file_path);
	const std::string shown_target = qx_escape_text(target);
	category.print(QX_LOGG_LEVEL_DEBUG,
		"Copying file file_path = %s to res_backup_path = %s", shown_source.c_str(),
		shown_target.c_str());
	category.print(QX_LOGG_LEVEL_INFO, "Backup file: %s to: %s",
		shown_source.c_str(), shown_target.c_str());
	qx_logcxx_print_a("Backup file: " + shown_source + " to: " + shown_target, true);
	if (fate == QX_BACKUP_SOURCE_GOES && may_link(file_path, dir, placed ? &place : nullptr) && ::link(file_path.c_str(), target.c_str()) == 0)
		return QXBackupMade(target, true);
	// Anything but a regular file (a directory, nothing at all) goes to the
	// framework's copy, which copies a tree or raises what fits.
	if (qx_leads_to_file(file_path))
		copy_file(file_path, target);
	else
		Poco::File(file_path).copyTo(target);
	return QXBackupMade(target, false);
}

void qx_rename_file(const std::string& dir, const std::string& name, int idx_from, int idx_to)
{
	QXLogCategory category("qx_rename_file()");
	const std::string base = qx_generate_path(dir, name);
	const std::string from = numbered_name(base, idx_from);
	const std::string to = numbered_name(base, idx_to);
	category.print(QX_LOGG_LEVEL_DEBUG,
		"dir_path = %s file_name = %s idx_from = %d idx_to = %d", qx_escape_text(dir).c_str(),
		qx_escape_text(name).c_str(), idx_from, idx_to);
	category.print(QX_LOGG_LEVEL_DEBUG,
		"file_path_base = %s file_path_from = %s file_path_to = %s", qx_escape_text(base).c_str(),
		qx_escape_text(from).c_str(), qx_escape_text(to).c_str());
	if (!qx_leads_to_entry(from))
		throw Poco::IOException("file: " + from + " hasn't been found...");
	category.print(QX_LOGG_LEVEL_DEBUG,
		"file_path_from = %s rename to %s", qx_escape_text(from).c_str(), qx_escape_text(to).c_str());
	Poco::File(from).renameTo(to);
}

_QXBackupDirPlace qx_backup_dir_place(const std::string& back_dir, const std::string& dir, bool sub_dirs)
{
	const std::string back = canonical_path(back_dir);
	std::string base = canonical_path(dir);
	if (back.empty() || base.empty())
		return QX_BACKUP_DIR_APART;
	if (back == base)
		return QX_BACKUP_DIR_SAME;
	// A canonical path ends in a separator only when it is the root.
	if (base.back() != '/')
		base += '/';
	if (sub_dirs && back.compare(0, base.size(), base) == 0)
		return QX_BACKUP_DIR_BELOW;
	return QX_BACKUP_DIR_APART;
}

void qx_check_backup_dir_apart(const std::string& back_dir, const std::string& dir,
	const std::string& dir_title, bool sub_dirs)
{
	switch (qx_backup_dir_place(back_dir, dir, sub_dirs))
	{
	case QX_BACKUP_DIR_SAME:
		throw Poco::FileExistsException("Backup directory: " + back_dir + " is the same as " + dir_title + dir
			+ "...", 0);
	case QX_BACKUP_DIR_BELOW:
		throw Poco::FileExistsException("Backup directory: " + back_dir + " lies below " + dir_title + dir
			+ ", whose sub-directories are sent...", 0);
	case QX_BACKUP_DIR_APART:
		break;
	}
}

uint64_t qx_file_size_a(const std::string& path)
{
	if (path.empty())
		throw Poco::FileNotFoundException(path);
	struct stat info;
	if (::stat(path.c_str(), &info) != 0)
		Poco::File::handleLastError(path);
	if (S_ISDIR(info.st_mode))
	{
		std::set<std::pair<dev_t, ino_t>> visited;
		return directory_tree_size(path, info, visited);
	}
	return S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string qx_base_module_path_a()
{
	return std::string();
}
