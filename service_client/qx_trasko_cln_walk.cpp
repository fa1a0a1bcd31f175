//
// qx_trasko_cln_walk.cpp
//

#include "qx_trasko_cln_walk.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Path.h"

#include "qx_trasko_lib_in.h"
#include "qx_trasko_temp_name.h"

namespace
{

constexpr size_t QX_CLN_NAME_MAX = 255; // bytes of one file name

// The reserved forms of the names under which a delivered file is taken
// away, and under which content taken away by mistake waits for its name.
const std::string QX_CLN_TAKEN_PREFIX = ".qx_trasko_taken_";
const std::string QX_CLN_WAITING_PREFIX = ".qx_trasko_wait_";
const std::string QX_CLN_RESERVED_SUFFIX = ".sent";

std::atomic<unsigned long> g_reserved_number(0); // the last number this process gave

std::string reserved_name(const std::string& prefix, int pid, unsigned long number, const std::string& name)
{
	if (name.empty() || pid <= 0)
		return std::string();
	std::string reserved = prefix + std::to_string(pid) + "_" + std::to_string(number) + "_" + name +
		QX_CLN_RESERVED_SUFFIX;
	return reserved.size() > QX_CLN_NAME_MAX ? std::string() : reserved;
}

std::string fresh_reserved_name(const std::string& prefix, const std::string& name)
{
	return reserved_name(prefix, static_cast<int>(::getpid()), ++g_reserved_number, name);
}

// Reads the decimal digits of text from at up to the next "_": false when
// there are none or no "_" follows; at then stands after the "_".
bool read_number(const std::string& text, size_t& at, unsigned long long& value)
{
	const size_t start = at;
	value = 0;
	while (at < text.size() && text[at] >= '0' && text[at] <= '9')
	{
		if (at - start >= 19)
			return false; // beyond any process id or number given
		value = value * 10 + static_cast<unsigned>(text[at] - '0');
		++at;
	}
	if (at == start || at >= text.size() || text[at] != '_')
		return false;
	++at;
	return true;
}

bool reserved_original(const std::string& prefix, const std::string& name, std::string& original, int& pid)
{
	if (name.size() <= prefix.size() + QX_CLN_RESERVED_SUFFIX.size() || name.compare(0, prefix.size(), prefix) != 0 ||
		name.compare(name.size() - QX_CLN_RESERVED_SUFFIX.size(), QX_CLN_RESERVED_SUFFIX.size(),
			QX_CLN_RESERVED_SUFFIX) != 0)
		return false;
	const std::string inner = name.substr(prefix.size(), name.size() - prefix.size() - QX_CLN_RESERVED_SUFFIX.size());
	size_t at = 0;
	unsigned long long id = 0;
	unsigned long long number = 0;
	if (!read_number(inner, at, id) || id == 0 || id > static_cast<unsigned long long>(std::numeric_limits<int>::max()) ||
		!read_number(inner, at, number) || at >= inner.size())
		return false;
	original = inner.substr(at);
	pid = static_cast<int>(id);
	return true;
}

// Removes the leftover at path, a file the receiver has confirmed, with the
// lines of a removal.
void remove_leftover(QXTraskoFiles& files, const std::string& path, const QXLogCategory& category)
{
	const std::string shown = qx_escape_text(path);
	category.print(QX_LOGG_LEVEL_INFO, "File: %s has been sent. Removing.", shown.c_str());
	qx_logcxx_print_a("File: " + shown + " has been sent. Removing.", true);
	if (files.removeFile(path).ok() || !qx_cln_entry_exists(path, files))
	{
		category.print(QX_LOGG_LEVEL_INFO, "File: %s has been removed.", shown.c_str());
		qx_logcxx_print_a("File: " + shown + " has been removed.", true);
		return;
	}
	// It stays for a later walk; the receiver has it all the same.
	category.print(QX_LOGG_LEVEL_ERROR, "File: %s hasn't been removed...", shown.c_str());
	qx_logcxx_print_a("File: " + shown + " hasn't been removed...", true);
}

// What the entry at path is, absent when it cannot be examined.
QXEntryKind kind_of(QXTraskoFiles& files, const std::string& path)
{
	try
	{
		return files.classify(path);
	}
	catch (Poco::Exception&)
	{
		return QXEntryKind::absent;
	}
}

} // namespace

std::string qx_cln_taken_name(const std::string& name)
{
	return fresh_reserved_name(QX_CLN_TAKEN_PREFIX, name);
}

std::string qx_cln_taken_name(int pid, unsigned long number, const std::string& name)
{
	return reserved_name(QX_CLN_TAKEN_PREFIX, pid, number, name);
}

bool qx_cln_taken_original(const std::string& name, std::string& original, int& pid)
{
	return reserved_original(QX_CLN_TAKEN_PREFIX, name, original, pid);
}

bool qx_cln_taken_original(const std::string& name, std::string& original)
{
	int pid = 0;
	return reserved_original(QX_CLN_TAKEN_PREFIX, name, original, pid);
}

std::string qx_cln_waiting_name(const std::string& taken_name)
{
	std::string original;
	int pid = 0;
	if (!qx_cln_taken_original(taken_name, original, pid))
		return std::string();
	return QX_CLN_WAITING_PREFIX + taken_name.substr(QX_CLN_TAKEN_PREFIX.size());
}

bool qx_cln_waiting_original(const std::string& name, std::string& original)
{
	int pid = 0;
	return reserved_original(QX_CLN_WAITING_PREFIX, name, original, pid);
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
				(void)files.removeEmptyDirectory(path); // a failure shows in the caller's final test
		}
		else
			(void)files.removeFile(path);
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
	if (!files.removeEmptyDirectory(path).ok())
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
	(void)files.removeEmptyDirectory(path);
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

_QXClnEntryWay qx_cln_walk_entry(std::string& path, const QXLogCategory& category, QXTraskoFiles& files)
{
	const Poco::Path entry(path);
	std::string original;
	int pid = 0;
	// Only files are ever taken away; a directory of either form is walked
	// as any other.
	if (qx_cln_taken_original(entry.getFileName(), original, pid))
	{
		const QXEntryKind kind = kind_of(files, path);
		if (kind != QXEntryKind::absent && kind != QXEntryKind::directory)
		{
			// Another running client may be about to remove it itself.
			if (pid == static_cast<int>(::getpid()) || !qx_process_runs(pid))
				remove_leftover(files, path, category);
			return QX_CLN_ENTRY_PASSED;
		}
	}
	else if (qx_cln_waiting_original(entry.getFileName(), original))
	{
		const QXEntryKind kind = kind_of(files, path);
		if (kind != QXEntryKind::absent && kind != QXEntryKind::directory)
		{
			const std::string own = Poco::Path(entry.parent(), original).toString();
			if (!files.renameNoReplace(path, own).ok())
				return QX_CLN_ENTRY_PASSED;
			path = own;
		}
	}
	return qx_cln_entry_way(path, files);
}

bool qx_cln_walks_into(const std::string& path, QXTraskoFiles& files)
{
	const std::string asked = qx_framework_file_path(path);
	if (asked.empty())
	{
		// The framework's own questions raise what fits.
		const Poco::File entry(asked);
		return entry.isDirectory() && !entry.isLink();
	}
	return qx_cln_entry_way(asked, files) == QX_CLN_ENTRY_WALKED;
}

namespace {

// What the GNU and the XSI forms of strerror_r give: the text. The system
// has one of the two.
[[maybe_unused]] const char* error_text(const char* text, const char*)
{
	return text;
}

[[maybe_unused]] const char* error_text(int result, const char* buffer)
{
	return result == 0 ? buffer : "Unknown error";
}

// Why e, a failure to examine an entry, happened: the system's text for its
// error number, or the failure's own message when it carries none.
std::string reason_of(const Poco::Exception& e)
{
	if (e.code() <= 0)
		return e.message();
	char buffer[256] = {};
	return error_text(::strerror_r(e.code(), buffer, sizeof(buffer)), buffer);
}

// Passes over the entry at path, whose examining failed with e: true, after
// its WARN and console lines, when it counts as passed over; false, without
// a line, when nothing is at path any more (it went meanwhile).
bool pass_over(QXTraskoFiles& files, const std::string& path, const Poco::Exception& e,
	const QXLogCategory& category)
{
	if (dynamic_cast<const Poco::FileNotFoundException*>(&e) != nullptr && !qx_cln_entry_exists(path, files))
		return false;
	const std::string line = "Entry: " + qx_escape_text(path) + " cannot be examined and is passed over: " +
		qx_escape_text(reason_of(e));
	category.log(QX_LOGG_LEVEL_WARN, line);
	qx_logcxx_print_a(line, true);
	return true;
}

// What a walk of one directory came to.
struct WalkCount
{
	int taken = 0;  // files given to take
	int passed = 0; // entries passed over because they could not be examined
};

// Tells that the walk lists dir, when the walk tells what it does.
void tell_directory(const std::string& dir, bool telling, const QXLogCategory& category)
{
	if (!telling)
		return;
	const std::string shown = qx_escape_text(dir);
	category.log(QX_LOGG_LEVEL_INFO, "Sending files from the directory: dir_path = " + shown);
	qx_logcxx_print_a("Sending files from the directory: " + shown, true);
}

// The walk of qx_cln_walk over entries, the paths that the listing of one
// directory gave.
WalkCount walk_entries(const std::vector<std::string>& entries, const _QXClnWalkPolicy& policy,
	const QXLogCategory& category, const QXClnWalkTake& take, QXTraskoFiles& files)
{
	const bool telling = policy.m_order == QX_CLN_SEND_WHILE_WALKING;
	WalkCount count;
	for (std::string path : entries)
	{
		_QXClnEntryWay way = QX_CLN_ENTRY_PASSED;
		try
		{
			way = qx_cln_walk_entry(path, category, files);
		}
		catch (Poco::Exception& e)
		{
			count.passed += pass_over(files, path, e, category) ? 1 : 0;
			continue;
		}
		if (way == QX_CLN_ENTRY_SENT)
		{
			if (telling)
				category.log(QX_LOGG_LEVEL_DEBUG, "Sending file: (*it).path = " + qx_escape_text(path));
			take(path);
			++count.taken;
		}
		else if (policy.m_sub_dirs && way == QX_CLN_ENTRY_WALKED)
		{
			if (telling)
				category.log(QX_LOGG_LEVEL_DEBUG, "Sending files from the directory: (*it).path = " + qx_escape_text(path));
			tell_directory(path, telling, category);
			std::vector<std::string> below;
			try
			{
				below = qx_cln_dir_entries(path, files);
			}
			catch (Poco::Exception& e)
			{
				count.passed += pass_over(files, path, e, category) ? 1 : 0;
				continue;
			}
			const WalkCount found = walk_entries(below, policy, category, take, files);
			count.taken += found.taken;
			count.passed += found.passed;
			// What was passed over stays, and with it every directory it
			// lies in.
			if (found.passed > 0)
				continue;
			if (policy.m_emptied == QX_CLN_REMOVE_WITHOUT_FILES && found.taken == 0)
				remove_without_files(files, path, category);
			else if (policy.m_emptied == QX_CLN_REMOVE_WITHOUT_CONTENT && qx_tree_size(path, files) == 0)
				remove_without_content(files, path, category);
		}
	}
	return count;
}

} // namespace

int qx_cln_walk(const std::string& dir, const _QXClnWalkPolicy& policy, const QXLogCategory& category,
	const QXClnWalkTake& take, QXTraskoFiles& files, int* passed_over)
{
	tell_directory(dir, policy.m_order == QX_CLN_SEND_WHILE_WALKING, category);
	// The framework cannot examine an empty path at all.
	if (dir.empty())
		throw Poco::FileNotFoundException("An empty path cannot be listed", 0);
	const WalkCount count = walk_entries(qx_cln_dir_entries(dir, files), policy, category, take, files);
	if (passed_over != nullptr)
		*passed_over = count.passed;
	return count.taken;
}
