//
// qx_trasko_cln_appl.h
//
// The standalone client's application QXTraskoClnAppl: its command line, the
// check of its parameters and the one batch it sends.
//

#ifndef QX_TRASKO_CLN_APPL_H
#define QX_TRASKO_CLN_APPL_H

#include <string>
#include <vector>

#include "Poco/AutoPtr.h"
#include "Poco/Util/IntValidator.h"
#include "Poco/Util/OptionSet.h"
#include "Poco/Util/RegExpValidator.h"

#include "qx_trasko_files.h"
#include "qx_trasko_standalone_appl.h"
#include "qx_trasko_tcp_cln.h"
#include "qx_trasko_tcp_ssl_cln.h"

// The standalone client's application: reads what to send, where to back it
// up and which server to use from the command line, checks it, hands it to
// the plain and the TLS sender and lets the one the command line chooses
// deliver one batch (up to three attempts); then the program ends. Of the
// configuration it uses only the paths of its TLS key, certificate and CA
// files. Its initialize and uninitialize are the standalone programs'.
class QXTraskoClnAppl: public QXTraskoStandaloneAppl
{
public:
	// The start-up settings of qx_trasko_cln: both configuration files are
	// loaded before the log is opened.
	static _QXStartUpSettings startUpSettings();

	// Builds both senders, the validators and the lock object (not taken),
	// reads the TLS file paths (readParams) and switches to Unix-style
	// options. Raises what readParams raises.
	QXTraskoClnAppl();

	// Releases the application's references to the validators; the senders
	// and the lock object follow.
	~QXTraskoClnAppl() override;

	// Fills the three TLS paths of the parameters from the configuration
	// layer "ssl_keys". Raises Poco::NullPointerException without the layer
	// and the framework's not-found exception for a missing key.
	void readParams();

	// With the operation send_files: checks the single file, or the out
	// directory and the backup directory (creating a missing backup
	// directory with its parents); whenever the batch walks the out
	// directory, refuses a backup directory that is the out directory, holds
	// it, or, with sub_dirs, lies below it; sweeps a backup directory that is
	// set of stale temporary files (qx_remove_stale_receiver_files); then
	// checks the port and the server address. The first failure raises
	// Poco::FileExistsException or
	// Poco::Util::OptionException with the program's texts. With help it
	// checks nothing; any other operation raises OptionException.
	void checkParams();

	// The parameters as the command line and the configuration left them.
	const STraskoClnParameters& getParams() const;

protected:
	// The framework's options, then help, send_files, out_dir, back_dir,
	// file, server_address, server_port, use_ssl and sub_dirs.
	void defineOptions(Poco::Util::OptionSet& options) override;

	// Validates the option through the framework (raising on a refused
	// value), then stores it in the parameters.
	void handleOption(const std::string& name, const std::string& value) override;

	// Takes the single-instance lock; then shows the help text, or prints
	// the parameters, checks them, gives them to both senders and sends the
	// batch with the chosen one. 0 after the help text and after a batch
	// that delivered every file it met; 75 (EXIT_TEMPFAIL) when a file is
	// still at the client after the batch (all attempts failed, or a file
	// was left in place); 74 when a step failed.
	int main(const std::vector<std::string>& args) override;

private:
	// Prints and logs the parameters before the check.
	void printParams();

	Poco::AutoPtr<Poco::Util::IntValidator>    m_port_validator;
	Poco::AutoPtr<Poco::Util::RegExpValidator> m_address_validator;
	Poco::AutoPtr<Poco::Util::RegExpValidator> m_path_validator;
	QXTraskoFiles&                             m_files; // the program's window on the file system
	QXTraskoTcpCln                             m_tcp_cln;
	QXTraskoTcpSslCln                          m_tcp_ssl_cln;
	STraskoClnParameters                       m_params;
};

#endif // QX_TRASKO_CLN_APPL_H
