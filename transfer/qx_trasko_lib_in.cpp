//
// qx_trasko_lib_in.cpp
//
// Inner file-system queries of the transfer layer.
//

#include "qx_trasko_lib_in.h"

#include <sys/stat.h>

#include "Poco/Exception.h"
#include "Poco/File.h"

bool qx_path_exists(const std::string& path)
{
	if (path.empty())
		return false;
	try
	{
		return Poco::File(path).exists();
	}
	catch (const Poco::Exception&)
	{
		return false;
	}
}

bool qx_path_is_directory(const std::string& path)
{
	if (path.empty())
		return false;
	try
	{
		Poco::File file(path);
		return file.exists() && file.isDirectory();
	}
	catch (const Poco::Exception&)
	{
		return false;
	}
}

bool qx_path_is_file(const std::string& path)
{
	if (path.empty())
		return false;
	try
	{
		Poco::File file(path);
		return file.exists() && file.isFile();
	}
	catch (const Poco::Exception&)
	{
		return false;
	}
}

bool qx_path_same_entry(const std::string& path_a, const std::string& path_b)
{
	if (path_a.empty() || path_b.empty())
		return false;
	struct stat stat_a;
	struct stat stat_b;
	if (::stat(path_a.c_str(), &stat_a) != 0 || ::stat(path_b.c_str(), &stat_b) != 0)
		return false;
	return stat_a.st_dev == stat_b.st_dev && stat_a.st_ino == stat_b.st_ino;
}
