//
// qx_trasko_paths.cpp
//
// Transfer layer: path functions, numbered backups (the transaction of the
// POSIX window on the file system), the place of a backup directory and the
// size of a file or directory tree.
//

#include "qx_trasko_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Poco/File.h"
#include "Poco/Path.h"

#include "qx_common.h"
#include "qx_trasko_console.h"
#include "qx_trasko_lib_in.h"
#include "qx_trasko_log.h"
#include "qx_trasko_posix_files.h"
#include "qx_trasko_temp_name.h"
#include "qx_trasko_text.h"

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
// the descriptor given (errno kept).
[[noreturn]] void raise_file_error(const std::string& path, int fd = -1)
{
	const int error = errno;
	if (fd >= 0)
		::close(fd);
	qx_raise_file_error(path, error);
}

// Tries of private names before a failure is given up: a name is taken only
// by a file that a killed process of the same id left.
constexpr int PRIVATE_NAME_TRIES = 100;

// The directory that holds the entry at path ("/" for an entry of the root).
std::string directory_of(const std::string& path)
{
	const std::string::size_type slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new private path in dir: a name of the form no delivered file can have,
// with a number this process has not used before.
std::string private_path(const std::string& dir)
{
	static std::atomic<unsigned long> last_number(0);
	const std::string name = qx_receiver_temp_name(qx_curr_process_id(), ++last_number);
	return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Makes an entry under a private path in dir by make (true on success, false
// with errno set): another name is tried while make meets a name taken. True
// with path set to the entry made; false (errno set) on a failure.
bool make_private(const std::string& dir, std::string& path, const std::function<bool(const std::string&)>& make)
{
	for (int tries = 0; tries < PRIVATE_NAME_TRIES; ++tries)
	{
		path = private_path(dir);
		if (make(path))
			return true;
		if (errno != EEXIST)
			break;
	}
	path.clear();
	return false;
}


// Removes what stands at path, a directory with its content; quietly.
void remove_quietly(QXTraskoFiles& files, const std::string& path)
{
	if (path.empty())
		return;
	try
	{
		files.remove(path);
		return;
	}
	catch (const Poco::FileNotFoundException&)
	{
		return;
	}
	catch (...)
	{
	}
	try
	{
		Poco::File(path).remove(true);
	}
	catch (...)
	{
	}
}

// Copies the regular file open at from_fd, whose look is info, into a new
// file under a private path in dir, as Poco::File::copyTo copies: the new
// file gets the mode of the source (the umask applies) and is synced before
// it is closed. Closes from_fd. Sets made to the new file's path while it
// exists. Raises the framework's file exception for named, the place the
// copy is for; what was made is then removed and made is empty.
void copy_to_private(QXTraskoFiles& files, int from_fd, const struct stat& info, const std::string& dir,
	const std::string& named, std::string& made)
{
	QXPosixReadableFile from(from_fd, named);
	std::unique_ptr<QXWritableFile> to;
	if (!make_private(dir, made, [&](const std::string& path) {
			try
			{
				to = files.createExclusive(path, static_cast<unsigned>(info.st_mode & 07777));
				return true;
			}
			catch (const Poco::Exception& e)
			{
				errno = e.code();
				return false;
			}
		}))
		qx_raise_file_error(named, errno);
	try
	{
		to->appendFrom(from, static_cast<uint64_t>(info.st_size));
		to->sync();
		to->close();
	}
	catch (const Poco::Exception& e)
	{
		const int error = e.code();
		to.reset();
		::unlink(made.c_str());
		made.clear();
		qx_raise_file_error(named, error);
	}
}

// copy_to_private of the regular file at from, opened here (a failure to
// open or look at it is raised for from).
void copy_path_to_private(QXTraskoFiles& files, const std::string& from, const std::string& dir,
	const std::string& named, std::string& made)
{
	const int from_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
	if (from_fd < 0)
		raise_file_error(from);
	struct stat info;
	if (::fstat(from_fd, &info) != 0)
		raise_file_error(from, from_fd);
	copy_to_private(files, from_fd, info, dir, named, made);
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

// True when a backup of the file whose own look (links not followed) is
// source, made as a copy into dir, would be no other than a second name of
// it: a regular file of one name on dir's file system, and a copy would get
// its owner, group and mode (no special bits, none the umask takes away, no
// default access list of dir that would set them). known_place, when given,
// is what dir led to (links followed) a moment ago.
bool may_link(const struct stat& source, const std::string& dir, const struct stat* known_place)
{
	struct stat place;
	if (!S_ISREG(source.st_mode) || source.st_nlink != 1)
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

// The flags of a descriptor of a backup's source for its look, its lease and
// its copy: a link at the path is not followed, and no open waits.
constexpr int SOURCE_OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The signal that tells the holder of a lease that another process opens
// the file: one that is ignored unless handled, and that no program here
// handles (the default, SIGIO, would end the process).
constexpr int LEASE_BREAK_SIGNAL = SIGURG;

// Takes a read lease on the file open (read-only) at fd: while it is held no
// other descriptor of the file is open for writing (one that is opened so
// breaks the lease and waits until it is released or fd is closed, at most
// the system's lease break time). False when none can be had: the file is
// open for writing, or the file system or the file's owner allow none.
bool take_read_lease(int fd)
{
	return ::fcntl(fd, F_SETSIG, LEASE_BREAK_SIGNAL) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

// Gives from, the file of one name that fd holds under its read lease, the
// second name path; a name already taken is never replaced. False (errno
// set) when no link can be made, or (EAGAIN) when the link is not one of the
// file of fd or another process opened the file for writing meanwhile: the
// link is then removed again.
bool link_held(QXTraskoFiles& files, int fd, const std::string& from, const std::string& path)
{
	if (!files.link(from, path))
		return false;
	struct stat held;
	if (::fcntl(fd, F_GETLEASE) == F_RDLCK && ::fstat(fd, &held) == 0 && held.st_nlink == 2)
		return true;
	::unlink(path.c_str());
	errno = EAGAIN;
	return false;
}

// True when a second name of the file at from, whose own look was source a
// moment ago, shares it with no process that can write it: a read lease on
// it can be had.
bool no_writer(const std::string& from, const struct stat& source)
{
	const int fd = ::open(from.c_str(), SOURCE_OPEN_FLAGS);
	if (fd < 0)
		return false;
	struct stat held;
	const bool alone = ::fstat(fd, &held) == 0 && held.st_dev == source.st_dev
		&& held.st_ino == source.st_ino && take_read_lease(fd);
	::close(fd);
	return alone;
}

// The renames made for one backup, taken back in reverse order when a
// later step fails, so that the backup directory is left as it was.
class RenamesMade
{
public:
	void add(const std::string& from, const std::string& to)
	{
		m_made.emplace_back(from, to);
	}

	// Renames every entry back to its old name, the latest first; what
	// cannot be taken back stays where it is.
	void takeBack()
	{
		for (auto made = m_made.rbegin(); made != m_made.rend(); ++made)
			::rename(made->second.c_str(), made->first.c_str());
		m_made.clear();
	}

private:
	std::vector<std::pair<std::string, std::string>> m_made;
};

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
	if (m_linked)
		QXTraskoFiles::defaultFiles().separateBackup(m_path);
}

void QXTraskoPosixFiles::separateBackup(const std::string& path)
{
	struct stat info;
	if (::lstat(path.c_str(), &info) != 0 || info.st_nlink < 2)
		return;
	// The copy is made under a private name beside the backup and renamed
	// over it, so the backup's name always holds its bytes and no other
	// entry is ever touched.
	std::string made;
	copy_path_to_private(*this, path, directory_of(path), path, made);
	try
	{
		renameOver(made, path);
	}
	catch (const Poco::Exception& e)
	{
		::unlink(made.c_str());
		qx_raise_file_error(path, e.code());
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
	return QXTraskoFiles::defaultFiles().backup(file_path, backup_dir, sub_dir, fate);
}

QXBackupMade QXTraskoPosixFiles::backup(const std::string& file_path, const std::string& backup_dir,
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
	// Whatever stands at the backup's name moves up, a link too.
	struct stat taken;
	const bool target_taken = ::lstat(target.c_str(), &taken) == 0;
	// A second name of the source at the backup's name is its backup
	// already (left by a run that ended before the source went): shifting the
	// copies would move the source itself away. The source's own name there
	// is refused, and so is a name that leads to the source.
	bool finished = false;
	struct stat own;
	if (target_taken && ::lstat(file_path.c_str(), &own) == 0)
	{
		const bool same = own.st_dev == taken.st_dev && own.st_ino == taken.st_ino;
		if (same && S_ISREG(taken.st_mode) && placed)
		{
			struct stat source_dir;
			finished = ::stat(directory_of(file_path).c_str(), &source_dir) == 0
				&& (source_dir.st_dev != place.st_dev || source_dir.st_ino != place.st_ino);
		}
		const bool links = S_ISLNK(own.st_mode) || S_ISLNK(taken.st_mode);
		if (!finished && (links ? qx_lead_to_same_entry(file_path, target) : same))
			throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
				+ target + " is the file itself...");
	}

	// The shift is planned (and logged) here, and made only when the new
	// backup is whole under a private name: from each entry to its next
	// place, an empty place for the oldest, which goes.
	std::vector<std::pair<std::string, std::string>> shift;
	std::string newest;
	if (target_taken && !finished)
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
				shift.emplace_back(from, std::string());
			}
			else
			{
				const std::string to = qx_generate_path(dir, numbered_name(name, n + 1));
				category.print(QX_LOGG_LEVEL_DEBUG,
					"res_backup_path_from = %s rename to %s", qx_escape_text(from).c_str(),
					qx_escape_text(to).c_str());
				shift.emplace_back(from, to);
			}
		}
		newest = qx_generate_path(dir, numbered_name(name, 0));
		category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path_to = %s",
			qx_escape_text(newest).c_str());
		category.print(QX_LOGG_LEVEL_DEBUG,
			"res_backup_path = %s rename res_backup_path_to = %s", qx_escape_text(target).c_str(),
			qx_escape_text(newest).c_str());
	}

	const std::string shown_source = qx_escape_text(file_path);
	const std::string shown_target = qx_escape_text(target);
	category.print(QX_LOGG_LEVEL_DEBUG,
		"Copying file file_path = %s to res_backup_path = %s", shown_source.c_str(),
		shown_target.c_str());
	category.print(QX_LOGG_LEVEL_INFO, "Backup file: %s to: %s",
		shown_source.c_str(), shown_target.c_str());
	qx_logcxx_print_a("Backup file: " + shown_source + " to: " + shown_target, true);
	if (finished)
	{
		// It stays a second name only where a linked backup would be made.
		const QXBackupMade backup(target, true);
		if (fate == QX_BACKUP_SOURCE_GOES && no_writer(file_path, own))
			return backup;
		separateBackup(target);
		return QXBackupMade(target, false);
	}

	// The new backup, whole before anything moves: a second name of a source
	// that goes and that no process can still write, else a copy, under a
	// private name beside its place (a link to a free place takes that
	// place at once). Anything but a regular file (a directory, nothing at
	// all) goes to the framework's copy, which copies a tree or raises what
	// fits.
	const std::string place_dir = directory_of(target);
	std::string made;
	bool linked = false;
	try
	{
		// One descriptor of a regular source gives its look, holds its lease
		// and is copied from.
		int from_fd = ::open(file_path.c_str(), SOURCE_OPEN_FLAGS);
		struct stat judged;
		if (from_fd >= 0 && (::fstat(from_fd, &judged) != 0 || !S_ISREG(judged.st_mode)))
		{
			::close(from_fd);
			from_fd = -1;
		}
		if (from_fd >= 0)
		{
			// A free name is linked at once: a link never replaces what
			// stands there, and nothing moves before it.
			if (fate == QX_BACKUP_SOURCE_GOES && may_link(judged, dir, placed ? &place : nullptr)
				&& take_read_lease(from_fd))
			{
				linked = target_taken
					? make_private(place_dir, made, [&](const std::string& path) {
						return link_held(*this, from_fd, file_path, path);
					})
					: link_held(*this, from_fd, file_path, target);
				if (!linked)
					::fcntl(from_fd, F_SETLEASE, F_UNLCK);
			}
			if (linked)
				::close(from_fd);
			else
				copy_to_private(*this, from_fd, judged, place_dir, target, made);
		}
		else if (qx_leads_to_file(file_path))
		{
			copy_path_to_private(*this, file_path, place_dir, target, made);
		}
		else
		{
			made = private_path(place_dir);
			Poco::File(file_path).copyTo(made);
		}
	}
	catch (...)
	{
		remove_quietly(*this, made);
		throw;
	}
	if (linked && made.empty())
		return QXBackupMade(target, true);

	// Only now the entries move, and the new backup takes its name, which
	// nothing that appeared there meanwhile loses. Any failure takes every
	// rename back.
	RenamesMade renames;
	try
	{
		// The oldest entry waits under a private name until the new backup
		// has its place.
		std::string oldest;
		std::string oldest_name;
		for (const auto& step : shift)
		{
			if (step.second.empty())
			{
				if (!make_private(place_dir, oldest, [&](const std::string& path) {
						return renameNoReplace(step.first, path);
					}))
					raise_file_error(step.first);
				renames.add(step.first, oldest);
				oldest_name = step.first;
			}
			else
			{
				renameOver(step.first, step.second);
				renames.add(step.first, step.second);
			}
		}
		if (target_taken)
		{
			if (qx_leads_to_entry(newest))
				throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
					+ newest + " exists...");
			renameOver(target, newest);
			renames.add(target, newest);
			if (qx_leads_to_entry(target))
				throw Poco::IOException("Error of backuping of the file: " + file_path + " as file: "
					+ target + " exists...");
		}
		if (!renameNoReplace(made, target))
			raise_file_error(target);
		renames.add(made, target);
		if (!oldest.empty())
		{
			try
			{
				remove(oldest);
			}
			catch (const Poco::Exception& e)
			{
				qx_raise_file_error(oldest_name, e.code());
			}
		}
	}
	catch (...)
	{
		renames.takeBack();
		remove_quietly(*this, made);
		throw;
	}
	return QXBackupMade(target, linked);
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
		qx_raise_file_error(path, errno);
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
