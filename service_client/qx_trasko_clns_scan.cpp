//
// qx_trasko_clns_scan.cpp
//

#include "qx_trasko_clns_scan.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "Poco/Exception.h"
#include "Poco/Util/AbstractConfiguration.h"
#include "Poco/Util/OptionException.h"

#include "qx_logg.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_checks.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_temp_name.h"

using Poco::Util::AbstractConfiguration;

bool qx_clns_run_reported(QXLogCategory& category, const std::function<void()>& step)
{
	return qx_run_reported(category, [&step] {
		try
		{
			step();
		}
		catch (Poco::Exception* e)
		{
			// Reported as the exception it points to (every exception class
			// throws its own copy again), a null one as an unknown exception;
			// the pointer is deleted either way.
			std::unique_ptr<Poco::Exception> owned(e);
			if (owned)
				owned->rethrow();
			throw;
		}
	});
}


QXTraskoClnSScan::QXTraskoClnSScan():
	QXTraskoServiceTask("QXTraskoClnSScan"),
	m_files(QXTraskoFiles::defaultFiles()),
	m_kv_params(),
	m_tcp_cln(&m_kv_params, m_files),
	m_tcp_ssl_cln(&m_kv_params, m_files)
{
	QXLogCategory category("QXTraskoClnSScan::QXTraskoClnSScan()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoClnSScan::QXTraskoClnSScan()");
	// A cancel ends a send or a wait of the batch within a slice of it.
	const QXSocketStop cancelled = [this] () { return isCancelRequested(); };
	m_tcp_cln.setStop(cancelled);
	m_tcp_ssl_cln.setStop(cancelled);
	// A confirmed file whose settling failed is known to the next pass
	// whichever sender carries it.
	m_tcp_ssl_cln.shareUnsettled(m_tcp_cln);
}


QXTraskoClnSScan::~QXTraskoClnSScan()
{
	QXLogCategory category("QXTraskoClnSScan::~QXTraskoClnSScan()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoClnSScan::~QXTraskoClnSScan()");
}


void QXTraskoClnSScan::readParams()
{
	STraskoClnSParameters& params = m_kv_params;

	AbstractConfiguration::Ptr conf_c = QXTraskoBaseConfigs::getKvBaseConfigs()->requireLayer("conf_c");
	params.m_control_code = conf_c->getInt("control_code", 1);
	params.m_op_code = conf_c->getInt("op_code", 1);
	params.m_out_dir = conf_c->getString("out_dir");
	params.m_back_dir = conf_c->getString("back_dir");
	params.m_file_path = conf_c->getString("file");
	params.m_srv_address = conf_c->getString("server_address");
	params.m_srv_port = conf_c->getInt("server_port");
	params.m_use_ssl = conf_c->getBool("use_ssl", false) ? 1 : 0;
	params.m_sub_dirs = conf_c->getBool("sub_dirs") ? 1 : 0;
	const int scan_time = conf_c->getInt("scan_time", 1000);
	params.m_delay_sleep = scanDelay(scan_time);
	if (static_cast<int64_t>(params.m_delay_sleep) != scan_time && scan_time != m_scan_time_read)
	{
		QXLogCategory category("QXTraskoClnSScan::runTask()");
		category.print(QX_LOGG_LEVEL_WARN, "Wrong value of scan_time: %d. Passes are %u ms apart.", scan_time,
			static_cast<unsigned>(QX_SCAN_MIN_DELAY_MS));
	}
	m_scan_time_read = scan_time;

	qx_read_tls_key_paths(params.m_ssl_key_fpath, params.m_ssl_cert_fpath, params.m_ssl_ca_cert_fpath);
}


uint32_t QXTraskoClnSScan::scanDelay(int scan_time)
{
	return scan_time < static_cast<int>(QX_SCAN_MIN_DELAY_MS) ? QX_SCAN_MIN_DELAY_MS
		: static_cast<uint32_t>(scan_time);
}


void QXTraskoClnSScan::checkParams()
{
	STraskoClnSParameters& params = m_kv_params;

	if (params.m_delay_sleep < QX_SCAN_MIN_DELAY_MS)
		params.m_delay_sleep = QX_SCAN_MIN_DELAY_MS;

	if (params.m_control_code == 2)
		return;
	if (params.m_control_code != 1)
		throw Poco::Util::OptionException("Error of checking of params: Unknown value of  'control_code'");
	if (params.m_op_code != 1)
		throw Poco::Util::OptionException("Error of checking of params: Unknown value of 'op_code'");

	if (!params.m_out_dir.empty())
		qx_ensure_directory("Out directory: ", params.m_out_dir, m_files);
	else if (params.m_file_path.empty())
		throw Poco::Util::OptionException("Configuration values 'out_dir' and 'file' are not defined.");

	if (!params.m_back_dir.empty())
	{
		qx_ensure_directory("Backup directory: ", params.m_back_dir, m_files);
		// Backups met again in the outgoing directory would be sent at every
		// pass, and in an outgoing directory below the backup directory a
		// backup would land on a file not sent yet. A configured file does
		// not keep the outgoing directory out of the batch once it is gone.
		if (!params.m_out_dir.empty())
			qx_check_backup_dir_apart(params.m_back_dir, params.m_out_dir, "out directory: ",
				params.m_sub_dirs != 0 ? QX_SUB_DIRS_SENT : QX_SUB_DIRS_LEFT, m_files);
		// What a backup of a killed client left under its private name; a
		// directory that a reload brought in is swept at its first pass.
		qx_remove_stale_receiver_files_once(QXLogCategory("QXTraskoClnSScan::runTask()"), params.m_back_dir, m_files);
	}

	qx_check_port("Wrong value of port number: ", static_cast<uint32_t>(params.m_srv_port));

	if (!qx_is_server_address(params.m_srv_address))
		throw Poco::Util::OptionException("Wrong value of server address: " + params.m_srv_address);
}


const STraskoClnSParameters& QXTraskoClnSScan::getParams() const
{
	return m_kv_params;
}


STraskoClnSParameters& QXTraskoClnSScan::params()
{
	return m_kv_params;
}


void QXTraskoClnSScan::runTask()
{
	QXLogCategory category("QXTraskoClnSScan::runTask()");
	banner("Scanner of files has been started.");

	for (;;)
	{
		runPass();
		if (isCancelRequested())
			break;
		// A cancel cuts the wait short; one more pass follows.
		qx_clns_run_reported(category, [this] () { waitBetweenPasses(); });
	}

	banner("Scanner of files has been stopped.");
}


bool QXTraskoClnSScan::waitBetweenPasses()
{
	using Clock = std::chrono::steady_clock;
	const Clock::time_point start = Clock::now();
	uint32_t delay = std::max(m_kv_params.m_delay_sleep, QX_SCAN_MIN_DELAY_MS);
	for (;;)
	{
		const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
		if (waited >= static_cast<int64_t>(delay))
			return false;
		const int64_t slice = std::min<int64_t>(static_cast<int64_t>(delay) - waited, QX_SCAN_MIN_DELAY_MS);
		if (sleepUnlessCancelled(static_cast<long>(slice)))
			return true;
		delay = currentDelay(delay);
	}
}


uint32_t QXTraskoClnSScan::currentDelay(uint32_t delay) const
{
	try
	{
		// The control task holds the mutex while it reloads the file.
		Poco::Mutex::ScopedLock lock(QXTraskoBaseConfigs::getKvBaseConfigs()->getSyncConfigMutex());
		AbstractConfiguration::Ptr conf_c = QXTraskoBaseConfigs::getKvBaseConfigs()->requireLayer("conf_c");
		return scanDelay(conf_c->getInt("scan_time", 1000));
	}
	catch (const Poco::Exception&)
	{
		// A layer or value that cannot be read fails the next pass, which
		// reports it; the wait goes on as it was.
		return delay;
	}
}


void QXTraskoClnSScan::runPass()
{
	QXLogCategory category("QXTraskoClnSScan::runTask()");
	qx_clns_run_reported(category, [this] () {
		{
			// Held for reading the parameters only: the control task holds it
			// while it reloads the files and fills in the default directories.
			Poco::Mutex::ScopedLock lock(QXTraskoBaseConfigs::getKvBaseConfigs()->getSyncConfigMutex());
			readParams();
		}
		checkParams();
		traceParams();
		if (m_kv_params.m_op_code == 1)
		{
			if (m_kv_params.m_use_ssl)
				m_tcp_ssl_cln.sendFiles();
			else
				m_tcp_cln.sendFiles();
		}
	});
}


void QXTraskoClnSScan::traceParams()
{
	const QXLogCategory category("QXTraskoClnSScan::runTask()");
	const STraskoClnSParameters& params = m_kv_params;

	category.framed(QX_LOGG_LEVEL_TRACE, "QXTraskoClnSScan ------------------------", [&] {
		category.print(QX_LOGG_LEVEL_TRACE, "op_code\t\t= %d", params.m_op_code);
		category.print(QX_LOGG_LEVEL_TRACE, "file_path\t= %s", qx_escape_text(params.m_file_path).c_str());
		category.print(QX_LOGG_LEVEL_TRACE, "out_dir\t\t= %s", qx_escape_text(params.m_out_dir).c_str());
		category.print(QX_LOGG_LEVEL_TRACE, "back_dir\t\t= %s", qx_escape_text(params.m_back_dir).c_str());
		category.print(QX_LOGG_LEVEL_TRACE, "srv_address\t= %s", qx_escape_text(params.m_srv_address).c_str());
		category.print(QX_LOGG_LEVEL_TRACE, "srv_port\t\t= %d", params.m_srv_port);
		category.print(QX_LOGG_LEVEL_TRACE, "sub_dirs\t\t= %d", params.m_sub_dirs);
		category.print(QX_LOGG_LEVEL_TRACE, "use_ssl\t\t= %d", params.m_use_ssl);
		category.print(QX_LOGG_LEVEL_TRACE, "delay_sleep\t= %d", static_cast<int>(params.m_delay_sleep));
	});
}


void QXTraskoClnSScan::banner(const char* text)
{
	qx_log_framed(QXLogCategory("QXTraskoClnSScan::runTask()"), text);
}
