//
// qx_trasko_cln_exchange.cpp
//

#include "qx_trasko_cln_exchange.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "Poco/Checksum.h"
#include "Poco/Exception.h"
#include "Poco/Net/SecureStreamSocket.h"
#include "Poco/Path.h"
#include "Poco/Thread.h"
#include "Poco/Timestamp.h"

#include "qx_memory.h"
#include "qx_trasko_cln_sockets.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_wire.h"

namespace
{

constexpr int QX_CLN_BUFFER_SIZE = QX_TRASKO_MESSAGE_SIZE; // every message and every piece of a file
constexpr int QX_CLN_MAX_PAYLOAD = QX_TRASKO_MAX_PAYLOAD;  // bytes behind the code of a message
constexpr int QX_CLN_STALE_BUFFER_SIZE = 4096; // one read of leftover statuses
constexpr int QX_CLN_MAX_ATTEMPTS = 3;         // attempts of one batch
constexpr int QX_CLN_REFUSALS_BEFORE_PAUSE = 3; // refused files in a row after which each connection waits the attempt pause

unsigned hex_byte(char byte)
{
	return static_cast<unsigned>(static_cast<unsigned char>(byte));
}

// The TRACE line with which a step that succeeded has always ended.
void log_step_done(const QXLogCategory& category)
{
	category.print(QX_LOGG_LEVEL_TRACE, "m_curr_result = %d", 0);
}

std::string status_error_text(unsigned received, char expected)
{
	return format_string("recv Error... received status = 0x%02X, expected status = 0x%02X",
		received, hex_byte(expected));
}

// The text with which sendFile passes a failure on. This system's own
// exceptions (a plain POCO exception and the transfer exceptions) keep their
// message, which names the cause; any other exception of the framework gives
// its display text, its name and its message, since its message alone may be
// empty (a reset of the connection) or name no cause (a path).
std::string passed_on_text(const Poco::Exception& e)
{
	const bool own = typeid(e) == typeid(Poco::Exception) ||
		dynamic_cast<const ReceivingStatusException*>(&e) != nullptr ||
		dynamic_cast<const SendingDataException*>(&e) != nullptr ||
		dynamic_cast<const SockReadStatusException*>(&e) != nullptr ||
		dynamic_cast<const SockWriteStatusException*>(&e) != nullptr;
	return own ? e.message() : e.displayText();
}

// Closes socket after its shutdown was tried. A failing close is dropped:
// the shutdown's outcome is what the caller reports, and the socket is
// released all the same.
void close_quietly(Poco::Net::StreamSocket& socket)
{
	try
	{
		socket.close();
	}
	catch (...)
	{
	}
}

// A file open for reading by its own handle, so that what is read and the
// identity taken are the same file whatever happens to its path.
class SourceFile
{
public:
	// Opens path through files, never waiting for the open; raises the
	// framework's file exception (the one its file streams raise) when it
	// cannot be opened.
	SourceFile(QXTraskoFiles& files, const std::string& path):
		m_file(files.openForReading(path))
	{
	}

	// True when what was opened is a regular file, by its own descriptor,
	// with its identity in identity; false as well when that cannot be told.
	bool regular(_QXClnFileIdentity& identity) const
	{
		try
		{
			const QXFileLook look = m_file->look();
			static_cast<QXFileIdentity&>(identity) = look.m_identity;
			return look.m_kind == QXEntryKind::file;
		}
		catch (Poco::Exception&)
		{
			return false;
		}
	}

	SourceFile(const SourceFile&) = delete;
	SourceFile& operator = (const SourceFile&) = delete;

	// Reads up to size bytes, fewer only at the end of the file. Raises the
	// framework's file exception when a read fails.
	long read(char* buffer, size_t size)
	{
		return static_cast<long>(m_file->read(buffer, size));
	}

private:
	std::unique_ptr<QXReadableFile> m_file;
};

} // namespace

struct QXTraskoClnExchange::Ahead
{
	std::string                 m_path;
	QXFileLook                  m_look;        // what the path led to before it was opened
	std::unique_ptr<SourceFile> m_file;        // open for reading
	_QXClnFileIdentity          m_opened;      // of the open file
	std::vector<char>           m_piece;       // the file's first piece
	long                        m_got = 0;     // the bytes of it read
	bool                        m_header_sent = false; // its header went ahead, not yet reported
	std::vector<char>           m_header;      // that message, code first
	QXWireResult                m_result = {QXWireOutcome::ready, 0}; // how its send ended
	std::exception_ptr          m_failure;     // what its send raised
};

QXTraskoClnExchange::QXTraskoClnExchange(const std::string& class_name, QXTraskoFiles& files):
	m_batch_confirmed(false),
	m_class_name(class_name),
	m_files(files),
	m_batch_result(127),
	m_delivery(files),
	m_message(QX_CLN_BUFFER_SIZE),
	m_piece(QX_CLN_BUFFER_SIZE),
	m_current_writeable(false)
{
}

QXTraskoClnExchange::~QXTraskoClnExchange()
{
}

void QXTraskoClnExchange::setLimits(const _QXTraskoClnLimits& limits)
{
	m_limits = limits;
}

const _QXTraskoClnLimits& QXTraskoClnExchange::getLimits() const
{
	return m_limits;
}

void QXTraskoClnExchange::setStop(const QXSocketStop& stop)
{
	m_stop = stop;
}

bool QXTraskoClnExchange::stopRequested() const
{
	return m_stop && m_stop();
}

char QXTraskoClnExchange::getCurrResult() const
{
	return m_batch_result;
}

void QXTraskoClnExchange::setBatchResult(bool succeeded)
{
	m_batch_result = succeeded ? 0 : 127;
}

bool QXTraskoClnExchange::isBatchConfirmed() const
{
	return m_batch_confirmed;
}

int QXTraskoClnExchange::getFilesLeft() const
{
	return m_delivery.filesLeft();
}

void QXTraskoClnExchange::beginAttempt()
{
	m_delivery.beginAttempt();
}

bool QXTraskoClnExchange::hasSocket() const
{
	return m_wire != nullptr;
}

void QXTraskoClnExchange::shareUnsettled(const QXTraskoClnExchange& other)
{
	m_delivery.shareUnsettled(other.m_delivery);
}

const QXClnUnsettledFiles& QXTraskoClnExchange::getUnsettled() const
{
	return m_delivery.unsettled();
}

void QXTraskoClnExchange::sendInAttempts(QXLogCategory& category, _QXClnFailedAttemptClose close,
	const std::function<void()>& batch)
{
	// The attempt's own failure is the one reported; a failing close adds
	// nothing to it, and the socket is released all the same.
	const auto close_failed = [this] {
		if (!hasSocket())
			return;
		try
		{
			closeConnection();
		}
		catch (...)
		{
		}
	};
	m_delivery.beginBatch();
	int failed = 0; // attempts that failed for the connection
	for (int number = 1;; ++number)
	{
		// The batch's outcome is the last attempt's, set here alone.
		m_batch_result = 127;
		try
		{
			qx_logcxx_print_a("Attempt: " + std::to_string(number), true);
			category.print(QX_LOGG_LEVEL_INFO, "Attempt: count = %d", number);
			beginAttempt();
			openConnection();
			category.framed(QX_LOGG_LEVEL_TRACE, "recvStatus: QX_TRASKO_FOK -------", [this] {
				recvStatus(QX_SEND_FILE_FOK);
			});
			batch();
			closeConnection();
			m_batch_result = 0;
		}
		catch (Poco::Exception& e)
		{
			if (close == QX_CLN_CLOSE_BEFORE_REPORT)
				close_failed();
			qx_print_exception(&category.m_category, e);
			if (close == QX_CLN_CLOSE_AFTER_REPORT)
				close_failed();
		}
		catch (...)
		{
			if (close == QX_CLN_CLOSE_BEFORE_REPORT)
				close_failed();
			qx_print_unknown_exception(&category.m_category);
			if (close == QX_CLN_CLOSE_AFTER_REPORT)
				close_failed();
			throw;
		}
		if (m_batch_result == 0 || stopRequested())
			break;
		if (m_delivery.endedByFile())
		{
			// A file set aside ended the connection: the next attempt goes on
			// with the files after it, at once, unless the receiver refuses
			// file after file (a full disk refuses every header).
			if (m_delivery.refusalsInRow() < QX_CLN_REFUSALS_BEFORE_PAUSE)
				continue;
		}
		else if (++failed == QX_CLN_MAX_ATTEMPTS)
			break;
		if (!pauseBetweenAttempts())
			break;
	}
}

bool QXTraskoClnExchange::pauseBetweenAttempts()
{
	// The pause gives way to a stop as the waits do.
	const Poco::Timestamp pause_start;
	for (long left = m_limits.m_attempt_pause_ms; left > 0 && !stopRequested();
		left = m_limits.m_attempt_pause_ms - static_cast<long>(pause_start.elapsed() / 1000))
		Poco::Thread::sleep(std::min(left, QX_SOCKET_STOP_SLICE_MS));
	return !stopRequested();
}

QXLogCategory QXTraskoClnExchange::logSite(const char* operation) const
{
	return QXLogCategory(m_class_name + "::" + operation + "()");
}

template <class E>
void QXTraskoClnExchange::fail(const QXLogCategory& category, const std::string& text)
{
	category.log(QX_LOGG_LEVEL_ERROR, text);
	throw E(text, 0);
}

QXTraskoWire& QXTraskoClnExchange::wire()
{
	if (!m_wire)
		throw Poco::IllegalStateException(m_class_name + " holds no connection");
	return *m_wire;
}

std::string QXTraskoClnExchange::connectionName() const
{
	return m_class_name;
}

void QXTraskoClnExchange::openConnection()
{
	const QXLogCategory category(connectionName() + "::openConnection()");
	if (m_wire)
		throw Poco::Exception("Stream Socket already is created and connected...", 0);
	const _QXClnEndpoint receiver = endpoint();
	Poco::Net::StreamSocket socket = makeSocket();
	try
	{
		m_wire.reset(new QXTraskoWire(socket, m_stop));
	}
	catch (...)
	{
		close_quietly(socket);
		throw;
	}
	logConnection(category, receiver.m_address, receiver.m_port, "opened");
}

void QXTraskoClnExchange::closeConnection()
{
	const QXLogCategory category(connectionName() + "::closeConnection()");
	if (!m_wire)
		return;
	const _QXClnEndpoint receiver = endpoint();
	closeSocket(category);
	logConnection(category, receiver.m_address, receiver.m_port, "closed");
}

Poco::Net::StreamSocket QXTraskoClnExchange::makeSocket()
{
	const _QXClnEndpoint receiver = endpoint();
	Poco::Net::StreamSocket socket = connect(qx_cln_server_address(receiver.m_address, receiver.m_port));
	qx_cln_set_up_connected(socket, m_limits.m_write_wait);
	return socket;
}

Poco::Net::StreamSocket QXTraskoClnExchange::connectTls(Poco::Net::Context::Ptr context, const std::string& peer_name)
{
	const _QXClnEndpoint receiver = endpoint();
	Poco::Net::SecureStreamSocket socket = qx_cln_connect_tls(qx_cln_server_address(receiver.m_address,
		receiver.m_port), context, peer_name, m_limits.m_connect_wait, m_limits.m_status_wait, m_stop);
	qx_cln_set_up_connected(socket, m_limits.m_write_wait);
	return socket;
}

Poco::Net::StreamSocket QXTraskoClnExchange::connect(const Poco::Net::SocketAddress& address)
{
	QXWireOutcome connected = QXWireOutcome::closed;
	Poco::Net::StreamSocket socket = qx_cln_connect_plain(address, m_stop, connected);
	if (connected != QXWireOutcome::ready)
		fail<SockWriteStatusException>(logSite("openConnection"), QX_SOCKET_STOPPED_TEXT);
	return socket;
}

void QXTraskoClnExchange::failUnsent(const QXLogCategory& category, QXWireOutcome end, int sent,
	const std::string& what)
{
	if (end == QXWireOutcome::stopping)
		fail<SockWriteStatusException>(category, QX_SOCKET_STOPPED_TEXT);
	fail<SockWriteStatusException>(category, "sendBytes Error: bytes = " + std::to_string(sent) + " " + what +
		", no more taken within " + std::to_string(m_limits.m_write_wait.totalMilliseconds()) + " ms...");
}

void QXTraskoClnExchange::recvStatus(char expected)
{
	const QXLogCategory category = logSite("recvStatus");
	category.print(QX_LOGG_LEVEL_TRACE, "Client.select (recv). start...");

	std::vector<char>& buffer = m_message;
	const QXWireResult got = wire().receive(buffer.data(), QX_CLN_BUFFER_SIZE, m_limits.m_status_wait);
	if (got.outcome == QXWireOutcome::stopping)
		fail<SockReadStatusException>(category, QX_SOCKET_STOPPED_TEXT);
	if (got.outcome == QXWireOutcome::timed_out)
		fail<SockReadStatusException>(category, "Error receiving of the status...");
	const int received = got.bytes;
	category.print(QX_LOGG_LEVEL_TRACE, "receiveBytes: bytes received = %d", received);

	if (received < 1)
		fail<ReceivingStatusException>(category, status_error_text(hex_byte(QX_TRASKO_FNO_STATUS), expected));
	if (buffer[0] != expected)
	{
		m_sending.m_refused = buffer[0] == QX_SEND_FILE_FERROR;
		fail<ReceivingStatusException>(category, status_error_text(hex_byte(buffer[0]), expected));
	}
	// A receiver answers a message with one byte and nothing after it until
	// the next message: statuses it sends again after a silence came before
	// this message went out and were discarded then. Bytes that came with
	// the status, or that are already there behind it, are a peer that does
	// not speak the exchange; a 0x7F among them keeps its own text.
	const int beyond = received > 1 ? received - 1 : bytesBehindStatus(buffer.data() + 1, QX_CLN_BUFFER_SIZE - 1);
	if (beyond > 0)
	{
		if (std::memchr(buffer.data() + 1, QX_SEND_FILE_FERROR, static_cast<size_t>(beyond)) != nullptr)
			fail<ReceivingStatusException>(category, status_error_text(hex_byte(QX_SEND_FILE_FERROR), expected));
		fail<ReceivingStatusException>(category, format_string(
			"recv Error... received status = 0x%02X followed by bytes = %d, expected status = 0x%02X alone",
			hex_byte(buffer[0]), beyond, hex_byte(expected)));
	}

	category.print(QX_LOGG_LEVEL_TRACE, "recv Ok...");
	qx_print_code(buffer.data(), received, QX_LOGG_LEVEL_TRACE);
	category.print(QX_LOGG_LEVEL_TRACE, "Client.select (recv). end...");
	log_step_done(category);
}

int QXTraskoClnExchange::bytesBehindStatus(char* buffer, int size)
{
	try
	{
		const QXWireResult got = wire().receive(buffer, size, Poco::Timespan(0));
		return got.outcome == QXWireOutcome::ready ? got.bytes : 0;
	}
	catch (Poco::Exception&)
	{
		// The connection broke behind the status: the next step reports it.
		return 0;
	}
}

void QXTraskoClnExchange::discardStaleStatuses(char code)
{
	const QXLogCategory category = logSite("sendData");
	char buffer[QX_CLN_STALE_BUFFER_SIZE];
	// A receiver sends its last status again once per silence of its wait;
	// more stale bytes than one read takes are no receiver's, and a peer
	// that keeps sending would hold the message back for ever.
	int discarded = 0;
	for (;;)
	{
		const QXWireResult got = wire().receive(buffer, sizeof(buffer), Poco::Timespan(0));
		if (got.outcome != QXWireOutcome::ready)
			return;
		const int received = got.bytes;
		category.print(QX_LOGG_LEVEL_TRACE,
			"Stale bytes discarded before code = %02X: count = %d", hex_byte(code), received);
		if (std::memchr(buffer, QX_SEND_FILE_FERROR, static_cast<size_t>(received)) != nullptr)
			fail<ReceivingStatusException>(category, format_string(
				"recv Error... received status = 0x%02X before the message with code = 0x%02X",
				hex_byte(QX_SEND_FILE_FERROR), hex_byte(code)));
		discarded += received;
		if (discarded > QX_CLN_STALE_BUFFER_SIZE)
			fail<ReceivingStatusException>(category, format_string(
				"recv Error... received bytes = %d before the message with code = 0x%02X",
				discarded, hex_byte(code)));
	}
}

void QXTraskoClnExchange::sendData(char code, const char* data, int length, bool poll_synch)
{
	const QXLogCategory category = logSite("sendData");
	category.print(QX_LOGG_LEVEL_TRACE, "%s::sendData() code = %02X size = %d",
		m_class_name.c_str(), hex_byte(code), length);

	std::vector<char>& buffer = m_message;
	buffer[0] = code;
	int message_length = 1;
	if (length >= 1)
	{
		if (qx_memcpy_s(buffer.data() + 1, QX_CLN_MAX_PAYLOAD, data, static_cast<uint32_t>(length)) != 0)
		{
			category.print(QX_LOGG_LEVEL_ERROR, "sendData Error: size = %d", length);
			throw Poco::Exception("sendData Error: size = " + std::to_string(length), 0);
		}
		message_length = length + 1;
	}

	// A header that went ahead was checked and sent then: its outcome is
	// reported here, where its send has its place.
	Ahead* const ahead = code == QX_TRASKO_FHEADER && m_sending_ahead && m_sending_ahead->m_header_sent ?
		m_sending_ahead.get() : nullptr;
	if (ahead)
	{
		ahead->m_header_sent = false;
		if (ahead->m_header.size() != static_cast<size_t>(message_length) ||
			std::memcmp(ahead->m_header.data(), buffer.data(), ahead->m_header.size()) != 0)
			throw Poco::IllegalStateException("The header sent ahead is not the one of " + ahead->m_path);
	}
	else
		discardStaleStatuses(code);
	category.print(QX_LOGG_LEVEL_TRACE, "Client.select (send). start...");
	category.print(QX_LOGG_LEVEL_TRACE, "poll_synch = %d", poll_synch ? 1 : 0);
	if (ahead && ahead->m_failure)
		std::rethrow_exception(ahead->m_failure);
	// The message goes as soon as the socket takes it; whenever it takes
	// nothing, the send waits for it within the write limit.
	const QXWireResult result = ahead ? ahead->m_result :
		wire().send(buffer.data(), message_length, m_limits.m_write_wait);
	const int sent = result.bytes;
	// A message that found the socket closed to it from the start keeps the
	// failure of the write wait before it.
	if (result.outcome == QXWireOutcome::timed_out && sent == 0 && poll_synch)
		fail<SockWriteStatusException>(category, "Error receiving of the status...");
	if (result.outcome != QXWireOutcome::ready)
		failUnsent(category, result.outcome, sent, "length = " + std::to_string(message_length));
	category.print(QX_LOGG_LEVEL_TRACE, "sendBytes: bytes sent = %d length = %d",
		sent, message_length);
	if (sent != message_length)
	{
		fail<SendingDataException>(category, "sendBytes Error: bytes = " + std::to_string(sent) +
			" length = " + std::to_string(message_length));
	}

	category.print(QX_LOGG_LEVEL_TRACE, "send Ok...");
	qx_print_code(buffer.data(), message_length, QX_LOGG_LEVEL_TRACE);
	category.print(QX_LOGG_LEVEL_TRACE, "Client.select (send). end...");
	log_step_done(category);
}

void QXTraskoClnExchange::sendData(const char* data, int size)
{
	const QXLogCategory category = logSite("sendData");
	category.print(QX_LOGG_LEVEL_TRACE, "%s::sendData() size = %d",
		m_class_name.c_str(), size);
	category.print(QX_LOGG_LEVEL_TRACE, "Client.select (send). start...");
	category.print(QX_LOGG_LEVEL_TRACE, "no poll_synch");

	int sent = 0;
	if (size > 0)
	{
		const QXWireResult result = wire().send(data, size, m_limits.m_write_wait);
		sent = result.bytes;
		if (result.outcome != QXWireOutcome::ready)
			failUnsent(category, result.outcome, sent, "size = " + std::to_string(size));
	}
	category.print(QX_LOGG_LEVEL_TRACE, "sendBytes: bytes sent = %d size = %d", sent, size);
	if (sent != std::max(size, 0))
	{
		fail<SendingDataException>(category, "sendBytes Error: bytes = " + std::to_string(sent) +
			" size = " + std::to_string(size));
	}

	category.print(QX_LOGG_LEVEL_TRACE, "send Ok...");
	category.print(QX_LOGG_LEVEL_TRACE, "Client.select (send). end...");
	log_step_done(category);
}

uint32_t QXTraskoClnExchange::sendFileData(const std::string& file_path, uint64_t file_size, char* buffer)
{
	const QXLogCategory category = logSite("sendFile");

	// What was opened ahead serves while the path led to that very file
	// when the size was read and still leads to it now, when it is opened
	// otherwise; else it is opened now.
	std::unique_ptr<Ahead> ahead = std::move(m_sending_ahead);
	const QXFileIdentity* looked = m_delivery.lookedAt();
	if (ahead)
	{
		_QXClnFileIdentity at_look;
		_QXClnFileIdentity now;
		if (looked)
			static_cast<QXFileIdentity&>(at_look) = *looked;
		if (!looked || ahead->m_path != file_path || !(ahead->m_opened == at_look) ||
			ahead->m_opened.m_size != file_size || !qx_cln_file_identity(file_path, now, m_files) ||
			!(now == ahead->m_opened))
			ahead.reset();
	}
	std::unique_ptr<SourceFile> opened;
	if (ahead)
		opened = std::move(ahead->m_file);
	else try
	{
		opened.reset(new SourceFile(m_files, file_path));
	}
	catch (Poco::Exception& e)
	{
		if (e.code() == ENOENT && !qx_cln_entry_exists(file_path, m_files))
		{
			// Removed by someone else since the listing: nothing stays.
			m_sending.m_source_gone = true;
			qx_cln_warn_gone(category, file_path);
		}
		else
			warnUnreadable(category, file_path, "cannot be opened", e);
		throw;
	}
	SourceFile& file = *opened;
	_QXClnFileIdentity opened_identity;
	if (ahead)
		opened_identity = ahead->m_opened;
	else if (!file.regular(opened_identity))
	{
		// Something else has been put under the name since the listing (a
		// FIFO would never yield the bytes announced): the file stays.
		m_sending.m_source_failed = true;
		qx_cln_warn_changed(category, file_path);
		throw Poco::DataException("File: " + file_path + " has changed while sending...", 0);
	}
	m_sending.m_identity = opened_identity;
	m_sending.m_identity_known = true;
	Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
	uint64_t sent = 0;
	for (;;)
	{
		uint64_t remaining = file_size - sent;
		// Once the announced size is sent, one more byte proves the end.
		const long wanted = remaining == 0 ? 1 :
			static_cast<long>(std::min<uint64_t>(remaining, QX_CLN_BUFFER_SIZE));
		long got = 0;
		if (ahead)
		{
			// The first piece, read ahead (wanted is what was read then).
			got = ahead->m_got;
			std::memcpy(buffer, ahead->m_piece.data(), static_cast<size_t>(got));
			ahead.reset();
		}
		else try
		{
			got = file.read(buffer, static_cast<size_t>(wanted));
		}
		catch (Poco::Exception& e)
		{
			warnUnreadable(category, file_path, "cannot be read", e);
			throw Poco::ReadFileException("Error of reading of the file: " + file_path, 0);
		}
		if (remaining == 0)
		{
			if (got > 0)
			{
				m_sending.m_source_failed = true;
				qx_cln_warn_changed(category, file_path);
				throw Poco::DataException(format_string("File: %s has grown beyond its size = %llu while sending...",
					file_path.c_str(), static_cast<unsigned long long>(file_size)), 0);
			}
			// The bytes sent are one content only when nothing wrote the
			// file while it was read. What the path leads to answers for the
			// open file as well while it is the same file (device and
			// inode); when it is another, the file has changed anyway.
			_QXClnFileIdentity now;
			if (!m_sending.m_identity_known || !qx_cln_file_identity(file_path, now, m_files) ||
				!qx_cln_same_file(file_path, now, m_sending.m_identity, m_files))
			{
				m_sending.m_source_failed = true;
				qx_cln_warn_changed(category, file_path);
				throw Poco::DataException("File: " + file_path + " has changed while sending...", 0);
			}
			break;
		}
		if (got > 0)
		{
			crc.update(buffer, static_cast<unsigned>(got));
			category.framed(QX_LOGG_LEVEL_TRACE, "send ----------------------------", [&] {
				category.framed(QX_LOGG_LEVEL_TRACE, "sendData: QX_SEND_FILE_FDATA -------", [&] {
					sendData(buffer, static_cast<int>(got));
				});
				category.print(QX_LOGG_LEVEL_TRACE, "sendData: res = %d", 1);
			});
			sent += static_cast<uint64_t>(got);
		}
		if (got < wanted)
		{
			m_sending.m_source_failed = true;
			qx_cln_warn_changed(category, file_path);
			throw Poco::DataException(format_string("File: %s has shrunk to %llu bytes of its size = %llu while sending...",
				file_path.c_str(), static_cast<unsigned long long>(sent), static_cast<unsigned long long>(file_size)), 0);
		}
	}
	return crc.checksum();
}

void QXTraskoClnExchange::sendFile(std::string file_path, std::string sub_dir, uint64_t file_size)
{
	const QXLogCategory category = logSite("sendFile");
	if (category.enabled(QX_LOGG_LEVEL_DEBUG))
		category.print(QX_LOGG_LEVEL_DEBUG, "%s::sendFile() file_path = %s sub_dir = %s file_size = %" PRIu64,
			m_class_name.c_str(), qx_escape_text(file_path).c_str(), qx_escape_text(sub_dir).c_str(), file_size);

	std::string file_name = Poco::Path(file_path).getFileName();
	if (category.enabled(QX_LOGG_LEVEL_TRACE))
	{
		category.print(QX_LOGG_LEVEL_TRACE, "QX_SEND_FILE_FNAME file_name = %s",
			qx_escape_text(file_name).c_str());
		category.print(QX_LOGG_LEVEL_TRACE, "QX_SEND_FILE_FSUBDIR sub_dir = %s",
			qx_escape_text(sub_dir).c_str());
		category.print(QX_LOGG_LEVEL_TRACE, "QX_SEND_FILE_FSIZE file_size = %" PRIu64, file_size);
	}

	std::vector<char>& buffer = m_piece;
	try
	{
		qx_init_trasko_header(buffer.data(), QX_CLN_BUFFER_SIZE, file_name, sub_dir, file_size);
		int header_size = qx_get_total_size(reinterpret_cast<const _QXTraskoHeader*>(buffer.data()));

		category.framed(QX_LOGG_LEVEL_TRACE, "sendData: QX_TRASKO_FHEADER -------", [&] {
			sendData(QX_TRASKO_FHEADER, buffer.data(), header_size, true);
		});
		category.framed(QX_LOGG_LEVEL_TRACE, "recvStatus: QX_TRASKO_FOK -------", [&] {
			recvStatus(QX_SEND_FILE_FOK);
		});

		uint32_t check_sum = sendFileData(file_path, file_size, buffer.data());

		category.print(QX_LOGG_LEVEL_TRACE, "check_sum: %08X", check_sum);
		char check_sum_bytes[QX_TRASKO_FILE_END_SIZE - 1];
		qx_put_file_end_checksum(check_sum, check_sum_bytes);
		category.framed(QX_LOGG_LEVEL_TRACE, "sendData: QX_TRASKO_FFINISHED -------", [&] {
			sendData(QX_SEND_FILE_FFINISHED, check_sum_bytes, sizeof(check_sum_bytes), false);
		});
		openAhead(file_path);
		category.framed(QX_LOGG_LEVEL_TRACE, "recvStatus: QX_TRASKO_FOK -------", [&] {
			recvStatus(QX_SEND_FILE_FOK);
		});
		sendHeaderAhead();
	}
	catch (Poco::Exception& e)
	{
		throw Poco::Exception(passed_on_text(e), e.code());
	}
	category.print(QX_LOGG_LEVEL_DEBUG, "sendFile End...");
}

void QXTraskoClnExchange::sendFinishSendFiles()
{
	const QXLogCategory category = logSite("sendFinishSendFiles");
	(void)takeAhead(std::string());
	category.print(QX_LOGG_LEVEL_DEBUG, "sendFinishSendFiles Start...");
	m_batch_confirmed = false;
	sendData(QX_SEND_FILE_FFINISHED_ALL, nullptr, 0, true);
	recvStatus(QX_SEND_FILE_FOK);
	m_batch_confirmed = true;
	category.print(QX_LOGG_LEVEL_DEBUG, "sendFinishSendFiles End...");
}

void QXTraskoClnExchange::closeSocket(const QXLogCategory& category)
{
	m_ahead.reset();
	Poco::Net::StreamSocket socket = m_wire->socket();
	// The wire gives the socket back as it found it (blocking, with its
	// time-outs: the closing alert of a TLS session is a send bounded by the
	// write limit) before the shutdown.
	m_wire.reset();
	const bool confirmed = m_batch_confirmed;
	m_batch_confirmed = false;
	try
	{
		socket.shutdown();
	}
	catch (Poco::Exception& e)
	{
		close_quietly(socket);
		if (!confirmed)
			throw;
		// The receiver closes right after it answered the end of batch, so a
		// shutdown that finds the connection gone loses nothing.
		category.print(QX_LOGG_LEVEL_WARN,
			"Shutdown of the connection failed after the end of the batch: %s",
			qx_escape_text(e.displayText()).c_str());
		return;
	}
	close_quietly(socket);
}

void QXTraskoClnExchange::sendBatchFile(const std::string& file_path, const std::string& out_dir,
	const std::string& back_dir, bool make_writeable)
{
	QXLogCategory category = logSite("sendFile");
	m_after_current = m_next_file;
	m_next_file.clear();
	m_current_out_dir = out_dir;
	m_current_writeable = make_writeable;
	m_sending_ahead = takeAhead(file_path);
	if (m_sending_ahead)
		m_delivery.takeLook(file_path, m_sending_ahead->m_look);
	const auto done = [this] {
		m_sending_ahead.reset();
		m_after_current.clear();
	};
	try
	{
		deliverCurrent(category, file_path, back_dir);
	}
	catch (...)
	{
		// The attempt ends: nothing of the next file goes on.
		done();
		m_ahead.reset();
		throw;
	}
	const bool header_left = m_sending_ahead && m_sending_ahead->m_header_sent;
	done();
	if (header_left)
		throw Poco::IllegalStateException("The header of " + file_path + " went ahead, its file did not");
}

void QXTraskoClnExchange::setNextBatchFile(const std::string& file_path)
{
	m_next_file = file_path;
}

std::unique_ptr<QXTraskoClnExchange::Ahead> QXTraskoClnExchange::takeAhead(const std::string& file_path)
{
	std::unique_ptr<Ahead> ahead = std::move(m_ahead);
	if (!ahead || (!file_path.empty() && ahead->m_path == file_path))
		return ahead;
	if (ahead->m_header_sent)
		throw Poco::IllegalStateException("The header of " + ahead->m_path + " went ahead of " +
			(file_path.empty() ? std::string("the end of the batch") : file_path));
	return nullptr;
}

void QXTraskoClnExchange::openAhead(const std::string& current)
{
	m_ahead.reset();
	const std::string& next = m_after_current;
	if (next.empty() || next == current || !m_wire)
		return;
	// Only a file of one name, no link, and not the current file: settling
	// the current file renames and removes only names of the current one,
	// and so cannot change it.
	std::unique_ptr<Ahead> ahead(new Ahead);
	try
	{
		if (!m_delivery.goesAtOnce(next, m_current_writeable, ahead->m_look) || ahead->m_look.m_links != 1 ||
			(m_sending.m_identity_known && ahead->m_look.m_identity.m_device == m_sending.m_identity.m_device &&
				ahead->m_look.m_identity.m_inode == m_sending.m_identity.m_inode))
			return;
		ahead->m_file.reset(new SourceFile(m_files, next));
		_QXClnFileIdentity at_look;
		static_cast<QXFileIdentity&>(at_look) = ahead->m_look.m_identity;
		if (!ahead->m_file->regular(ahead->m_opened) || !(ahead->m_opened == at_look))
			return;
		ahead->m_piece.resize(QX_CLN_BUFFER_SIZE);
		const uint64_t size = ahead->m_opened.m_size;
		const long wanted = static_cast<long>(std::min<uint64_t>(size, QX_CLN_BUFFER_SIZE));
		ahead->m_got = ahead->m_file->read(ahead->m_piece.data(), static_cast<size_t>(wanted));
		if (ahead->m_got < 0 || ahead->m_got > wanted)
			return;
	}
	catch (Poco::Exception&)
	{
		return; // the file's own turn meets whatever failed, with its lines
	}
	ahead->m_path = next;
	m_ahead = std::move(ahead);
}

void QXTraskoClnExchange::sendHeaderAhead()
{
	Ahead* const ahead = m_ahead.get();
	if (!ahead || !m_wire)
		return;
	try
	{
		// Nothing readable: the check for statuses sent again before a header
		// would find nothing and write no line.
		if (m_wire->wait(Poco::Net::Socket::SELECT_READ, Poco::Timespan(0)) != QXWireOutcome::timed_out)
			return;
		// A file of the current one's directory shares its subdirectory;
		// another's would be worked out with lines of its own.
		std::string sub_dir;
		if (!m_delivery.knownSubDir(ahead->m_path, m_current_out_dir, sub_dir))
			return;
		std::vector<char> header(QX_CLN_BUFFER_SIZE);
		qx_init_trasko_header(header.data(), QX_CLN_BUFFER_SIZE, Poco::Path(ahead->m_path).getFileName(),
			sub_dir, ahead->m_look.m_identity.m_size);
		const int header_size = qx_get_total_size(reinterpret_cast<const _QXTraskoHeader*>(header.data()));
		if (header_size < 1 || header_size > QX_CLN_MAX_PAYLOAD)
			return;
		ahead->m_header.assign(1, QX_TRASKO_FHEADER);
		ahead->m_header.insert(ahead->m_header.end(), header.data(), header.data() + header_size);
	}
	catch (Poco::Exception&)
	{
		return; // the header's own turn meets it, with its lines
	}
	ahead->m_header_sent = true;
	try
	{
		ahead->m_result = m_wire->send(ahead->m_header.data(), static_cast<int>(ahead->m_header.size()),
			m_limits.m_write_wait);
	}
	catch (...)
	{
		ahead->m_failure = std::current_exception();
	}
}

void QXTraskoClnExchange::deliverCurrent(QXLogCategory& category, const std::string& file_path,
	const std::string& back_dir)
{
	m_delivery.deliver(category, file_path, m_current_out_dir, back_dir, m_current_writeable,
		[this](const std::string& path, const std::string& sub_dir, uint64_t size, _QXClnSendReport& report) {
			// What the bytes told goes to the delivery on every path.
			m_sending = _QXClnSendReport();
			try
			{
				sendFile(path, sub_dir, size);
			}
			catch (...)
			{
				report = m_sending;
				throw;
			}
			report = m_sending;
		});
}

void QXTraskoClnExchange::warnUnreadable(const QXLogCategory& category, const std::string& file_path,
	const char* what, const Poco::Exception& e)
{
	m_sending.m_source_failed = true;
	const std::string shown = qx_escape_text(file_path);
	const std::string why = qx_escape_text(passed_on_text(e));
	category.print(QX_LOGG_LEVEL_WARN, "File: %s %s and stays: %s", shown.c_str(), what, why.c_str());
	qx_logcxx_print_a("File: " + shown + " " + what + " and stays: " + why, true);
}

void QXTraskoClnExchange::logConnection(const QXLogCategory& category, const std::string& address,
	int port, const char* state) const
{
	category.print(QX_LOGG_LEVEL_DEBUG, "Connection: address = %s port = %d is %s",
		qx_escape_text(address).c_str(), port, state);
}
