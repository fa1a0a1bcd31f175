//
// qx_trasko_cln_exchange.h
//
// The sending end of the transfer exchange, shared by the service client's
// senders and the standalone client's senders: reading a status, sending a
// message with a code, sending raw file bytes, sending one file and ending a
// batch, over a connected stream socket (plain or TLS), and the attempts of a
// batch; each file of a batch is delivered by QXClnDelivery.
//

#ifndef QX_TRASKO_CLN_EXCHANGE_H
#define QX_TRASKO_CLN_EXCHANGE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Poco/DateTime.h"
#include "Poco/Net/Context.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Timespan.h"

#include "qx_logf.h"
#include "qx_trasko_cln_delivery.h"
#include "qx_trasko_cln_walk.h"
#include "qx_trasko_files.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_wire.h"

// The time limits of a sender. The programs keep the defaults; tests shorten
// them.
struct _QXTraskoClnLimits
{
	Poco::Timespan m_status_wait  = Poco::Timespan(QX_TRASKO_WAIT_SEC, 0); // greeting and every status
	Poco::Timespan m_write_wait   = Poco::Timespan(QX_TRASKO_WAIT_SEC, 0); // write readiness before a header or an end of batch
	Poco::Timespan m_connect_wait = Poco::Timespan(QX_TRASKO_WAIT_SEC, 0); // TLS connect with its handshake
	long           m_attempt_pause_ms = 1000;              // pause between two attempts of a batch
};

// The receiver a sender connects to, as its parameter record names it: the
// address text as configured and the port.
struct _QXClnEndpoint
{
	std::string m_address;
	int         m_port;
};

// When a sender closes the connection of a failed attempt: after the
// failure's report (the service client's order) or before it (the
// standalone client's).
enum _QXClnFailedAttemptClose
{
	QX_CLN_CLOSE_AFTER_REPORT,
	QX_CLN_CLOSE_BEFORE_REPORT
};

// The five exchange operations of a sender, written once for every sender
// class. A sender derives from this class and names itself: the name begins
// the log categories and texts ("QXTraskoTcpClnS::sendFile()" and
// "QXTraskoTcpCln::sendFile()" are the same code). The exchange owns the
// connection of a batch, one wire on its socket, and opens, closes and logs
// it; a derived sender only names its receiver (endpoint) and makes the
// connected socket (makeSocket). A step that fails raises; the outcome of a
// batch is set by the attempts (sendInAttempts) alone, or by a sender's
// listing that ends the batch before them. Every call between the
// operations goes through the virtual table.
//
// Beyond the bare exchange, the operations guard against statuses that a
// receiver sent again after a silence: whatever is readable before a header,
// an end of file or an end of batch is discarded, and a 0x7F among it fails
// the step. A status is one byte: a byte that comes with it or is already
// there behind it fails the step, since no receiver sends one. A file sends
// exactly the number of bytes its header announced.
class QXTraskoClnExchange
{
public:
	// Names the sender (class_name, such as "QXTraskoTcpClnS"); no
	// connection, getCurrResult() 127, the default limits. Every file
	// operation of the exchange and of the sender's walk goes through files,
	// which outlives the sender.
	explicit QXTraskoClnExchange(const std::string& class_name,
		QXTraskoFiles& files);

	// A connection still held (only when a caller opened one and never
	// closed it) goes with its wire: the framework closes the socket as its
	// last handle goes.
	virtual ~QXTraskoClnExchange();

	// Sends one file over the open connection: the header for the last
	// component of file_path, sub_dir and file_size; its status; the bytes
	// (sendFileData); the end of file with the CRC-32; its status.
	// Returns: once the receiver confirmed the checksum.
	// Raises: a plain Poco::Exception with the failure's code and a text
	// that names its cause (this system's exceptions' message, the
	// framework's display text); a file shorter or longer than file_size
	// fails before its end of file goes out.
	// Leaves: the identity of the file read and why a send failed, which
	// sendBatchFile hands to the delivery.
	virtual void sendFile(std::string file_path, std::string sub_dir, uint64_t file_size);

	// Sends the end of batch (0x04, after the write wait) and reads its
	// status; afterwards the batch counts as confirmed until the connection
	// is closed. Failures are passed on.
	virtual void sendFinishSendFiles();

	// Waits up to the status limit for readable data, receives what is there
	// and succeeds when it is the one byte expected and no further byte is
	// there to be received at once (on the socket, or held by the TLS
	// layer). Raises SockReadStatusException when nothing became readable or
	// the stop check gave the wait up, ReceivingStatusException otherwise
	// (the text of a 0x7F when one is among the bytes).
	virtual void recvStatus(char expected);

	// Sends code followed by length bytes of data (nothing of data when
	// length is less than 1) as one message. Whenever the socket takes
	// nothing, the send waits for it up to the write limit (poll_synch or
	// not) and gives way to the stop check. Raises Poco::Exception for a
	// payload above 65535 bytes or without data, SockWriteStatusException
	// when the socket took nothing within the limit or the stop check gave
	// the send up, SendingDataException for a short send.
	virtual void sendData(char code, const char* data, int length, bool poll_synch);

	// Sends size raw bytes; 0 bytes send nothing. Whenever the socket takes
	// nothing, the send waits for it up to the write limit and gives way to
	// the stop check. Raises SockWriteStatusException when the socket took
	// nothing within the limit or the stop check gave the send up,
	// SendingDataException for a short send.
	virtual void sendData(const char* data, int size);

	// Replaces the time limits; takes effect at the next operation.
	void setLimits(const _QXTraskoClnLimits& limits);

	// The time limits in force.
	const _QXTraskoClnLimits& getLimits() const;

	// Sets the check that every wait of the operations (for a status, or for
	// the socket to take bytes) asks between its slices, a few times a
	// second: once it is true, a wait that has lasted about a second
	// (QX_SOCKET_STOP_GRACE_MS) gives up, the step fails and sendInAttempts
	// makes no further attempt; a receiver that answers at once still
	// completes the batch. Empty (the default): the waits end only at their
	// limits. Set by the owner while no operation runs; the check is asked on
	// the operations' thread. A connection takes the check in force when it
	// is opened.
	void setStop(const QXSocketStop& stop);

	// True when a stop check is set and says to stop.
	bool stopRequested() const;

	// The outcome of the last batch: 0 success, 127 failure (127 before the
	// first). Set by sendInAttempts, or by a sender's listing that ended the
	// batch; no single step changes it.
	char getCurrResult() const;

	// True from the confirmed end of a batch until the connection is closed.
	bool isBatchConfirmed() const;

	// The files the current (or last) attempt left in place without
	// delivering them (QXClnDelivery::filesLeft).
	int getFilesLeft() const;

	// True while a connection is held.
	bool hasSocket() const;

	// From now on this sender keeps its record of confirmed files whose
	// settling failed in other's record (the senders of one program, so that
	// a change of the sender between batches still knows them). Only while
	// neither sends.
	void shareUnsettled(const QXTraskoClnExchange& other);

	// The record of confirmed files whose settling failed.
	const QXClnUnsettledFiles& getUnsettled() const;

	// Opens the batch's connection on the socket of makeSocket, with its
	// wire (and the stop check in force), and logs "Connection: address =
	// ... port = ... is opened" at DEBUG under the connection's
	// "openConnection()" category (connectionName).
	// Raises: Poco::Exception "Stream Socket already is created and
	// connected..." while a connection is held; what makeSocket raises.
	// Leaves: no connection after a failure, nothing open.
	virtual void openConnection();

	// Closes the batch's connection: the wire gives the socket back as it
	// found it, the socket is shut down (over TLS: the closing alert, a send
	// bounded by the write limit) and closed, and "... is closed" is logged
	// under the connection's "closeConnection()" category. Nothing without a
	// connection.
	// Raises: a failing shutdown, unless the end of the batch had been
	// confirmed on this connection (then a WARN line under that category).
	// Leaves: no connection, on every path.
	virtual void closeConnection();

protected:
	// The logging site of one operation: the sender's name, "::", operation
	// and "()".
	QXLogCategory logSite(const char* operation) const;

	// The receiver of the derived sender, read from its parameters at each
	// opening. Raises nothing.
	virtual _QXClnEndpoint endpoint() const = 0;

	// The name that begins the categories of openConnection and
	// closeConnection: the sender's name unless a derived sender has its own.
	virtual std::string connectionName() const;

	// The connected socket of a new connection, set up for the exchange
	// (qx_cln_set_up_connected). By default a plain socket to endpoint(), as
	// connect connects it; a TLS sender makes its own with connectTls.
	// Raises: the framework's exceptions of the address, the connect and the
	// set-up. Leaves: nothing open after a failure.
	virtual Poco::Net::StreamSocket makeSocket();

	// A new plain socket connected to address as the framework's blocking
	// connect does, without a limit of its own; with a stop check the
	// connect waits in slices and gives way to it.
	// Raises: the framework's exception for a connect that fails,
	// SockWriteStatusException for a stop. Leaves: nothing open after it.
	Poco::Net::StreamSocket connect(const Poco::Net::SocketAddress& address);

	// A TLS socket connected to endpoint() on context by qx_cln_connect_tls
	// (the connect limit, the stop check in force, the server's certificate
	// carrying peer_name), set up as makeSocket sets up.
	// Raises: what qx_cln_connect_tls and the set-up raise. Leaves: nothing
	// open after a failure.
	Poco::Net::StreamSocket connectTls(Poco::Net::Context::Ptr context, const std::string& peer_name);

	// The wire of the connection: every wait, receive and send of the steps.
	// Requires: a connection is held (Poco::IllegalStateException otherwise).
	QXTraskoWire& wire();

	// Sets the outcome of a batch that ends before its attempts (a sender's
	// listing): 0 when succeeded, 127 otherwise.
	void setBatchResult(bool succeeded);

	// Discards whatever the receiver has already sent (decrypted or still on
	// the socket) before the message with code goes out; raises
	// ReceivingStatusException when a 0x7F is among it, or when it goes on
	// beyond 4096 bytes, more than a receiver's statuses sent again ever
	// come to. Stops at a closed connection: the send and the status read
	// that follow report it.
	void discardStaleStatuses(char code);

	// Delivers one file of a batch (QXClnDelivery::deliver) under the
	// sender's "sendFile()" category, its bytes sent by the virtual sendFile
	// over the open connection. Raises: what the delivery passes on.
	void sendBatchFile(const std::string& file_path, const std::string& out_dir, const std::string& back_dir,
		bool make_writeable);

	// Names the file that the sender's next sendBatchFile of this batch
	// delivers after the one it delivers now (empty: none, or not known).
	// While the receiver answers the end of the current file, the named one
	// is looked at, opened and read up to its first piece, without a line
	// written; once the current file is confirmed, the named one's header
	// goes out before the current file is settled, where its log lines and
	// its failure keep their place. Taken by the next sendBatchFile.
	// Requires: the sender's next sendBatchFile, if any in this attempt,
	// delivers that file; else that call (or the end of batch) raises
	// Poco::IllegalStateException once a header went ahead.
	void setNextBatchFile(const std::string& file_path);

	// A new attempt: the count of files left starts at those set aside in
	// the batch so far.
	void beginAttempt();

	// Sends one batch: each attempt prints "Attempt: <n>", logs "Attempt:
	// count = <n>" at INFO under category, opens the connection, reads the
	// greeting (framed at TRACE), runs batch (the files and the end of
	// batch) and closes the connection. Up to three attempts fail for the
	// connection, the attempt pause apart; one ended by a file (see
	// QXClnDelivery::endedByFile) does not count and the next follows at
	// once, after the pause once the receiver refused three files in a row.
	// A failed attempt is reported under category (qx_print_exception, or
	// qx_print_unknown_exception) and its connection closed, after or before
	// the report as close says, a failing close dropped.
	// Returns: once an attempt ran to its end (getCurrResult 0), or the
	// attempts are spent or the stop check says to stop (127).
	// Raises: an exception that is not a POCO exception, after its report
	// and the closing; no further attempt runs.
	void sendInAttempts(QXLogCategory& category, _QXClnFailedAttemptClose close,
		const std::function<void()>& batch);

	// Logs "Connection: address = <address> port = <port> is <state>" at
	// DEBUG under category.
	void logConnection(const QXLogCategory& category, const std::string& address, int port,
		const char* state) const;

	bool                     m_batch_confirmed; // the end of batch was answered with 0x00
	_QXTraskoClnLimits       m_limits;
	QXSocketStop             m_stop;        // asked by every wait; empty: none
	std::string              m_class_name;
	QXTraskoFiles&           m_files;       // every file operation, not owned

private:
	// The file after the current one, prepared while the receiver answers
	// the current one: its look, its open handle and first piece, and its
	// header once sent ahead.
	struct Ahead;

	// Opens the file after current ahead (see setNextBatchFile) when it
	// goes at once, has one name and is still the file looked at; writes no
	// line, and leaves nothing ahead on any failure.
	void openAhead(const std::string& current);

	// Sends the header of the file opened ahead when nothing is readable
	// before it; how the send ended is kept for sendData to report.
	void sendHeaderAhead();

	// The file prepared ahead for file_path, taken out; null when there is
	// none for it. Raises Poco::IllegalStateException when another file's
	// header went ahead.
	std::unique_ptr<Ahead> takeAhead(const std::string& file_path);

	// Delivers file_path of the current sendBatchFile (its outgoing
	// directory and make_writeable in force) with back_dir.
	void deliverCurrent(QXLogCategory& category, const std::string& file_path, const std::string& back_dir);

	// Shuts the connection down and closes it (see closeConnection), under
	// category. Requires: a connection is held. Leaves: none, on every path.
	void closeSocket(const QXLogCategory& category);

	std::unique_ptr<QXTraskoWire> m_wire; // the batch's connection, owning its socket; empty between batches
	char               m_batch_result;       // the outcome of the last batch: 0 success, 127 failure
	QXClnDelivery      m_delivery;           // the delivery of each batch file, on m_files
	_QXClnSendReport   m_sending;            // what the file being sent tells its delivery
	std::vector<char>  m_message;            // one message: the one sendData sends, the status recvStatus reads
	std::vector<char>  m_piece;              // sendFile's header and the pieces of its file
	std::unique_ptr<Ahead> m_ahead;          // the next file of the batch, prepared ahead
	std::unique_ptr<Ahead> m_sending_ahead;  // what was prepared ahead for the file being sent
	std::string        m_next_file;          // named by setNextBatchFile for the next sendBatchFile
	std::string        m_after_current;      // the file after the one sendBatchFile delivers now
	std::string        m_current_out_dir;    // the outgoing directory of that sendBatchFile
	bool               m_current_writeable;  // its make_writeable

	// Logs at WARN and prints "File: <file_path> <what> and stays: <e's
	// text>" (what: "cannot be opened", "cannot be read"); the file counts
	// as one that failed on its own.
	void warnUnreadable(const QXLogCategory& category, const std::string& file_path, const char* what,
		const Poco::Exception& e);

	// Receives into buffer (up to size bytes) what is already there behind a
	// status, without waiting: the count, 0 when nothing is, the connection
	// has ended or has broken (the next step reports that). Never raises.
	int bytesBehindStatus(char* buffer, int size);

	// The pause between two attempts, giving way to the stop check; false
	// when the stop check ended it.
	bool pauseBetweenAttempts();

	// Fails the step of a send whose socket took nothing more within the
	// write limit, or whose stop check gave it up (end), under category.
	// what names the count sent and the bytes meant ("length = " or
	// "size = " and the number).
	[[noreturn]] void failUnsent(const QXLogCategory& category, QXWireOutcome end, int sent,
		const std::string& what);

	// Logs text at ERROR under category and raises E(text).
	template <class E>
	[[noreturn]] void fail(const QXLogCategory& category, const std::string& text);

	// Sends exactly file_size bytes of file_path in pieces of buffer, from
	// the file opened (never waiting) and read by its own handle.
	// Returns: the CRC-32 of the bytes sent.
	// Raises: before its first byte, Poco::DataException when what was
	// opened is no regular file; the framework's exception when it cannot be
	// opened (m_sending.m_source_gone for one that has gone, after its WARN
	// line); Poco::ReadFileException when a read fails; Poco::DataException
	// when the file is shorter or longer than file_size, or what file_path
	// leads to after the last read is no longer the open file, before the
	// end of file goes out. Each with its WARN line and, but for a file
	// gone, m_sending.m_source_failed.
	// Leaves: m_sending's identity taken on the open file.
	uint32_t sendFileData(const std::string& file_path, uint64_t file_size, char* buffer);
};

#endif // QX_TRASKO_CLN_EXCHANGE_H
