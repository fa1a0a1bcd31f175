//
// qx_trasko_clns_control.h
//
// The service client's control task: every 5 seconds it reloads both
// configuration files, fills in the default outgoing and backup directories,
// reads control_code and starts, stops or restarts the scan task.
//

#ifndef QX_TRASKO_CLNS_CONTROL_H
#define QX_TRASKO_CLNS_CONTROL_H

#include <atomic>
#include <string>

#include "Poco/AutoPtr.h"
#include "Poco/TaskManager.h"
#include "Poco/ThreadPool.h"

#include "qx_trasko_clns_scan.h"
#include "qx_trasko_service_task.h"

// The one task that the service application shell runs for the service
// client. It runs the scan task on a thread pool (2 to 16 threads) and a task
// manager of its own, shares the scan task with that manager by counted
// reference, and runs one scan task at a time: a new one starts only once the
// one it stopped has ended. On destruction it cancels the scan task and waits
// for its last pass. A restart request (from the shell's error handler, on
// any thread) replaces the scan task at the next pass that gets past its
// configuration steps.
class QXTraskoClnSControl: public QXTraskoServiceTask
{
public:
	// The time between the end of one pass and the start of the next.
	static constexpr long QX_CONTROL_PASS_MS = 5000;

	// Task "QXTraskoClnSControl" with its pool (2 to 16 threads, 60 s idle
	// time) and task manager; no scan task, no restart request.
	QXTraskoClnSControl();

	// Asks for a restart of the scan task. Safe on any thread at any time
	// while the control task exists.
	void setRestart();

	// The control loop: one pass at once, then after every pass either the
	// end (when cancelled, however early) or a wait of QX_CONTROL_PASS_MS and
	// the next pass. A scan task still running at the end keeps running
	// until the destructor stops it.
	void runTask() override;

protected:
	// Cancels every task of the own task manager, waits for them (the scan
	// task's last pass included), then destroys the task manager and the
	// pool, in this order.
	~QXTraskoClnSControl() override;

private:
	QXTraskoClnSControl(const QXTraskoClnSControl&);
	QXTraskoClnSControl& operator = (const QXTraskoClnSControl&);

	// One pass; every failure is reported on the console and at ERROR and
	// ends the pass, a pending restart request included.
	void runPass();

	// Under the configuration mutex: reloads both files, fills an empty
	// out_dir with <work>cln_out and an empty back_dir with <work>cln_backups
	// in the "conf_c" layer (in memory only), and returns both directories
	// and control_code (default 1). Raises on failure; the mutex is free
	// again on every path.
	void reloadConfiguration(std::string& out_dir, std::string& back_dir, int& control_code);

	// Cancels and awaits every task of the own task manager and forgets the
	// scan task.
	void stopAllScans();

	// control_code 1: starts a new scan task unless one runs or a cancelled
	// one has not ended yet (a later pass starts it then); 2: cancels the
	// running one (it ends on its own thread, after its batch); any other
	// value: nothing.
	void dispatch(int control_code);

	// Creates a scan task and starts it on the own task manager; after a
	// failed start no scan task is kept, so the next pass tries again.
	void startScan();

	Poco::ThreadPool                 m_thread_pool;
	Poco::TaskManager                m_task_manager;
	std::atomic<bool>                m_restart_scan;

	// The current scan task, only touched on the control task's thread: empty
	// when runTask begins, released when it returns, dropped whenever the
	// scan task is cancelled; a scan task that has finished counts as none.
	// A cancelled one lives on in m_task_manager until it has ended.
	Poco::AutoPtr<QXTraskoClnSScan>  m_scan;
};

#endif // QX_TRASKO_CLNS_CONTROL_H
