//
// test_srvs_shell.cpp
//
// The service application shell without a program around it: the settings
// that make it a program, the header line, the error handler's reports and
// restart requests, the control task's start and stop, and the service
// task's view of a cancel that comes before the task runs.
//

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/ErrorHandler.h"
#include "Poco/Exception.h"
#include "Poco/TaskManager.h"
#include "Poco/ThreadPool.h"

#include "qx_trasko_srvs_appl.h"
#include "qx_trasko_service_task.h"
#include "qx_trasko_srvs_settings.h"
#include "qx_version.h"
#include "support/child_process.h"

using qx_test::waitFor;

namespace {

// A control task that runs until it is cancelled and counts the restart
// requests it is given.
class FakeControl: public QXTraskoServiceTask
{
public:
	FakeControl():
		QXTraskoServiceTask("FakeControl")
	{
	}

	void setRestart()
	{
		++s_restarts;
	}

	void runTask() override
	{
		s_running = true;
		while (!isCancelRequested())
			sleepUnlessCancelled(60000);
		s_ended = true;
	}

	static std::atomic<int>  s_restarts;
	static std::atomic<bool> s_running;
	static std::atomic<bool> s_ended;
};

std::atomic<int>  FakeControl::s_restarts{0};
std::atomic<bool> FakeControl::s_running{false};
std::atomic<bool> FakeControl::s_ended{false};

// A shell around FakeControl under names of its own.
QXTraskoSrvSAppl::_QXApplSettings fakeSettings()
{
	QXTraskoSrvSAppl::_QXApplSettings settings = qx_service_server_settings();
	settings.m_appl_name = "qx_srvs_shell_test";
	settings.m_class_name = "QXTraskoTstSAppl";
	settings.m_handler_name = "QXTraskoTstSErrorHandler";
	settings.m_with_config = true;
	QXTraskoSrvSAppl::setControl<FakeControl, &FakeControl::setRestart>(settings);
	return settings;
}

} // namespace


TEST(SrvsShell, ServerSettingsNameTheServiceServer)
{
	QXTraskoSrvSAppl::_QXApplSettings settings = qx_service_server_settings();
	EXPECT_EQ(settings.m_appl_name, "qx_trasko_srvs");
	EXPECT_EQ(settings.m_class_name, "QXTraskoSrvSAppl");
	EXPECT_EQ(settings.m_handler_name, "QXTraskoSrvSErrorHandler");
	EXPECT_EQ(settings.m_key_fname, "srv.zq.qarvenix.key");
	EXPECT_EQ(settings.m_cert_fname, "srv.zq.qarvenix.cert");
	EXPECT_EQ(settings.m_ca_fname, "ca.zq.qarvenix.pem");
	EXPECT_FALSE(settings.m_with_config);
	EXPECT_TRUE(settings.m_create_control);
	EXPECT_TRUE(settings.m_restart_control);

	QXTraskoSrvSAppl appl(settings);
	EXPECT_TRUE(appl.getConfig().isNull());
	EXPECT_EQ(appl.getTaskManager(), nullptr);
}


TEST(SrvsShell, HeaderLineJoinsTheProductConstants)
{
	QXTraskoSrvSAppl appl(fakeSettings());
	EXPECT_FALSE(appl.getConfig().isNull());
	std::string expected = std::string(get_qx_solution_product_name_a()) + " " + get_qx_solution_version_str_a()
		+ " " + get_qx_solution_copyright_a() + ". " + get_qx_solution_build_date_a() + ".";
	EXPECT_EQ(appl.getHeaderInfo(), expected);
	EXPECT_EQ(appl.getHeaderInfo().rfind("relaydock tool 0.0.9.9 ", 0), 0u);
	// The notice ends in one full stop before the build date.
	EXPECT_EQ(appl.getHeaderInfo(), "relaydock tool 0.0.9.9 Copyright (C) 2019 Qarvenix. All rights reserved. "
		+ std::string(get_qx_solution_build_date_a()) + ".");
	EXPECT_EQ(appl.getHeaderInfo().find(".."), std::string::npos);
}


TEST(SrvsShell, ErrorHandlerReportsEachKindAndAsksForARestart)
{
	QXTraskoSrvSAppl appl(fakeSettings());
	appl.restart();
	EXPECT_EQ(FakeControl::s_restarts, 0);

	appl.startControl();
	ASSERT_NE(appl.getTaskManager(), nullptr);
	ASSERT_TRUE(waitFor([] { return FakeControl::s_running.load(); }, std::chrono::seconds(10)));

	::testing::internal::CaptureStdout();
	QXTraskoSrvSAppl::QXTraskoSrvSErrorHandler& handler = appl.getErrorHandler();
	handler.exception(Poco::IOException("disk full"));
	handler.exception(std::runtime_error("bad state"));
	handler.exception();
	std::string console = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(console.find("Exception: ClassName = Poco::IOException Message = I/O error: disk full\n"),
		std::string::npos) << console;
	EXPECT_NE(console.find("Exception: Message = bad state\n"), std::string::npos) << console;
	EXPECT_NE(console.find("Exception...\n"), std::string::npos) << console;
	EXPECT_EQ(FakeControl::s_restarts, 3);

	// As a framework thread reaches it.
	Poco::ErrorHandler* previous = Poco::ErrorHandler::set(&handler);
	::testing::internal::CaptureStdout();
	Poco::ErrorHandler::handle(Poco::Exception("escaped"));
	::testing::internal::GetCapturedStdout();
	Poco::ErrorHandler::set(previous);
	EXPECT_EQ(FakeControl::s_restarts, 4);

	appl.stopControl();
	EXPECT_TRUE(FakeControl::s_ended);
	EXPECT_EQ(appl.getTaskManager(), nullptr);
	appl.restart();
	EXPECT_EQ(FakeControl::s_restarts, 4);
}


TEST(SrvsShell, ServiceTaskSeesACancelThatComesBeforeItRuns)
{
	Poco::ThreadPool pool(1, 1);
	Poco::TaskManager manager(pool);
	Poco::AutoPtr<FakeControl> task = new FakeControl;
	task->cancel();
	task->duplicate();
	manager.start(task.get());
	EXPECT_TRUE(waitFor([] { return FakeControl::s_ended.load(); }, std::chrono::seconds(10)));
	EXPECT_TRUE(task->isCancelRequested());
	task->cancel(); // ends a task that missed the first cancel, so the join returns
	manager.joinAll();
}
