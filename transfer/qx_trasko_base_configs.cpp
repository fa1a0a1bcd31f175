//
// qx_trasko_base_configs.cpp
//
// The process-wide configuration object and the resolution of the data, log
// and keys directories and of the two configuration files.
//

#include "qx_trasko_base_configs.h"

#include <initializer_list>

#include "Poco/Exception.h"
#include "Poco/Path.h"
#include "Poco/Util/MapConfiguration.h"
#include "Poco/Util/XMLConfiguration.h"

#include "qx_common.h"
#include "qx_files_tools_a.h"
#include "qx_trasko_lib_in.h"

using Poco::Util::AbstractConfiguration;

namespace {

// Creates the instance before main, whatever else asks for it first.
struct KvBaseConfigsInit
{
	KvBaseConfigsInit()
	{
		QXTraskoBaseConfigs::getKvBaseConfigs();
	}
};

// This object is built during the static initialisation of this file, so the instance exists
// before main. The function-local static in kvBaseConfigsHolder makes every caller get that same
// instance, even one from another file that runs first.
KvBaseConfigsInit kv_base_configs_init;

// P, the parent of the directory that holds the running executable, with a
// trailing separator; false when the executable's path cannot be obtained.
bool exe_parent_dpath(std::string& out)
{
	// The executable's path is written into a zero-filled buffer; a result flagged QX_RESULT_ERROR
	// means no path.
	char buffer[4096] = {0};
	if (qx_check_flags(qx_base_module_path_a(buffer, sizeof(buffer)), QX_RESULT_ERROR))
		return false;
	Poco::Path path(buffer);
	// Clearing the file name leaves the executable's own directory, and popping one component
	// gives its parent: /opt/app/bin/prog becomes /opt/app/. At depth 0 the root stays as it is.
	path.setFileName("");
	if (path.depth() > 0)
		path.popDirectory();
	out = path.toString();
	return true;
}

// base as a directory, followed by the non-empty parts as directories.
std::string directory_below(const std::string& base, std::initializer_list<std::string> parts)
{
	Poco::Path path(base);
	// makeDirectory makes the last component of base count as a directory even without a trailing
	// separator. Empty parts are skipped, so an empty company adds no level: ("/opt/app",
	// {"share"}) gives /opt/app/share/.
	path.makeDirectory();
	for (const std::string& part : parts)
	{
		if (!part.empty())
			path.pushDirectory(part);
	}
	return path.toString();
}

// Creates dir with its parents through files; a failure shows in the
// caller's check.
void create_directories_quietly(const std::string& dir, QXTraskoFiles& files)
{
	// An existing entry of any kind is left alone. When it is not a directory, the caller's
	// qx_leads_to_directory check fails instead.
	if (dir.empty() || qx_leads_to_entry(dir, files))
		return;
	try
	{
		files.makeDirectories(dir);
	}
	catch (const Poco::Exception&)
	{
	}
}

} // namespace

QXTraskoBaseConfigs::QXTraskoBaseConfigs():
	m_files(nullptr)
{
}

QXTraskoFiles& QXTraskoBaseConfigs::files() const
{
	// useFiles must come before any directory resolution, since every init path asks files().
	if (m_files == nullptr)
		throw Poco::IllegalStateException("No window on the file system is given to the configuration.");
	return *m_files;
}

void QXTraskoBaseConfigs::useFiles(QXTraskoFiles& files)
{
	m_files = &files;
}

QXTraskoBaseConfigs::~QXTraskoBaseConfigs()
{
}

QXTraskoBaseConfigs::Ptr& QXTraskoBaseConfigs::kvBaseConfigsHolder()
{
	// The one reference is owned here and released at exit. The destructor is protected, so only
	// the reference count deletes the object.
	static Ptr m_kv_base_configs(new QXTraskoBaseConfigs);
	return m_kv_base_configs;
}

QXTraskoBaseConfigs* QXTraskoBaseConfigs::getKvBaseConfigs()
{
	return kvBaseConfigsHolder().get();
}

Poco::Mutex& QXTraskoBaseConfigs::getSyncConfigMutex()
{
	return m_sync_config_mutex;
}

AbstractConfiguration::Ptr QXTraskoBaseConfigs::findOrAddMapLayer(const std::string& label)
{
	// A missing layer comes back as a null pointer. The new map layer is added writeable at
	// highest(), in front of the layers already present.
	AbstractConfiguration::Ptr layer = find(label);
	if (layer.isNull())
	{
		layer = new Poco::Util::MapConfiguration;
		add(layer, label, highest(), true);
	}
	return layer;
}

AbstractConfiguration::Ptr QXTraskoBaseConfigs::requireLayer(const std::string& label) const
{
	AbstractConfiguration::Ptr layer = find(label);
	if (layer.isNull())
		throw Poco::NullPointerException("Configuration layer \"" + label + "\" hasn't been found.");
	return layer;
}

//
// Initialisation
//

void QXTraskoBaseConfigs::init(const std::string& company, const std::string& appl_name,
	const std::string& log, const std::string& keys_dir, const std::string& conf_ext,
	bool use_common, bool portable)
{
	// The order matters. "build" is filled first because the resolvers read it through
	// requireLayer. The data directory is stored before the configuration paths because
	// initConfFpathIn reads appl_data_dpath. A raise part way leaves the keys already set.
	AbstractConfiguration::Ptr build = findOrAddMapLayer("build");
	AbstractConfiguration::Ptr appl = findOrAddMapLayer("appl");

	build->setString("build_company_name", company);
	build->setString("build_appl_name", appl_name);
	build->setString("build_log", log);
	build->setString("build_keys_dir", keys_dir);
	build->setString("build_conf_ext", conf_ext);
	build->setBool("build_use_common", use_common);
	build->setBool("build_portable", portable);

	std::string data_dpath;
	initApplDataDpath(data_dpath);
	appl->setString("appl_data_dpath", data_dpath);

	std::string log_dpath;
	initLogDpath(log_dpath);
	appl->setString("appl_log_dpath", log_dpath);

	std::string conf_dpath;
	std::string conf_fpath;
	initConfFpathC(conf_dpath, conf_fpath);
	appl->setString("appl_conf_c_dpath", conf_dpath);
	appl->setString("appl_conf_c_fpath", conf_fpath);

	// The same two strings are reused; initConfFpathIn clears them before it resolves anything.
	initConfFpathP(conf_dpath, conf_fpath);
	appl->setString("appl_conf_p_dpath", conf_dpath);
	appl->setString("appl_conf_p_fpath", conf_fpath);
}

void QXTraskoBaseConfigs::init(const std::string& company, const std::string& appl_name,
	const std::string& log, const std::string& keys_dir, const std::string& conf_ext,
	bool use_common, bool portable, const std::string& key_fname,
	const std::string& cert_fname, std::string ca_fname)
{
	// "build" and "appl" must be filled first, because initKeysInfo reads the build keys and the
	// data candidates.
	init(company, appl_name, log, keys_dir, conf_ext, use_common, portable);

	AbstractConfiguration::Ptr appl = findOrAddMapLayer("appl");
	AbstractConfiguration::Ptr ssl_keys = findOrAddMapLayer("ssl_keys");

	// The four output fields stay empty unless all three files were found, so empty strings are
	// stored in that case.
	_QXKeysInfo info;
	info.key_fname = key_fname;
	info.cert_fname = cert_fname;
	info.ca_fname = ca_fname;
	initKeysInfo(info);

	ssl_keys->setString("ssl_keys_key_fpath", info.key_fpath);
	ssl_keys->setString("ssl_keys_cert_fpath", info.cert_fpath);
	ssl_keys->setString("ssl_keys_ca_cert_fpath", info.ca_fpath);
	appl->setString("appl_keys_dpath", info.keys_dpath);
}

//
// XML layers
//

void QXTraskoBaseConfigs::reloadXmlLayer(const std::string& key, const std::string& label)
{
	// The lock is held across the removal, the add and the load, so a reader holding the same
	// mutex never sees the layer missing.
	Poco::Mutex::ScopedLock lock(m_sync_config_mutex);
	// The path is read before the old layer is removed, so a missing "appl" layer or key raises
	// with the old layer still in place.
	const std::string path = requireLayer("appl")->getString(key);

	AbstractConfiguration::Ptr old_layer = find(label);
	if (!old_layer.isNull())
		removeConfiguration(old_layer);

	// The new layer starts as an empty document, so that after a failed load
	// every lookup misses and a value can still be set in memory.
	Poco::AutoPtr<Poco::Util::XMLConfiguration> layer(new Poco::Util::XMLConfiguration);
	layer->loadEmpty("config");
	add(layer, label, highest(), true);
	// A raise from load propagates to the caller after the scoped lock is released.
	layer->load(path);
}

void QXTraskoBaseConfigs::readConfC()
{
	reloadXmlLayer("appl_conf_c_fpath", "conf_c");
}

void QXTraskoBaseConfigs::readConfP()
{
	reloadXmlLayer("appl_conf_p_fpath", "conf_p");
}

//
// Directory resolution
//

void QXTraskoBaseConfigs::initApplDataDpath(std::string& out)
{
	out.clear();
	AbstractConfiguration::Ptr build = requireLayer("build");
	const bool portable = build->getBool("build_portable");
	const std::string company = build->getString("build_company_name");
	const std::string appl_name = build->getString("build_appl_name");

	// A portable build tries from BASE_MODULE_PATH (0); any other build tries from
	// PROGRAM_DATA_PATH (1) up to CONFIG_HOME_PATH (3). The first candidate that returns true
	// wins. An IOException from initDataDpath ends the loop instead of moving on.
	for (int type = portable ? BASE_MODULE_PATH : PROGRAM_DATA_PATH; type <= CONFIG_HOME_PATH;
		++type)
	{
		if (initDataDpath(static_cast<_QXApplDataPathType>(type), company, appl_name, true, out, files()))
			return;
	}
	throw Poco::Exception("Error of initializing of Application Data Path.");
}

void QXTraskoBaseConfigs::initLogDpath(std::string& out)
{
	out.clear();
	AbstractConfiguration::Ptr build = requireLayer("build");
	const std::string company = build->getString("build_company_name");
	const std::string appl_name = build->getString("build_appl_name");
	const std::string log = build->getString("build_log");
	const bool use_common = build->getBool("build_use_common");
	const bool portable = build->getBool("build_portable");
	// files() raises Poco::IllegalStateException here when useFiles was never called.
	if (!initLogDpath(company, appl_name, log, use_common, portable, out, files()))
		throw Poco::Exception("Error of initializing of Log Path.");
}

void QXTraskoBaseConfigs::initKeysInfo(_QXKeysInfo& info)
{
	AbstractConfiguration::Ptr build = requireLayer("build");
	const std::string company = build->getString("build_company_name");
	const std::string appl_name = build->getString("build_appl_name");
	const std::string keys_dir = build->getString("build_keys_dir");
	const bool portable = build->getBool("build_portable");
	// The static overload returns true even when the files are incomplete; only a search with no
	// keys directory raises.
	if (!initKeysInfo(company, appl_name, keys_dir, portable, info, files()))
		throw Poco::Exception("Error of initializing of Keys Info.");
}

void QXTraskoBaseConfigs::initConfFpathIn(bool common, std::string& out_dpath,
	std::string& out_fpath)
{
	out_dpath.clear();
	out_fpath.clear();
	AbstractConfiguration::Ptr build = requireLayer("build");
	AbstractConfiguration::Ptr appl = requireLayer("appl");
	const std::string appl_name = build->getString("build_appl_name");
	const std::string conf_ext = build->getString("build_conf_ext");
	const std::string data_dpath = appl->getString("appl_data_dpath");
	if (data_dpath.empty())
		throw Poco::Exception("Application Data Path param hasn't been initialized.");

	Poco::Path dir(data_dpath);
	dir.makeDirectory();
	// For the common file the last level is replaced: /d/C/A/ becomes /d/C/common/, so the common
	// file sits beside the program's own directory.
	if (common)
	{
		if (dir.depth() > 0)
			dir.popDirectory();
		dir.pushDirectory("common");
	}
	const std::string dpath = dir.toString();
	std::string fpath;
	// Both the directory and the file must already exist; neither is created here.
	if (qx_leads_to_directory(dpath, files()) && initConfFpath(dpath, appl_name, conf_ext, fpath, files()))
	{
		out_dpath = dpath;
		out_fpath = fpath;
		return;
	}
	throw Poco::Exception("Error of initializing of Common Configuration file path.");
}

void QXTraskoBaseConfigs::initConfFpathC(std::string& out_dpath, std::string& out_fpath)
{
	initConfFpathIn(true, out_dpath, out_fpath);
}

void QXTraskoBaseConfigs::initConfFpathP(std::string& out_dpath, std::string& out_fpath)
{
	initConfFpathIn(false, out_dpath, out_fpath);
}

bool QXTraskoBaseConfigs::initDataDpath(const _QXApplDataPathType& type,
	const std::string& company, const std::string& appl_name, bool create, std::string& out,
	QXTraskoFiles& files)
{
	std::string base;
	switch (type)
	{
	case BASE_MODULE_PATH:
	{
		std::string parent;
		if (!exe_parent_dpath(parent))
			throw Poco::IOException("Error of obtaining of base module path (qx_base_module_path).");
		// Writability of P is checked only when creating; the keys search (create false) accepts a
		// read-only P.
		if (create && !files.isWritableDirectory(parent))
			return false;
		base = directory_below(parent, {"share"});
		break;
	}
	case PROGRAM_DATA_PATH:
	{
		if (!files.programDataRoot(base))
			throw Poco::IOException(
				"Error of obtaining of program data path (qx_get_program_data_path).");
		break;
	}
	case DATA_HOME_PATH:
		base = Poco::Path::dataHome();
		break;
	case CONFIG_HOME_PATH:
		base = Poco::Path::configHome();
		break;
	default:
		return false;
	}

	// A non-empty base gets company and appl_name below it, for example /home/u/.local/share/C/A/.
	if (!base.empty())
	{
		const std::string candidate = directory_below(base, {company, appl_name});
		if (create)
			create_directories_quietly(candidate, files);
		if (!qx_leads_to_directory(candidate, files))
			return false;
		out = candidate;
		return true;
	}
	// An empty base still counts as success, with out set empty.
	out = base;
	return true;
}

bool QXTraskoBaseConfigs::initLogDpath(const std::string& company, const std::string& appl_name,
	const std::string& log, bool use_common, bool portable, std::string& out, QXTraskoFiles& files)
{
	out.clear();
	if (portable)
	{
		std::string parent;
		// Here an unknown executable path returns false, whereas initDataDpath raises for the same
		// failure.
		if (!exe_parent_dpath(parent))
			return false;
		if (files.isWritableDirectory(parent))
			out = directory_below(parent, {"var", log, company, appl_name});
	}
	if (out.empty())
	{
		std::string base;
		if (use_common)
		{
			// A failing common log root ends the search. A root that succeeds but is empty falls
			// through to the user's homes.
			if (!files.commonLogRoot(base))
				return false;
		}
		if (base.empty())
		{
			base = Poco::Path::dataHome();
			if (base.empty())
				base = Poco::Path::configHome();
		}
		if (!base.empty())
			out = directory_below(base, {company, appl_name, log});
	}
	if (out.empty())
		return false;
	create_directories_quietly(out, files);
	return qx_leads_to_directory(out, files);
}

bool QXTraskoBaseConfigs::initKeysDpath(const std::string& data_dpath,
	const std::string& keys_dir, std::string& out, QXTraskoFiles& files)
{
	// An empty data directory would make the keys directory relative to the
	// working directory.
	if (data_dpath.empty())
		return false;
	// The keys directory must already exist below the data directory; nothing is made.
	const std::string candidate = directory_below(data_dpath, {keys_dir});
	if (!qx_leads_to_directory(candidate, files))
		return false;
	out = candidate;
	return true;
}

bool QXTraskoBaseConfigs::initKeysInfo(const std::string& company, const std::string& appl_name,
	const std::string& keys_dir, bool portable, _QXKeysInfo& info, QXTraskoFiles& files)
{
	for (int type = portable ? BASE_MODULE_PATH : PROGRAM_DATA_PATH; type <= CONFIG_HOME_PATH;
		++type)
	{
		std::string data_dpath;
		// Creation is off, so a search for keys never makes data directories. An IOException from
		// initDataDpath still propagates.
		if (!initDataDpath(static_cast<_QXApplDataPathType>(type), company, appl_name, false,
				data_dpath, files))
			continue;
		std::string keys_dpath;
		if (!initKeysDpath(data_dpath, keys_dir, keys_dpath, files))
			continue;

		// The first keys directory found decides, complete or not.
		const std::string key_fpath = Poco::Path(keys_dpath, info.key_fname).toString();
		const std::string cert_fpath = Poco::Path(keys_dpath, info.cert_fname).toString();
		const std::string ca_fpath = Poco::Path(keys_dpath, info.ca_fname).toString();
		// All three must be regular files; one missing leaves every output of info unchanged.
		if (qx_leads_to_file(key_fpath, files) && qx_leads_to_file(cert_fpath, files) && qx_leads_to_file(ca_fpath, files))
		{
			info.keys_dpath = keys_dpath;
			info.key_fpath = key_fpath;
			info.cert_fpath = cert_fpath;
			info.ca_fpath = ca_fpath;
		}
		return true;
	}
	return false;
}

bool QXTraskoBaseConfigs::initConfFpath(const std::string& dpath, const std::string& base_name,
	std::string ext, std::string& out, QXTraskoFiles& files)
{
	if (dpath.empty())
		return false;
	Poco::Path path(dpath);
	path.makeDirectory();
	path.setBaseName(base_name);
	// With dpath /d/C/A/, base_name A and ext xml, the candidate is /d/C/A/A.xml.
	path.setExtension(ext);
	path.makeFile();
	const std::string candidate = path.toString();
	if (!qx_leads_to_file(candidate, files))
		return false;
	out = candidate;
	return true;
}
