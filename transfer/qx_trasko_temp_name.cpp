//
// qx_trasko_temp_name.cpp
//
// Transfer layer: the name form of the hidden files written before they are
// renamed into place, and the sweep of stale ones.
//

#include "qx_trasko_temp_name.h"

#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "qx_common.h"
#include "qx_trasko_lib.h"

std::string qx_receiver_temp_name(int pid, unsigned long number)
{
	return format_string(".qx_trasko_recv_%d_%lu.part", pid, number);
}

bool qx_receiver_temp_pid(const std::string& name, int& pid)
{
	unsigned long number = 0;
	int end = 0;
	if (std::sscanf(name.c_str(), ".qx_trasko_recv_%d_%lu.part%n", &pid, &number, &end) != 2)
		return false;
	return pid > 0 && static_cast<size_t>(end) == name.size()
		&& name == qx_receiver_temp_name(pid, number);
}

bool qx_is_receiver_temp_name(const std::string& name)
{
	int pid = 0;
	return qx_receiver_temp_pid(name, pid);
}

bool qx_process_runs(int pid)
{
	return ::kill(pid, 0) == 0 || errno != ESRCH;
}

namespace {

bool same_directory(const QXFileIdentity& a, const QXFileIdentity& b)
{
	return a.m_device == b.m_device && a.m_inode == b.m_inode;
}

// One directory on the way down from the swept one: what is known of it
// while only the deepest is open.
struct SweptLevel
{
	std::string              path;     // its path, for the log
	QXFileIdentity           identity; // the device and inode it had when it was entered
	std::vector<std::string> names;    // its entries, in the system's order
	std::size_t              next = 0; // the first entry not yet visited
};

// The level of the open directory dir, whose path is path; false when it
// cannot be looked at or read.
bool enter_level(QXDirectory& dir, const std::string& path, SweptLevel& level)
{
	try
	{
		level.identity = dir.look().m_identity;
		level.names = dir.list();
	}
	catch (const Poco::Exception&)
	{
		return false;
	}
	level.path = path;
	return true;
}

// Removes the entry name of dir (whose path is path) when it is a stale
// temporary file of another process; true when it was removed, and logged.
bool remove_if_stale(const QXLogCategory& category, QXDirectory& dir, const std::string& name,
	const std::string& path, int own_pid)
{
	int pid = 0;
	if (!qx_receiver_temp_pid(name, pid) || pid == own_pid || qx_process_runs(pid) || !dir.removeFile(name).ok())
		return false;
	category.log(QX_LOGG_LEVEL_INFO, "Stale temporary file: " + qx_escape_text(path) + " has been removed.");
	return true;
}

// The sweep below the open directory top, whose path is path: each entry in
// the system's order, a directory's content right behind it. Only the
// directory being visited is open (and its neighbour while the walk moves),
// so the walk holds two descriptors at most however deep the tree: of the
// levels above it keeps the entries still to visit and the identity. It
// goes down by names, never through a link, and back up by "..", which must
// be the directory remembered; where it is not (a directory moved
// meanwhile), the walk ends there rather than sweep outside the tree.
int remove_stale_below(const QXLogCategory& category, std::unique_ptr<QXDirectory> top,
	const std::string& path, int own_pid)
{
	std::vector<SweptLevel> levels(1);
	if (!enter_level(*top, path, levels.back()))
		return 0;
	std::unique_ptr<QXDirectory> dir = std::move(top);
	int removed = 0;
	while (!levels.empty())
	{
		SweptLevel& level = levels.back();
		if (level.next == level.names.size())
		{
			levels.pop_back();
			if (levels.empty())
				break;
			std::unique_ptr<QXDirectory> parent = dir->openParent().m_value;
			dir.reset();
			if (!parent)
				break;
			try
			{
				if (!same_directory(parent->look().m_identity, levels.back().identity))
					break;
			}
			catch (const Poco::Exception&)
			{
				break;
			}
			dir = std::move(parent);
			continue;
		}
		const std::string name = level.names[level.next++];
		const std::string entry_path = level.path.empty() || level.path.back() == '/'
			? level.path + name : level.path + "/" + name;
		QXEntryKind kind;
		try
		{
			kind = dir->classify(name);
		}
		catch (const Poco::Exception&)
		{
			continue;
		}
		if (kind == QXEntryKind::file)
		{
			if (remove_if_stale(category, *dir, name, entry_path, own_pid))
				++removed;
		}
		else if (kind == QXEntryKind::directory)
		{
			// A directory that cannot be opened or read (no longer one, or
			// denied) is passed over.
			std::unique_ptr<QXDirectory> below = dir->openDirectory(name).m_value;
			SweptLevel entered;
			if (below && enter_level(*below, entry_path, entered))
			{
				levels.push_back(std::move(entered));
				dir = std::move(below);
			}
		}
	}
	return removed;
}

// The directories swept by this process, canonical, and the
// mutex that guards them and each sweep.
std::mutex qxg_swept_mutex;
std::set<std::string> qxg_swept_dirs;

} // namespace

int qx_remove_stale_receiver_files(const QXLogCategory& category, const std::string& dir,
	QXTraskoFiles& files)
{
	std::unique_ptr<QXDirectory> top = dir.empty() ? nullptr : files.openDirectory(dir, true).m_value;
	if (!top)
		return 0;
	return remove_stale_below(category, std::move(top), dir, qx_curr_process_id());
}

int qx_remove_stale_receiver_files_once(const QXLogCategory& category, const std::string& dir,
	QXTraskoFiles& files)
{
	// The directory as the system resolves it; a spelling it cannot resolve
	// names no directory to sweep and leaves the sweep to a later start.
	const QXFsValue<std::string> resolved = files.canonicalPath(dir);
	const std::string& key = resolved.m_value;
	std::lock_guard<std::mutex> lock(qxg_swept_mutex);
	if (!resolved.ok() || key.empty())
		return qx_remove_stale_receiver_files(category, dir, files);
	if (!qxg_swept_dirs.insert(key).second)
		return 0;
	return qx_remove_stale_receiver_files(category, dir, files);
}
