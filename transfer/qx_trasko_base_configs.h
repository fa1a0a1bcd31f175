//
// qx_trasko_base_configs.h
//
// The process-wide configuration object: a layered configuration whose
// layers "build", "appl" and "ssl_keys" are filled once at start-up from the
// program's build identity and the directories resolved from it, and whose
// layers "conf_c" and "conf_p" hold the common and the program's own XML
// configuration file, reloaded on demand.
//

#ifndef QX_TRASKO_BASE_CONFIGS_H
#define QX_TRASKO_BASE_CONFIGS_H

#include <string>

#include "Poco/AutoPtr.h"
#include "Poco/Mutex.h"
#include "Poco/Util/LayeredConfiguration.h"

#include "qx_trasko_files.h"

// The program's configuration, one instance per process (getKvBaseConfigs).
// Readers find a layer by its label and read from it directly; a thread that
// looks layers up while another may reload holds getSyncConfigMutex().
class QXTraskoBaseConfigs: public Poco::Util::LayeredConfiguration
{
public:
	using Ptr = Poco::AutoPtr<QXTraskoBaseConfigs>;

	// Candidate base directories of the data directory, in the order tried.
	enum _QXApplDataPathType
	{
		BASE_MODULE_PATH  = 0, // {P}/share, P the parent of the executable's directory
		PROGRAM_DATA_PATH = 1, // the system program-data directory
		DATA_HOME_PATH    = 2, // the user's data home
		CONFIG_HOME_PATH  = 3  // the user's configuration home
	};

	// The TLS file names to look for and, set together or not at all, where
	// they were found.
	struct _QXKeysInfo
	{
		std::string key_fname;  // in
		std::string cert_fname; // in
		std::string ca_fname;   // in
		std::string keys_dpath; // out: the keys directory holding all three
		std::string key_fpath;  // out
		std::string cert_fpath; // out
		std::string ca_fpath;   // out
	};

	// An empty configuration without layers. Programs use getKvBaseConfigs().
	QXTraskoBaseConfigs();

	// The process's instance; valid from before main until exit. No reference
	// is taken.
	static QXTraskoBaseConfigs* getKvBaseConfigs();

	// The window on the file system that the directory resolution of init()
	// asks for the system roots and writability; the program gives it before
	// the first init(), and files outlives the object's use.
	void useFiles(QXTraskoFiles& files);

	// The window given by useFiles: the program's, for every file operation
	// of its tasks. Raises Poco::IllegalStateException when none was given.
	QXTraskoFiles& files() const;

	// The recursive mutex held while an XML layer is replaced.
	Poco::Mutex& getSyncConfigMutex();

	// Fills "build" with the build identity and "appl" with the data and log
	// directories and both configuration files (layers created when missing).
	// Raises when a directory or a configuration file cannot be resolved; the
	// keys stored before stay.
	virtual void init(const std::string& company, const std::string& appl_name,
		const std::string& log, const std::string& keys_dir, const std::string& conf_ext,
		bool use_common, bool portable);

	// The seven-argument init, then the TLS files into "ssl_keys" and the keys
	// directory as appl_keys_dpath (empty paths when not all three were found).
	virtual void init(const std::string& company, const std::string& appl_name,
		const std::string& log, const std::string& keys_dir, const std::string& conf_ext,
		bool use_common, bool portable, const std::string& key_fname,
		const std::string& cert_fname, std::string ca_fname);

	// (Re)loads layer "conf_c" from appl_conf_c_fpath under the config mutex.
	// Raises Poco::NullPointerException without "appl"; a failed load leaves
	// an empty "conf_c".
	virtual void readConfC();

	// (Re)loads layer "conf_p" from appl_conf_p_fpath; as readConfC.
	virtual void readConfP();

	// The first usable data directory (created when missing); raises
	// Poco::Exception "Error of initializing of Application Data Path." when
	// there is none.
	virtual void initApplDataDpath(std::string& out);

	// The log directory from the "build" keys; raises Poco::Exception "Error of
	// initializing of Log Path." when there is none.
	virtual void initLogDpath(std::string& out);

	// The TLS files from the "build" keys; raises Poco::Exception "Error of
	// initializing of Keys Info." when no candidate has a keys directory.
	virtual void initKeysInfo(_QXKeysInfo& info);

	// The common configuration file {data}/../common/{appl_name}.{ext}; raises
	// Poco::Exception "Error of initializing of Common Configuration file
	// path." when it is missing.
	virtual void initConfFpathC(std::string& out_dpath, std::string& out_fpath);

	// The program's configuration file {data}/{appl_name}.{ext}; raises as
	// initConfFpathC, with the same text.
	virtual void initConfFpathP(std::string& out_dpath, std::string& out_fpath);

	// The candidate data directory of type for company and appl_name, created
	// when create is set; false when it is not usable. Raises Poco::IOException
	// when the executable's path or the program-data directory is unknown.
	static bool initDataDpath(const _QXApplDataPathType& type, const std::string& company,
		const std::string& appl_name, bool create, std::string& out,
		QXTraskoFiles& files);

	// The log directory: {P}/var/{log}/{company}/{appl_name}/ when portable and
	// P is writable, else {base}/{company}/{appl_name}/{log}/ below the common
	// log directory (use_common) or the user's data or configuration home;
	// created when missing. False when it cannot be made.
	static bool initLogDpath(const std::string& company, const std::string& appl_name,
		const std::string& log, bool use_common, bool portable, std::string& out,
		QXTraskoFiles& files);

	// Sets out to data_dpath/keys_dir/ and returns true when that directory
	// exists as files finds it; out unchanged otherwise. Creates nothing.
	static bool initKeysDpath(const std::string& data_dpath, const std::string& keys_dir,
		std::string& out, QXTraskoFiles& files);

	// Looks for the first candidate data directory with a keys directory and
	// fills info's outputs when it holds all three files; false when no
	// candidate has a keys directory.
	static bool initKeysInfo(const std::string& company, const std::string& appl_name,
		const std::string& keys_dir, bool portable, _QXKeysInfo& info,
		QXTraskoFiles& files);

	// Sets out to {dpath}{base_name}.{ext} and returns true when that is a
	// regular file as files finds it.
	static bool initConfFpath(const std::string& dpath, const std::string& base_name,
		std::string ext, std::string& out, QXTraskoFiles& files);

	// The layer of label; raises Poco::NullPointerException ("Configuration layer
	// \"<label>\" hasn't been found.") when it is missing.
	Poco::Util::AbstractConfiguration::Ptr requireLayer(const std::string& label) const;

protected:
	~QXTraskoBaseConfigs();

private:
	QXTraskoBaseConfigs(const QXTraskoBaseConfigs&);
	QXTraskoBaseConfigs& operator = (const QXTraskoBaseConfigs&);

	// The owner of the process's instance, created on first use (at the latest
	// by the static initialiser of this file) and released at exit.
	static Ptr& kvBaseConfigsHolder();

	// The layer of label, created and added when missing.
	Poco::Util::AbstractConfiguration::Ptr findOrAddMapLayer(const std::string& label);

	// Replaces layer label by a new XML layer loaded from the path that key
	// names in "appl", under the config mutex.
	void reloadXmlLayer(const std::string& key, const std::string& label);

	// Shared body of initConfFpathC and initConfFpathP.
	void initConfFpathIn(bool common, std::string& out_dpath, std::string& out_fpath);

	Poco::Mutex    m_sync_config_mutex;
	QXTraskoFiles* m_files; // what the directory resolution asks; given by useFiles
};

#endif // QX_TRASKO_BASE_CONFIGS_H
