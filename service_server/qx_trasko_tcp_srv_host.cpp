//
// qx_trasko_tcp_srv_host.cpp
//

#include "qx_trasko_tcp_srv_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "qx_common.h"

namespace
{
	const int QX_STOP_POLL_MS = 500; // the wait looks at the connection map this often
}

//
// QXTraskoSrvConnectionHost
//

QXTraskoSrvConnectionHost::~QXTraskoSrvConnectionHost()
{
}

Poco::Timespan QXTraskoSrvConnectionHost::getWaitLimit()
{
	return Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0);
}

//
// Log frames and the wait for connections
//

void qx_log_server_started(const QXLogCategory& category, const _QXTraskoServerTexts& texts, unsigned port)
{
	qx_log_framed(category, texts.m_started + std::to_string(port));
}

void qx_log_server_stopped(const QXLogCategory& category, const _QXTraskoServerTexts& texts)
{
	qx_log_framed(category, texts.m_stopped);
}

void qx_wait_for_connections(Poco::Mutex& mutex, const QXTraskoSrvConnections& connections,
	const Poco::Net::TCPServer* server)
{
	for (;;)
	{
		size_t live = 0;
		{
			Poco::Mutex::ScopedLock lock(mutex);
			live = connections.size();
		}
		if (live == 0 && server)
			live = static_cast<size_t>(server->currentConnections());
		if (live == 0)
			return;
		qx_sleep(QX_STOP_POLL_MS);
	}
}
