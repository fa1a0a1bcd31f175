//
// qx_trasko_cln_walk.cpp
//

#include "qx_trasko_cln_walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Poco/Exception.h"
#include "Poco/Path.h"

#include "qx_common.h"
#include "qx_files_tools_a.h"
#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_lib_in.h"

std::vector<std::string> qx_cln_dir_entries(const std::string& dir)
{
	std::vector<std::string> names;
	if (DIR* listing = ::opendir(dir.c_str()))
	{
		// Listed as the framework lists, without its separate look at the
		// path: what opens as a directory is one.
		while (const struct dirent* entry = ::readdir(listing))
		{
			const std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		::closedir(listing);
	}
	else
	{
		// The framework's way tells why: no directory, or the exception of
		// what stopped the listing.
		Poco::File directory(dir);
		if (!directory.isDirectory())
			throw Poco::IOException("Path:  " + dir + " isn't a directory. Error...", 0);
		directory.list(names);
	}
	const Poco::Path base = Poco::Path::forDirectory(dir);
	for (std::string& name : names)
		name = Poco::Path(base, name).toString();
	return names;
}

namespace {

// The way of the entry at path that lstat(2) found as info. A link is never
// walked; the framework's question whether it leads to a file fails for one
// that leads nowhere.
_QXClnEntryWay examined_way(const std::string& path, struct stat info)
{
	const bool link = S_ISLNK(info.st_mode);
	if (link && ::stat(path.c_str(), &info) != 0)
		Poco::File::handleLastError(path);
	if (S_ISREG(info.st_mode))
		return QX_CLN_ENTRY_SENT;
	return S_ISDIR(info.st_mode) && !link ? QX_CLN_ENTRY_WALKED : QX_CLN_ENTRY_PASSED;
}

// Removes everything below dir but regular files, bottom-up, never following
// a link: sub-directories are emptied and removed, links, pipes, sockets and
// devices are unlinked. True when a regular file was found and kept (its
// directories then stay as well).
bool remove_all_but_files(const std::string& dir)
{
	std::vector<std::string> names;
	Poco::File(dir).list(names);
	bool kept = false;
	for (const std::string& name : names)
	{
		const std::string path = Poco::Path(Poco::Path::forDirectory(dir), name).toString();
		struct stat info;
		if (::lstat(path.c_str(), &info) != 0)
			continue; // gone meanwhile
		if (S_ISREG(info.st_mode))
			kept = true;
		else if (S_ISDIR(info.st_mode))
		{
			if (remove_all_but_files(path))
				kept = true;
			else
				::rmdir(path.c_str()); // a failure shows in the caller's final test
		}
		else
			::unlink(path.c_str());
	}
	return kept;
}

// Removes the walked sub-directory path, in which the walk met no file, when
// it is empty.
void remove_without_files(const std::string& path, const QXLogCategory& category)
{
	Poco::File entry(path);
	if (!entry.canWrite())
		entry.setWriteable(true);
	const std::string shown = qx_escape_text(path);
	category.print(QX_LOGG_LEVEL_DEBUG, "Delete empty directory: %s", shown.c_str());
	if (qx_check_flags(qx_delete_directory_tool_a(path.c_str()), QX_RESULT_ERROR))
		category.print(QX_LOGG_LEVEL_ERROR, "Error deleting of the empty directory: %s", shown.c_str());
}

// Removes the walked sub-directory path, which holds nothing of size above
// zero.
void remove_without_content(const std::string& path, const QXLogCategory& category)
{
	const std::string shown = qx_escape_text(path);
	category.log(QX_LOGG_LEVEL_DEBUG, "Removing of the directory: " + shown);
	category.log(QX_LOGG_LEVEL_INFO, "Directory: " + shown + " is empty. Removing...");
	qx_logcxx_print_a("Directory: " + shown + " is empty. Removing...", true);
	// A regular file left here arrived after the walk listed the directory
	// (one that was there then has been delivered and deleted, or failed
	// the attempt): it was never sent and must not be lost.
	if (remove_all_but_files(path))
	{
		category.log(QX_LOGG_LEVEL_INFO, "Directory: " + shown + " holds a file that arrived during the walk. Keeping...");
		return;
	}
	::rmdir(path.c_str());
	if (qx_entry_exists(path))
		throw Poco::IOException("Directory: " + path + " wasn't removed. Error...", 0);
}

} // namespace

_QXClnEntryWay qx_cln_entry_way(const std::string& path)
{
	struct stat info;
	if (!path.empty() && ::lstat(path.c_str(), &info) == 0)
		return examined_way(path, info);
	// The framework's own questions raise what fits.
	const Poco::File entry(path);
	if (entry.isFile())
		return QX_CLN_ENTRY_SENT;
	return entry.isDirectory() && !entry.isLink() ? QX_CLN_ENTRY_WALKED : QX_CLN_ENTRY_PASSED;
}

_QXClnEntryWay qx_cln_walk_entry(std::string& path)
{
	const Poco::Path entry(path);
	std::string original;
	struct stat info;
	// Only files are ever taken away; a directory of that name is walked as
	// any other.
	if (qx_cln_taken_original(entry.getFileName(), original) && ::lstat(path.c_str(), &info) == 0 &&
		!S_ISDIR(info.st_mode))
	{
		const std::string own = Poco::Path(entry.parent(), original).toString();
		if (!qx_rename_no_replace(path, own))
			return QX_CLN_ENTRY_PASSED;
		path = own;
	}
	return qx_cln_entry_way(path);
}

bool qx_cln_walks_into(const Poco::File& entry)
{
	const std::string& path = entry.path();
	struct stat info;
	if (!path.empty() && ::lstat(path.c_str(), &info) == 0)
		return examined_way(path, info) == QX_CLN_ENTRY_WALKED;
	return entry.isDirectory() && !entry.isLink();
}

int qx_cln_walk(const std::string& dir, const _QXClnWalkPolicy& policy, const QXLogCategory& category,
	const QXClnWalkTake& take)
{
	const bool telling = policy.m_order == QX_CLN_SEND_WHILE_WALKING;
	if (telling)
	{
		const std::string shown = qx_escape_text(dir);
		category.log(QX_LOGG_LEVEL_INFO, "Sending files from the directory: dir_path = " + shown);
		qx_logcxx_print_a("Sending files from the directory: " + shown, true);
	}
	// The framework cannot examine an empty path at all.
	if (dir.empty())
		throw Poco::FileNotFoundException("An empty path cannot be listed", 0);
	int count = 0;
	for (std::string path : qx_cln_dir_entries(dir))
	{
		const _QXClnEntryWay way = qx_cln_walk_entry(path);
		if (way == QX_CLN_ENTRY_SENT)
		{
			if (telling)
				category.log(QX_LOGG_LEVEL_DEBUG, "Sending file: (*it).path = " + qx_escape_text(path));
			take(path);
			++count;
		}
		else if (policy.m_sub_dirs && way == QX_CLN_ENTRY_WALKED)
		{
			if (telling)
				category.log(QX_LOGG_LEVEL_DEBUG, "Sending files from the directory: (*it).path = " + qx_escape_text(path));
			const int found = qx_cln_walk(path, policy, category, take);
			count += found;
			if (policy.m_emptied == QX_CLN_REMOVE_WITHOUT_FILES && found == 0)
				remove_without_files(path, category);
			else if (policy.m_emptied == QX_CLN_REMOVE_WITHOUT_CONTENT && qx_file_size_a(path) == 0)
				remove_without_content(path, category);
		}
	}
	return count;
}
