//
// qx_trasko_lib_in.cpp
//
// What is at a path: the file-system queries of every program, asked of the
// files window.
//

#include "qx_trasko_lib_in.h"

#include <cerrno>

#include "qx_trasko_files.h"

namespace {

// Whether a link at the path is followed.
enum class Links { counted, followed };

// The look of path by the link rule into look: 0, or the error number of
// why nothing can be examined there (ENOENT for the empty path).
int examine(const std::string& path, Links links, QXFileLook& look, QXTraskoFiles& files)
{
	return files.lookAt(path, links == Links::followed, look).m_error;
}

} // namespace

std::string qx_framework_file_path(const std::string& path)
{
	if (path.size() > 1 && path.back() == '/')
		return path.substr(0, path.size() - 1);
	return path;
}

bool qx_entry_exists(const std::string& path, QXTraskoFiles& files)
{
	QXFileLook look;
	return examine(path, Links::counted, look, files) == 0;
}

bool qx_entry_absent_or_file(const std::string& path, QXTraskoFiles& files)
{
	QXFileLook look;
	if (const int error = examine(path, Links::counted, look, files))
	{
		if (error == ENOENT)
			return true;
	}
	else
	{
		return look.m_kind == QXEntryKind::file;
	}
	// Asked again as the framework's own query asks it: its path drops one
	// trailing '/', and what then cannot be examined raises what fits.
	const std::string asked = qx_framework_file_path(path);
	const int error = examine(asked, Links::counted, look, files);
	if (error == 0)
		return look.m_kind == QXEntryKind::file;
	if (error == ENOENT)
		return true;
	qx_raise_file_error(asked, error);
}

bool qx_leads_to_entry(const std::string& path, QXTraskoFiles& files)
{
	QXFileLook look;
	return examine(path, Links::followed, look, files) == 0;
}

bool qx_leads_to_file(const std::string& path, QXTraskoFiles& files)
{
	QXFileLook look;
	return examine(path, Links::followed, look, files) == 0 && look.m_kind == QXEntryKind::file;
}

bool qx_leads_to_file(const std::string& path, uint64_t& size, QXTraskoFiles& files)
{
	QXFileLook look;
	if (examine(path, Links::followed, look, files) != 0 || look.m_kind != QXEntryKind::file)
		return false;
	size = look.m_identity.m_size;
	return true;
}

bool qx_leads_to_directory(const std::string& path, QXTraskoFiles& files)
{
	QXFileLook look;
	return examine(path, Links::followed, look, files) == 0 && look.m_kind == QXEntryKind::directory;
}

bool qx_lead_to_same_entry(const std::string& path_a, const std::string& path_b, QXTraskoFiles& files)
{
	QXFileLook look_a;
	QXFileLook look_b;
	return examine(path_a, Links::followed, look_a, files) == 0 && examine(path_b, Links::followed, look_b, files) == 0
		&& look_a.m_identity.m_device == look_b.m_identity.m_device
		&& look_a.m_identity.m_inode == look_b.m_identity.m_inode;
}
