//
// qx_trasko_cln_delivery.cpp
//

#include "qx_trasko_cln_delivery.h"

#include <cerrno>

#include "Poco/Exception.h"
#include "Poco/Path.h"

#include "qx_trasko_backup.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_temp_name.h"

bool _QXClnFileIdentity::operator == (const _QXClnFileIdentity& other) const
{
	return sameFileAs(other) && m_ctime_sec == other.m_ctime_sec && m_ctime_nsec == other.m_ctime_nsec;
}

bool _QXClnFileIdentity::sameFileAs(const _QXClnFileIdentity& other) const
{
	return m_device == other.m_device && m_inode == other.m_inode && m_size == other.m_size &&
		m_mtime_sec == other.m_mtime_sec && m_mtime_nsec == other.m_mtime_nsec;
}

bool qx_cln_same_file(const std::string& path, const _QXClnFileIdentity& now, const _QXClnFileIdentity& sent,
	QXTraskoFiles& files)
{
	if (now == sent)
		return true;
	if (!now.sameFileAs(sent))
		return false;
	// The status-change time alone has moved: a rename of a second name
	// moves it, and a file of one name has no other name to rename.
	try
	{
		const std::unique_ptr<QXReadableFile> file = files.openForReading(path);
		const QXFileIdentity opened = file->identity();
		return opened.m_device == now.m_device && opened.m_inode == now.m_inode && file->look().m_links > 1;
	}
	catch (Poco::Exception&)
	{
		return false;
	}
}

bool qx_cln_file_identity(const std::string& path, _QXClnFileIdentity& identity, QXTraskoFiles& files)
{
	QXFileIdentity found;
	if (path.empty() || !files.identityAt(path, found).ok())
		return false;
	static_cast<QXFileIdentity&>(identity) = found;
	return true;
}

const char* qx_cln_refused_name(const std::string& name)
{
	if (name.find('\\') != std::string::npos)
		return "has a backslash in its name and is not sent.";
	if (qx_is_receiver_temp_name(name))
		return "has the name of a receiver's temporary file and is not sent.";
	return nullptr;
}

void qx_cln_log_moment(const QXLogCategory& category, const char* which, const Poco::DateTime& moment)
{
	category.print(QX_LOGG_LEVEL_DEBUG, "%s Date: year = %d month = %d day = %d dayOfWeek = %d",
		which, moment.year(), moment.month(), moment.day(), moment.dayOfWeek());
	category.print(QX_LOGG_LEVEL_DEBUG, "%s Time: hour = %d minute = %d second = %d millisecond = %d microsecond = %d",
		which, moment.hour(), moment.minute(), moment.second(), moment.millisecond(), moment.microsecond());
}

void qx_cln_report_spent(const QXLogCategory& category, const std::string& title,
	const Poco::Timespan& spent)
{
	category.print(QX_LOGG_LEVEL_DEBUG, "%s hour = %d minutes = %d seconds = %d milliseconds = %d microseconds = %d",
		title.c_str(), spent.hours(), spent.minutes(), spent.seconds(), spent.milliseconds(), spent.microseconds());
	qx_logcxx_print_a(title + " " +
		" hour = " + std::to_string(spent.hours()) +
		" minutes = " + std::to_string(spent.minutes()) +
		" seconds = " + std::to_string(spent.seconds()) +
		" milliseconds = " + std::to_string(spent.milliseconds()) +
		" microseconds = " + std::to_string(spent.microseconds()), true);
}

void qx_cln_warn_changed(const QXLogCategory& category, const std::string& file_path)
{
	const std::string shown = qx_escape_text(file_path);
	category.print(QX_LOGG_LEVEL_WARN, "File: %s has changed while it was sent and stays.",
		shown.c_str());
	qx_logcxx_print_a("File: " + shown + " has changed while it was sent and stays.", true);
}

void qx_cln_warn_gone(const QXLogCategory& category, const std::string& file_path)
{
	const std::string shown = qx_escape_text(file_path);
	category.print(QX_LOGG_LEVEL_WARN, "File: %s has gone while it was sent.", shown.c_str());
	qx_logcxx_print_a("File: " + shown + " has gone while it was sent.", true);
}

QXClnDelivery::QXClnDelivery(QXTraskoFiles& files):
	m_files(files),
	m_files_left(0),
	m_unsettled(std::make_shared<QXClnUnsettledFiles>()),
	m_ended_by_file(false),
	m_refusals_in_row(0),
	m_held_for_writing(false),
	m_look_current(false),
	m_paths_known(false)
{
}

void QXClnDelivery::beginBatch()
{
	m_files.forgetDirectoryFacts();
	m_set_aside.clear();
	for (auto it = m_unsettled->begin(); it != m_unsettled->end();)
	{
		if (qx_cln_entry_exists(it->first, m_files))
			++it;
		else
			it = m_unsettled->erase(it);
	}
	m_refusals_in_row = 0;
}

void QXClnDelivery::beginAttempt()
{
	m_files_left = static_cast<int>(m_set_aside.size());
	m_ended_by_file = false;
}

int QXClnDelivery::filesLeft() const
{
	return m_files_left;
}

bool QXClnDelivery::endedByFile() const
{
	return m_ended_by_file;
}

int QXClnDelivery::refusalsInRow() const
{
	return m_refusals_in_row;
}

void QXClnDelivery::shareUnsettled(const QXClnDelivery& other)
{
	if (other.m_unsettled == m_unsettled)
		return;
	other.m_unsettled->insert(m_unsettled->begin(), m_unsettled->end());
	m_unsettled = other.m_unsettled;
}

const QXClnUnsettledFiles& QXClnDelivery::unsettled() const
{
	return *m_unsettled;
}

void QXClnDelivery::setAside(const std::string& file_path)
{
	if (m_set_aside.insert(file_path).second)
		++m_files_left;
}

void QXClnDelivery::recordUnsettled(const std::string& file_path)
{
	if (m_sent.m_identity_known)
		(*m_unsettled)[file_path] = m_sent.m_identity;
}

bool QXClnDelivery::confirmedBefore(const QXLogCategory& category, const std::string& file_path)
{
	const auto it = m_unsettled->find(file_path);
	if (it == m_unsettled->end())
		return false;
	// What a rename cannot change: the client's own take-away, put-back and
	// backups move the status-change time alone.
	_QXClnFileIdentity now;
	if (!qx_cln_file_identity(file_path, now, m_files) || !now.sameFileAs(it->second))
	{
		m_unsettled->erase(it);
		return false;
	}
	category.print(QX_LOGG_LEVEL_DEBUG, "File: %s has been confirmed by the receiver already: it is not sent again.",
		qx_escape_text(file_path).c_str());
	m_sent.m_identity = now;
	m_sent.m_identity_known = true;
	return true;
}

std::string QXClnDelivery::subDirOf(const std::string& file_path, const std::string& out_dir)
{
	// Every file of one directory below one outgoing directory has the same
	// paths to compare: they are parsed once for them.
	const std::string::size_type slash = file_path.rfind('/');
	const std::string dir = slash == std::string::npos ? std::string() : file_path.substr(0, slash + 1);
	const std::string name = file_path.substr(dir.size());
	const bool plain_name = !name.empty() && name != "." && name != "..";
	if (!m_paths_known || !plain_name || dir != m_paths_of || out_dir != m_paths_out)
	{
		m_base_dir = out_dir.empty() ? std::string() : Poco::Path::forDirectory(out_dir).toString();
		m_parent_dir = Poco::Path(file_path).parent().toString();
		m_paths_of = dir;
		m_paths_out = out_dir;
		m_paths_known = plain_name;
	}
	m_sub_dir = qx_get_sub_dir(m_base_dir, m_parent_dir);
	return m_sub_dir;
}

bool QXClnDelivery::knownSubDir(const std::string& file_path, const std::string& out_dir,
	std::string& sub_dir) const
{
	const std::string::size_type slash = file_path.rfind('/');
	const std::string dir = slash == std::string::npos ? std::string() : file_path.substr(0, slash + 1);
	const std::string name = file_path.substr(dir.size());
	if (!m_paths_known || name.empty() || name == "." || name == ".." || dir != m_paths_of ||
		out_dir != m_paths_out)
		return false;
	sub_dir = m_sub_dir;
	return true;
}

bool QXClnDelivery::leftItsName(const std::string& file_path)
{
	_QXClnFileIdentity now;
	return !qx_cln_file_identity(file_path, now, m_files) || now.m_device != m_sent.m_identity.m_device ||
		now.m_inode != m_sent.m_identity.m_inode;
}

void QXClnDelivery::deliver(QXLogCategory& category, const std::string& file_path, const std::string& out_dir,
	const std::string& back_dir, bool make_writeable, const QXClnSendOne& send)
{
	if (m_set_aside.count(file_path) != 0)
	{
		if (category.enabled(QX_LOGG_LEVEL_DEBUG))
			category.print(QX_LOGG_LEVEL_DEBUG, "File: %s has been set aside in this batch.",
				qx_escape_text(file_path).c_str());
		return;
	}
	const std::string shown = qx_escape_text(file_path);
	QXLogFrame frame(category, "Sending file: file_path = " + shown, "Sending file : " + shown);

	const Poco::DateTime start;
	qx_cln_log_moment(category, "Start", start);

	// A look taken ahead (goesAtOnce) has answered for the file already.
	const bool looked = !m_look_taken_for.empty() && m_look_taken_for == file_path;
	m_look_taken_for.clear();
	m_look_current = false;
	uint64_t size = 0;
	if (looked || goesToReceiver(category, file_path, size))
	{
		if (looked)
			size = m_look.m_identity.m_size;
		m_look_current = true;
		category.print(QX_LOGG_LEVEL_DEBUG, "File: file = %s exists...", shown.c_str());
		// Permissions are changed only on the file itself, never through a link.
		if (!looked && make_writeable && m_files.classify(file_path) != QXEntryKind::link &&
			!m_files.canWrite(file_path))
		{
			m_look_current = false;
			m_files.setWriteable(file_path);
		}

		const std::string rel_sub_dir = subDirOf(file_path, out_dir);
		// A file the receiver has confirmed already is only settled.
		if (!confirmedBefore(category, file_path))
			sendOrSetAside(send, file_path, rel_sub_dir, size);
		m_look_current = false;
		if (!settleSent(category, file_path, back_dir, rel_sub_dir))
		{
			frame.abandon(); // the file is not done: its frame stays open
			return;
		}
	}

	const Poco::DateTime end;
	qx_cln_log_moment(category, "End", end);
	qx_cln_report_spent(category, "Spent:", end - start);
}

bool QXClnDelivery::goesAtOnce(const std::string& file_path, bool make_writeable, QXFileLook& look)
{
	if (m_set_aside.count(file_path) != 0 || m_unsettled->count(file_path) != 0)
		return false;
	try
	{
		// Not a link: what it leads to may be settled, or replaced, with
		// another file.
		if (!m_files.lookAt(file_path, false, look).ok() || look.m_kind != QXEntryKind::file ||
			look.m_identity.m_size == 0 || qx_cln_refused_name(Poco::Path(file_path).getFileName()) != nullptr)
			return false;
		return !make_writeable || m_files.canWrite(file_path);
	}
	catch (Poco::Exception&)
	{
		return false;
	}
}

void QXClnDelivery::takeLook(const std::string& file_path, const QXFileLook& look)
{
	m_look = look;
	m_look_taken_for = file_path;
}

const QXFileIdentity* QXClnDelivery::lookedAt() const
{
	return m_look_current ? &m_look.m_identity : nullptr;
}

bool QXClnDelivery::goesToReceiver(const QXLogCategory& category, const std::string& file_path,
	uint64_t& size)
{
	QXFileLook& found = m_look;
	if (!m_files.lookAt(file_path, true, found).ok() || found.m_kind != QXEntryKind::file)
		return false;
	size = found.m_identity.m_size;
	if (size == 0)
	{
		// Every receiver refuses a file of size 0; sending it would fail the
		// batch at every attempt and hold back every file listed after it.
		// It stays where it is until it has content.
		++m_files_left;
		const std::string shown = qx_escape_text(file_path);
		category.print(QX_LOGG_LEVEL_WARN, "File: %s is empty and is not sent.", shown.c_str());
		qx_logcxx_print_a("File: " + shown + " is empty and is not sent.", true);
		return false;
	}
	if (const char* refusal = qx_cln_refused_name(Poco::Path(file_path).getFileName()))
	{
		// Every receiver refuses such a name, for the same reason.
		++m_files_left;
		const std::string shown = qx_escape_text(file_path);
		category.print(QX_LOGG_LEVEL_WARN, "File: %s %s", shown.c_str(), refusal);
		qx_logcxx_print_a("File: " + shown + " " + refusal, true);
		return false;
	}
	return true;
}

void QXClnDelivery::sendOrSetAside(const QXClnSendOne& send, const std::string& file_path,
	const std::string& rel_sub_dir, uint64_t size)
{
	m_sent = _QXClnSendReport();
	try
	{
		send(file_path, rel_sub_dir, size, m_sent);
	}
	catch (Poco::Exception&)
	{
		// A refused file would be refused again, and a file that cannot be
		// read or is being written fails again; the connection ends with
		// this attempt (the receiver cannot be told to skip a file it is
		// receiving), and the next attempt goes on after the file, as it
		// does after one that has gone.
		if (m_sent.m_refused || m_sent.m_source_failed)
			setAside(file_path);
		if (m_sent.m_refused || m_sent.m_source_failed || m_sent.m_source_gone)
			m_ended_by_file = true;
		if (m_sent.m_refused)
			++m_refusals_in_row;
		throw;
	}
	m_refusals_in_row = 0;
}

bool QXClnDelivery::settleSent(QXLogCategory& category, const std::string& file_path,
	const std::string& back_dir, const std::string& rel_sub_dir)
{
	m_held_for_writing = false;
	try
	{
		keepOrRemoveSent(category, file_path, back_dir, rel_sub_dir);
	}
	catch (Poco::Exception& e)
	{
		// The receiver has the file and the connection serves the files
		// after it; this one stays, and later batches retry only its
		// backup and its removal while it stays the file that was sent.
		setAside(file_path);
		recordUnsettled(file_path);
		qx_print_exception(&category.m_category, e);
		return false;
	}
	if (m_held_for_writing)
	{
		// The receiver has the file, but its producer still writes it: it
		// stays for a later pass, which only removes it while it stays as
		// it was sent, and sends it again once it has changed.
		setAside(file_path);
		recordUnsettled(file_path);
		return true;
	}
	m_unsettled->erase(file_path);
	return true;
}

void QXClnDelivery::keepOrRemoveSent(const QXLogCategory& category, const std::string& file_path,
	const std::string& back_dir, const std::string& rel_sub_dir)
{
	// A producer may have put new content under the name meanwhile: that
	// content was never sent and must neither be taken for a backup of what
	// was nor be deleted.
	if (changedSinceSent(category, file_path))
		return;
	if (back_dir.empty())
	{
		removeSent(category, file_path);
		return;
	}
	if (category.enabled(QX_LOGG_LEVEL_DEBUG))
		category.print(QX_LOGG_LEVEL_DEBUG,
			"Backuping file: file_path_str = %s m_params.m_back_dir = %s rel_sub_dir = %s",
			qx_escape_text(file_path).c_str(), qx_escape_text(back_dir).c_str(), qx_escape_text(rel_sub_dir).c_str());
	// The backup is of the file that was sent, read by its name in its
	// directory; it is kept once the file is removed, and otherwise takes
	// itself back.
	const Poco::Path path(file_path);
	const std::unique_ptr<QXDirectory> dir = m_files.openDirectory(path.parent().toString(), true).m_value;
	if (!dir)
		qx_raise_file_error(file_path, ENOENT);
	QXBackupSource source;
	source.m_dir = dir.get();
	source.m_name = path.getFileName();
	source.m_shown = file_path;
	source.m_expected = m_sent.m_identity_known ? &m_sent.m_identity : nullptr;
	source.m_follow = true;
	QXTraskoBackup backup(m_files, source, back_dir, rel_sub_dir, QX_BACKUP_SOURCE_GOES);
	// The backup stays once the file that was sent has left its name (by
	// the removal, taken away and left under its reserved name, or replaced
	// or removed by someone else); while it is still there, a later pass
	// backs it up again.
	bool removed = false;
	try
	{
		removed = !changedSinceSent(category, file_path, backup.linked()) && removeSent(category, file_path);
	}
	catch (...)
	{
		if (leftItsName(file_path))
			backup.keep();
		throw;
	}
	if (removed || leftItsName(file_path))
		backup.keep();
}

namespace {

// What becomes of a sent file after its take-away under its reserved name.
enum class TakeAway
{
	taken,    // taken away: the last check, then its removal by that name
	own_name, // no reserved name: its removal under its own name
	failed    // the take-away failed: the file stays, the failure is raised
};

// The way on from the take-away's error number (0 when it was taken away).
// No reserved name fits or is free (EEXIST), the path would grow past what
// the system takes (ENAMETOOLONG), or the file system has no such rename
// (EINVAL, ENOSYS, EOPNOTSUPP, ENOTSUP; EPERM where some mounts refuse it
// whatever the names): the file goes under its own name.
TakeAway take_away_way(int error)
{
	switch (error)
	{
	case 0:
		return TakeAway::taken;
	case EEXIST:
	case ENAMETOOLONG:
	case EINVAL:
	case ENOSYS:
	case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
	case ENOTSUP:
#endif
	case EPERM:
		return TakeAway::own_name;
	default:
		return TakeAway::failed;
	}
}

} // namespace

bool QXClnDelivery::removeSent(const QXLogCategory& category, const std::string& file_path)
{
	const std::string shown = qx_escape_text(file_path);
	const Poco::Path path(file_path);
	const std::string taken_name = qx_cln_taken_name(path.getFileName());
	const auto removing = [&] {
		category.print(QX_LOGG_LEVEL_INFO, "File: %s has been sent. Removing.", shown.c_str());
		qx_logcxx_print_a("File: " + shown + " has been sent. Removing.", true);
	};
	const auto removed = [&] {
		category.print(QX_LOGG_LEVEL_INFO, "File: %s has been removed.", shown.c_str());
		qx_logcxx_print_a("File: " + shown + " has been removed.", true);
	};
	const auto held_for_writing = [&] {
		m_held_for_writing = true;
		category.print(QX_LOGG_LEVEL_WARN, "File: %s is open for writing and stays.", shown.c_str());
		qx_logcxx_print_a("File: " + shown + " is open for writing and stays.", true);
	};
	// Back under its name, or, when that has been taken meanwhile, under its
	// waiting name, which the next walk puts back once the name is free: the
	// reserved name holds only files the receiver has, which the next walk
	// removes.
	const auto put_back = [&](const std::string& taken) {
		if (m_files.renameNoReplace(taken, file_path).ok())
			return;
		const std::string waiting = Poco::Path(path.parent(), qx_cln_waiting_name(taken_name)).toString();
		const bool waits = m_files.renameNoReplace(taken, waiting).ok();
		category.print(QX_LOGG_LEVEL_WARN, "File: %s stays as %s: its name is taken.",
			shown.c_str(), qx_escape_text(waits ? waiting : taken).c_str());
	};
	// The read lease, where it can be had, is held across the removal.
	std::unique_ptr<QXReadableFile> leased;
	// Taken away first, the file can no longer be replaced under its name
	// between its check and its removal.
	const std::string taken = taken_name.empty() ? std::string() : Poco::Path(path.parent(), taken_name).toString();
	const QXFsResult moved = taken.empty() ? QXFsResult{EEXIST} : m_files.renameNoReplace(file_path, taken);
	switch (take_away_way(moved.m_error))
	{
	case TakeAway::taken:
	{
		_QXClnFileIdentity now;
		if (!m_sent.m_identity_known || !qx_cln_file_identity(taken, now, m_files) ||
			!now.sameFileAs(m_sent.m_identity))
		{
			// What was taken was never sent.
			put_back(taken);
			++m_files_left;
			qx_cln_warn_changed(category, file_path);
			return false;
		}
		if (writerHolds(taken, leased))
		{
			// What a producer still writes in place would be lost with it.
			put_back(taken);
			held_for_writing();
			return false;
		}
		removing();
		const QXFsResult gone = m_files.removeFile(taken);
		if (!gone.ok())
		{
			(void)m_files.renameNoReplace(taken, file_path);
			qx_raise_file_error(file_path, gone.m_error);
		}
		break;
	}
	case TakeAway::own_name:
	{
		// The file goes under its own name after the caller's last check.
		// It is a regular one or a link to one: unlinking its path is what
		// the framework's removal does; a failure raises what the framework
		// raises for its error.
		if (writerHolds(file_path, leased))
		{
			held_for_writing();
			return false;
		}
		removing();
		const QXFsResult gone = m_files.removeFile(file_path);
		if (!gone.ok())
			qx_raise_file_error(file_path, gone.m_error);
		if (qx_cln_entry_exists(file_path, m_files))
			throw Poco::Exception("File: " + file_path + " hasn't been removed...", 0);
		break;
	}
	case TakeAway::failed:
		if (moved.m_error == ENOENT && !qx_cln_entry_exists(file_path, m_files))
		{
			// Removed by someone else: what was sent is delivered, nothing is left.
			qx_cln_warn_gone(category, file_path);
			return false;
		}
		removing();
		qx_raise_file_error(file_path, moved.m_error);
	}
	removed();
	return true;
}

bool QXClnDelivery::writerHolds(const std::string& path, std::unique_ptr<QXReadableFile>& leased)
{
	try
	{
		leased = m_files.openForReading(path);
	}
	catch (Poco::Exception&)
	{
		return false; // nothing tells: the removal goes on as without leases
	}
	const QXFsResult lease = leased->takeReadLease();
	if (lease.ok())
		return false;
	// Refused for a writer; anything else (no leases on this system or file
	// system, not the file's owner) tells nothing.
	const int error = lease.m_error;
	leased.reset();
	return error == EAGAIN || error == EWOULDBLOCK;
}

bool QXClnDelivery::changedSinceSent(const QXLogCategory& category, const std::string& file_path, bool linked)
{
	_QXClnFileIdentity now;
	if (!qx_cln_file_identity(file_path, now, m_files) && !qx_cln_entry_exists(file_path, m_files))
	{
		// Removed by someone else: what was sent is delivered, nothing is left.
		qx_cln_warn_gone(category, file_path);
		return true;
	}
	if (m_sent.m_identity_known &&
		(linked ? now.sameFileAs(m_sent.m_identity) : qx_cln_same_file(file_path, now, m_sent.m_identity, m_files)))
	{
		m_sent.m_identity = now;
		return false;
	}
	++m_files_left;
	qx_cln_warn_changed(category, file_path);
	return true;
}
