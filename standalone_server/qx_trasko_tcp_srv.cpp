//
// qx_trasko_tcp_srv.cpp
//

#include "qx_trasko_tcp_srv.h"

#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_lib.h"

const _QXTraskoSrvConnectionTexts QX_TRASKO_SRV_CONNECTION_TEXTS =
{
	"QXTraskoSrvConnection",
	"QXTraskoSrvSslConnection",
	"QXTraskoSrvConnectionFactory",
	"QXTraskoSrvSslConnectionFactory",
	"Error of data, received from Client (QX_SEND_FILE_FSTOP_SERVER,QX_SEND_FILE_FFINISHED_ALL)"
};

//
// QXTraskoTcpSrv
//

// The connections receive until a stop; a second start is refused before
// any bind; a stop without a start raises; the stop is reported once the
// connections have ended and the listening socket is closed.
namespace
{
	// The standalone server's rules: its connections receive until a stop,
	// a second start is refused before any bind, a stop without a server
	// raises, and the stop is reported once the connections have ended.
	constexpr _QXTraskoServerRules standaloneServerRules()
	{
		_QXTraskoServerRules rules{};
		rules.m_receiving_until_stopped  = true;
		rules.m_refuse_start_before_bind = true;
		rules.m_stop_needs_a_server      = true;
		rules.m_report_stop_after_wait   = true;
		return rules;
	}
}

const _QXTraskoServerRules QXTraskoTcpSrv::RULES = standaloneServerRules();

const QXTraskoTcpSrv::_QXServerTexts QXTraskoTcpSrv::PLAIN_TEXTS = qx_plain_server_texts("QXTraskoTcpSrv");

QXTraskoTcpSrv::QXTraskoTcpSrv(const QXTraskoSrvSetup& setup):
	QXTraskoTcpSrvHost(setup, RULES)
{
	QXLogCategory site("QXTraskoTcpSrv::QXTraskoTcpSrv()");
	site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSrv::QXTraskoTcpSrv()");
}

QXTraskoTcpSrv::~QXTraskoTcpSrv()
{
	try
	{
		QXLogCategory site("QXTraskoTcpSrv::~QXTraskoTcpSrv()");
		site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSrv::~QXTraskoTcpSrv()");
		if (m_server)
		{
			site.log(QX_LOGG_LEVEL_DEBUG, "Start stopping of the TCP Server...");
			stopAccepting();
			site.log(QX_LOGG_LEVEL_DEBUG, "The TCP Server has been stopped...");
			// The connection threads use this object until they unregister.
			endConnections();
		}
		m_server_params = nullptr;
		site.log(QX_LOGG_LEVEL_DEBUG, "The TCPServerParams has been releaed...");
	}
	catch (...)
	{
		// A destructor lets nothing out; the stop has logged what it met.
	}
}

bool QXTraskoTcpSrv::getStopServer()
{
	return !keepReceiving();
}

const QXTraskoTcpSrv::_QXServerTexts& QXTraskoTcpSrv::serverTexts()
{
	return PLAIN_TEXTS;
}

Poco::Net::TCPServerConnectionFactory* QXTraskoTcpSrv::createConnectionFactory()
{
	return new QXTraskoSrvConnectionFactory(*this, QX_TRASKO_SRV_CONNECTION_TEXTS);
}
