//
// qx_trasko_srvs_control.cpp
//

#include "qx_trasko_srvs_control.h"

#include "Poco/Exception.h"
#include "Poco/Util/OptionException.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_checks.h"
#include "qx_trasko_lib.h"

using Poco::Util::AbstractConfiguration;

QXTraskoSrvSControl::QXTraskoSrvSControl():
	QXTraskoServiceTask("QXTraskoSrvSControl"),
	m_restart_servers(false),
	m_tcp_server(m_files_in_progress),
	m_tcp_ssl_server(m_files_in_progress)
{
	QXLogCategory category("QXTraskoSrvSControl::QXTraskoSrvSControl()");
	category.print(QX_LOGG_LEVEL_DEBUG, "QXTraskoSrvSControl::QXTraskoSrvSControl()");
}


QXTraskoSrvSControl::~QXTraskoSrvSControl()
{
	QXLogCategory category("QXTraskoSrvSControl::~QXTraskoSrvSControl()");
	category.print(QX_LOGG_LEVEL_DEBUG, "QXTraskoSrvSControl::~QXTraskoSrvSControl()");
	qx_run_reported(category, [this] { stopServers(); });
}


void QXTraskoSrvSControl::setRestartServers()
{
	m_restart_servers = true;
}


bool QXTraskoSrvSControl::defRestartServers()
{
	// The ports a running server was started on are those of the record it
	// was last given: a record with other ports is only given after a
	// restart. Comparing with them, rather than with the previous pass,
	// keeps a port change that a failed pass read from getting lost.
	auto differs = [this] (QXTraskoTcpSrvS& server) {
		const STraskoSrvSParameters& running = server.getParams();
		return running.m_port != m_kv_params_curr.m_port
			|| running.m_ssl_port != m_kv_params_curr.m_ssl_port;
	};
	return (m_tcp_server.getServerStarted() && differs(m_tcp_server))
		|| (m_tcp_ssl_server.getServerStarted() && differs(m_tcp_ssl_server));
}


void QXTraskoSrvSControl::readParams()
{
	m_kv_params_prev = m_kv_params_curr;

	AbstractConfiguration::Ptr conf_c = QXTraskoBaseConfigs::getKvBaseConfigs()->requireLayer("conf_c");
	m_kv_params_curr.m_control_code = conf_c->getInt("control_code", 1);
	m_kv_params_curr.m_in_dir = conf_c->getString("in_dir");
	m_kv_params_curr.m_back_dir = conf_c->getString("back_dir");
	m_kv_params_curr.m_port = conf_c->getInt("port");
	m_kv_params_curr.m_ssl_port = conf_c->getInt("ssl_port");

	qx_read_tls_key_paths(m_kv_params_curr.m_ssl_key_fpath, m_kv_params_curr.m_ssl_cert_fpath,
		m_kv_params_curr.m_ssl_ca_cert_fpath);
}


void QXTraskoSrvSControl::checkParams()
{
	const STraskoSrvSParameters& params = m_kv_params_curr;

	if (params.m_control_code != 1)
		throw Poco::Util::OptionException("Error of checking of params: Unknown value of  'control_code'");

	qx_check_directory_defined("In directory:", params.m_in_dir);
	qx_ensure_directory("In directory:", params.m_in_dir, QXTraskoBaseConfigs::getKvBaseConfigs()->files());

	if (!params.m_back_dir.empty())
	{
		qx_ensure_directory("Backup directory: ", params.m_back_dir, QXTraskoBaseConfigs::getKvBaseConfigs()->files());
		// A backup onto the file it replaces would fail every replacement;
		// one directory nested in the other lets a peer's sub-directory name
		// reach the backups, or a backup land on a received file.
		qx_check_backup_dir_apart(params.m_back_dir, params.m_in_dir, "in directory: ", QX_SUB_DIRS_RECEIVED,
			QXTraskoBaseConfigs::getKvBaseConfigs()->files());
	}

	qx_check_server_ports(params.m_port, params.m_ssl_port);
}


const STraskoSrvSParameters& QXTraskoSrvSControl::getCurrentParams() const
{
	return m_kv_params_curr;
}


void QXTraskoSrvSControl::runTask()
{
	QXLogCategory category("QXTraskoSrvSControl::runTask()");
	category.print(QX_LOGG_LEVEL_DEBUG, "QXTraskoSrvSControl::runTask()");

	for (;;)
	{
		runPass();
		if (isCancelRequested())
			break;
		// A cancel during the wait cuts it short; one more pass follows.
		qx_run_reported(category, [this] { sleepUnlessCancelled(QX_CONTROL_PASS_MS); });
	}

	// A running framework TCP server keeps one connection thread of the
	// shared default pool waiting for connections; the shell's join of the
	// pool returns only after both servers have stopped.
	qx_run_reported(category, [this] { stopServers(); });
}


void QXTraskoSrvSControl::runPass()
{
	QXLogCategory category("QXTraskoSrvSControl::runTask()");
	qx_run_reported(category, [this] { controlServers(); });
}


void QXTraskoSrvSControl::controlServers()
{
	QXLogCategory category("QXTraskoSrvSControl::runTask()");

	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
	configs->readConfC();
	configs->readConfP();

	std::string in_dir;
	std::string back_dir;
	{
		AbstractConfiguration::Ptr appl = QXTraskoBaseConfigs::getKvBaseConfigs()->requireLayer("appl");
		AbstractConfiguration::Ptr conf_c = QXTraskoBaseConfigs::getKvBaseConfigs()->requireLayer("conf_c");
		fillDefaultDirs(*conf_c, *appl, in_dir, back_dir);
	}

	readParams();
	checkParams();

	category.framed(QX_LOGG_LEVEL_TRACE, "QXTraskoSrvSControl ------------------------", [&]
		{
			category.print(QX_LOGG_LEVEL_TRACE, "in_dir\t\t= %s", qx_escape_text(in_dir).c_str());
			category.print(QX_LOGG_LEVEL_TRACE, "back_dir\t\t= %s", qx_escape_text(back_dir).c_str());
			category.print(QX_LOGG_LEVEL_TRACE, "m_kv_params_curr.m_control_code = %d",
				m_kv_params_curr.m_control_code);
		});

	restartServersIfDue();
	if (m_kv_params_curr.m_control_code == 1)
		startServers();
}


void QXTraskoSrvSControl::fillDefaultDirs(AbstractConfiguration& conf_c, AbstractConfiguration& appl,
	std::string& in_dir, std::string& back_dir)
{
	in_dir = conf_c.getString("in_dir");
	back_dir = conf_c.getString("back_dir");

	const std::string work_dir = qx_work_directory(appl.getString("appl_data_dpath"));

	if (in_dir.empty())
		conf_c.setString("in_dir", work_dir + "srv_in");
	if (back_dir.empty())
		conf_c.setString("back_dir", work_dir + "srv_backups");

	in_dir = conf_c.getString("in_dir");
	back_dir = conf_c.getString("back_dir");
}


void QXTraskoSrvSControl::restartServersIfDue()
{
	bool any_running = m_tcp_server.getServerStarted() || m_tcp_ssl_server.getServerStarted();
	if (!m_restart_servers && any_running && defRestartServers())
		m_restart_servers = true;
	if (m_restart_servers)
	{
		stopServers();
		m_restart_servers = false;
	}
}


void QXTraskoSrvSControl::startServers()
{
	m_tcp_server.setParams(m_kv_params_curr);
	if (!m_tcp_server.getServerStarted())
		m_tcp_server.start();

	m_tcp_ssl_server.setParams(m_kv_params_curr);
	if (!m_tcp_ssl_server.getServerStarted())
		m_tcp_ssl_server.start();
}


void QXTraskoSrvSControl::stopServers()
{
	if (m_tcp_server.getServerStarted())
		m_tcp_server.stop();
	if (m_tcp_ssl_server.getServerStarted())
		m_tcp_ssl_server.stop();
}
