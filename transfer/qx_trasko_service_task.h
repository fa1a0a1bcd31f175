//
// qx_trasko_service_task.h
//
// The base of the service programs' tasks: a POCO task that sees a cancel
// however early it comes.
//

#ifndef QX_TRASKO_SERVICE_TASK_H
#define QX_TRASKO_SERVICE_TASK_H

#include <atomic>
#include <string>

#include "Poco/Task.h"

// The base of a service program's tasks: a POCO task that sees a cancel
// however early it comes. The task manager may cancel a task before a pool
// thread has begun to run it, and the framework's run() then overwrites the
// cancelling state; this class keeps its own record of every cancel, so a
// task loop that tests isCancelRequested() and waits with
// sleepUnlessCancelled() always ends after a cancel.
class QXTraskoServiceTask: public Poco::Task
{
public:
	// A task of that name; no cancel recorded.
	explicit QXTraskoServiceTask(const std::string& name);

	// Records the cancel, then cancels as the framework's task does.
	void cancel() override;

	// True once cancel() has been called, whatever the framework's state says.
	bool isCancelRequested() const;

	// Waits up to milliseconds or until a cancel, with the framework's
	// cancellable sleep; returns true at once, without waiting, when a cancel
	// has been recorded. True when a cancel ended or prevented the wait.
	bool sleepUnlessCancelled(long milliseconds);

protected:
	~QXTraskoServiceTask() override;

private:
	std::atomic<bool> m_cancel_requested;
};

#endif // QX_TRASKO_SERVICE_TASK_H
