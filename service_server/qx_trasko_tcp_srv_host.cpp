//
// qx_trasko_tcp_srv_host.cpp
//

#include "qx_trasko_tcp_srv_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "qx_common.h"

namespace
{
	const int QX_STOP_POLL_MS = 500; // the wait looks at the connection map this often
}

//
// QXTraskoSrvConnectionHost
//

QXTraskoSrvConnectionHost::~QXTraskoSrvConnectionHost()
{
}

Poco::Timespan QXTraskoSrvConnectionHost::getWaitLimit()
{
	return Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0);
}

//
// Temporary files of the receivers
//

namespace
{
	bool processRuns(int pid)
	{
		return ::kill(pid, 0) == 0 || errno != ESRCH;
	}

	// Removes the regular file name in the directory dir (not a link), named
	// relative to the directory: beside a target near the longest path the
	// file's own path is longer than the system takes. True when removed.
	bool removeFileIn(const std::string& dir, const std::string& name)
	{
		const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dir_fd < 0)
			return false;
		struct stat status;
		const bool removed = ::fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
			&& S_ISREG(status.st_mode) && ::unlinkat(dir_fd, name.c_str(), 0) == 0;
		::close(dir_fd);
		return removed;
	}

	// The incoming directories swept by this process, canonical, and the
	// mutex that guards them and each sweep.
	std::mutex qxg_swept_mutex;
	std::set<std::string> qxg_swept_dirs;
}

int qx_remove_stale_receiver_files(const QXLogCategory& category, const std::string& in_dir)
{
	namespace fs = std::filesystem;
	const int own_pid = qx_curr_process_id();
	int removed = 0;
	std::error_code error;
	fs::recursive_directory_iterator entry(in_dir, fs::directory_options::skip_permission_denied, error);
	for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
	{
		int pid = 0;
		if (!qx_receiver_temp_pid(entry->path().filename().string(), pid) || pid == own_pid || processRuns(pid))
			continue;
		if (removeFileIn(entry->path().parent_path().string(), entry->path().filename().string()))
		{
			++removed;
			category.log(QX_LOGG_LEVEL_INFO, "Stale temporary file: "
				+ qx_escape_text(entry->path().string()) + " has been removed.");
		}
	}
	return removed;
}

int qx_remove_stale_receiver_files_once(const QXLogCategory& category, const std::string& in_dir)
{
	namespace fs = std::filesystem;
	// The directory as the system resolves it; a spelling it cannot resolve
	// names no directory to sweep and leaves the sweep to a later start.
	std::error_code error;
	const std::string key = fs::canonical(fs::path(in_dir), error).string();
	std::lock_guard<std::mutex> lock(qxg_swept_mutex);
	if (error || key.empty())
		return qx_remove_stale_receiver_files(category, in_dir);
	if (!qxg_swept_dirs.insert(key).second)
		return 0;
	return qx_remove_stale_receiver_files(category, in_dir);
}

//
// Log frames and the wait for connections
//

void qx_log_server_started(const QXLogCategory& category, const _QXTraskoServerTexts& texts, unsigned port)
{
	qx_log_framed(category, texts.m_started + std::to_string(port));
}

void qx_log_server_stopped(const QXLogCategory& category, const _QXTraskoServerTexts& texts)
{
	qx_log_framed(category, texts.m_stopped);
}

void qx_wait_for_connections(Poco::Mutex& mutex, const QXTraskoSrvConnections& connections,
	const Poco::Net::TCPServer* server)
{
	for (;;)
	{
		size_t live = 0;
		{
			Poco::Mutex::ScopedLock lock(mutex);
			live = connections.size();
		}
		if (live == 0 && server)
			live = static_cast<size_t>(server->currentConnections());
		if (live == 0)
			return;
		qx_sleep(QX_STOP_POLL_MS);
	}
}
