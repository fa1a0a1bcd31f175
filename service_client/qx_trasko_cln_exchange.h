//
// qx_trasko_cln_exchange.h
//
// The sending end of the transfer exchange, shared by the service client's
// senders and the standalone client's senders: reading a status, sending a
// message with a code, sending raw file bytes, sending one file and ending a
// batch, over a connected stream socket (plain or TLS); the delivery of one
// file of a batch with its backup and removal, and the timing lines.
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
#include "Poco/File.h"
#include "Poco/Net/Context.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/StreamSocket.h"
#include "Poco/Timespan.h"

#include "qx_logf.h"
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

// What tells one content of a file from another under the same path: the
// device and the inode the path leads to, the size, the modification time
// and the status-change time. A file renamed over another or rewritten in
// place has another identity, also when its producer set its modification
// time back: no producer can set the status-change time. A link or a rename
// of the file moves the status-change time on as well.
struct _QXClnFileIdentity: public QXFileIdentity
{
	// True when every part is the same.
	bool operator == (const _QXClnFileIdentity& other) const;

	// True when every part but the status-change time is the same: what a
	// link or a rename of the same file leaves.
	bool sameFileAs(const _QXClnFileIdentity& other) const;
};

// True when now, the identity found at path, is still the file whose
// identity was sent: every part the same, or every part but the
// status-change time while the file has more than one name (the client's
// own renames of another name of it, the shift of its linked backups, move
// that time on). Never raises.
bool qx_cln_same_file(const std::string& path, const _QXClnFileIdentity& now, const _QXClnFileIdentity& sent,
	QXTraskoFiles& files = QXTraskoFiles::defaultFiles());

// The files that a receiver confirmed and whose backup or removal failed
// afterwards, by path, with the identity each was sent with. Kept across the
// batches of the senders that share it.
using QXClnUnsettledFiles = std::map<std::string, _QXClnFileIdentity>;

// Fills identity from what path leads to (links followed), as files finds
// it; false when the path cannot be examined. Never raises.
bool qx_cln_file_identity(const std::string& path, _QXClnFileIdentity& identity,
	QXTraskoFiles& files = QXTraskoFiles::defaultFiles());

// Why every receiver refuses a file named name (a backslash in it, or the
// form of a receiver's temporary files), as the end of the sender's warning
// ("has a backslash in its name and is not sent."); null when a receiver may
// take it. Never raises.
const char* qx_cln_refused_name(const std::string& name);

// Logs the date and the time of moment at DEBUG under category, each line
// beginning with which ("Start" or "End").
void qx_cln_log_moment(const QXLogCategory& category, const char* which, const Poco::DateTime& moment);

// Logs the parts of spent (hours within the day down to microseconds) at
// DEBUG under category and prints them as one console line, both beginning
// with title ("Spent:" or "Total Spent:").
void qx_cln_report_spent(const QXLogCategory& category, const std::string& title,
	const Poco::Timespan& spent);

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
		QXTraskoFiles& files = QXTraskoFiles::defaultFiles());

	// A connection still held (only when a caller opened one and never
	// closed it) goes with its wire: the framework closes the socket as its
	// last handle goes.
	virtual ~QXTraskoClnExchange();

	// Sends one file over the open connection: the header for the last
	// component of file_path, sub_dir and file_size; its status; exactly
	// file_size bytes of the file; the end of file with the CRC-32; its
	// status. Returns only after the receiver confirmed the checksum; the
	// identity of the file it read, taken on the open file, is kept for the
	// delivery of a batch file. A POCO exception leaves as a plain Poco::Exception
	// with the same code and a text that names the cause: the message of
	// this system's own exceptions, the display text (name and message) of
	// the framework's; a file that is shorter or longer than file_size fails
	// before its end of file is sent.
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

	// How many files the current (or last) attempt met and left where they
	// were without delivering them: empty, with a name that the receivers
	// refuse, changed while they were sent, or set aside in this batch
	// (among them the unreadable ones and those still open for writing).
	int getFilesLeft() const;

	// True while a connection is held.
	bool hasSocket() const;

	// From now on this sender keeps its record of confirmed files whose
	// settling failed in other's record (the senders of one program, so that
	// a change of the sender between batches still knows them). Only while
	// neither sends.
	void shareUnsettled(const QXTraskoClnExchange& other);

	// The record of confirmed files whose settling failed (see
	// sendBatchFile).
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

	// Delivers one file of a batch under the sender's "sendFile()" category
	// with its console and log lines: nothing is sent for a path that is gone
	// or no regular file; a file that every receiver refuses (empty, or with
	// a name that qx_cln_refused_name names) stays where it is with a WARN
	// line; otherwise
	// the file goes (through the virtual sendFile) with its sub-directory
	// relative to out_dir, is copied below back_dir when that is set, and is
	// deleted. A file whose identity at its path is no longer the one that
	// was sent, checked before the backup and again before the deletion,
	// stays where it is with a WARN line: its new content goes with a later
	// attempt or batch. Every file left in place counts in getFilesLeft().
	// With make_writeable a read-only file (never one behind a link) is made
	// writeable first. The removal takes the file away under the reserved
	// name of qx_cln_taken_name in its directory first and deletes it only
	// when what it took is the file that was sent; what is not is put back
	// under its name (the files window's renameNoReplace) and stays with the
	// WARN line. A backup is kept once the file that was sent has left its
	// name (removed, or taken away and left under its reserved name, which
	// the next walk removes), and taken back otherwise.
	// When the take-away fails because the system has no such rename
	// (EINVAL, ENOSYS, EOPNOTSUPP, EPERM) the file is removed under its own
	// name after the last check, as one whose reserved name does not fit.
	// Content taken away that is not the file that was sent, and that cannot
	// be put back because its name is taken meanwhile, waits under the name
	// of qx_cln_waiting_name, which the next walk puts back.
	//
	// A file that the receiver confirmed but whose backup or removal failed
	// is recorded with its identity (getUnsettled): while what its path
	// leads to keeps the device, inode, size and modification time it was
	// sent with, a later call (a later attempt or batch) does not send it
	// again but only retries its backup and its removal, with their lines;
	// it counts in getFilesLeft() while it stays. Once it is settled, or its
	// identity has changed (it is then sent as any file), the record goes;
	// the record of a path with nothing there goes when a batch begins.
	//
	// A file that fails on its own is set aside for the rest of the batch:
	// it stays, counts in getFilesLeft(), and every later call for it in
	// the batch passes it without a line. Such a file is one the receiver
	// refused with 0x7F (its header or its end of file; the failure is
	// passed on, since the receiver ends the connection then); one that
	// fails while its data is read: it proves no regular file when it is
	// opened (a FIFO put under its name after the listing: the open never
	// waits), it grows, shrinks or changes while it is read (each with the
	// WARN line of a changed file), or it cannot be opened or read (a WARN
	// line with the failure's text); the failure is passed on, since the
	// bytes its header announced cannot follow; one whose backup or removal
	// failed after its delivery (the failure is reported under the sender's
	// "sendFile()" category and the call returns, so the batch goes on over
	// the same connection); and one that a process still holds open for
	// writing when it is to be removed (removeSent: it stays with its WARN
	// line, its backup is taken back, it is recorded as confirmed and
	// unsettled, and the call returns). A file that has gone when it is
	// opened for its data stays out of the count; its failure is passed on
	// as well. Any other failure of the transfer is passed on; the file then
	// stays and is sent again by the next attempt.
	void sendBatchFile(const std::string& file_path, const std::string& out_dir, const std::string& back_dir,
		bool make_writeable);

	// Starts the count of files left in place for a new attempt: the files
	// set aside in the batch so far.
	void beginAttempt();

	// Sends one batch in up to three attempts, the attempt pause apart,
	// until one ends without raising. An attempt that
	// ended because a file was set aside on its failure, or had gone when
	// its data was to be read (see sendBatchFile), is no failure of the
	// connection: it does not count among the three,
	// and the next attempt goes on with the files after it, at once while
	// the receiver has refused fewer than three files in a row (since it
	// last confirmed one in the batch), after the attempt pause from the
	// third on: a receiver that refuses every file (its disk is full) gets
	// one connection per pause. The number of files bounds such attempts,
	// since each sets one more aside. Files set aside are forgotten
	// when the call begins: every batch tries them again. An attempt prints
	// "Attempt: <n>" on the console and logs "Attempt: count = <n>" at INFO
	// under category, starts the count of files left in place, opens the
	// connection, reads the greeting (framed at TRACE), runs batch (which
	// sends the files and the end of batch) and closes the connection. The
	// outcome of the batch (getCurrResult) is that of its last attempt: 0
	// when it ran to its end, 127 when it raised. An attempt that raises is
	// reported under category (qx_print_exception for a POCO exception,
	// qx_print_unknown_exception for any other); while a connection is held
	// it is closed through closeConnection, whose own failure is
	// dropped, after or before the report as close says. An exception that is
	// not a POCO exception leaves after its report and the closing, and no
	// further attempt runs; neither does one after a failed attempt once the
	// stop check says to stop, which also cuts every pause short.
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
	// Shuts the connection down and closes it (see closeConnection), under
	// category. Requires: a connection is held. Leaves: none, on every path.
	void closeSocket(const QXLogCategory& category);

	std::unique_ptr<QXTraskoWire> m_wire; // the batch's connection, owning its socket; empty between batches
	char               m_batch_result;       // the outcome of the last batch: 0 success, 127 failure

	// True, after a WARN line and a console line, when what file_path leads
	// to is no longer the file that sendFile read. Right after a linked
	// backup, which moved the status-change time on, every part but that
	// time is compared (otherwise as qx_cln_same_file compares), and the
	// identity found becomes the one compared with from then on.
	bool changedSinceSent(const QXLogCategory& category, const std::string& file_path, bool linked = false);

	// Logs at WARN and prints that the file at file_path has changed while
	// it was sent and stays.
	void warnChanged(const QXLogCategory& category, const std::string& file_path) const;

	// Logs at WARN and prints that the file at file_path stays because it
	// what ("cannot be opened", "cannot be read"), with the text of e, the
	// failure; the file counts as one that failed on its own.
	void warnUnreadable(const QXLogCategory& category, const std::string& file_path, const char* what,
		const Poco::Exception& e);

	// True when a process holds the file at path open for writing, as far
	// as the system tells: a read lease on it (opened through the files
	// window into leased, which then holds it until it is released) is
	// refused with EAGAIN. Where no lease can be had for another reason
	// (none on the system or the file system, not the file's owner, the
	// file cannot be opened) false; leased is then empty or holds no lease.
	// Never raises.
	bool writerHolds(const std::string& path, std::unique_ptr<QXReadableFile>& leased);

	// The classifying step of sendBatchFile: true when file_path leads to
	// a regular file (size: its size) that a receiver may take; an empty
	// one, or one with a name that every receiver refuses, stays with its
	// WARN and console lines and counts in getFilesLeft(). Never raises.
	bool goesToReceiver(const QXLogCategory& category, const std::string& file_path, uint64_t& size);

	// The sending step of sendBatchFile: sendFile, passing its failure on;
	// a file that the receiver refused, or that failed on its own while its
	// data was read (see sendFileData), is set aside first, and the attempt
	// counts as ended by the file, as it does for a file that had gone when
	// it was to be opened. Counts the receiver's refusals in a row.
	void sendOrSetAside(const std::string& file_path, const std::string& rel_sub_dir, uint64_t size);

	// The settling step of sendBatchFile, once the receiver confirmed the
	// file: keepOrRemoveSent; false, after the failure's report under
	// category, when that failed and the file has been set aside. A file
	// that removeSent left because a process holds it open for writing is
	// set aside and recorded as unsettled as well (true then).
	bool settleSent(QXLogCategory& category, const std::string& file_path, const std::string& back_dir,
		const std::string& rel_sub_dir);

	// The steps of sendBatchFile after the receiver confirmed the file:
	// the backup (when back_dir is set) and the removal, with their lines.
	void keepOrRemoveSent(const QXLogCategory& category, const std::string& file_path,
		const std::string& back_dir, const std::string& rel_sub_dir);

	// Removes the delivered file at file_path, which the caller found to be
	// the file that was sent, taking it away under its reserved name first
	// and removing it only when what it took is still that file and no
	// process holds it open for writing (writerHolds; the read lease is held
	// across the removal); true when it was removed, false when it stays (a
	// WARN line said why). A file held open for writing goes back under its
	// name, or waits under its waiting name when that is taken meanwhile,
	// and m_held_for_writing is set; it is not counted in getFilesLeft()
	// here, unlike a changed one.
	// Raises the framework's file exception when the file cannot be taken
	// away or removed; it then stays under its own name, or, when that has
	// been taken meanwhile, under its reserved name.
	bool removeSent(const QXLogCategory& category, const std::string& file_path);

	// Sets file_path aside for the rest of the batch; it counts as left.
	void setAside(const std::string& file_path);

	// True when file_path is recorded as confirmed and unsettled and what it
	// leads to still is that file: m_sent_identity is then its identity now.
	// A record whose file has changed or cannot be examined goes.
	bool confirmedBefore(const QXLogCategory& category, const std::string& file_path);

	// Drops the records of paths with nothing there.
	void forgetGoneUnsettled();

	// True when what file_path leads to is no longer the file that was sent
	// under its name (another device or inode, or nothing).
	bool leftItsName(const std::string& file_path);

	_QXClnFileIdentity m_sent_identity;      // of the file the last sendFile read
	bool               m_sent_identity_known; // m_sent_identity was taken
	int                m_files_left;         // files left in place in this attempt
	std::set<std::string> m_set_aside;       // files that failed on their own in this batch
	std::shared_ptr<QXClnUnsettledFiles> m_unsettled; // confirmed files whose settling failed, across batches
	bool               m_ended_by_file;      // a file set aside on its failure ended this attempt
	int                m_refusals_in_row;    // files the receiver refused since it last confirmed one in this batch
	bool               m_status_refused;     // the last status read was the receiver's 0x7F in place of the one expected
	bool               m_source_failed;      // the last file sent failed on its own: no regular file, unreadable, or changed while read
	bool               m_source_gone;        // the last file sent had gone when it was to be opened for its data
	bool               m_held_for_writing;   // the last removal found the file open for writing and left it
	std::vector<char>  m_message;            // one message: the one sendData sends, the status recvStatus reads
	std::vector<char>  m_piece;              // sendFile's header and the pieces of its file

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

	// Sends the file's bytes (exactly file_size) from the open file in pieces
	// of buffer; returns the CRC-32 of the bytes sent. The open never waits
	// (nor makes a terminal the controlling one); what it opened must be a
	// regular file, or the WARN line of a changed file is logged and
	// Poco::DataException raised before any byte goes. After the last read,
	// what file_path leads to must still be the open file with the identity
	// taken at the open: otherwise the bytes sent may be parts of
	// two contents, so the WARN line of a changed file is logged and
	// Poco::DataException raised before the end of file goes out, which
	// ends the attempt and with it the connection: the receiver never
	// commits the file. A file that is shorter or longer than file_size
	// fails the same way with the WARN line of a changed file (and the
	// exception naming its size); one that cannot be opened passes the
	// framework's exception on and one whose read fails raises
	// Poco::ReadFileException, each after a WARN line with the failure's
	// text (warnUnreadable). Each of these sets m_source_failed; a file
	// that has gone when it is opened sets m_source_gone instead, after the
	// WARN line of a file that has gone.
	uint32_t sendFileData(const std::string& file_path, uint64_t file_size, char* buffer);
};

#endif // QX_TRASKO_CLN_EXCHANGE_H
