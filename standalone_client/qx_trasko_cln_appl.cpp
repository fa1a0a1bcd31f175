//
// qx_trasko_cln_appl.cpp
//

#include "qx_trasko_cln_appl.h"

#include "Poco/Exception.h"
#include "Poco/NumberParser.h"
#include "Poco/Util/Option.h"
#include "Poco/Util/OptionException.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_checks.h"
#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_temp_name.h"

namespace
{

// The exit code of a failed application main.
constexpr int QX_EXIT_MAIN_FAILED = 74;

// The exit code of a batch that left a file it met at the client.
constexpr int QX_EXIT_NOT_DELIVERED = Poco::Util::Application::EXIT_TEMPFAIL;

} // namespace

QXTraskoStandaloneAppl::_QXStartUpSettings QXTraskoClnAppl::startUpSettings()
{
	_QXStartUpSettings settings;
	settings.m_appl_name = "qx_trasko_cln";
	qx_set_key_files(settings, QX_CLIENT_KEY_FILES);
	settings.m_conf_before_log = true;
	return settings;
}

// m_files is declared before m_tcp_cln and m_tcp_ssl_cln in the class, so the reference is bound
// before both senders receive it; putting the senders first in the class would hand them an
// unbound reference.
QXTraskoClnAppl::QXTraskoClnAppl():
	QXTraskoStandaloneAppl("QXTraskoClnAppl", "qx_trasko_cln"),
	m_files(QXTraskoFiles::defaultFiles()),
	m_tcp_cln(m_files),
	m_tcp_ssl_cln(m_files)
{
	QXLogCategory site("QXTraskoClnAppl::QXTraskoClnAppl()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoClnAppl::QXTraskoClnAppl()");
	// Accepts 0 as well, so the port validator alone does not exclude it; checkParams refuses port
	// 0 later through qx_check_port.
	m_port_validator = new Poco::Util::IntValidator(0, 65535);
	m_address_validator = new Poco::Util::RegExpValidator(QX_TRASKO_SRV_ADDRESS_PATTERN);
	// Any value of 1 to 255 characters passes: an empty argument is refused and a 300-character
	// path is too; whether the path exists is left to checkParams.
	m_path_validator = new Poco::Util::RegExpValidator("^.{1,255}$");
	// Runs before any option is handled, so the three TLS paths are already in m_params; no
	// command-line option touches those fields.
	readParams();
	// Options are then given as --name or -x, e.g. --send_files or -n.
	setUnixOptions(true);
}

QXTraskoClnAppl::~QXTraskoClnAppl()
{
	// The destructor's debug line goes through qx_log_quietly rather than straight to the log.
	qx_log_quietly([] {
		QXLogCategory site("QXTraskoClnAppl::~QXTraskoClnAppl()");
		site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoClnAppl::~QXTraskoClnAppl()");
	});
	// The options keep references of their own.
	m_port_validator = nullptr;
	m_address_validator = nullptr;
	m_path_validator = nullptr;
}

void QXTraskoClnAppl::readParams()
{
	QXLogCategory site("QXTraskoClnAppl::readKvConfig()");
	// The three TLS fields of m_params are passed by reference and filled in place.
	qx_read_tls_key_paths(m_params.m_ssl_key_fpath, m_params.m_ssl_cert_fpath, m_params.m_ssl_ca_cert_fpath);
}

const STraskoClnParameters& QXTraskoClnAppl::getParams() const
{
	return m_params;
}

void QXTraskoClnAppl::defineOptions(Poco::Util::OptionSet& options)
{
	QXLogCategory site(category("defineOptions"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("defineOptions"));
	// The framework's own options are added first; the program's follow.
	Poco::Util::Application::defineOptions(options);

	// help and send_files share the group "commands", so the framework refuses a command line that
	// gives both.
	options.addOption(Poco::Util::Option("help", "h", "display this help...")
		.required(false).repeatable(false).group("commands"));
	options.addOption(Poco::Util::Option("send_files", "n", "send files...")
		.required(false).repeatable(false).group("commands"));
	options.addOption(Poco::Util::Option("out_dir", "d", "output directory...")
		.required(false).repeatable(false).argument("<out_dir>")
		.validator(shareValidator(m_path_validator)));
	options.addOption(Poco::Util::Option("back_dir", "b", "backup directory...")
		.required(false).repeatable(false).argument("<back_dir>")
		.validator(shareValidator(m_path_validator)));
	options.addOption(Poco::Util::Option("file", "f", "send only one file...")
		.required(false).repeatable(false).argument("<file>")
		.validator(shareValidator(m_path_validator)));
	options.addOption(Poco::Util::Option("server_address", "a", "ip address of the server...")
		.required(false).repeatable(false).argument("<server_address>")
		.validator(shareValidator(m_address_validator)));
	options.addOption(Poco::Util::Option("server_port", "p", "tcp port of the server...")
		.required(false).repeatable(false).argument("<server_port>")
		.validator(shareValidator(m_port_validator)));
	options.addOption(Poco::Util::Option("use_ssl", "l", "use ssl for tcp connection...")
		.required(false).repeatable(false));
	options.addOption(Poco::Util::Option("sub_dirs", "s", "scan subdirectoris...")
		.required(false).repeatable(false));
}

void QXTraskoClnAppl::handleOption(const std::string& name, const std::string& value)
{
	QXLogCategory site(category("handleOption"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("handleOption"));
	// The framework validates the value with the option's validator before it is stored, so a
	// refused value never reaches m_params.
	Poco::Util::Application::handleOption(name, value);

	if (name == "help")
	{
		m_params.m_op_code = STraskoClnParameters::help;
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_op_code = %d (OperationCode::help)",
			name.c_str(), m_params.m_op_code);
	}
	else if (name == "send_files")
	{
		m_params.m_op_code = STraskoClnParameters::send_files;
		site.print(QX_LOGG_LEVEL_DEBUG,
			"name = %s m_params.m_op_code = %d (OperationCode::send_files)", name.c_str(), m_params.m_op_code);
	}
	else if (name == "out_dir")
	{
		m_params.m_out_dir = value;
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_out_dir = %s", name.c_str(),
			qx_escape_text(value).c_str());
	}
	else if (name == "back_dir")
	{
		m_params.m_back_dir = value;
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_back_dir = %s", name.c_str(),
			qx_escape_text(value).c_str());
	}
	else if (name == "file")
	{
		m_params.m_file_path = value;
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_file_path = %s", name.c_str(),
			qx_escape_text(value).c_str());
	}
	else if (name == "server_address")
	{
		m_params.m_srv_address = value;
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_srv_address = %s", name.c_str(),
			qx_escape_text(value).c_str());
	}
	else if (name == "server_port")
	{
		// The validator has accepted a decimal number from 0 to 65535.
		m_params.m_srv_port = static_cast<uint32_t>(Poco::NumberParser::parse(value));
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_srv_port = %d", name.c_str(),
			static_cast<int>(m_params.m_srv_port));
	}
	else if (name == "use_ssl")
	{
		// Options without an argument only set their flag to 1; since none is repeatable, each is
		// set at most once.
		m_params.m_use_ssl = 1;
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_use_ssl = %d", name.c_str(),
			m_params.m_use_ssl);
	}
	else if (name == "sub_dirs")
	{
		m_params.m_sub_dirs = 1;
		site.print(QX_LOGG_LEVEL_DEBUG, "name = %s m_params.m_sub_dirs = %d", name.c_str(),
			m_params.m_sub_dirs);
	}
}

int QXTraskoClnAppl::main(const std::vector<std::string>& /*args*/)
{
	QXLogCategory site(category("main"));
	site.log(QX_LOGG_LEVEL_DEBUG, category("main"));
	site.log(QX_LOGG_LEVEL_DEBUG, "Start of main()...");

	int result = 0;
	// A step that raises ends the lambda; ran is then false and the exit code becomes 74,
	// overriding any 75 set before, e.g. a failing checkParams gives 74.
	const bool ran = qx_run_reported(site, [&] {
		// Taken before the help text too, so even help needs the lock.
		lockInstance();
		// Any code other than send_files, including none when no command was given, shows the help
		// text and returns 0.
		if (m_params.m_op_code != STraskoClnParameters::send_files)
		{
			displayHelp();
		}
		else
		{
			printParams();
			checkParams();
			// Both senders get the parameters; the TLS sender's setParams checks the key,
			// certificate and CA files and builds its context, so missing TLS files fail the run
			// even when use_ssl is not set.
			m_tcp_cln.setParams(m_params);
			m_tcp_ssl_cln.setParams(m_params);
			// The cast gives both branches of the conditional a common type; the TLS sender
			// derives from the plain one, so either can be used through QXTraskoTcpCln.
			QXTraskoTcpCln& sender =
				m_params.m_use_ssl != 0 ? static_cast<QXTraskoTcpCln&>(m_tcp_ssl_cln) : m_tcp_cln;
			sender.sendFiles();
			// sendFiles reports a failed batch through the sender rather than by raising, so
			// delivery is read afterwards: any file left or entry passed over gives 75.
			if (!sender.isDelivered())
				result = QX_EXIT_NOT_DELIVERED;
			site.log(QX_LOGG_LEVEL_INFO, "Client: Sending Files finished...");
			site.log(QX_LOGG_LEVEL_INFO, "Client: Send Files " + std::string(85, '-') + " <<");
		}
	});
	if (!ran)
		result = QX_EXIT_MAIN_FAILED;

	site.log(QX_LOGG_LEVEL_DEBUG, "End of main()...");
	return result;
}

void QXTraskoClnAppl::printParams()
{
	// First to the console, then the same values to the log at INFO, where the ">>" line opens the
	// block that main's "<<" line closes.
	qx_logcxx_print_a("Client: Send Files...", true);
	qx_logcxx_print_a("Parameters:", true);
	qx_logcxx_print_a("\tm_params.m_op_code      = " + std::to_string(m_params.m_op_code), true);
	qx_logcxx_print_a("\tm_params.m_out_dir      = " + qx_escape_text(m_params.m_out_dir), true);
	qx_logcxx_print_a("\tm_params.m_back_dir     = " + qx_escape_text(m_params.m_back_dir), true);
	qx_logcxx_print_a("\tm_params.m_file_path    = " + qx_escape_text(m_params.m_file_path), true);
	qx_logcxx_print_a("\tm_params.m_srv_address  = " + qx_escape_text(m_params.m_srv_address), true);
	qx_logcxx_print_a("\tm_params.m_srv_port\t    = " + std::to_string(m_params.m_srv_port), true);
	qx_logcxx_print_a("\tm_params.m_use_ssl\t    = " + std::to_string(m_params.m_use_ssl), true);
	qx_logcxx_print_a("\tm_params.m_sub_dirs\t    = " + std::to_string(m_params.m_sub_dirs), true);

	QXLogCategory site(category("main"));
	site.log(QX_LOGG_LEVEL_INFO, "Client: Send Files " + std::string(85, '-') + " >>");
	site.log(QX_LOGG_LEVEL_INFO, "Parameters:");
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_op_code\t\t= %d", m_params.m_op_code);
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_out_dir\t\t= %s",
		qx_escape_text(m_params.m_out_dir).c_str());
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_back_dir\t\t= %s",
		qx_escape_text(m_params.m_back_dir).c_str());
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_file_path\t= %s",
		qx_escape_text(m_params.m_file_path).c_str());
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_srv_address\t= %s",
		qx_escape_text(m_params.m_srv_address).c_str());
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_srv_port\t\t= %d",
		static_cast<int>(m_params.m_srv_port));
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_use_ssl\t\t= %d", m_params.m_use_ssl);
	site.print(QX_LOGG_LEVEL_INFO, "\tm_params.m_sub_dirs\t\t= %d", m_params.m_sub_dirs);
}

void QXTraskoClnAppl::checkParams()
{
	// With help nothing is checked, although main does not call checkParams in that case.
	if (m_params.m_op_code == STraskoClnParameters::help)
		return;
	if (m_params.m_op_code != STraskoClnParameters::send_files)
		throw Poco::Util::OptionException("Error of checking of params: Unknown value m_params.m_op_code", 0);

	const std::string& file_path = m_params.m_file_path;
	const std::string& out_dir = m_params.m_out_dir;
	const std::string& back_dir = m_params.m_back_dir;
	// Stays true unless a single file is given that leads to a regular file; then only that file
	// is sent and the out directory is not walked.
	bool walks_out_dir = true;
	if (!file_path.empty())
	{
		// A directory passes: the batch then walks the out directory.
		if (!qx_leads_to_entry(qx_framework_file_path(file_path), m_files))
			throw Poco::FileExistsException("File: " + file_path + " not found...", 0);
		// E.g. --file pointing at a directory: the entry exists, it is no file, walks_out_dir
		// stays true and the backup check below still applies.
		walks_out_dir = !qx_leads_to_file(file_path, m_files);
	}
	else
	{
		// Without --file the out directory must be given and must exist; the backup directory is
		// optional and is created when missing.
		qx_check_directory_defined("Out directory: ", out_dir);
		qx_check_directory("Out directory: ", out_dir, m_files);
		if (!back_dir.empty())
			qx_ensure_directory("Backup directory: ", back_dir, m_files);
	}
	// Backups met again in the out directory that the batch walks would be
	// sent again, and in an out directory below the backup directory a
	// backup would land on a file not sent yet.
	if (walks_out_dir && !out_dir.empty() && !back_dir.empty())
		qx_check_backup_dir_apart(back_dir, out_dir, "out directory: ",
			m_params.m_sub_dirs != 0 ? QX_SUB_DIRS_SENT : QX_SUB_DIRS_LEFT, m_files);
	// What a backup of a killed run left under its private name.
	if (!back_dir.empty())
		qx_remove_stale_receiver_files(QXLogCategory(category("main")), back_dir, m_files);

	// The port check runs after the file-system checks, so a wrong path is reported before a wrong
	// port.
	qx_check_port("Wrong value of port number: ", m_params.m_srv_port);
	if (!qx_is_server_address(m_params.m_srv_address))
		throw Poco::Util::OptionException("Wrong value of server address: " + m_params.m_srv_address, 0);
}
