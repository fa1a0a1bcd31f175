//
// qx_trasko_backup.cpp
//
// Transfer layer: the numbered backup of one file as a transaction.
//

#include "qx_trasko_backup.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "Poco/Exception.h"

#include "qx_common.h"
#include "qx_trasko_console.h"
#include "qx_trasko_log.h"
#include "qx_trasko_temp_name.h"
#include "qx_trasko_text.h"

namespace {

// The oldest place of the history: <name>.099.bak.
constexpr int OLDEST = 99;

// Tries of private names before a failure is given up: a name is taken only
// by a file that a killed process of the same id left.
constexpr int PRIVATE_NAME_TRIES = 100;

// The backup name of index for name: name.%03d.bak.
std::string numbered_name(const std::string& name, int index)
{
	return name + format_string(".%03d.bak", index);
}

// A new private name: of the form no delivered file can have, with a number
// this process has not used before.
std::string private_name()
{
	static std::atomic<unsigned long> last_number(0);
	return qx_receiver_temp_name(qx_curr_process_id(), ++last_number);
}

// The backup names held by this process, by their directory's device and
// inode and the name, and the mutex that guards them.
std::mutex qxg_held_mutex;
std::set<std::string> qxg_held_names;

bool same_file(const QXFileIdentity& one, const QXFileIdentity& other)
{
	return one.m_device == other.m_device && one.m_inode == other.m_inode;
}

// The components of the relative directory rel ('/'-separated; empty and
// "." components left out).
std::vector<std::string> components(const std::string& rel)
{
	std::vector<std::string> parts;
	std::string::size_type begin = 0;
	while (begin <= rel.size())
	{
		std::string::size_type end = rel.find('/', begin);
		if (end == std::string::npos)
			end = rel.size();
		const std::string part = rel.substr(begin, end - begin);
		if (!part.empty() && part != ".")
			parts.push_back(part);
		begin = end + 1;
	}
	return parts;
}

// Removes name from dir quietly when it is still the file of identity.
void remove_if_same(QXDirectory& dir, const std::string& name, const QXFileIdentity& identity)
{
	QXFileLook look;
	if (dir.lookAt(name, look).ok() && same_file(look.m_identity, identity))
		(void)dir.removeFile(name);
}

// Copies the open file, whose look is look, whole into a new file under a
// private name in dir (in its mode less the umask, synced and closed);
// returns that name. Raises the framework's file exception for shown, the
// place the copy is for; nothing is left in dir then.
std::string copy_under_private_name(QXDirectory& dir, QXReadableFile& file, const QXFileLook& look,
	const std::string& shown)
{
	std::unique_ptr<QXWritableFile> copy;
	std::string name;
	for (int tries = 0; tries < PRIVATE_NAME_TRIES && !copy; ++tries)
	{
		name = private_name();
		try
		{
			copy = dir.createExclusive(name, look.m_mode, shown);
		}
		catch (const Poco::FileExistsException&)
		{
		}
	}
	if (!copy)
		qx_raise_file_error(shown, EEXIST);
	try
	{
		copy->appendFrom(file, look.m_identity.m_size);
		copy->sync();
		copy->close();
	}
	catch (...)
	{
		copy.reset();
		(void)dir.removeFile(name);
		throw;
	}
	return name;
}

} // namespace

QXTraskoBackup::QXTraskoBackup(QXTraskoFiles& files, const QXBackupSource& source,
	const std::string& backup_dir, const std::string& sub_dir, _QXBackupSourceFate fate):
	m_files(files),
	m_target_taken(false),
	m_placed(false),
	m_linked(false),
	m_done(false)
{
	QXLogCategory category("qx_backup_file()");
	if (category.enabled(QX_LOGG_LEVEL_DEBUG))
		category.print(QX_LOGG_LEVEL_DEBUG,
			"file_path = %s backup_dir = %s sub_dir = %s", qx_escape_text(source.m_shown).c_str(),
			qx_escape_text(backup_dir).c_str(), qx_escape_text(sub_dir).c_str());
	m_name = source.m_name;
	if (m_name.empty() || source.m_dir == nullptr)
		throw Poco::PathNotFoundException("file: " + source.m_shown + " not found...");

	try
	{
		openPlace(backup_dir, sub_dir);
		holdName();
		planShift();
		const std::string shown_source = qx_escape_text(source.m_shown);
		const std::string shown_target = qx_escape_text(m_path);
		if (category.enabled(QX_LOGG_LEVEL_DEBUG))
			category.print(QX_LOGG_LEVEL_DEBUG,
				"Copying file file_path = %s to res_backup_path = %s", shown_source.c_str(),
				shown_target.c_str());
		category.print(QX_LOGG_LEVEL_INFO, "Backup file: %s to: %s",
			shown_source.c_str(), shown_target.c_str());
		qx_logcxx_print_a("Backup file: " + shown_source + " to: " + shown_target, true);
		if (makeWhole(source, fate))
			commitRenames();
	}
	catch (...)
	{
		takeBack();
		throw;
	}
}

QXTraskoBackup::~QXTraskoBackup()
{
	takeBack();
}

void QXTraskoBackup::openPlace(const std::string& backup_dir, const std::string& sub_dir)
{
	QXLogCategory category("qx_backup_file()");
	m_place_path = qx_generate_path(backup_dir, sub_dir);
	if (category.enabled(QX_LOGG_LEVEL_DEBUG))
		category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path_base = %s",
			qx_escape_text(m_place_path).c_str());
	if (m_place_path.empty())
		throw Poco::IOException("Error of backuping of the file: " + m_name
			+ " as the backup directory is empty");
	const std::string base = backup_dir.empty() ? std::string("/") : backup_dir;
	const std::vector<std::string> parts = components(sub_dir);
	const auto refuse_file = [&] {
		throw Poco::IOException("Directory: " + m_place_path + " exists as file and cann't be created");
	};
	// The backup directory itself is opened as it is named (a link there is
	// the owner's choice) and made with its parents when it is missing.
	std::unique_ptr<QXDirectory> dir = m_files.openDirectory(base, true).m_value;
	if (!dir)
	{
		const QXEntryKind kind = m_files.classify(base);
		if (kind == QXEntryKind::file && parts.empty())
			refuse_file();
		std::string reached;
		if (kind == QXEntryKind::absent)
			(void)m_files.makeDirsBelow(base, "", reached);
		dir = m_files.openDirectory(base, true).m_value;
		if (!dir)
			qx_raise_file_error(base, kind == QXEntryKind::absent ? EACCES : ENOTDIR);
	}
	// Below it no component is a link.
	std::string at = base;
	for (size_t index = 0; index < parts.size(); ++index)
	{
		const std::string& part = parts[index];
		at = qx_generate_path(at, part);
		std::unique_ptr<QXDirectory> next = dir->openDirectory(part).m_value;
		if (!next)
		{
			QXFileLook look;
			const QXFsResult found = dir->lookAt(part, look);
			if (found.ok() && look.m_kind == QXEntryKind::file && index + 1 == parts.size())
				refuse_file();
			if (found.ok() && look.m_kind == QXEntryKind::link)
				qx_raise_file_error(at, ELOOP);
			if (found.ok() && look.m_kind != QXEntryKind::directory)
				qx_raise_file_error(at, ENOTDIR);
			if (!found.ok() && found.m_error != ENOENT)
				qx_raise_file_error(at, found.m_error);
			// Made here or, meanwhile, by another thread or process.
			const QXFsResult made = dir->makeDirectory(part);
			if (!made.ok() && made.m_error != EEXIST)
				qx_raise_file_error(at, made.m_error);
			next = dir->openDirectory(part).m_value;
			if (!next)
				qx_raise_file_error(at, ELOOP);
		}
		dir = std::move(next);
	}
	m_place = std::move(dir);
	m_path = qx_generate_path(m_place_path, m_name);
	if (category.enabled(QX_LOGG_LEVEL_DEBUG))
		category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path = %s", qx_escape_text(m_path).c_str());
}

void QXTraskoBackup::holdName()
{
	const QXFileLook place = m_place->look();
	const std::string key = std::to_string(place.m_identity.m_device) + ":"
		+ std::to_string(place.m_identity.m_inode) + "/" + m_name;
	std::lock_guard<std::mutex> lock(qxg_held_mutex);
	if (!qxg_held_names.insert(key).second)
		throw Poco::IOException("Error of backuping of the file: " + m_name + " as file: " + m_path
			+ " is being backed up already...");
	m_held = key;
}

void QXTraskoBackup::releaseName()
{
	if (m_held.empty())
		return;
	std::lock_guard<std::mutex> lock(qxg_held_mutex);
	qxg_held_names.erase(m_held);
	m_held.clear();
}

void QXTraskoBackup::planShift()
{
	QXLogCategory category("qx_backup_file()");
	m_target_taken = m_place->lookAt(m_name, m_target).ok();
	if (!m_target_taken)
		return;
	QXFileLook look;
	category.print(QX_LOGG_LEVEL_DEBUG,
		"res_backup_path = %s exists, so backups", qx_escape_text(m_path).c_str());
	for (int n = OLDEST; n >= 0; --n)
	{
		const std::string from = numbered_name(m_name, n);
		if (!m_place->lookAt(from, look).ok())
			continue;
		const std::string shown_from = qx_escape_text(qx_generate_path(m_place_path, from));
		if (n == OLDEST)
		{
			category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path_from = %s remove", shown_from.c_str());
		}
		else
		{
			category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path_from = %s rename to %s",
				shown_from.c_str(),
				qx_escape_text(qx_generate_path(m_place_path, numbered_name(m_name, n + 1))).c_str());
		}
		m_shift.push_back(from);
	}
	const std::string newest = qx_escape_text(qx_generate_path(m_place_path, numbered_name(m_name, 0)));
	category.print(QX_LOGG_LEVEL_DEBUG, "res_backup_path_to = %s", newest.c_str());
	category.print(QX_LOGG_LEVEL_DEBUG,
		"res_backup_path = %s rename res_backup_path_to = %s", qx_escape_text(m_path).c_str(), newest.c_str());
	m_shift.push_back(m_name);
}

bool QXTraskoBackup::makeWhole(const QXBackupSource& source, _QXBackupSourceFate fate)
{
	// Read from one descriptor only: what is linked or copied is the file
	// that was looked at, whatever its name leads to meanwhile.
	std::unique_ptr<QXReadableFile> file = source.m_dir->openFile(source.m_name, source.m_follow, source.m_shown);
	const QXFileLook look = file->look();
	if (look.m_kind != QXEntryKind::file)
		throw Poco::IOException("Error of backuping of the file: " + source.m_shown + " as it is no regular file...");
	if (source.m_expected != nullptr && !same_file(look.m_identity, *source.m_expected))
		throw Poco::IOException("Error of backuping of the file: " + source.m_shown
			+ " as it is no longer the file that was looked at...");
	// Its entry is the file itself, or a link to it.
	QXFileLook entry;
	const bool own_entry = source.m_dir->lookAt(source.m_name, entry).ok() && entry.m_kind == QXEntryKind::file
		&& same_file(entry.m_identity, look.m_identity);

	// What stands at the backup's name, as the plan of the shift found it: a
	// name taken meanwhile fails the link or the rename that would replace it.
	const QXFileLook& taken = m_target;
	const bool target_taken = m_target_taken;
	if (target_taken && taken.m_kind == QXEntryKind::file && same_file(taken.m_identity, look.m_identity))
	{
		// A second name of the source at the backup's name: its backup
		// already, unless it is the source's own entry.
		const QXFileLook source_dir = source.m_dir->look();
		const QXFileLook place = m_place->look();
		if (!own_entry || same_file(source_dir.m_identity, place.m_identity))
			throw Poco::IOException("Error of backuping of the file: " + source.m_shown + " as file: "
				+ m_path + " is the file itself...");
		m_shift.clear();
		m_linked = fate == QX_BACKUP_SOURCE_GOES && look.m_links == 2 && m_place->copyKeepsLook(look)
			&& file->takeReadLease().ok();
		if (!m_linked)
		{
			// It stays a second name only where a linked backup would be made.
			copyToPrivate(*file, look);
			m_place->renameOver(m_made, m_name, m_path);
			m_made.clear();
		}
		return false;
	}

	const bool may_link = fate == QX_BACKUP_SOURCE_GOES && own_entry && look.m_links == 1
		&& m_place->copyKeepsLook(look) && file->takeReadLease().ok();
	if (may_link)
	{
		if (!target_taken)
		{
			// A free name is linked at once: a link never replaces.
			m_linked = linkHeld(*file, m_name) == 0;
			m_placed = m_linked;
		}
		else
		{
			for (int tries = 0; tries < PRIVATE_NAME_TRIES && !m_linked; ++tries)
			{
				const std::string name = private_name();
				const int error = linkHeld(*file, name);
				m_linked = error == 0;
				if (m_linked)
					m_made = name;
				else if (error != EEXIST)
					break;
			}
		}
		if (m_linked)
			m_made_identity = look.m_identity;
		file->dropReadLease();
	}
	if (!m_linked)
		copyToPrivate(*file, look);
	return true;
}

int QXTraskoBackup::linkHeld(QXReadableFile& file, const std::string& name)
{
	const QXFsResult linked = m_place->linkFrom(file, name);
	if (!linked.ok())
		return linked.m_error;
	// Still the file of one name that no process opened for writing.
	QXFileLook now;
	bool held = false;
	try
	{
		now = file.look();
		held = file.holdsReadLease() && now.m_links == 2;
	}
	catch (const Poco::Exception&)
	{
	}
	if (held)
		return 0;
	(void)m_place->removeFile(name);
	return EAGAIN;
}

void QXTraskoBackup::copyToPrivate(QXReadableFile& file, const QXFileLook& look)
{
	m_made = copy_under_private_name(*m_place, file, look, m_path);
	// The take-back removes the new backup only while its name holds this
	// file: a copy that cannot be looked at goes before anything moves.
	QXFileLook made;
	const QXFsResult looked = m_place->lookAt(m_made, made);
	if (!looked.ok())
	{
		(void)m_place->removeFile(m_made);
		m_made.clear();
		qx_raise_file_error(m_path, looked.m_error);
	}
	m_made_identity = made.m_identity;
}

void QXTraskoBackup::renameStep(const std::string& from, const std::string& to)
{
	const QXFsResult moved = m_place->renameNoReplace(from, to);
	if (!moved.ok())
	{
		if (moved.m_error == EEXIST)
			throw Poco::IOException("Error of backuping of the file: " + m_name + " as file: "
				+ qx_generate_path(m_place_path, to) + " exists...");
		qx_raise_file_error(qx_generate_path(m_place_path, from), moved.m_error);
	}
	m_renamed.emplace_back(from, to);
}

void QXTraskoBackup::commitRenames()
{
	if (m_placed)
		return;
	// The oldest entry waits under a private name until the backup is kept;
	// every other entry moves up by one, the backup's name to .000.bak.
	for (const std::string& from : m_shift)
	{
		if (from == numbered_name(m_name, OLDEST))
		{
			for (int tries = 0; tries < PRIVATE_NAME_TRIES && m_oldest.empty(); ++tries)
			{
				const std::string name = private_name();
				const QXFsResult moved = m_place->renameNoReplace(from, name);
				if (moved.ok())
				{
					m_oldest = name;
					m_renamed.emplace_back(from, name);
				}
				else if (moved.m_error != EEXIST)
				{
					qx_raise_file_error(qx_generate_path(m_place_path, from), moved.m_error);
				}
			}
			if (m_oldest.empty())
				qx_raise_file_error(qx_generate_path(m_place_path, from), EEXIST);
		}
		else if (from == m_name)
		{
			renameStep(from, numbered_name(m_name, 0));
		}
		else
		{
			const std::string::size_type dot = from.size() - std::string(".000.bak").size();
			const int n = std::stoi(from.substr(dot + 1, 3));
			renameStep(from, numbered_name(m_name, n + 1));
		}
	}
	const QXFsResult placed = m_place->renameNoReplace(m_made, m_name);
	if (!placed.ok())
	{
		if (placed.m_error == EEXIST)
			throw Poco::IOException("Error of backuping of the file: " + m_name + " as file: "
				+ m_path + " exists...");
		qx_raise_file_error(m_path, placed.m_error);
	}
	m_made.clear();
	m_placed = true;
}

void QXTraskoBackup::dropOldest()
{
	if (m_done || m_oldest.empty())
		return;
	const QXFsResult removed = m_place->removeFile(m_oldest);
	if (!removed.ok())
		qx_raise_file_error(qx_generate_path(m_place_path, numbered_name(m_name, OLDEST)), removed.m_error);
	m_oldest.clear();
}

void QXTraskoBackup::keep()
{
	if (m_done)
		return;
	m_done = true;
	if (!m_oldest.empty())
	{
		// What cannot be removed now is a stale private file at the next start.
		(void)m_place->removeFile(m_oldest);
		m_oldest.clear();
	}
	m_renamed.clear();
	m_place.reset();
	releaseName();
}

void QXTraskoBackup::takeBack()
{
	if (m_done)
		return;
	m_done = true;
	if (m_place)
	{
		// The new backup goes first, then the entries move back, the latest
		// rename first; an entry that appeared meanwhile is never replaced.
		if (m_placed)
			remove_if_same(*m_place, m_name, m_made_identity);
		if (!m_made.empty())
			(void)m_place->removeFile(m_made);
		for (auto made = m_renamed.rbegin(); made != m_renamed.rend(); ++made)
			(void)m_place->renameNoReplace(made->second, made->first);
	}
	m_placed = false;
	m_made.clear();
	m_oldest.clear();
	m_renamed.clear();
	m_place.reset();
	releaseName();
}

const std::string& QXTraskoBackup::path() const
{
	return m_path;
}

bool QXTraskoBackup::linked() const
{
	return m_linked;
}

void qx_separate_backup(QXTraskoFiles& files, const std::string& path)
{
	const std::string::size_type slash = path.rfind('/');
	const std::string dir_path = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
	const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
	const std::unique_ptr<QXDirectory> dir = files.openDirectory(dir_path, true).m_value;
	if (!dir)
		qx_raise_file_error(path, ENOENT);
	QXFileLook look;
	if (!dir->lookAt(name, look).ok() || look.m_kind != QXEntryKind::file || look.m_links < 2)
		return;
	// The copy is made under a private name beside the backup and renamed
	// over it, so the backup's name always holds its bytes.
	std::unique_ptr<QXReadableFile> file = dir->openFile(name, false, path);
	const std::string made = copy_under_private_name(*dir, *file, file->look(), path);
	try
	{
		dir->renameOver(made, name, path);
	}
	catch (...)
	{
		(void)dir->removeFile(made);
		throw;
	}
}
