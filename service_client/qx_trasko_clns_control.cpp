//
// qx_trasko_clns_control.cpp
//

#include "qx_trasko_clns_control.h"

#include "Poco/Exception.h"
#include "Poco/Util/AbstractConfiguration.h"

#include "qx_logg.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_lib.h"

using Poco::Util::AbstractConfiguration;


QXTraskoClnSControl::QXTraskoClnSControl():
	QXTraskoServiceTask("QXTraskoClnSControl"),
	m_thread_pool(2, 16, 60),
	m_task_manager(m_thread_pool),
	m_restart_scan(false)
{
	QXLogCategory category("QXTraskoClnSControl::QXTraskoClnSControl()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoClnSControl::QXTraskoClnSControl()");
}


QXTraskoClnSControl::~QXTraskoClnSControl()
{
	QXLogCategory category("QXTraskoClnSControl::~QXTraskoClnSControl()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoClnSControl::~QXTraskoClnSControl()");
	qx_clns_run_reported(category, [this] () { stopAllScans(); });
}


void QXTraskoClnSControl::setRestart()
{
	m_restart_scan = true;
}


void QXTraskoClnSControl::runTask()
{
	QXLogCategory category("QXTraskoClnSControl::runTask()");
	category.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoClnSControl::runTask()");
	m_scan = nullptr;

	for (;;)
	{
		runPass();
		if (isCancelRequested())
			break;
		// A cancel during the wait cuts it short; one more pass follows.
		qx_clns_run_reported(category, [this] () { sleepUnlessCancelled(QX_CONTROL_PASS_MS); });
	}

	// A scan task that still runs keeps its task manager's reference; the
	// destructor stops it.
	m_scan = nullptr;
}


void QXTraskoClnSControl::runPass()
{
	QXLogCategory category("QXTraskoClnSControl::runTask()");
	qx_clns_run_reported(category, [this, &category] () {
		std::string out_dir;
		std::string back_dir;
		int control_code = 1;
		reloadConfiguration(out_dir, back_dir, control_code);

		category.framed(QX_LOGG_LEVEL_TRACE, "QXTraskoClnSControl ------------------------", [&] {
			category.print(QX_LOGG_LEVEL_TRACE, "out_dir\t\t= %s", qx_escape_text(out_dir).c_str());
			category.print(QX_LOGG_LEVEL_TRACE, "back_dir\t\t= %s", qx_escape_text(back_dir).c_str());
			category.print(QX_LOGG_LEVEL_TRACE, "control_code = %d", control_code);
		});

		// The restart comes first, whatever control_code says; a request
		// that arrives while it runs is covered by it.
		if (m_restart_scan)
		{
			stopAllScans();
			m_restart_scan = false;
		}
		dispatch(control_code);
	});
}


void QXTraskoClnSControl::reloadConfiguration(std::string& out_dir, std::string& back_dir, int& control_code)
{
	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
	Poco::Mutex::ScopedLock lock(configs->getSyncConfigMutex());

	configs->readConfC();
	configs->readConfP();

	AbstractConfiguration::Ptr appl = configs->requireLayer("appl");
	AbstractConfiguration::Ptr conf_c = configs->requireLayer("conf_c");

	out_dir = conf_c->getString("out_dir");
	back_dir = conf_c->getString("back_dir");

	// The defaults live in the in-memory layer only: the file keeps its empty
	// value, and the next reload needs them filled in again.
	std::string work_dir = qx_work_directory(appl->getString("appl_data_dpath"));
	if (out_dir.empty())
		conf_c->setString("out_dir", work_dir + "cln_out");
	if (back_dir.empty())
		conf_c->setString("back_dir", work_dir + "cln_backups");

	out_dir = conf_c->getString("out_dir");
	back_dir = conf_c->getString("back_dir");
	control_code = conf_c->getInt("control_code", 1);
}


void QXTraskoClnSControl::stopAllScans()
{
	if (m_scan)
		m_scan->cancel();
	m_task_manager.cancelAll();
	m_task_manager.joinAll();
	m_scan = nullptr;
}


void QXTraskoClnSControl::dispatch(int control_code)
{
	const QXLogCategory category("QXTraskoClnSControl::runTask()");

	// A scan task ends only after a cancel, and every cancel issued here
	// drops it; one that has ended all the same is no scan task any more.
	if (m_scan && m_scan->state() == Poco::Task::TASK_FINISHED)
		m_scan = nullptr;

	switch (control_code)
	{
	case 1:
		category.log(QX_LOGG_LEVEL_TRACE, "control_code == send_files");
		// A stopped scan task ends only after the batch it is sending; the
		// task manager holds it until then, and the new one starts at the
		// first pass that finds it gone, so two never send at once.
		if (!m_scan && m_task_manager.count() == 0)
			startScan();
		break;
	case 2:
		category.log(QX_LOGG_LEVEL_TRACE, "control_code == stop_scan");
		if (m_scan)
		{
			m_scan->cancel();
			m_scan = nullptr;
		}
		break;
	default:
		category.log(QX_LOGG_LEVEL_TRACE, "default (break_scan)");
		break;
	}
}


void QXTraskoClnSControl::startScan()
{
	Poco::AutoPtr<QXTraskoClnSScan> scan(new QXTraskoClnSScan);
	// The task manager takes over the reference it is given, also when the
	// start fails; m_scan keeps one of its own only for a started task.
	m_task_manager.start(scan.duplicate());
	m_scan = scan;
}
