//
// qx_trasko_recv_file.cpp
//

#include "qx_trasko_recv_file.h"

#include <atomic>
#include <cerrno>

#include "Poco/Exception.h"

#include "qx_common.h"
#include "qx_trasko_backup.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_temp_name.h"

namespace
{
	const int QX_TEMP_NAME_TRIES = 100; // temporary names tried for one file

	// The mode of any new file: rw for all, less the umask.
	const unsigned QX_TEMP_MODE = 0666;

	// What no temporary file could be made in, followed by the directory.
	const char* const QX_TEMP_ERROR = "QX_TRASKO_FHEADER: Error of creating of a temporary file in: m_in_dir = ";

	// Numbers the temporary files of the process.
	std::atomic<unsigned long> qxg_temp_file_counter(0);

	// The name of landing's target in landing.dir.
	std::string targetName(const QXReceiverLanding& landing)
	{
		const std::string::size_type slash = landing.file_path.find_last_of('/');
		return slash == std::string::npos ? landing.file_path : landing.file_path.substr(slash + 1);
	}

	// A peer's text made fit for a log line.
	std::string esc(const std::string& text)
	{
		return qx_escape_text(text);
	}
}

QXTraskoReceivedFile::QXTraskoReceivedFile(Poco::Mutex& mutex, QXTraskoSrvProcFiles& in_progress,
	QXTraskoFiles& files):
	m_mutex(mutex),
	m_in_progress(in_progress),
	m_files(files)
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
	const QXEntryKind target = m_files.classify(landing.file_path);
	if (target != QXEntryKind::absent && target != QXEntryKind::file)
		throw Poco::Exception("QX_TRASKO_FHEADER: file_path = " + landing.file_path + " is not a regular file...");
	takeTarget(landing.file_path);
	openDir(landing);
	takeTempPath(landing);
}

void QXTraskoReceivedFile::open(const QXReceiverLanding& landing, std::shared_ptr<QXDirectory> dir)
{
	if (!dir)
	{
		open(landing);
		return;
	}
	// The look that classify() takes of the path, by the name in dir.
	const std::string name = targetName(landing);
	QXFileLook look;
	const QXFsResult found = dir->lookAt(name, look);
	if (!found.ok() && found.m_error != ENOENT)
		qx_raise_file_error(landing.file_path, found.m_error);
	if (found.ok() && look.m_kind != QXEntryKind::file)
		throw Poco::Exception("QX_TRASKO_FHEADER: file_path = " + landing.file_path + " is not a regular file...");
	takeTarget(landing.file_path);
	m_dir = std::move(dir);
	m_target_name = name;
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
	m_dir = m_files.openDirectory(landing.dir, landing.sub_dir.empty()).m_value;
	if (!m_dir)
		throw Poco::Exception(std::string(QX_TEMP_ERROR) + landing.dir);
	m_target_name = targetName(landing);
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
		bool taken = false;
		try
		{
			m_file = m_dir->createExclusive(m_temp_name, QX_TEMP_MODE, m_temp_path);
			return;
		}
		catch (const Poco::FileExistsException&)
		{
			taken = true;
		}
		catch (const Poco::Exception&)
		{
		}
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
	return m_file != nullptr;
}

void QXTraskoReceivedFile::write(const char* data, std::size_t size)
{
	// Each piece goes to the file as it comes, in as many writes as the
	// system takes.
	try
	{
		if (!m_file)
			throw Poco::IllegalStateException();
		m_file->append(data, size);
	}
	catch (const Poco::Exception&)
	{
		throw Poco::Exception("QX_SEND_FILE_FDATA: Error of writing file: file_path = " + m_temp_path);
	}
}

void QXTraskoReceivedFile::close()
{
	if (closeFile() != 0)
		throw Poco::Exception("QX_SEND_FILE_FFINISHED: Error of closing file: file_path = " + m_temp_path);
}

int QXTraskoReceivedFile::closeFile()
{
	if (!m_file)
		return 0;
	// The file is closed whatever its close reports.
	std::unique_ptr<QXWritableFile> file(std::move(m_file));
	try
	{
		file->close();
		return 0;
	}
	catch (const Poco::Exception&)
	{
		return -1;
	}
}

void QXTraskoReceivedFile::commit(const std::string& back_dir, const std::string& sub_dir,
	const QXLogCategory& site)
{
	// One look at the name answers: nothing there, or a regular file to
	// replace; a failed look raises what fits.
	QXFileLook look;
	const QXFsResult found = m_dir->lookAt(m_target_name, look);
	if (!found.ok() && found.m_error != ENOENT)
		qx_raise_file_error(m_file_path, found.m_error);
	const bool present = found.ok();
	if (present && look.m_kind != QXEntryKind::file)
		throw Poco::Exception("QX_SEND_FILE_FFINISHED: file_path = " + m_file_path + " is not a regular file...");
	if (!back_dir.empty() && present)
	{
		site.print(QX_LOGG_LEVEL_DEBUG, "Backuping file: m_file_path = %s m_in_dir = %s m_sub_dir = %s",
			esc(m_file_path).c_str(), esc(back_dir).c_str(), esc(sub_dir).c_str());
		// The backup is of the file looked at, by its name in the held
		// directory; it is kept only once the new file has its place, and
		// otherwise takes itself back.
		QXBackupSource source;
		source.m_dir = m_dir.get();
		source.m_name = m_target_name;
		source.m_shown = m_file_path;
		source.m_expected = &look.m_identity;
		QXTraskoBackup backup(m_files, source, back_dir, sub_dir, QX_BACKUP_SOURCE_GOES);
		site.print(QX_LOGG_LEVEL_INFO, "File: %s has been backuped. Removing.", esc(m_file_path).c_str());
		renameOver();
		backup.keep();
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
	m_dir->renameOver(m_temp_name, m_target_name, m_temp_path);
}

void QXTraskoReceivedFile::release()
{
	closeFile();
	// What cannot be removed (gone already) is left to the sweep of the next start.
	if (!m_temp_path.empty() && m_dir)
		(void)m_dir->removeFile(m_temp_name);
	closeDir();
	freePaths();
}

void QXTraskoReceivedFile::closeDir()
{
	m_dir.reset();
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
