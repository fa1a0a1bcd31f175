//
// qx_trasko_tcp_clns.cpp
//

#include "qx_trasko_tcp_clns.h"

#include "Poco/DateTime.h"
#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Path.h"
#include "Poco/Thread.h"
#include "Poco/Timespan.h"

#include "qx_common.h"
#include "qx_files_tools_a.h"
#include "qx_trasko_cln_sockets.h"
#include "qx_trasko_lib.h"

namespace
{

constexpr int QX_CLN_MAX_ATTEMPTS = 3;

} // namespace

QXTraskoTcpClnS::QXTraskoTcpClnS(STraskoClnSParameters* params):
	QXTraskoClnExchange("QXTraskoTcpClnS"),
	m_params(params)
{
	_qx_logf_category_type category;
	qx_logf_set_category(get_logf(), "QXTraskoTcpClnS::QXTraskoTcpClnS()", &category);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, &category, "QXTraskoTcpClnS::QXTraskoTcpClnS()");
}

QXTraskoTcpClnS::~QXTraskoTcpClnS()
{
	_qx_logf_category_type category;
	qx_logf_set_category(get_logf(), "QXTraskoTcpClnS::~QXTraskoTcpClnS()", &category);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, &category, "QXTraskoTcpClnS::~QXTraskoTcpCln()");
}

void QXTraskoTcpClnS::setParams(STraskoClnSParameters* params)
{
	m_params = params;
}

const std::vector<std::string>& QXTraskoTcpClnS::getFileList() const
{
	return m_file_list;
}

void QXTraskoTcpClnS::sendFiles()
{
	_qx_logf_category_type category;
	qx_logf_set_category(get_logf(), "QXTraskoTcpClnS::sendAllFiles()", &category);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_TRACE, &category, "sendAllFiles Start...");
	m_curr_result = 0;

	listBatch(category);
	if (m_curr_result != 127 && !m_file_list.empty())
	{
		Poco::DateTime start;
		for (int attempt = 1;; ++attempt)
		{
			try
			{
				runAttempt(attempt);
			}
			catch (Poco::Exception& e)
			{
				m_curr_result = 127;
				qx_print_exception(&category, e);
				closeAfterFailure();
			}
			catch (...)
			{
				m_curr_result = 127;
				qx_print_unknown_exception(&category);
				closeAfterFailure();
				throw;
			}
			if (m_curr_result != 127 || attempt == QX_CLN_MAX_ATTEMPTS)
				break;
			Poco::Thread::sleep(m_limits.m_attempt_pause_ms);
		}
		Poco::DateTime end;
		qx_logcxx_print_a("", true);
		qx_cln_report_spent(category, "Total Spent:", end - start);
	}
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_TRACE, &category, "sendAllFiles End...");
}

void QXTraskoTcpClnS::listBatch(const _qx_logf_category_type& category)
{
	_qx_logf_category_type report = category;
	try
	{
		const std::string& file_path = m_params->m_file_path;
		bool single = false;
		if (!file_path.empty())
		{
			Poco::File file(file_path);
			single = file.exists() && file.isFile() && file.canWrite();
		}
		fillList(single ? file_path : m_params->m_out_dir);
	}
	catch (Poco::Exception& e)
	{
		m_curr_result = 127;
		qx_print_exception(&report, e);
	}
	catch (...)
	{
		m_curr_result = 127;
		qx_print_unknown_exception(&report);
		throw;
	}
}

void QXTraskoTcpClnS::runAttempt(int attempt)
{
	_qx_logf_category_type category;
	qx_logf_set_category(get_logf(), "QXTraskoTcpClnS::sendAllFiles()", &category);
	qx_logcxx_print_a("Attempt: " + std::to_string(attempt), true);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_INFO, &category, "Attempt: count = %d", attempt);
	beginAttempt();

	openConnection();
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_TRACE, &category, "recvStatus: QX_TRASKO_FOK ------- >>");
	recvStatus(QX_SEND_FILE_FOK);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_TRACE, &category, "recvStatus: QX_TRASKO_FOK ------- <<");

	const std::string file_path = qx_escape_text(m_params->m_file_path);
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, &category, "Sending one file: %s", file_path.c_str());
	for (const std::string& path : m_file_list)
		sendFile(path);
	sendFinishSendFiles();
	qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, &category, "Sending file: %s finished", file_path.c_str());
	closeConnection();
}

void QXTraskoTcpClnS::closeAfterFailure()
{
	try
	{
		closeConnection();
	}
	catch (...)
	{
	}
}

void QXTraskoTcpClnS::fillList(std::string path)
{
	_qx_logf_category_type category;
	setCategory(category, "fillList");
	if (path.empty())
		throw Poco::FileNotFoundException("An empty path cannot be listed", 0);
	Poco::File file(path);
	if (!file.exists())
		return;
	m_file_list.clear();
	if (file.isFile())
		m_file_list.push_back(path);
	else if (file.isDirectory())
		fillListSubDirs(path);
}

int QXTraskoTcpClnS::fillListSubDirs(std::string dir)
{
	_qx_logf_category_type category;
	setCategory(category, "fillListSubDirs");
	Poco::File directory(dir);
	if (!directory.isDirectory())
		throw Poco::IOException("Path:  " + dir + " isn't a directory. Error...", 0);

	std::vector<std::string> names;
	directory.list(names);
	const Poco::Path base = Poco::Path::forDirectory(dir);
	int count = 0;
	for (const std::string& name : names)
	{
		const std::string path = Poco::Path(base, name).toString();
		Poco::File entry(path);
		if (entry.isFile())
		{
			m_file_list.push_back(path);
			++count;
		}
		// A link to a directory is never walked: its files lie outside the
		// outgoing tree and would be deleted after sending, and a link loop
		// would never end.
		else if (m_params->m_sub_dirs != 0 && entry.isDirectory() && !entry.isLink())
		{
			int found = fillListSubDirs(path);
			if (found != 0)
			{
				count += found;
				continue;
			}
			if (!entry.canWrite())
				entry.setWriteable(true);
			const std::string shown = qx_escape_text(path);
			qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_DEBUG, &category, "Delete empty directory: %s", shown.c_str());
			if (qx_check_flags(qx_delete_directory_tool_a(path.c_str()), QX_RESULT_ERROR))
				qx_logf_printf_a(get_logf(), QX_LOGG_LEVEL_ERROR, &category,
					"Error deleting of the empty directory: %s", shown.c_str());
		}
	}
	return count;
}

void QXTraskoTcpClnS::sendFile(std::string file_path)
{
	sendBatchFile(file_path, m_params->m_out_dir, m_params->m_back_dir, true);
}

void QXTraskoTcpClnS::openConnection()
{
	_qx_logf_category_type category;
	setCategory(category, "openConnection");
	Poco::Net::SocketAddress address = qx_cln_server_address(m_params->m_srv_address, m_params->m_srv_port);
	m_socket = new Poco::Net::StreamSocket();
	m_socket->connect(address);
	m_socket->setNoDelay(true);
	logConnection(category, m_params->m_srv_address, m_params->m_srv_port, "opened");
}

void QXTraskoTcpClnS::closeConnection()
{
	_qx_logf_category_type category;
	setCategory(category, "closeConnection");
	if (m_socket == nullptr)
		return;
	closeSocket(category);
	logConnection(category, m_params->m_srv_address, m_params->m_srv_port, "closed");
}
