//
// qx_trasko_cln_walk.cpp
//

#include "qx_trasko_cln_walk.h"

#include "Poco/Exception.h"
#include "Poco/Path.h"

#include "qx_trasko_lib_in.h"

namespace
{

constexpr size_t QX_CLN_NAME_MAX = 255; // bytes of one file name

// The reserved form of the name under which a delivered file is taken away.
const std::string QX_CLN_TAKEN_PREFIX = ".qx_trasko_taken_";
const std::string QX_CLN_TAKEN_SUFFIX = ".sent";

} // namespace

std::string qx_cln_taken_name(const std::string& name)
{
	if (name.empty() || name.size() > QX_CLN_NAME_MAX - QX_CLN_TAKEN_PREFIX.size() - QX_CLN_TAKEN_SUFFIX.size())
		return std::string();
	return QX_CLN_TAKEN_PREFIX + name + QX_CLN_TAKEN_SUFFIX;
}

bool qx_cln_taken_original(const std::string& name, std::string& original)
{
	const size_t frame = QX_CLN_TAKEN_PREFIX.size() + QX_CLN_TAKEN_SUFFIX.size();
	if (name.size() <= frame || name.compare(0, QX_CLN_TAKEN_PREFIX.size(), QX_CLN_TAKEN_PREFIX) != 0 ||
		name.compare(name.size() - QX_CLN_TAKEN_SUFFIX.size(), QX_CLN_TAKEN_SUFFIX.size(), QX_CLN_TAKEN_SUFFIX) != 0)
		return false;
	original = name.substr(QX_CLN_TAKEN_PREFIX.size(), name.size() - frame);
	return true;
}

bool qx_cln_entry_exists(const std::string& path, QXTraskoFiles& files)
{
	try
	{
		return files.classify(path) != QXEntryKind::absent;
	}
	catch (Poco::Exception&)
	{
		return false;
	}
}

bool qx_cln_leads_to_file(const std::string& path, QXTraskoFiles& files)
{
	try
	{
		return files.classifyTarget(path) == QXEntryKind::file;
	}
	catch (Poco::Exception&)
	{
		return false;
	}
}

std::vector<std::string> qx_cln_dir_entries(const std::string& dir, QXTraskoFiles& files)
{
	// The framework cannot examine an empty path at all: its questions raise
	// what fits.
	if (dir.empty())
	{
		Poco::File directory(dir);
		if (!directory.isDirectory())
			throw Poco::IOException("Path:  " + dir + " isn't a directory. Error...", 0);
	}
	std::vector<std::string> names;
	try
	{
		names = files.list(dir);
	}
	catch (Poco::Exception&)
	{
		// Told as the framework tells it: no directory, or the exception of
		// what stopped the listing.
		if (files.classifyTarget(dir) != QXEntryKind::directory)
			throw Poco::IOException("Path:  " + dir + " isn't a directory. Error...", 0);
		throw;
	}
	const Poco::Path base = Poco::Path::forDirectory(dir);
	for (std::string& name : names)
		name = Poco::Path(base, name).toString();
	return names;
}

namespace {

// Removes everything below dir but regular files, bottom-up, never following
// a link: sub-directories are emptied and removed, links, pipes, sockets and
// devices are unlinked. True when a regular file was found and kept (its
// directories then stay as well).
bool remove_all_but_files(QXTraskoFiles& files, const std::string& dir)
{
	bool kept = false;
	for (const std::string& name : files.list(dir))
	{
		const std::string path = Poco::Path(Poco::Path::forDirectory(dir), name).toString();
		QXEntryKind kind = QXEntryKind::absent;
		try
		{
			kind = files.classify(path);
		}
		catch (Poco::Exception&)
		{
		}
		if (kind == QXEntryKind::absent)
			continue; // gone meanwhile
		if (kind == QXEntryKind::file)
			kept = true;
		else if (kind == QXEntryKind::directory)
		{
			if (remove_all_but_files(files, path))
				kept = true;
			else
				files.removeEmptyDirectory(path); // a failure shows in the caller's final test
		}
		else
			files.removeFile(path);
	}
	return kept;
}

// Removes the walked sub-directory path, in which the walk met no file, when
// it is empty.
void remove_without_files(QXTraskoFiles& files, const std::string& path, const QXLogCategory& category)
{
	if (!files.canWrite(path))
		files.setWriteable(path);
	const std::string shown = qx_escape_text(path);
	category.print(QX_LOGG_LEVEL_DEBUG, "Delete empty directory: %s", shown.c_str());
	if (!files.removeEmptyDirectory(path))
		category.print(QX_LOGG_LEVEL_ERROR, "Error deleting of the empty directory: %s", shown.c_str());
}

// Removes the walked sub-directory path, which holds nothing of size above
// zero.
void remove_without_content(QXTraskoFiles& files, const std::string& path, const QXLogCategory& category)
{
	const std::string shown = qx_escape_text(path);
	category.log(QX_LOGG_LEVEL_DEBUG, "Removing of the directory: " + shown);
	category.log(QX_LOGG_LEVEL_INFO, "Directory: " + shown + " is empty. Removing...");
	qx_logcxx_print_a("Directory: " + shown + " is empty. Removing...", true);
	// A regular file left here arrived after the walk listed the directory
	// (one that was there then has been delivered and deleted, or failed
	// the attempt): it was never sent and must not be lost.
	if (remove_all_but_files(files, path))
	{
		category.log(QX_LOGG_LEVEL_INFO, "Directory: " + shown + " holds a file that arrived during the walk. Keeping...");
		return;
	}
	files.removeEmptyDirectory(path);
	if (qx_cln_entry_exists(path, files))
		throw Poco::IOException("Directory: " + path + " wasn't removed. Error...", 0);
}

} // namespace

_QXClnEntryWay qx_cln_entry_way(const std::string& path, QXTraskoFiles& files)
{
	if (path.empty())
	{
		// The framework's own questions raise what fits.
		const Poco::File entry(path);
		if (entry.isFile())
			return QX_CLN_ENTRY_SENT;
		return entry.isDirectory() && !entry.isLink() ? QX_CLN_ENTRY_WALKED : QX_CLN_ENTRY_PASSED;
	}
	switch (files.classify(path))
	{
	case QXEntryKind::file:
		return QX_CLN_ENTRY_SENT;
	case QXEntryKind::directory:
		return QX_CLN_ENTRY_WALKED;
	case QXEntryKind::other:
		return QX_CLN_ENTRY_PASSED;
	default:
		// A link is never walked; what it leads to is asked, which fails for
		// one that leads nowhere, as it fails for nothing at all.
		return files.classifyTarget(path) == QXEntryKind::file ? QX_CLN_ENTRY_SENT : QX_CLN_ENTRY_PASSED;
	}
}

_QXClnEntryWay qx_cln_walk_entry(std::string& path, QXTraskoFiles& files)
{
	const Poco::Path entry(path);
	std::string original;
	// Only files are ever taken away; a directory of that name is walked as
	// any other.
	if (qx_cln_taken_original(entry.getFileName(), original))
	{
		QXEntryKind kind = QXEntryKind::absent;
		try
		{
			kind = files.classify(path);
		}
		catch (Poco::Exception&)
		{
		}
		if (kind != QXEntryKind::absent && kind != QXEntryKind::directory)
		{
			const std::string own = Poco::Path(entry.parent(), original).toString();
			if (!files.renameNoReplace(path, own))
				return QX_CLN_ENTRY_PASSED;
			path = own;
		}
	}
	return qx_cln_entry_way(path, files);
}

bool qx_cln_walks_into(const Poco::File& entry)
{
	if (entry.path().empty())
		return entry.isDirectory() && !entry.isLink();
	return qx_cln_entry_way(entry.path()) == QX_CLN_ENTRY_WALKED;
}

int qx_cln_walk(const std::string& dir, const _QXClnWalkPolicy& policy, const QXLogCategory& category,
	const QXClnWalkTake& take, QXTraskoFiles& files)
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
	for (std::string path : qx_cln_dir_entries(dir, files))
	{
		const _QXClnEntryWay way = qx_cln_walk_entry(path, files);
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
			const int found = qx_cln_walk(path, policy, category, take, files);
			count += found;
			if (policy.m_emptied == QX_CLN_REMOVE_WITHOUT_FILES && found == 0)
				remove_without_files(files, path, category);
			else if (policy.m_emptied == QX_CLN_REMOVE_WITHOUT_CONTENT && qx_file_size_a(path) == 0)
				remove_without_content(files, path, category);
		}
	}
	return count;
}
