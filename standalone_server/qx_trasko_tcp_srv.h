//
// qx_trasko_tcp_srv.h
//
// The standalone server's parameter record and its plain TCP server object
// QXTraskoTcpSrv. Every accepted connection runs the service server's
// connection receiver, which reaches this object only through its host
// interface; the receiver's log texts carry the standalone class names.
//

#ifndef QX_TRASKO_TCP_SRV_H
#define QX_TRASKO_TCP_SRV_H

#include <string>

#include "Poco/Timespan.h"
#include "Poco/Net/TCPServerConnectionFactory.h"

#include "qx_trasko_tcp_srvs.h"

// The standalone server's parameters: the application fills one record from
// the command line and the configuration, and each server object keeps a copy.
// The fields are those of the service server's record, in the same order, with
// the operation code in place of the control code.
struct QXTraskoSrvParameters
{
	// What the command line asks for.
	enum OperationCode
	{
		none         = 0, // no command given
		start_server = 1,
		help         = 2
	};

	int         m_op_code = none;   // an OperationCode
	std::string m_in_dir;           // received files go below it
	std::string m_back_dir;         // backup directory for replaced files; empty: no backups
	int         m_port = 0;         // plain TCP port
	int         m_ssl_port = 0;     // TLS port
	std::string m_ssl_key_fpath;    // private-key file of the TLS server
	std::string m_ssl_cert_fpath;   // certificate file of the TLS server
	std::string m_ssl_ca_cert_fpath; // CA file that client certificates are verified against
};

// The texts of the standalone server's connections: its class names in log
// categories and lines, and its text for an end of batch that brings more bytes.
extern const _QXTraskoSrvConnectionTexts QX_TRASKO_SRV_CONNECTION_TEXTS;

// The standalone server runs the service server's connection receiver as it
// stands, on its own server objects and with its own texts.
using QXTraskoSrvConnection = QXTraskoSrvSConnection;

// The standalone server's plain TCP server: binds its port on all local IPv4
// addresses and runs a framework TCP server there with at most 10 connection
// threads and 64 queued connections, through the host part's start and stop
// on the standalone rules: a second start is refused before any bind, a stop
// without a start raises, and the stop is reported once the connections
// have ended; the connections go on receiving until a stop. The program's
// server objects share one set of files in progress, so no two connections,
// on either port, receive one target. The TLS server derives from it.
class QXTraskoTcpSrv: public QXTraskoTcpSrvHost<QXTraskoSrvParameters>
{
public:
	// Ports 0, strings empty, nothing listening, stop flag clear, on
	// setup's set of files in progress and wait limit.
	explicit QXTraskoTcpSrv(const QXTraskoSrvSetup& setup = QXTraskoSrvSetup());

	// Stops a TCP server that still exists and waits until its connections
	// have ended.
	virtual ~QXTraskoTcpSrv();

	// True once stop (or the destructor) has begun, until the next start;
	// the connections go on receiving only while it is false.
	virtual bool getStopServer();

protected:
	// The standalone server's start and stop rules.
	static const _QXTraskoServerRules RULES;

	// The plain server's texts.
	static const _QXServerTexts PLAIN_TEXTS;

	const _QXServerTexts& serverTexts() override;

	// A new plain connection factory on this server with the standalone texts.
	Poco::Net::TCPServerConnectionFactory* createConnectionFactory() override;
};

// The factory of the standalone server's plain connections: the service
// server's, given the standalone texts.
using QXTraskoSrvConnectionFactory = QXTraskoSrvSConnectionFactory;

#endif // QX_TRASKO_TCP_SRV_H
