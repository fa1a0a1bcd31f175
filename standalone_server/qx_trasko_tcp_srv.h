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

#include <atomic>
#include <memory>
#include <string>

#include "Poco/Timespan.h"
#include "Poco/Types.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/TCPServerConnectionFactory.h"
#include "Poco/Net/TCPServerParams.h"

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
// threads and 64 queued connections. The host part holds its own copy of the
// parameters and its map of live connections; it adds the listening socket
// and a stop flag. All server objects of the program share one mutex and one
// set of files in progress, so no two connections, on either port, receive
// one target. The TLS server derives from it.
class QXTraskoTcpSrv: public QXTraskoTcpSrvHost<QXTraskoSrvParameters>
{
public:
	// Ports 0, strings empty, nothing listening, stop flag clear. wait_limit
	// bounds each wait of its connections (the program always uses 30 s).
	explicit QXTraskoTcpSrv(Poco::Timespan wait_limit = Poco::Timespan(QX_TRASKO_SRV_WAIT_SEC, 0));

	// Stops a TCP server that still exists and waits until its connections
	// have ended.
	virtual ~QXTraskoTcpSrv();

	// Binds m_port and starts serving. Raises Poco::Exception "Server Socket
	// already has been created..." when it listens already, and the
	// framework's network exception when the port cannot be bound (the object
	// can then be started again).
	virtual void start();

	// Sets the stop flag, stops accepting, waits until every connection of
	// this object has ended (each ends within about one wait limit) and
	// closes the listening socket. Raises Poco::Exception "TCP Server hasn't
	// been created..." when nothing was started.
	virtual void stop();

	// True once stop (or the destructor) has begun, until the next start;
	// the connections go on receiving only while it is false.
	virtual bool getStopServer();

	// !getStopServer().
	bool keepReceiving() override;

protected:
	// The plain server's texts.
	static const _QXServerTexts PLAIN_TEXTS;

	// Takes socket as the listening socket, binds it to port and starts a
	// framework TCP server on it with factory (which it takes over). Raises
	// "Server Socket already has been created..." or "TCP server already has
	// been created..." when the object listens already, and the framework's
	// network exception when the bind fails; nothing is kept then.
	void listen(Poco::Net::ServerSocket* socket, int port, Poco::Net::TCPServerConnectionFactory* factory,
		const _QXServerTexts& texts);

	// The steps of stop with texts.
	void shutdown(const _QXServerTexts& texts);

	Poco::Net::TCPServerParams::Ptr          m_server_params;
	std::unique_ptr<Poco::Net::ServerSocket> m_server_socket;
	std::atomic<bool>                        m_stop_server;
};

// Turns every accepted socket of a standalone server into a connection
// receiver with the standalone texts. The framework's TCP server owns it.
class QXTraskoSrvConnectionFactory: public QXTraskoSrvSConnectionFactory
{
public:
	// A factory for the connections of server.
	explicit QXTraskoSrvConnectionFactory(QXTraskoTcpSrv& server);
};

#endif // QX_TRASKO_TCP_SRV_H
