//
// qx_trasko_recv_target.cpp
//

#include "qx_trasko_recv_target.h"

#include <limits.h>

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

QXReceiverTarget qx_receiver_target(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name, QXReceiverLanding& landing, QXTraskoFiles& files)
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
	switch (qx_make_dirs_below(in_dir, landing.sub_dir, reached, files))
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
