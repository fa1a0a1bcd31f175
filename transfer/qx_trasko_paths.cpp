//
// qx_trasko_paths.cpp
//
// Transfer layer: path functions, the numbered backup of a path (on the
// backup transaction), the place of a backup directory and the size of a
// file or directory tree.
//

#include "qx_trasko_paths.h"

#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Poco/Exception.h"
#include "Poco/Path.h"

#include "qx_common.h"
#include "qx_trasko_console.h"
#include "qx_trasko_lib_in.h"
#include "qx_trasko_log.h"
#include "qx_trasko_backup.h"
#include "qx_trasko_temp_name.h"
#include "qx_trasko_text.h"

namespace {

// Both slash kinds count, so qx_generate_path and qx_get_sub_dir treat "a\" like "a/".
bool is_separator(char c)
{
	return c == '/' || c == '\\';
}

// The backup name of index for name: name.%03d.bak, for the shift of
// qx_backup_file and for qx_rename_file.
std::string numbered_name(const std::string& name, int index)
{
	// %03d pads to three digits: name "f.txt" and index 3 give "f.txt.003.bak"; index 1000 gives
	// four digits.
	return name + format_string(".%03d.bak", index);
}

// The sum over the directory tree at path, which leads to the directory of
// identity, as files finds it; a directory already visited (through a link
// leading back into the tree) counts 0.
uint64_t directory_tree_size(const std::string& path, const QXFileIdentity& identity,
	std::set<std::pair<uint64_t, uint64_t>>& visited, QXTraskoFiles& files)
{
	// Links are followed below, so a link back up the tree would recurse forever; the device and
	// inode pair stops that, and the directory is summed only the first time.
	if (!visited.insert({identity.m_device, identity.m_inode}).second)
		return 0;
	const std::vector<std::string> entries = files.list(path);
	uint64_t sum = 0;
	for (const std::string& entry : entries)
	{
		// makeDirectory makes the last component of path a directory, so entry is joined below it:
		// "/d" and "x" give "/d/x".
		Poco::Path entry_path(Poco::Path(path).makeDirectory(), entry);
		const std::string entry_text = entry_path.toString();
		QXFileLook look;
		// An entry that cannot be looked at, such as one removed meanwhile or a dangling link,
		// adds nothing instead of failing the sum.
		if (!files.lookAt(entry_text, true, look).ok())
			continue;
		// Entries that are neither directory nor regular file add 0.
		if (look.m_kind == QXEntryKind::directory)
			sum += directory_tree_size(entry_text, look.m_identity, visited, files);
		else if (look.m_kind == QXEntryKind::file)
			sum += look.m_identity.m_size;
	}
	return sum;
}

// The canonical form of path as files resolves it; empty when it cannot be
// resolved.
std::string canonical_path(const std::string& path, QXTraskoFiles& files)
{
	QXFsValue<std::string> resolved = files.canonicalPath(path);
	return resolved.ok() ? std::move(resolved.m_value) : std::string();
}

// The directory that holds the entry at path ("/" for an entry of the root).
std::string directory_of(const std::string& path)
{
	// Only '/' is searched: "a/b" gives "a", "/b" gives "/", and "b" gives ".".
	const std::string::size_type slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

// Only a pointer to files is kept, so files must outlive this record for separate() to work.
QXBackupMade::QXBackupMade(const std::string& path, bool linked, QXTraskoFiles& files):
	m_path(path),
	m_linked(linked),
	m_files(&files)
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
		qx_separate_backup(*m_files, m_path);
}

std::string qx_work_directory(const std::string& data_dpath)
{
	// Example: "/var/app/data" becomes the directory "/var/app/data/", its parent "/var/app/", and
	// finally "/var/app/qx_trasko_w/".
	Poco::Path work_dir(data_dpath);
	work_dir.makeDirectory();
	work_dir = work_dir.parent();
	work_dir.pushDirectory("qx_trasko_w");
	return work_dir.toString();
}

std::string qx_generate_path(const std::string& base, const std::string& extra)
{
	// An empty extra returns base unchanged and unlogged; it also guards the extra.front() below.
	if (extra.empty())
		return base;
	// Counts the separators meeting at the join: none adds '/', two drop base's own, one joins as
	// is. "a" + "b" and "a/" + "/b" both give "a/b".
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
	// dir must start with base_dir as text; otherwise the result stays empty. Example: "/data" and
	// "/data/x/y/" leave "/x/y/", trimmed below to "x/y".
	if (dir.compare(0, base_dir.size(), base_dir) == 0)
	{
		result = dir.substr(base_dir.size());
		// At most one separator is removed at each end.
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
	// Works in place and returns the same string, so the call can be chained.
	for (char& c : path)
	{
		if (c == '\\')
			c = '/';
	}
	return path;
}

QXBackupMade qx_backup_file(const std::string& file_path, const std::string& backup_dir,
	const std::string& sub_dir, _QXBackupSourceFate fate, QXTraskoFiles& files)
{
	const Poco::Path source(file_path);
	const std::string name = source.getFileName();
	// A path that ends in a separator has no file name, e.g. "a/b/", and is refused here.
	if (name.empty())
	{
		QXLogCategory category("qx_backup_file()");
		category.print(QX_LOGG_LEVEL_DEBUG,
			"file_path = %s backup_dir = %s sub_dir = %s", qx_escape_text(file_path).c_str(),
			qx_escape_text(backup_dir).c_str(), qx_escape_text(sub_dir).c_str());
		throw Poco::PathNotFoundException("file: " + source.toString() + " not found...");
	}
	const std::unique_ptr<QXDirectory> dir = files.openDirectory(directory_of(file_path), true).m_value;
	// A containing directory that cannot be opened is raised as a missing file at file_path.
	if (!dir)
		qx_raise_file_error(file_path, ENOENT);
	QXBackupSource from;
	from.m_dir = dir.get();
	from.m_name = name;
	from.m_shown = file_path;
	from.m_follow = true;
	QXTraskoBackup backup(files, from, backup_dir, sub_dir, fate);
	// The record returned is built from the backup's path and linked state after keep() has
	// returned; if dropOldest or keep throws, no record is made.
	backup.dropOldest();
	backup.keep();
	return QXBackupMade(backup.path(), backup.linked(), files);
}

void qx_rename_file(const std::string& dir, const std::string& name, int idx_from, int idx_to,
	QXTraskoFiles& files)
{
	QXLogCategory category("qx_rename_file()");
	// Example: dir "/b", name "f", 1 and 2 rename "/b/f.001.bak" to "/b/f.002.bak".
	const std::string base = qx_generate_path(dir, name);
	const std::string from = numbered_name(base, idx_from);
	const std::string to = numbered_name(base, idx_to);
	category.print(QX_LOGG_LEVEL_DEBUG,
		"dir_path = %s file_name = %s idx_from = %d idx_to = %d", qx_escape_text(dir).c_str(),
		qx_escape_text(name).c_str(), idx_from, idx_to);
	category.print(QX_LOGG_LEVEL_DEBUG,
		"file_path_base = %s file_path_from = %s file_path_to = %s", qx_escape_text(base).c_str(),
		qx_escape_text(from).c_str(), qx_escape_text(to).c_str());
	// The source is checked with links followed, so a dangling link at from raises IOException.
	if (!qx_leads_to_entry(from, files))
		throw Poco::IOException("file: " + from + " hasn't been found...");
	category.print(QX_LOGG_LEVEL_DEBUG,
		"file_path_from = %s rename to %s", qx_escape_text(from).c_str(), qx_escape_text(to).c_str());
	files.renameOver(from, to);
}

_QXBackupDirPlace qx_backup_dir_place(const std::string& back_dir, const std::string& dir, bool sub_dirs,
	QXTraskoFiles& files)
{
	std::string back = canonical_path(back_dir, files);
	std::string base = canonical_path(dir, files);
	// When either path cannot be resolved, for example because it does not exist, the two count as
	// apart.
	if (back.empty() || base.empty())
		return QX_BACKUP_DIR_APART;
	if (back == base)
		return QX_BACKUP_DIR_SAME;
	// A canonical path ends in a separator only when it is the root.
	if (base.back() != '/')
		base += '/';
	if (back.back() != '/')
		back += '/';
	// A backup directory below dir matters only when sub-directories are in use; otherwise it
	// counts as apart.
	if (back.compare(0, base.size(), base) == 0)
		return sub_dirs ? QX_BACKUP_DIR_BELOW : QX_BACKUP_DIR_APART;
	if (base.compare(0, back.size(), back) == 0)
		return QX_BACKUP_DIR_ABOVE;
	return QX_BACKUP_DIR_APART;
}

void qx_check_backup_dir_apart(const std::string& back_dir, const std::string& dir,
	const std::string& dir_title, _QXSubDirsUse sub_dirs, QXTraskoFiles& files)
{
	// Every case except QX_SUB_DIRS_LEFT treats the sub-directories as used.
	switch (qx_backup_dir_place(back_dir, dir, sub_dirs != QX_SUB_DIRS_LEFT, files))
	{
	case QX_BACKUP_DIR_SAME:
		throw Poco::FileExistsException("Backup directory: " + back_dir + " is the same as " + dir_title + dir
			+ "...", 0);
	case QX_BACKUP_DIR_BELOW:
		throw Poco::FileExistsException("Backup directory: " + back_dir + " lies below " + dir_title + dir
			+ (sub_dirs == QX_SUB_DIRS_RECEIVED ? ", whose sub-directories are received..."
				: ", whose sub-directories are sent..."), 0);
	case QX_BACKUP_DIR_ABOVE:
		throw Poco::FileExistsException("Backup directory: " + back_dir + " lies above " + dir_title + dir
			+ "...", 0);
	case QX_BACKUP_DIR_APART:
		break;
	}
}

uint64_t qx_tree_size(const std::string& path, QXTraskoFiles& files)
{
	// The empty path is refused before any look, with the empty text as the exception's message.
	if (path.empty())
		throw Poco::FileNotFoundException(path);
	QXFileLook look;
	// Links are followed, so the size is that of what the path leads to; a failed look is raised
	// with its error number.
	const QXFsResult found = files.lookAt(path, true, look);
	if (!found.ok())
		qx_raise_file_error(path, found.m_error);
	if (look.m_kind == QXEntryKind::directory)
	{
		std::set<std::pair<uint64_t, uint64_t>> visited;
		return directory_tree_size(path, look.m_identity, visited, files);
	}
	// An existing entry that is neither file nor directory has size 0.
	return look.m_kind == QXEntryKind::file ? look.m_identity.m_size : 0;
}

std::string qx_base_module_path_a()
{
	// Returns the empty string every time.
	return std::string();
}
