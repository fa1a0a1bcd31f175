//
// qx_trasko_recv_file.cpp
//

#include "qx_trasko_recv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "Poco/Exception.h"
#include "Poco/File.h"

#include "qx_common.h"
#include "qx_trasko_exceptions.h"

namespace
{
	const int QX_TEMP_NAME_TRIES = 100; // temporary names tried for one file

	// A new file only, never through a link, for writing; the mode of any
	// new file (rw for all, less the umask).
	const int QX_TEMP_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	const mode_t QX_TEMP_MODE = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

	// The target's directory, for the names in it.
	const int QX_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

	// What no temporary file could be made in, followed by the directory.
	const char* const QX_TEMP_ERROR = "QX_TRASKO_FHEADER: Error of creating of a temporary file in: m_in_dir = ";

	// Numbers the temporary files of the process.
	std::atomic<unsigned long> qxg_temp_file_counter(0);

	// A peer's text made fit for a log line.
	std::string esc(const std::string& text)
	{
		return qx_escape_text(text);
	}
}

QXTraskoReceivedFile::QXTraskoReceivedFile(Poco::Mutex& mutex, QXTraskoSrvProcFiles& in_progress):
	m_mutex(mutex),
	m_in_progress(in_progress),
	m_fd(-1),
	m_dir_fd(-1)
{
}

QXTraskoReceivedFile::~QXTraskoReceivedFile()
{
	try
	{
		release();
	}
	catch (...)
	{
		// A destructor lets nothing out.
	}
}

void QXTraskoReceivedFile::open(const QXReceiverLanding& landing)
{
	if (!qx_entry_absent_or_file(landing.file_path))
		throw Poco::Exception("QX_TRASKO_FHEADER: file_path = " + landing.file_path + " is not a regular file...");
	takeTarget(landing.file_path);
	openDir(landing);
	takeTempPath(landing);
}

void QXTraskoReceivedFile::takeTarget(const std::string& file_path)
{
	std::string held(file_path);
	Poco::Mutex::ScopedLock lock(m_mutex);
	if (m_in_progress.count(file_path) != 0)
		throw FileIsReceivingAlready("QX_TRASKO_FHEADER: File = " + file_path + " is receiving already");
	m_in_progress.insert(file_path);
	m_file_path.swap(held);
}

void QXTraskoReceivedFile::openDir(const QXReceiverLanding& landing)
{
	// Every later step names its file relative to this directory, so that
	// only the name counts against the system's limits. Below the incoming
	// directory no component is a link; the incoming directory itself is
	// opened as it is named.
	const int flags = QX_DIR_FLAGS | (landing.sub_dir.empty() ? 0 : O_NOFOLLOW);
	do
		m_dir_fd = ::open(landing.dir.c_str(), flags);
	while (m_dir_fd < 0 && errno == EINTR);
	if (m_dir_fd < 0)
		throw Poco::Exception(std::string(QX_TEMP_ERROR) + landing.dir);
	const std::string::size_type slash = landing.file_path.find_last_of('/');
	m_target_name = slash == std::string::npos ? landing.file_path : landing.file_path.substr(slash + 1);
}

void QXTraskoReceivedFile::takeTempPath(const QXReceiverLanding& landing)
{
	// A hidden name beside the target, held in the set of files in progress
	// so that no client can send to it meanwhile, and created exclusively so
	// that no file already there is touched. Only a name that is taken
	// already makes the next one worth a try.
	for (int attempt = 0; attempt < QX_TEMP_NAME_TRIES; ++attempt)
	{
		const unsigned long number = ++qxg_temp_file_counter;
		std::string temp_path = qx_receiver_temp_path(landing, qx_curr_process_id(), number);
		{
			Poco::Mutex::ScopedLock lock(m_mutex);
			if (m_in_progress.count(temp_path) != 0)
				continue;
			m_in_progress.insert(temp_path);
			m_temp_path.swap(temp_path);
		}
		m_temp_name = qx_receiver_temp_name(qx_curr_process_id(), number);
		do
			m_fd = ::openat(m_dir_fd, m_temp_name.c_str(), QX_TEMP_FLAGS, QX_TEMP_MODE);
		while (m_fd < 0 && errno == EINTR);
		if (m_fd >= 0)
			return;
		const bool taken = errno == EEXIST;
		{
			Poco::Mutex::ScopedLock lock(m_mutex);
			m_in_progress.erase(m_temp_path);
		}
		m_temp_path.clear();
		m_temp_name.clear();
		if (!taken)
			break;
	}
	throw Poco::Exception(std::string(QX_TEMP_ERROR) + landing.dir);
}

bool QXTraskoReceivedFile::isOpen() const
{
	return m_fd >= 0;
}

void QXTraskoReceivedFile::write(const char* data, std::size_t size)
{
	// Each piece goes to the file as it comes, in as many writes as the
	// system takes.
	while (size > 0)
	{
		const ssize_t written = m_fd < 0 ? -1 : ::write(m_fd, data, size);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			throw Poco::Exception("QX_SEND_FILE_FDATA: Error of writing file: file_path = " + m_temp_path);
		data += written;
		size -= static_cast<std::size_t>(written);
	}
}

void QXTraskoReceivedFile::close()
{
	if (closeFile() != 0)
		throw Poco::Exception("QX_SEND_FILE_FFINISHED: Error of closing file: file_path = " + m_temp_path);
}

int QXTraskoReceivedFile::closeFile()
{
	if (m_fd < 0)
		return 0;
	// The descriptor is gone after close(2) whatever it returns; EINTR
	// loses nothing that was written.
	const int result = ::close(m_fd);
	m_fd = -1;
	return result != 0 && errno != EINTR ? -1 : 0;
}

void QXTraskoReceivedFile::commit(const std::string& back_dir, const std::string& sub_dir,
	const QXLogCategory& site)
{
	// One look at the name answers in the usual cases: nothing there, or a
	// regular file to replace. Anything else goes to the query that raises
	// what fits.
	struct stat target;
	const bool present = ::fstatat(m_dir_fd, m_target_name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
	if (present ? !S_ISREG(target.st_mode) : errno != ENOENT && !qx_entry_absent_or_file(m_file_path))
		throw Poco::Exception("QX_SEND_FILE_FFINISHED: file_path = " + m_file_path + " is not a regular file...");
	if (!back_dir.empty() && present)
	{
		// The backup's directories one at a time as well; what cannot be
		// made so is left to the backup, which reports it.
		std::string reached;
		qx_make_dirs_below(back_dir, sub_dir, reached);
		site.print(QX_LOGG_LEVEL_DEBUG, "Backuping file: m_file_path = %s m_in_dir = %s m_sub_dir = %s",
			esc(m_file_path).c_str(), esc(back_dir).c_str(), esc(sub_dir).c_str());
		const QXBackupMade backup = qx_backup_file(m_file_path, back_dir, sub_dir, QX_BACKUP_SOURCE_GOES);
		site.print(QX_LOGG_LEVEL_INFO, "File: %s has been backuped. Removing.", esc(m_file_path).c_str());
		try
		{
			renameOver();
		}
		catch (...)
		{
			// The old target stays: its backup must not share its data. The
			// failed rename is what is reported.
			try
			{
				backup.separate();
			}
			catch (...)
			{
			}
			throw;
		}
	}
	else
	{
		renameOver();
	}
	closeDir();
	freePaths();
}

void QXTraskoReceivedFile::renameOver()
{
	// Within the directory: the names alone count, however long its path.
	// A failure raises what the framework raises for the rename's error.
	if (::renameat(m_dir_fd, m_temp_name.c_str(), m_dir_fd, m_target_name.c_str()) != 0)
		Poco::File::handleLastError(m_temp_path);
}

void QXTraskoReceivedFile::release()
{
	closeFile();
	// What cannot be removed (gone already) is left to the sweep of the next start.
	if (!m_temp_path.empty() && m_dir_fd >= 0)
		::unlinkat(m_dir_fd, m_temp_name.c_str(), 0);
	closeDir();
	freePaths();
}

void QXTraskoReceivedFile::closeDir()
{
	if (m_dir_fd >= 0)
		::close(m_dir_fd);
	m_dir_fd = -1;
	m_temp_name.clear();
	m_target_name.clear();
}

void QXTraskoReceivedFile::freePaths()
{
	if (!m_temp_path.empty() || !m_file_path.empty())
	{
		Poco::Mutex::ScopedLock lock(m_mutex);
		if (!m_temp_path.empty())
			m_in_progress.erase(m_temp_path);
		if (!m_file_path.empty())
			m_in_progress.erase(m_file_path);
	}
	m_temp_path.clear();
	m_file_path.clear();
}

const std::string& QXTraskoReceivedFile::targetPath() const
{
	return m_file_path;
}

const std::string& QXTraskoReceivedFile::tempPath() const
{
	return m_temp_path;
}
