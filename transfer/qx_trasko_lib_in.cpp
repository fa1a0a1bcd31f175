//
// qx_trasko_lib_in.cpp
//
// What is at a path: the file-system queries of every program.
//

#include "qx_trasko_lib_in.h"

#include <sys/stat.h>

#include <cerrno>

#include "Poco/Exception.h"
#include "Poco/File.h"

namespace {

// Whether a link at the path is followed.
enum class Links { counted, followed };

// Fills info for path by the link rule; false (errno set) when nothing can
// be examined there, also for the empty path.
bool examine(const std::string& path, Links links, struct stat& info)
{
	if (path.empty())
	{
		errno = ENOENT;
		return false;
	}
	const int result = links == Links::followed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
	return result == 0;
}

} // namespace

bool qx_entry_exists(const std::string& path)
{
	struct stat info;
	return examine(path, Links::counted, info);
}

bool qx_entry_absent_or_file(const std::string& path)
{
	struct stat info;
	if (examine(path, Links::counted, info))
		return S_ISREG(info.st_mode);
	if (errno == ENOENT)
		return true;
	// The framework's own query raises the exception that fits what lstat met.
	try
	{
		return !Poco::File(path).isLink() && Poco::File(path).isFile();
	}
	catch (Poco::FileNotFoundException&)
	{
		return true;
	}
}

bool qx_leads_to_entry(const std::string& path)
{
	struct stat info;
	return examine(path, Links::followed, info);
}

bool qx_leads_to_file(const std::string& path)
{
	struct stat info;
	return examine(path, Links::followed, info) && S_ISREG(info.st_mode);
}

bool qx_leads_to_file(const std::string& path, uint64_t& size)
{
	struct stat info;
	if (!examine(path, Links::followed, info) || !S_ISREG(info.st_mode))
		return false;
	size = static_cast<uint64_t>(info.st_size);
	return true;
}

bool qx_leads_to_directory(const std::string& path)
{
	struct stat info;
	return examine(path, Links::followed, info) && S_ISDIR(info.st_mode);
}

bool qx_lead_to_same_entry(const std::string& path_a, const std::string& path_b)
{
	struct stat info_a;
	struct stat info_b;
	return examine(path_a, Links::followed, info_a) && examine(path_b, Links::followed, info_b)
		&& info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}
