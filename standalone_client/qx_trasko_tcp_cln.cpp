//
// qx_trasko_tcp_cln.cpp
//

#include "qx_trasko_tcp_cln.h"

#include "Poco/DateTime.h"
#include "Poco/Exception.h"
#include "Poco/Path.h"
#include "Poco/Timespan.h"

#include "qx_trasko_cln_walk.h"
#include "qx_trasko_lib.h"

QXTraskoTcpCln::QXTraskoTcpCln(QXTraskoFiles& files):
	QXTraskoClnExchange("QXTraskoTcpCln", files)
{
	QXLogCategory site("QXTraskoTcpCln::QXTraskoTcpCln()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpCln::QXTraskoTcpCln()");
}

QXTraskoTcpCln::~QXTraskoTcpCln()
{
	QXLogCategory site("QXTraskoTcpCln::~QXTraskoTcpCln()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpCln::~QXTraskoTcpCln()");
}

void QXTraskoTcpCln::setParams(STraskoClnParameters& params)
{
	m_params = params;
}

bool QXTraskoTcpCln::isDelivered() const
{
	// All three must hold: e.g. a last attempt ending with result 0 but one file set aside gives
	// getFilesLeft() 1 and so false.
	return getCurrResult() == 0 && getFilesLeft() == 0 && m_entries_passed == 0;
}

int QXTraskoTcpCln::getEntriesPassed() const
{
	return m_entries_passed;
}

const STraskoClnParameters& QXTraskoTcpCln::getParams() const
{
	return m_params;
}

void QXTraskoTcpCln::sendFiles()
{
	QXLogCategory site("QXTraskoTcpCln::sendFiles()");
	site.log(QX_LOGG_LEVEL_DEBUG, "sendFiles Start...");

	// Taken once for the whole call, so the total covers every attempt and the pauses between
	// them.
	const Poco::DateTime start;
	// Lives across all attempts of this call; each attempt's lambda sees the value the previous
	// one left.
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
	// Reset per attempt, so getEntriesPassed and isDelivered reflect the last attempt only.
	m_entries_passed = 0;
	// Once set, later attempts stay on the single file without asking again, even if the path no
	// longer leads to a file after an earlier attempt.
	if (single_file || qx_cln_leads_to_file(m_params.m_file_path, m_files))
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
	// Files are sent while the walk goes on, emptied sub-directories removed, and sub-directories
	// walked only with m_sub_dirs.
	const _QXClnWalkPolicy policy = {QX_CLN_SEND_WHILE_WALKING, QX_CLN_REMOVE_WITHOUT_CONTENT, m_params.m_sub_dirs != 0};
	const QXClnWalkTake send = [this](const std::string& path) { sendFile(std::string(path)); };
	int passed = 0;
	qx_cln_walk(dir, policy, QXLogCategory("QXTraskoTcpCln::sendFilesFromDir()"), send, m_files, &passed);
	// Added rather than assigned, so every walk within one attempt counts.
	m_entries_passed += passed;
}

void QXTraskoTcpCln::sendFile(std::string path)
{
	sendBatchFile(path, m_params.m_out_dir, m_params.m_back_dir, false);
}

_QXClnEndpoint QXTraskoTcpCln::endpoint() const
{
	// The port is at most 65535, so it fits in int.
	return {m_params.m_srv_address, static_cast<int>(m_params.m_srv_port)};
}
