//
// qx_trasko_dir_probe.cpp
//
// Transfer layer: the writability probe of a directory.
//

#include "qx_trasko_dir_probe.h"

#include <ios>

#include "Poco/File.h"
#include "Poco/FileStream.h"
#include "Poco/Path.h"
#include "Poco/Random.h"

#include "qx_trasko_lib_in.h"

bool qx_dir_writable(const std::string& dir)
{
	if (dir.empty())
		return false;
	if (!Poco::File(dir).isDirectory())
		return false;
	Poco::Random random(256);
	random.seed();
	std::string probe;
	do
	{
		const std::string name = "_tmp." + std::to_string(random.next()) + "."
			+ std::to_string(random.next()) + "." + std::to_string(random.next()) + ".dat";
		probe = Poco::Path(Poco::Path(dir).makeDirectory(), name).toString();
	}
	while (qx_leads_to_entry(probe));
	try
	{
		Poco::FileOutputStream stream(probe, std::ios::out | std::ios::trunc);
		stream << random.next();
		stream.close();
		Poco::File file(probe);
		if (!file.exists())
			return false;
		file.remove();
		return true;
	}
	catch (...)
	{
		return false;
	}
}
