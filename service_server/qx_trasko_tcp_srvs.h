//
// qx_trasko_tcp_srvs.h
//
// The receiving end of the transfer exchange and the service server's plain
// TCP server: the connection receiver QXTraskoSrvSConnection, written once for
// every program that receives files and reaching its server only through the
// small host interface QXTraskoSrvConnectionHost (qx_trasko_tcp_srv_host.h);
// the plain server object QXTraskoTcpSrvS, which is such a host; and the
// connection factory, one template over the connection class.
//

#ifndef QX_TRASKO_TCP_SRVS_H
#define QX_TRASKO_TCP_SRVS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Poco/Checksum.h"
#include "Poco/Clock.h"
#include "Poco/Mutex.h"
#include "Poco/Timespan.h"
#include "Poco/Types.h"
#include "Poco/Net/ServerSocket.h"
#include "Poco/Net/Socket.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Net/TCPServer.h"
#include "Poco/Net/TCPServerConnection.h"
#include "Poco/Net/TCPServerConnectionFactory.h"

#include "qx_trasko_log.h"
#include "qx_trasko_recv_file.h"
#include "qx_trasko_recv_state.h"
#include "qx_trasko_recv_target.h"
#include "qx_trasko_srvs_parameters.h"
#include "qx_trasko_tcp_srv_host.h"
#include "qx_trasko_wire.h"

// The texts in which the programs that run the connection receiver differ:
// the class names that their log categories and lines carry, and the text
// for an end of batch that brings more bytes.
struct _QXTraskoSrvConnectionTexts
{
	const char* m_connection_class;     // "QXTraskoSrvSConnection"
	const char* m_ssl_connection_class; // "QXTraskoSrvSSslConnection"
	const char* m_factory_class;        // "QXTraskoSrvSConnectionFactory"
	const char* m_ssl_factory_class;    // "QXTraskoSrvSSslConnectionFactory"
	const char* m_batch_end_error;      // "Error of data, received from Client (QX_SEND_FILE_FFINISHED_ALL)"
};

// The service server's texts.
extern const _QXTraskoSrvConnectionTexts QX_TRASKO_SRVS_CONNECTION_TEXTS;

// The receiving end of one connection: greets the client, reads headers, file
// data, end-of-file and end-of-batch messages, writes each file below the
// server's incoming directory and answers each message with a status. A file
// is received under a temporary name beside its target and replaces the
// target (which is first backed up when a backup directory is set) only
// after both CRC-32 values agree. The framework runs run() on a connection
// thread and deletes the object afterwards.
class QXTraskoSrvSConnection: public Poco::Net::TCPServerConnection
{
public:
	// Keeps the server and the texts; throws nothing (socket settings are
	// made in run()).
	QXTraskoSrvSConnection(QXTraskoSrvConnectionHost& server, const Poco::Net::StreamSocket& socket,
		const _QXTraskoSrvConnectionTexts& texts = QX_TRASKO_SRVS_CONNECTION_TEXTS);

	// Closes an open target file.
	virtual ~QXTraskoSrvSConnection();

	// The connection thread's body: registers the connection, greets, receives
	// until the client ends the batch, the server stops or a failure ends the
	// connection, then releases what it holds and unregisters. A failure is
	// answered with the status 0x7F, except a reset or closed connection and
	// a failure of a TLS connection's own reading or writing. Lets nothing out.
	void run() override;

	// Sends the status of the receiver's state as one byte (0x7F once it has
	// failed, else 0x00) after waiting for the socket to accept it. Raises
	// SockWriteStatusException or SendingDataException on failure.
	virtual void sendStatus();

	// Performs one receive step and processes it; a status is then due when
	// isStatusDue() says so. Raises on failure; a closed connection raises
	// Poco::Net::ConnectionResetException.
	virtual void receiveData();

	// True when the last receive step processed a message that is answered
	// with a status.
	bool isStatusDue() const;

protected:
	// Readies the socket before the greeting: TCP no-delay and the send and
	// receive time-outs. Returns false when the server stops before the
	// connection is ready (it then ends without a byte). Raises on failure.
	virtual bool prepareSocket();

	// TCP no-delay, the send and receive time-outs, the TLS flag and the
	// local address for log lines; then the connection's wire, whose waits
	// give way at once to a stop of the server. Raises the framework's
	// network exception on failure.
	void applySocketSettings();

	// The connection's wire; made by applySocketSettings.
	QXTraskoWire& wire();

	// Logs "New connection is created: ..." under the constructor's category
	// of class_name.
	void logNewConnection(const char* class_name);

	QXTraskoSrvConnectionHost&         m_server;
	const _QXTraskoSrvConnectionTexts& m_texts;
	const Poco::Timespan               m_wait_limit;

private:
	QXTraskoSrvSConnection(const QXTraskoSrvSConnection&) = delete;
	QXTraskoSrvSConnection& operator = (const QXTraskoSrvSConnection&) = delete;

	std::string category(const char* operation) const;
	void greetAndReceive();
	// True when a wait of the connection has seen the server stop.
	bool stopping() const;
	// Receives up to size bytes by deadline (the wire's receive);
	// readable: the caller has just seen the socket so, and the first wait
	// is skipped.
	QXWireResult receiveBy(char* buffer, int size, const Poco::Clock& deadline, bool readable = false);
	// The next message into m_buffer: its first bytes within one wait limit
	// from now, the rest of a header or an end of file within one limit from
	// the first; size is its length. False when there is none to process
	// (silence, or the server stops). Raises on a closed connection and a
	// malformed message.
	bool receiveMessage(int& size);
	// Processes the message of size bytes in m_buffer as the state expects it.
	QXReceiverEvent dispatch(int size);
	int readOn(int size, int need);
	int completeMessage(int size);
	QXReceiverEvent processHeader(int size);
	QXReceiverEvent processData(int size);
	QXReceiverEvent processFileEnd();
	QXReceiverEvent processBatchEnd(int size);
	// Sends the status due, then writes the lines of a file it confirms.
	void answer(const QXLogCategory& site);
	// The lines that follow a confirmed file's status, when one is due.
	void reportConfirmed();

	std::string             m_file_name;  // file name of the current header
	QXReceiverLanding       m_landing;    // where the current file lands
	std::string             m_back_dir;   // the backup directory copied with the header; empty: none
	uint64_t                m_file_size;  // length that the current header announced
	uint64_t                m_curr_size;  // bytes of the current file received so far
	Poco::UInt32            m_check_sum;  // CRC-32 of the last end-of-file message
	QXReceiverDirs          m_dirs;       // the directories of the connection's targets, held between files
	QXTraskoReceivedFile    m_file;       // the file being received
	bool                    m_confirmed;  // a file's confirming lines wait for its status
	std::optional<QXLogFrame> m_frame;    // the log and console frame of the file being received
	Poco::Checksum          m_solved_check_sum; // CRC-32 of the bytes received for the current file
	QXReceiverState         m_state;      // where the receiver stands between two receive steps
	QXReceiverEvent         m_last_event; // what the last receive step processed
	Poco::Clock             m_message_deadline; // the message being read must be complete by then
	bool                    m_is_secure;  // the socket is a TLS socket
	std::string             m_address;    // the socket's local address, for log lines
	std::vector<char>       m_buffer;     // one receive, at most QX_TRASKO_MESSAGE_SIZE bytes
	// Every wait, receive and send of the connection; its destruction makes
	// a TLS socket block again, before the framework closes the socket.
	std::unique_ptr<QXTraskoWire> m_wire;
};

// The service server's plain TCP server: binds the configured port, runs a
// framework TCP server on it with at most 10 connection threads and 64
// queued connections, and holds what its connections share (the host part,
// whose start and stop it uses). setParams may be called while it runs:
// changed directories apply to the next file header, ports and TLS paths
// take effect at the next start. A stop without a start only waits for the
// connections still registered. The TLS server derives from it. The
// program's server objects share one set of files in progress.
class QXTraskoTcpSrvS: public QXTraskoTcpSrvHost<STraskoSrvSParameters>
{
public:
	// Ports 0, strings empty, stopped, on setup's set of files in progress
	// and wait limit.
	explicit QXTraskoTcpSrvS(const QXTraskoSrvSetup& setup = QXTraskoSrvSetup());

	// Stops the server when it runs, waiting for its connections.
	virtual ~QXTraskoTcpSrvS();

	// True from a successful start until stop.
	virtual bool getServerStarted();

protected:
	// The service server's start and stop rules.
	static const _QXTraskoServerRules RULES;

	// The plain server's texts.
	static const _QXServerTexts PLAIN_TEXTS;

	const _QXServerTexts& serverTexts() override;

	// A new plain connection factory on this server with the service texts.
	Poco::Net::TCPServerConnectionFactory* createConnectionFactory() override;
};

// The member of the connection texts that names a connection factory.
using QXTraskoSrvFactoryName = const char* _QXTraskoSrvConnectionTexts::*;

// Log, at DEBUG under their own categories, the construction, the
// destruction and a createConnection of the factory that name names in
// texts. A factory of another name than m_factory_class (the TLS one)
// extends the plain one: its construction and destruction are framed by the
// plain factory's lines.
void qx_log_factory_constructed(const _QXTraskoSrvConnectionTexts& texts, QXTraskoSrvFactoryName name);
void qx_log_factory_destroyed(const _QXTraskoSrvConnectionTexts& texts, QXTraskoSrvFactoryName name) noexcept;
void qx_log_factory_creating(const _QXTraskoSrvConnectionTexts& texts, QXTraskoSrvFactoryName name) noexcept;

// Turns every accepted socket of a server into a TConnection (the plain or
// the TLS connection receiver) on the server and the program's texts, as
// the framework's TCPServerConnectionFactoryImpl does for connections that
// need the socket only; TName is the member of the texts that names the
// factory in log lines. The framework's TCP server owns it.
template <class TConnection, QXTraskoSrvFactoryName TName = &_QXTraskoSrvConnectionTexts::m_factory_class>
class QXTraskoSrvConnectionFactoryImpl: public Poco::Net::TCPServerConnectionFactory
{
public:
	// Keeps the server and the texts, which outlive it.
	QXTraskoSrvConnectionFactoryImpl(QXTraskoSrvConnectionHost& server, const _QXTraskoSrvConnectionTexts& texts):
		m_server(server),
		m_texts(texts)
	{
		qx_log_factory_constructed(m_texts, TName);
	}

	~QXTraskoSrvConnectionFactoryImpl() override
	{
		qx_log_factory_destroyed(m_texts, TName);
	}

	// A new TConnection on the server, the socket and the texts.
	Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
	{
		qx_log_factory_creating(m_texts, TName);
		return new TConnection(m_server, socket, m_texts);
	}

private:
	QXTraskoSrvConnectionHost&         m_server;
	const _QXTraskoSrvConnectionTexts& m_texts;
};

// The factory of the plain connection receivers.
using QXTraskoSrvSConnectionFactory = QXTraskoSrvConnectionFactoryImpl<QXTraskoSrvSConnection>;

#endif // QX_TRASKO_TCP_SRVS_H
