//
// qx_trasko_temp_name.cpp
//
// Transfer layer: the name form of the hidden files written before they are
// renamed into place, and the sweep of stale ones.
//

#include "qx_trasko_temp_name.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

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

namespace {

bool process_runs(int pid)
{
	return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The sweep below the open directory dir, whose path is path: each entry in
// the system's order, a directory's content right behind it.
int remove_stale_in(const QXLogCategory& category, QXDirectory& dir, const std::string& path, int own_pid)
{
	std::vector<std::string> names;
	try
	{
		names = dir.list();
	}
	catch (const Poco::Exception&)
	{
		return 0;
	}
	int removed = 0;
	for (const std::string& name : names)
	{
		const std::string entry_path = path.empty() || path.back() == '/' ? path + name : path + "/" + name;
		QXEntryKind kind;
		try
		{
			kind = dir.classify(name);
		}
		catch (const Poco::Exception&)
		{
			continue;
		}
		int pid = 0;
		if (kind == QXEntryKind::file && qx_receiver_temp_pid(name, pid) && pid != own_pid
			&& !process_runs(pid) && dir.removeFile(name))
		{
			++removed;
			category.log(QX_LOGG_LEVEL_INFO, "Stale temporary file: "
				+ qx_escape_text(entry_path) + " has been removed.");
		}
		else if (kind == QXEntryKind::directory)
		{
			// A directory that cannot be opened (no longer one, or denied) is skipped.
			const std::unique_ptr<QXDirectory> below = dir.openDirectory(name);
			if (below)
				removed += remove_stale_in(category, *below, entry_path, own_pid);
		}
	}
	return removed;
}

// The incoming directories swept by this process, canonical, and the
// mutex that guards them and each sweep.
std::mutex qxg_swept_mutex;
std::set<std::string> qxg_swept_dirs;

} // namespace

int qx_remove_stale_receiver_files(const QXLogCategory& category, const std::string& in_dir,
	QXTraskoFiles& files)
{
	const std::unique_ptr<QXDirectory> dir = in_dir.empty() ? nullptr : files.openDirectory(in_dir, true);
	if (!dir)
		return 0;
	return remove_stale_in(category, *dir, in_dir, qx_curr_process_id());
}

int qx_remove_stale_receiver_files_once(const QXLogCategory& category, const std::string& in_dir,
	QXTraskoFiles& files)
{
	namespace fs = std::filesystem;
	// The directory as the system resolves it; a spelling it cannot resolve
	// names no directory to sweep and leaves the sweep to a later start.
	std::error_code error;
	const std::string key = fs::canonical(fs::path(in_dir), error).string();
	std::lock_guard<std::mutex> lock(qxg_swept_mutex);
	if (error || key.empty())
		return qx_remove_stale_receiver_files(category, in_dir, files);
	if (!qxg_swept_dirs.insert(key).second)
		return 0;
	return qx_remove_stale_receiver_files(category, in_dir, files);
}
