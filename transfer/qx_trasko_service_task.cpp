//
// qx_trasko_service_task.cpp
//

#include "qx_trasko_service_task.h"


QXTraskoServiceTask::QXTraskoServiceTask(const std::string& name):
	Poco::Task(name),
	m_cancel_requested(false)
{
}


QXTraskoServiceTask::~QXTraskoServiceTask()
{
}


void QXTraskoServiceTask::cancel()
{
	// Recorded before the framework's cancel, so isCancelRequested() still sees it even if run()
	// later resets the framework's state.
	m_cancel_requested = true;
	Poco::Task::cancel();
}


bool QXTraskoServiceTask::isCancelRequested() const
{
	return m_cancel_requested || isCancelled();
}


bool QXTraskoServiceTask::sleepUnlessCancelled(long milliseconds)
{
	// Checked first: a cancel that has already been recorded returns true without any wait.
	if (isCancelRequested())
		return true;
	return sleep(milliseconds);
}
