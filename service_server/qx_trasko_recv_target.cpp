//
// qx_trasko_recv_target.cpp
//

#include "qx_trasko_recv_target.h"

#include <limits.h>

#include <cerrno>

#include "qx_trasko_lib.h"
#include "qx_trasko_temp_name.h"

const size_t QX_TRASKO_RECV_NAME_MAX = NAME_MAX;
const size_t QX_TRASKO_RECV_PATH_MAX = PATH_MAX - 1;
const size_t QX_TRASKO_RECV_DEPTH_MAX = PATH_MAX / 2;

std::string qx_receiver_target_refusal(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name)
{
	if (name.size() > QX_TRASKO_RECV_NAME_MAX)
	{
		return format_string("m_file_name length = %zu exceeds NAME_MAX = %zu...", name.size(),
			QX_TRASKO_RECV_NAME_MAX);
	}
	size_t depth = 0;
	size_t longest = 0;
	std::string::size_type begin = 0;
	while (begin < sub_dir.size())
	{
		std::string::size_type end = sub_dir.find('/', begin);
		if (end == std::string::npos)
			end = sub_dir.size();
		if (end > begin)
		{
			++depth;
			if (end - begin > longest)
				longest = end - begin;
		}
		begin = end + 1;
	}
	if (longest > QX_TRASKO_RECV_NAME_MAX)
	{
		return format_string("m_sub_dir component length = %zu exceeds NAME_MAX = %zu...", longest,
			QX_TRASKO_RECV_NAME_MAX);
	}
	if (depth > QX_TRASKO_RECV_DEPTH_MAX)
	{
		return format_string("m_sub_dir depth = %zu exceeds %zu components...", depth,
			QX_TRASKO_RECV_DEPTH_MAX);
	}
	// The joined path: the incoming directory without its trailing
	// separators, then each part behind one '/'.
	size_t base = in_dir.size();
	while (base > 1 && in_dir[base - 1] == '/')
		--base;
	const size_t length = base + (base == 1 && in_dir[0] == '/' ? 0 : 1)
		+ (sub_dir.empty() ? 0 : sub_dir.size() + 1) + name.size();
	if (length > QX_TRASKO_RECV_PATH_MAX)
	{
		return format_string("file_path length = %zu exceeds PATH_MAX = %d...", length, PATH_MAX);
	}
	return std::string();
}

namespace
{
	const char* const QX_REFUSAL = "QX_TRASKO_FHEADER: ";

	// One spelling for each directory: no empty or "." components; false
	// when a component is "..".
	bool canonicalSubDir(const std::string& sub_dir, std::string& result)
	{
		result.clear();
		std::string::size_type begin = 0;
		while (begin <= sub_dir.size())
		{
			std::string::size_type end = sub_dir.find('/', begin);
			if (end == std::string::npos)
				end = sub_dir.size();
			const std::string part = sub_dir.substr(begin, end - begin);
			if (part == "..")
				return false;
			if (!part.empty() && part != ".")
			{
				if (!result.empty())
					result += '/';
				result += part;
			}
			begin = end + 1;
		}
		return true;
	}
}

std::string qx_receiver_landing(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name, QXReceiverLanding& landing)
{
	if (name.empty())
		return QX_REFUSAL + ("m_file_name = " + name + " length == 0");
	if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
		return QX_REFUSAL + ("m_file_name = " + name + " is not allowed...");
	// Such a file would be taken for one that a receiver left behind.
	if (qx_is_receiver_temp_name(name))
		return QX_REFUSAL + ("m_file_name = " + name + " is the name of a temporary file...");
	if (!canonicalSubDir(sub_dir, landing.sub_dir))
		return QX_REFUSAL + ("m_sub_dir = " + sub_dir + " is not allowed...");
	if (in_dir.empty())
		return std::string(QX_REFUSAL) + "incoming directory is not defined...";
	// Before anything is made for it: a target that no file system holds.
	const std::string refusal = qx_receiver_target_refusal(in_dir, landing.sub_dir, name);
	if (!refusal.empty())
		return QX_REFUSAL + refusal;
	landing.dir = qx_generate_path(in_dir, landing.sub_dir);
	return std::string();
}

std::string qx_receiver_landing_path(const std::string& in_dir, const std::string& name,
	QXReceiverLanding& landing)
{
	landing.file_path = qx_generate_path(landing.dir, name);
	std::string base = in_dir;
	while (base.size() > 1 && base.back() == '/')
		base.pop_back();
	const std::string prefix = base == "/" ? base : base + "/";
	if (landing.file_path.compare(0, prefix.size(), prefix) != 0 || landing.file_path.size() <= prefix.size())
		return QX_REFUSAL + ("file_path = " + landing.file_path + " is not below the incoming directory...");
	return std::string();
}

namespace
{
	// qx_receiver_target with the directories made by make(in_dir, sub_dir, reached).
	template <class Make>
	QXReceiverTarget decideTarget(const std::string& in_dir, const std::string& sub_dir,
		const std::string& name, QXReceiverLanding& landing, Make make)
	{
		landing = QXReceiverLanding();
		QXReceiverTarget target;
		target.refusal = qx_receiver_landing(in_dir, sub_dir, name, landing);
		if (!target.refusal.empty())
			return target;
		target.placed = true;
		target.refusal = qx_receiver_landing_path(in_dir, name, landing);
		if (!target.refusal.empty())
			return target;

		// One directory at a time below the incoming directory, none through a link.
		std::string reached;
		switch (make(in_dir, landing.sub_dir, reached))
		{
		case QXDirsMade::made:
			break;
		case QXDirsMade::link:
			target.refusal = QX_REFUSAL + ("m_sub_dir = " + landing.sub_dir + " directory = " + reached
				+ " is a link...");
			break;
		case QXDirsMade::not_directory:
			target.refusal = QX_REFUSAL + ("m_sub_dir = " + landing.sub_dir + " directory = " + reached
				+ " is not a directory...");
			break;
		default:
			target.refusal = QX_REFUSAL + ("m_sub_dir = " + landing.sub_dir + " m_in_dir =  " + landing.dir
				+ " doesn't exists...");
			break;
		}
		return target;
	}

	// How many components of a sub-directory a QXReceiverDirs keeps open:
	// enough for every usual tree, few against the descriptor limit.
	const std::size_t QX_HELD_DEPTH = 8;

	// base joined with part as QXTraskoFiles::makeDirsBelow joins at.
	void joinReached(std::string& at, const std::string& part)
	{
		if (!at.empty() && at.back() != '/')
			at += '/';
		at += part;
	}
}

QXReceiverTarget qx_receiver_target(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name, QXReceiverLanding& landing, QXTraskoFiles& files)
{
	return decideTarget(in_dir, sub_dir, name, landing,
		[&](const std::string& base, const std::string& rel, std::string& at)
		{
			return qx_make_dirs_below(base, rel, at, files);
		});
}

QXReceiverTarget qx_receiver_target(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name, QXReceiverLanding& landing, QXReceiverDirs& dirs)
{
	return decideTarget(in_dir, sub_dir, name, landing,
		[&](const std::string& base, const std::string& rel, std::string& at)
		{
			return dirs.reach(base, rel, at);
		});
}

//
// QXReceiverDirs
//

QXReceiverDirs::QXReceiverDirs(QXTraskoFiles& files):
	m_files(files)
{
}

std::shared_ptr<QXDirectory> QXReceiverDirs::current() const
{
	return m_current;
}

void QXReceiverDirs::clear()
{
	m_current.reset();
	m_held.clear();
	m_base.clear();
}

bool QXReceiverDirs::same(Held& held, const QXFileLook& look)
{
	if (!held.known)
	{
		// Taken at the first reuse only: a directory used once costs no look.
		try
		{
			const QXFileLook own = held.dir->look();
			held.device = own.m_identity.m_device;
			held.inode = own.m_identity.m_inode;
			held.known = true;
		}
		catch (...)
		{
			return false;
		}
	}
	return look.m_kind == QXEntryKind::directory && look.m_identity.m_device == held.device
		&& look.m_identity.m_inode == held.inode;
}

bool QXReceiverDirs::baseStands(const std::string& base)
{
	if (m_held.empty() || base != m_base)
		return false;
	QXFileLook look;
	return m_files.lookAt(base, true, look).ok() && same(m_held.front(), look);
}

bool QXReceiverDirs::componentStands(std::size_t depth)
{
	QXFileLook look;
	return m_held[depth - 1].dir->lookAt(m_held[depth].name, look).ok() && same(m_held[depth], look);
}

bool QXReceiverDirs::openBase(const std::string& base)
{
	// As named (a link there is the owner's choice), made with its parents
	// when it is missing.
	QXFsDirectory opened = m_files.openDirectory(base, true);
	if (!opened.ok() && opened.m_error == ENOENT)
	{
		try
		{
			m_files.makeDirectories(base);
		}
		catch (...)
		{
		}
		opened = m_files.openDirectory(base, true);
	}
	if (!opened.ok() || !opened.m_value)
		return false;
	Held held;
	held.dir = std::move(opened.m_value);
	m_held.push_back(std::move(held));
	m_base = base;
	return true;
}

QXDirsMade QXReceiverDirs::reach(const std::string& base, const std::string& rel, std::string& at)
{
	m_current.reset();
	at = base;
	try
	{
		if (!baseStands(base))
		{
			clear();
			if (!openBase(base))
				return QXDirsMade::failed;
		}
		// The directories still held are reused up to the first whose name
		// differs or that no longer stands there; the rest is walked as
		// makeDirsBelow walks it.
		std::shared_ptr<QXDirectory> dir = m_held.front().dir;
		std::size_t depth = 1; // components passed
		bool reusing = true;
		std::string part;
		std::string::size_type begin = 0;
		while (qx_next_path_component(rel, begin, part))
		{
			joinReached(at, part);
			if (reusing && depth < m_held.size() && m_held[depth].name == part && componentStands(depth))
			{
				dir = m_held[depth].dir;
				++depth;
				continue;
			}
			if (reusing)
			{
				m_held.resize(depth);
				reusing = false;
			}
			QXFsDirectory next = dir->openDirectory(part);
			if (!next.ok() && next.m_error == ENOENT)
			{
				// Made here or, meanwhile, by another connection.
				const QXFsResult made = dir->makeDirectory(part);
				if (made.ok() || made.m_error == EEXIST)
					next = dir->openDirectory(part);
			}
			if (!next.ok() || !next.m_value)
			{
				// What stands there, for a component that could not be opened.
				QXFileLook look;
				if (dir->lookAt(part, look).ok())
				{
					if (look.m_kind == QXEntryKind::link)
						return QXDirsMade::link;
					if (look.m_kind != QXEntryKind::directory)
						return QXDirsMade::not_directory;
				}
				return QXDirsMade::failed;
			}
			dir = std::shared_ptr<QXDirectory>(std::move(next.m_value));
			if (m_held.size() == depth && depth <= QX_HELD_DEPTH)
			{
				Held held;
				held.name = part;
				held.dir = dir;
				m_held.push_back(std::move(held));
			}
			++depth;
		}
		if (reusing && depth < m_held.size())
			m_held.resize(depth);
		m_current = dir;
		return QXDirsMade::made;
	}
	catch (...)
	{
		clear();
		return QXDirsMade::failed;
	}
}

std::string qx_receiver_temp_path(const QXReceiverLanding& landing, int pid, unsigned long number)
{
	// Joined as qx_generate_path joins, without its log line: the name is
	// the receiver's own, made for every file.
	std::string path(landing.dir);
	if (path.empty() || (path.back() != '/' && path.back() != '\\'))
		path += '/';
	return path += qx_receiver_temp_name(pid, number);
}

QXDirsMade qx_make_dirs_below(const std::string& base, const std::string& rel, std::string& at,
	QXTraskoFiles& files)
{
	return files.makeDirsBelow(base, rel, at).m_value;
}
