//
// qx_trasko_tcp_cln.cpp
//

#include "qx_trasko_tcp_cln.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "Poco/DateTime.h"
#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Path.h"
#include "Poco/Timespan.h"

#include "qx_trasko_cln_sockets.h"
#include "qx_trasko_lib.h"

namespace
{

// Removes everything below dir but regular files, bottom-up, never following
// a link: sub-directories are emptied and removed, links, pipes, sockets and
// devices are unlinked. True when a regular file was found and kept (its
// directories then stay as well).
bool remove_all_but_files(const std::string& dir)
{
	std::vector<std::string> names;
	Poco::File(dir).list(names);
	bool kept = false;
	for (const std::string& name : names)
	{
		const std::string path = Poco::Path(Poco::Path::forDirectory(dir), name).toString();
		struct stat info;
		if (::lstat(path.c_str(), &info) != 0)
			continue; // gone meanwhile
		if (S_ISREG(info.st_mode))
			kept = true;
		else if (S_ISDIR(info.st_mode))
		{
			if (remove_all_but_files(path))
				kept = true;
			else
				::rmdir(path.c_str()); // a failure shows in the caller's final test
		}
		else
			::unlink(path.c_str());
	}
	return kept;
}

} // namespace

QXTraskoTcpCln::QXTraskoTcpCln():
	QXTraskoClnExchange("QXTraskoTcpCln")
{
	QXLogCategory site("QXTraskoTcpCln::QXTraskoTcpCln()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpCln::QXTraskoTcpCln()");
}

QXTraskoTcpCln::~QXTraskoTcpCln()
{
	QXLogCategory site("QXTraskoTcpCln::~QXTraskoTcpCln()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpCln::~QXTraskoTcpCln()");
	// The invariant leaves no socket; should a caller have broken it, the
	// socket still goes.
	delete m_socket;
	m_socket = nullptr;
}

void QXTraskoTcpCln::setParams(STraskoClnParameters& params)
{
	m_params = params;
}

bool QXTraskoTcpCln::isDelivered() const
{
	return m_curr_result == 0 && getFilesLeft() == 0;
}

const STraskoClnParameters& QXTraskoTcpCln::getParams() const
{
	return m_params;
}

void QXTraskoTcpCln::sendFiles()
{
	QXLogCategory site("QXTraskoTcpCln::sendFiles()");
	site.log(QX_LOGG_LEVEL_DEBUG, "sendFiles Start...");

	const Poco::DateTime start;
	bool single_file = false;
	sendInAttempts(site, QX_CLN_CLOSE_BEFORE_REPORT, [this, &single_file] { sendBatch(single_file); });

	const Poco::DateTime end;
	qx_logcxx_print_a("", true);
	qx_cln_report_spent(site, "Total Spent:", end - start);
	site.log(QX_LOGG_LEVEL_DEBUG, "sendFiles End...");
}

void QXTraskoTcpCln::sendBatch(bool& single_file)
{
	const QXLogCategory site("QXTraskoTcpCln::sendFiles()");
	if (single_file || qx_leads_to_file(m_params.m_file_path))
	{
		single_file = true;
		const std::string shown = qx_escape_text(m_params.m_file_path);
		site.log(QX_LOGG_LEVEL_DEBUG, "Sending one file: m_params.m_file_path = " + shown);
		sendFile(std::string(m_params.m_file_path));
		sendFinishSendFiles();
		site.log(QX_LOGG_LEVEL_DEBUG, "Sending file: m_params.m_file_path = " + shown + " finished");
	}
	else
	{
		const std::string shown = qx_escape_text(m_params.m_out_dir);
		site.log(QX_LOGG_LEVEL_DEBUG, "Sending files from dircetory: m_params.m_out_dir = " + shown);
		sendFilesFromDir(std::string(m_params.m_out_dir));
		sendFinishSendFiles();
		site.log(QX_LOGG_LEVEL_DEBUG,
			"Sending files from dircetory: m_params.m_out_dir = " + shown + " finished");
	}
}

void QXTraskoTcpCln::sendFilesFromDir(std::string dir)
{
	QXLogCategory site("QXTraskoTcpCln::sendFilesFromDir()");
	const std::string shown = qx_escape_text(dir);
	site.log(QX_LOGG_LEVEL_INFO, "Sending files from the directory: dir_path = " + shown);
	qx_logcxx_print_a("Sending files from the directory: " + shown, true);

	// The framework cannot examine an empty path at all.
	if (dir.empty())
		throw Poco::FileNotFoundException("An empty path cannot be listed", 0);
	for (std::string path : qx_cln_dir_entries(dir))
	{
		const _QXClnEntryWay way = qx_cln_walk_entry(path);
		const std::string entry_shown = qx_escape_text(path);
		if (way == QX_CLN_ENTRY_SENT)
		{
			site.log(QX_LOGG_LEVEL_DEBUG, "Sending file: (*it).path = " + entry_shown);
			sendFile(std::string(path));
		}
		else if (m_params.m_sub_dirs != 0 && way == QX_CLN_ENTRY_WALKED)
		{
			site.log(QX_LOGG_LEVEL_DEBUG, "Sending files from the directory: (*it).path = " + entry_shown);
			sendFilesFromDir(std::string(path));
			if (qx_file_size_a(path) == 0)
			{
				site.log(QX_LOGG_LEVEL_DEBUG, "Removing of the directory: " + entry_shown);
				site.log(QX_LOGG_LEVEL_INFO, "Directory: " + entry_shown + " is empty. Removing...");
				qx_logcxx_print_a("Directory: " + entry_shown + " is empty. Removing...", true);
				removeEmptiedDirectory(path);
			}
		}
	}
}

void QXTraskoTcpCln::removeEmptiedDirectory(const std::string& path)
{
	QXLogCategory site("QXTraskoTcpCln::sendFilesFromDir()");
	// A regular file left here arrived after the walk listed the directory
	// (one that was there then has been delivered and deleted, or failed
	// the attempt): it was never sent and must not be lost.
	if (remove_all_but_files(path))
	{
		site.log(QX_LOGG_LEVEL_INFO, "Directory: " + qx_escape_text(path) +
			" holds a file that arrived during the walk. Keeping...");
		return;
	}
	::rmdir(path.c_str());
	if (qx_entry_exists(path))
		throw Poco::IOException("Directory: " + path + " wasn't removed. Error...", 0);
}

void QXTraskoTcpCln::sendFile(std::string path)
{
	sendBatchFile(path, m_params.m_out_dir, m_params.m_back_dir, false);
}

void QXTraskoTcpCln::openConnection()
{
	QXLogCategory site("QXTraskoTcpCln::openConnection()");
	if (m_socket != nullptr)
		throw Poco::Exception("Stream Socket already is created and connected...", 0);
	const Poco::Net::SocketAddress address =
		qx_cln_server_address(m_params.m_srv_address, static_cast<int>(m_params.m_srv_port));
	std::unique_ptr<Poco::Net::StreamSocket> socket = connect(address);
	qx_cln_set_up_connected(*socket, m_limits.m_write_wait);
	m_socket = socket.release();
	logConnection(site, m_params.m_srv_address, static_cast<int>(m_params.m_srv_port), "opened");
}

void QXTraskoTcpCln::closeConnection()
{
	QXLogCategory site("QXTraskoTcpCln::closeConnection()");
	if (m_socket == nullptr)
		throw Poco::Exception("Stream Socket isn't created yet...", 0);
	closeSocket(site);
	logConnection(site, m_params.m_srv_address, static_cast<int>(m_params.m_srv_port), "closed");
}
