//
// qx_trasko_standalone_appl.h
//
// The standalone programs' application base QXTraskoStandaloneAppl, with the
// process entry and start-up that both standalone programs share.
//
// A standalone program builds on it, for example
//
//     QXTraskoStandaloneAppl::_QXStartUpSettings settings;
//     settings.m_appl_name       = "qx_trasko_cln";
//     settings.m_key_fname       = "cln.zq.qarvenix.key";
//     settings.m_cert_fname      = "cln.zq.qarvenix.cert";
//     settings.m_ca_fname        = "ca.zq.qarvenix.pem";
//     settings.m_conf_before_log = true;
//     int main(int argc, char** argv)
//     {
//         return QXTraskoStandaloneAppl::runStandalone(argc, argv, settings,
//             [] () -> QXTraskoStandaloneAppl* { return new QXTraskoClnAppl; });
//     }
//
// with QXTraskoClnAppl deriving from QXTraskoStandaloneAppl and constructing
// it with ("QXTraskoClnAppl", "qx_trasko_cln"); its initialize and
// uninitialize are then the base's, logged under its own class name.
//

#ifndef QX_TRASKO_STANDALONE_APPL_H
#define QX_TRASKO_STANDALONE_APPL_H

#include <functional>
#include <string>

#include "Poco/AutoPtr.h"
#include "Poco/NamedMutex.h"
#include "Poco/Util/Application.h"
#include "Poco/Util/Validator.h"

// The base of the standalone programs' applications: the framework's
// application with the single-instance lock, the help text and header line,
// and initialize and uninitialize logged under the program's class name.
class QXTraskoStandaloneAppl: public Poco::Util::Application
{
public:
	// What tells the standalone programs apart at start-up.
	struct _QXStartUpSettings
	{
		std::string m_appl_name;  // configuration init and log base name ("qx_trasko_srv")
		std::string m_key_fname;  // TLS private-key file name in the keys directory
		std::string m_cert_fname; // TLS certificate file name
		std::string m_ca_fname;   // CA certificate file name
		bool        m_conf_before_log = false; // load both configuration files before the log opens
	};

	// Builds a program's application object; raises what its constructor raises.
	using Factory = std::function<QXTraskoStandaloneAppl*()>;

	// The process entry of a standalone program: installs the ignoring
	// constraint handlers, sets the locale and the wide console, initialises
	// the configuration (company "qarvenix", portable, not common), opens the
	// log and loads both configuration files (in the order settings say);
	// then builds the application with create, prints the header line, hands
	// it the command line and runs it. Returns the exit code: what the
	// application's main returned, or 1 when start-up, the command line or
	// the construction failed. Closes the log before it returns.
	static int runStandalone(int argc, char** argv, const _QXStartUpSettings& settings, const Factory& create);

	~QXTraskoStandaloneAppl() override;

	// Logs and prints the help text of the program's options.
	void displayHelp();

	// The header line: product name, version, notice text and build date.
	std::string getHeaderInfo();

	// Logs the header line at INFO and prints it on the console.
	void printHeaderInfo();

protected:
	// class_name: the application's class name in log categories;
	// lock_name: the name of the single-instance lock (created, not taken).
	QXTraskoStandaloneAppl(const std::string& class_name, const std::string& lock_name);

	// Logs "<class>::initialize()" at DEBUG, then the framework's initialisation.
	void initialize(Poco::Util::Application& self) override;

	// Logs "<class>::uninitialize()" at DEBUG, then the framework's uninitialisation.
	void uninitialize() override;

	// Takes the single-instance lock without waiting; it is held until the
	// process ends. Raises Poco::Exception "Instance of this application has
	// been launched already..." when another process holds it.
	void lockInstance();

	// "<class>::<function>()".
	std::string category(const std::string& function) const;

	// A reference of its own to validator, for the option that takes it over
	// (an option releases its validator when it goes, and one validator may
	// serve several options).
	template <class V>
	static Poco::Util::Validator* shareValidator(Poco::AutoPtr<V>& validator)
	{
		return validator.duplicate();
	}

private:
	QXTraskoStandaloneAppl(const QXTraskoStandaloneAppl&) = delete;
	QXTraskoStandaloneAppl& operator = (const QXTraskoStandaloneAppl&) = delete;

	std::string      m_class_name;
	Poco::NamedMutex m_instance_mutex;
};

#endif // QX_TRASKO_STANDALONE_APPL_H
