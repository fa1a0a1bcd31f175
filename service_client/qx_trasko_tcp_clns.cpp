//
// qx_trasko_tcp_clns.cpp
//

#include "qx_trasko_tcp_clns.h"

#include "Poco/DateTime.h"
#include "Poco/Exception.h"
#include "Poco/Path.h"
#include "Poco/Timespan.h"

#include "qx_trasko_cln_walk.h"
#include "qx_trasko_lib.h"

// The parameter record is kept by pointer, not copied, so the next batch sees any change made to
// it; files goes to the exchange base for every file operation.
QXTraskoTcpClnS::QXTraskoTcpClnS(STraskoClnSParameters* params, QXTraskoFiles& files):
	QXTraskoClnExchange("QXTraskoTcpClnS", files),
	m_params(params)
{
	const QXLogCategory category("QXTraskoTcpClnS::QXTraskoTcpClnS()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpClnS::QXTraskoTcpClnS()");
}

QXTraskoTcpClnS::~QXTraskoTcpClnS()
{
	const QXLogCategory category("QXTraskoTcpClnS::~QXTraskoTcpClnS()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpClnS::~QXTraskoTcpCln()");
}

void QXTraskoTcpClnS::setParams(STraskoClnSParameters* params)
{
	m_params = params;
}

const std::vector<std::string>& QXTraskoTcpClnS::getFileList() const
{
	return m_file_list;
}

int QXTraskoTcpClnS::getEntriesPassed() const
{
	return m_entries_passed;
}

void QXTraskoTcpClnS::sendFiles()
{
	QXLogCategory category("QXTraskoTcpClnS::sendAllFiles()");
	category.log(QX_LOGG_LEVEL_TRACE, "sendAllFiles Start...");

	// The listing sets the batch's result first. Sending starts only when it succeeded and found
	// at least one file, so an empty listing ends the batch with result 0 and no connection.
	listBatch(category);
	if (getCurrResult() == 0 && !m_file_list.empty())
	{
		// The clock spans all attempts together, so Total Spent includes every repeated attempt.
		Poco::DateTime start;
		sendInAttempts(category, QX_CLN_CLOSE_AFTER_REPORT, [this] { sendListedFiles(); });
		Poco::DateTime end;
		qx_logcxx_print_a("", true);
		qx_cln_report_spent(category, "Total Spent:", end - start);
	}
	category.log(QX_LOGG_LEVEL_TRACE, "sendAllFiles End...");
}

void QXTraskoTcpClnS::listBatch(QXLogCategory& category)
{
	// Failure is set before the listing, so the early return from the POCO handler leaves the
	// batch marked failed.
	setBatchResult(false);
	try
	{
		const std::string& file_path = m_params->m_file_path;
		bool single = false;
		if (!file_path.empty())
			single = qx_cln_leads_to_file(file_path, m_files) && m_files.canWrite(file_path);
		fillList(single ? file_path : m_params->m_out_dir);
	}
	catch (Poco::Exception& e)
	{
		qx_print_exception(&category.m_category, e);
		return;
	}
	catch (...)
	{
		qx_print_unknown_exception(&category.m_category);
		throw;
	}
	setBatchResult(true);
}

void QXTraskoTcpClnS::sendListedFiles()
{
	const QXLogCategory category("QXTraskoTcpClnS::sendAllFiles()");
	const std::string file_path = qx_escape_text(m_params->m_file_path);
	category.print(QX_LOGG_LEVEL_DEBUG, "Sending one file: %s", file_path.c_str());
	for (size_t index = 0; index < m_file_list.size(); ++index)
	{
		// Each send learns which file comes after it: for a list a, b the first call gets b and
		// the last gets an empty string.
		setNextBatchFile(index + 1 < m_file_list.size() ? m_file_list[index + 1] : std::string());
		sendFile(m_file_list[index]);
	}
	sendFinishSendFiles();
	category.print(QX_LOGG_LEVEL_DEBUG, "Sending file: %s finished", file_path.c_str());
}

void QXTraskoTcpClnS::fillList(std::string path)
{
	if (path.empty())
		throw Poco::FileNotFoundException("An empty path cannot be listed", 0);
	QXEntryKind kind = QXEntryKind::absent;
	try
	{
		kind = m_files.classifyTarget(path);
	}
	catch (Poco::Exception&)
	{
		// An unexaminable path returns before the clear, so the previous list and passed count
		// stay as they were.
		return; // nothing there (or nothing that can be examined)
	}
	m_file_list.clear();
	m_entries_passed = 0;
	// Any other kind leaves the freshly cleared list empty.
	if (kind == QXEntryKind::file)
		m_file_list.push_back(path);
	else if (kind == QXEntryKind::directory)
		fillListSubDirs(path);
}

int QXTraskoTcpClnS::fillListSubDirs(std::string dir)
{
	const _QXClnWalkPolicy policy = {QX_CLN_LIST_FIRST, QX_CLN_REMOVE_WITHOUT_FILES, m_params->m_sub_dirs != 0};
	const QXClnWalkTake list = [this](const std::string& path) { m_file_list.push_back(path); };
	int passed = 0;
	// The walk returns how many files it appended and reports the entries it skipped through
	// passed. That count is added to m_entries_passed, which fillList reset.
	const int listed = qx_cln_walk(dir, policy, logSite("fillListSubDirs"), list, m_files, &passed);
	m_entries_passed += passed;
	return listed;
}

void QXTraskoTcpClnS::sendFile(std::string file_path)
{
	sendBatchFile(file_path, m_params->m_out_dir, m_params->m_back_dir, true);
}

_QXClnEndpoint QXTraskoTcpClnS::endpoint() const
{
	return {m_params->m_srv_address, m_params->m_srv_port};
}
