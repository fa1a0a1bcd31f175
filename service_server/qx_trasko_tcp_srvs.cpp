//
// qx_trasko_tcp_srvs.cpp
//

#include "qx_trasko_tcp_srvs.h"

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstring>

#include "Poco/Exception.h"
#include "Poco/Thread.h"
#include "Poco/Net/IPAddress.h"
#include "Poco/Net/NetException.h"
#include "Poco/Net/SocketAddress.h"
#include "Poco/Net/TCPServerParams.h"

#include "qx_common.h"
#include "qx_logf.h"
#include "qx_logg.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_lib.h"
#include "qx_trasko_recv_state.h"
#include "qx_trasko_recv_target.h"
#include "qx_trasko_tls_profile.h"

const _QXTraskoSrvConnectionTexts QX_TRASKO_SRVS_CONNECTION_TEXTS =
{
	"QXTraskoSrvSConnection",
	"QXTraskoSrvSSslConnection",
	"QXTraskoSrvSConnectionFactory",
	"QXTraskoSrvSSslConnectionFactory",
	"Error of data, received from Client (QX_SEND_FILE_FFINISHED_ALL)"
};

namespace
{
	const int QX_HEADER_SIZE_READY = 3;      // a header's code and its record's total_size

	const char* const QX_HEADER_ERROR =
		"Error of data, received from Client (QX_SEND_FILE_FNAME,QX_SEND_FILE_FSUBDIR,QX_SEND_FILE_FSIZE,...)";
	const char* const QX_CHECKSUM_ERROR = "Error of data, received from Client (qx_memcpy_s)";
	const char* const QX_FILE_END_ERROR = "Error of data, received from Client (QX_SEND_FILE_FFINISHED)";

	// The value of a byte, for "%02X".
	unsigned byteValue(char c)
	{
		return static_cast<unsigned char>(c);
	}

	// A peer's text made fit for a log line.
	std::string esc(const std::string& text)
	{
		return qx_escape_text(text);
	}

	// The moment one wait limit from now.
	Poco::Clock deadlineAfter(const Poco::Timespan& limit)
	{
		Poco::Clock deadline;
		deadline += limit.totalMicroseconds();
		return deadline;
	}

	// The time left until deadline; never negative.
	Poco::Timespan timeUntil(const Poco::Clock& deadline)
	{
		const Poco::Clock::ClockDiff left = deadline - Poco::Clock();
		return Poco::Timespan(left > 0 ? left : 0);
	}

	Poco::UInt64 currentThreadKey()
	{
		return static_cast<Poco::UInt64>(Poco::Thread::currentTid());
	}
}

//
// QXTraskoSrvSConnection
//

QXTraskoSrvSConnection::QXTraskoSrvSConnection(QXTraskoSrvConnectionHost& server,
	const Poco::Net::StreamSocket& socket, const _QXTraskoSrvConnectionTexts& texts):
	Poco::Net::TCPServerConnection(socket),
	m_server(server),
	m_texts(texts),
	m_wait_limit(server.getWaitLimit()),
	m_file_size(0),
	m_curr_size(0),
	m_check_sum(0),
	m_dirs(server.getFiles()),
	m_file(server.getServerMutex(), server.getProcFiles(), server.getFiles()),
	m_confirmed(false),
	m_solved_check_sum(Poco::Checksum::TYPE_CRC32),
	m_state(QXReceiverState::awaiting_code),
	m_last_event(QXReceiverEvent::none),
	m_is_secure(false)
{
	qx_log_quietly([&]
	{
		const std::string name = std::string(m_texts.m_connection_class) + "::" + m_texts.m_connection_class + "()";
		QXLogCategory site(name);
		site.log(QX_LOGG_LEVEL_DEBUG, name);
	});
}

QXTraskoSrvSConnection::~QXTraskoSrvSConnection()
{
	// A file whose end did not come leaves its frame open.
	if (m_frame)
		m_frame->abandon();
	qx_log_quietly([&]
	{
		const std::string name = std::string(m_texts.m_connection_class) + "::~" + m_texts.m_connection_class + "()";
		QXLogCategory site(name);
		site.log(QX_LOGG_LEVEL_DEBUG, name);
	});
}

std::string QXTraskoSrvSConnection::category(const char* operation) const
{
	return std::string(m_texts.m_connection_class) + "::" + operation + "()";
}

bool QXTraskoSrvSConnection::isStatusDue() const
{
	return qx_receiver_event_answered(m_last_event);
}

void QXTraskoSrvSConnection::run()
{
	const Poco::UInt64 key = currentThreadKey();
	bool registered = false;
	try
	{
		QXLogCategory site(category("run"));
		site.print(QX_LOGG_LEVEL_DEBUG, "Start run()...");
		{
			Poco::Mutex::ScopedLock lock(m_server.getServerMutex());
			m_server.getServerConnections()[key] = this;
			registered = true;
		}
		try
		{
			greetAndReceive();
		}
		catch (Poco::Exception& e)
		{
			m_state = QXReceiverState::failed;
			qx_print_exception(&site.m_category, e);
		}
		catch (...)
		{
			m_state = QXReceiverState::failed;
			qx_print_unknown_exception(&site.m_category);
		}
	}
	catch (...)
	{
		// The report itself failed; the clean-up below still runs.
	}
	try
	{
		// Whatever the connection still holds (the server stopped, the batch
		// ended inside a file, a failure): the unconfirmed file goes.
		m_file.release();
	}
	catch (...)
	{
		// Nothing is left to tell it to; the thread ends either way.
	}
	try
	{
		QXLogCategory site(category("run"));
		site.print(QX_LOGG_LEVEL_DEBUG, "Connection Thread Finished: address = %s is_secure = %d",
			m_address.c_str(), m_is_secure ? 1 : 0);
		if (registered)
		{
			Poco::Mutex::ScopedLock lock(m_server.getServerMutex());
			m_server.getServerConnections().erase(key);
		}
		site.print(QX_LOGG_LEVEL_DEBUG, "End run()...");
	}
	catch (...)
	{
		// The connection's thread lets nothing out.
	}
}

void QXTraskoSrvSConnection::greetAndReceive()
{
	// A failure before the greeting (socket settings, a TLS client that fails
	// its handshake or its name check) ends the connection without a byte, and
	// so does a stop of the server meanwhile.
	if (!prepareSocket())
		return;
	m_buffer.resize(QX_TRASKO_MESSAGE_SIZE);

	QXLogCategory site(category("run"));
	site.print(QX_LOGG_LEVEL_DEBUG, "Connection Thread Started: address = %s is_secure = %d",
		m_address.c_str(), m_is_secure ? 1 : 0);
	m_state = QXReceiverState::awaiting_code;
	try
	{
		site.framed(QX_LOGG_LEVEL_TRACE, "sendStatus: -------", [&] { sendStatus(); });
		do
		{
			site.framed(QX_LOGG_LEVEL_TRACE, "receiveData: -------", [&] { receiveData(); });
			if (isStatusDue())
				answer(site);
		}
		while (!stopping() && m_server.keepReceiving() && !qx_receiver_state_traits(m_state).ends);
	}
	catch (Poco::Net::ConnectionResetException&)
	{
		m_state = QXReceiverState::failed;
		throw;
	}
	catch (...)
	{
		// The client learns of the failure once the file's path is free
		// again, so that a resend finds it free; when that send fails too,
		// its failure is the one reported.
		m_state = QXReceiverState::failed;
		try
		{
			m_file.release();
		}
		catch (...)
		{
			// The status is due whatever the clean-up met.
		}
		// A TLS connection whose own reading or writing failed takes no
		// status: the TLS library takes a write after an unfinished one only
		// as its very repetition, and none after a failure; the failure met
		// is the one reported.
		if (!m_wire->spent())
		{
			try
			{
				sendStatus();
			}
			catch (...)
			{
				reportConfirmed();
				throw;
			}
		}
		reportConfirmed();
		throw;
	}
}

void QXTraskoSrvSConnection::answer(const QXLogCategory& site)
{
	// The client has its status before the server writes what follows it;
	// a file in place is reported whatever the send met.
	try
	{
		site.framed(QX_LOGG_LEVEL_TRACE, "sendStatus: -------", [&] { sendStatus(); });
	}
	catch (...)
	{
		reportConfirmed();
		throw;
	}
	reportConfirmed();
}

void QXTraskoSrvSConnection::reportConfirmed()
{
	if (!m_confirmed)
		return;
	m_confirmed = false;
	QXLogCategory site(category("receiveData"));
	site.print(QX_LOGG_LEVEL_INFO, "Receiving file: %s. CheckSum == Received CheckSum.", esc(m_file_name).c_str());
	qx_logcxx_print_a("Receiving file: " + esc(m_file_name) + ". CheckSum == Received CheckSum", true);
	if (m_frame)
		m_frame->close();
	m_frame.reset();
}

void QXTraskoSrvSConnection::applySocketSettings()
{
	Poco::Net::StreamSocket& sock = socket();
	sock.setNoDelay(true);
	sock.setSendTimeout(m_wait_limit);
	sock.setReceiveTimeout(m_wait_limit);
	m_is_secure = sock.secure();
	m_address = sock.address().toString();
	// A stop of the server ends every wait at once.
	m_wire.reset(new QXTraskoWire(sock, [this] { return !m_server.keepReceiving(); }, 0));
}

QXTraskoWire& QXTraskoSrvSConnection::wire()
{
	return *m_wire;
}

bool QXTraskoSrvSConnection::stopping() const
{
	return m_wire && m_wire->stopped();
}

void QXTraskoSrvSConnection::logNewConnection(const char* class_name)
{
	QXLogCategory site(std::string(class_name) + "::" + class_name + "()");
	site.print(QX_LOGG_LEVEL_DEBUG, "New connection is created: address = %s is_secure = %d",
		m_address.c_str(), m_is_secure ? 1 : 0);
}

bool QXTraskoSrvSConnection::prepareSocket()
{
	applySocketSettings();
	logNewConnection(m_texts.m_connection_class);
	return true;
}

void QXTraskoSrvSConnection::sendStatus()
{
	QXLogCategory site(category("sendStatus"));
	site.print(QX_LOGG_LEVEL_TRACE, "sendStatus Start... status = %02X",
		byteValue(qx_receiver_state_traits(m_state).status));
	site.print(QX_LOGG_LEVEL_TRACE, "Server.select (recv). start...");
	const char status = qx_receiver_state_traits(m_state).status;
	// The status waits for room up to the wait limit, whatever the server
	// does meanwhile.
	const QXWireResult sent = m_wire->send(&status, 1, m_wait_limit, false);
	if (sent.outcome != QXWireOutcome::ready)
	{
		m_state = QXReceiverState::failed;
		site.print(QX_LOGG_LEVEL_ERROR, "Error receiving of the status...");
		throw SockWriteStatusException("Error receiving of the status...");
	}
	site.print(QX_LOGG_LEVEL_TRACE, "sendBytes: bytes sent = %d length = %d", sent.bytes, 1);
	qx_print_code(&status, 1, QX_LOGG_LEVEL_TRACE);
	if (sent.bytes != 1)
	{
		m_state = QXReceiverState::failed;
		const std::string text = format_string("sendBytes Error... sent status =  0x%02X", byteValue(status));
		site.log(QX_LOGG_LEVEL_ERROR, text);
		throw SendingDataException(text);
	}
	site.print(QX_LOGG_LEVEL_TRACE, "sendBytes Ok...");
	site.print(QX_LOGG_LEVEL_TRACE, "Server.select (recv). end...");
	site.print(QX_LOGG_LEVEL_TRACE, "sendStatus End... status = %02X",
		byteValue(qx_receiver_state_traits(m_state).status));
}

QXWireResult QXTraskoSrvSConnection::receiveBy(char* buffer, int size, const Poco::Clock& deadline, bool readable)
{
	return m_wire->receive(buffer, size, timeUntil(deadline), readable);
}

void QXTraskoSrvSConnection::receiveData()
{
	QXLogCategory site(category("receiveData"));
	m_last_event = QXReceiverEvent::none;
	site.print(QX_LOGG_LEVEL_TRACE, "receiveData Start...");
	int size = 0;
	if (!receiveMessage(size))
		return;
	m_last_event = dispatch(size);
	m_state = qx_receiver_next_state(m_state, m_last_event);
	site.print(QX_LOGG_LEVEL_TRACE, "recv ---------------------------- <<");
	site.print(QX_LOGG_LEVEL_TRACE, "Server.select (recv). end...");
	site.print(QX_LOGG_LEVEL_TRACE, "receiveData Stop... m_recv_data = %02X",
		byteValue(qx_receiver_state_traits(m_state).code));
}

bool QXTraskoSrvSConnection::receiveMessage(int& size)
{
	QXLogCategory site(category("receiveData"));
	const QXReceiverStateTraits& state = qx_receiver_state_traits(m_state);
	// A pass waits at most one limit for its first bytes; a stop of the
	// server ends it at once, and the loop test decides.
	const Poco::Clock pass_deadline = deadlineAfter(m_wait_limit);
	if (state.wait_first)
	{
		const QXWireOutcome waited = m_wire->wait(Poco::Net::Socket::SELECT_READ, timeUntil(pass_deadline));
		if (waited == QXWireOutcome::stopping)
			return false;
		if (waited == QXWireOutcome::timed_out)
		{
			// Silence: wait again at the next pass. No status is repeated,
			// since the sender would take a repeated one for the answer to
			// its next message.
			site.print(QX_LOGG_LEVEL_ERROR, "select Error...");
			return false;
		}
	}
	site.print(QX_LOGG_LEVEL_TRACE, "recv ---------------------------- >>");
	int wait_bytes = QX_TRASKO_MESSAGE_SIZE;
	if (state.file_open)
	{
		const uint64_t diff_size = m_file_size - m_curr_size;
		site.print(QX_LOGG_LEVEL_TRACE, "diff_size = %" PRIu64, diff_size);
		if (diff_size >= 1 && diff_size < static_cast<uint64_t>(QX_TRASKO_MESSAGE_SIZE))
			wait_bytes = static_cast<int>(diff_size);
	}
	site.print(QX_LOGG_LEVEL_TRACE, "wait_bytes = %d", wait_bytes);

	const QXWireResult received = receiveBy(m_buffer.data(), wait_bytes, pass_deadline, state.wait_first);
	if (received.outcome == QXWireOutcome::stopping)
		return false;
	if (received.outcome == QXWireOutcome::timed_out)
	{
		// In the middle of a file a client may pause for any time while the
		// server runs; the loop test decides.
		if (!state.data)
			site.print(QX_LOGG_LEVEL_ERROR, "select Error...");
		return false;
	}
	// A message is complete within one limit from its first byte.
	m_message_deadline = deadlineAfter(m_wait_limit);
	size = received.bytes;
	site.print(QX_LOGG_LEVEL_TRACE, "receiveBytes: bytes received = %d", size);
	if (size <= 0)
	{
		site.print(QX_LOGG_LEVEL_TRACE, "recv Error...");
		throw Poco::Net::ConnectionResetException("recv Error...");
	}

	site.print(QX_LOGG_LEVEL_TRACE, "m_recv_data (1) = %02X", byteValue(state.code));
	const char code = state.data ? QX_SEND_FILE_FDATA : m_buffer[0];
	site.print(QX_LOGG_LEVEL_TRACE, "m_recv_data (2) = %02X", byteValue(code));
	qx_print_code(&code, 1, QX_LOGG_LEVEL_TRACE);
	site.print(QX_LOGG_LEVEL_TRACE, "recv Ok...");

	if (!state.data && (code == QX_TRASKO_FHEADER || code == QX_SEND_FILE_FFINISHED))
	{
		// The rest of the message; a stop of the server meanwhile ends the
		// connection without a status.
		size = completeMessage(size);
		if (stopping())
			return false;
	}
	return true;
}

QXReceiverEvent QXTraskoSrvSConnection::dispatch(int size)
{
	if (qx_receiver_state_traits(m_state).data)
		return processData(size);
	const char code = m_buffer[0];
	switch (code)
	{
	case QX_TRASKO_FHEADER:
		return processHeader(size);
	case QX_SEND_FILE_FFINISHED:
		return processFileEnd();
	case QX_SEND_FILE_FFINISHED_ALL:
		return processBatchEnd(size);
	case QX_SEND_FILE_FDATA:
		// File data without a header.
		throw ReceivingStatusException(QX_HEADER_ERROR);
	default:
	{
		const std::string text = format_string("UNKNOWN value of code: (%02X). Error", byteValue(code));
		QXLogCategory(category("receiveData")).log(QX_LOGG_LEVEL_ERROR, text);
		throw ReceivingStatusException(text);
	}
	}
}

int QXTraskoSrvSConnection::readOn(int size, int need)
{
	// However the peer paces its bytes, the message's deadline holds.
	while (size < need)
	{
		const QXWireResult received = receiveBy(m_buffer.data() + size, need - size, m_message_deadline);
		if (received.outcome != QXWireOutcome::ready)
			return size;
		size += received.bytes;
	}
	return size;
}

int QXTraskoSrvSConnection::completeMessage(int size)
{
	switch (m_buffer[0])
	{
	case QX_TRASKO_FHEADER:
	{
		// The code, the record's total_size, then the rest of the record.
		size = readOn(size, QX_HEADER_SIZE_READY);
		if (stopping())
			return size;
		if (size < QX_HEADER_SIZE_READY)
			throw ReceivingStatusException(QX_HEADER_ERROR);
		const int need = 1 + static_cast<int>(qx_peek_trasko_header_size(m_buffer.data() + 1));
		if (size > need)
			throw ReceivingStatusException(QX_HEADER_ERROR);
		size = readOn(size, need);
		if (stopping())
			return size;
		if (size < need)
			throw ReceivingStatusException(QX_HEADER_ERROR);
		return size;
	}
	case QX_SEND_FILE_FFINISHED:
		// The code and the four checksum bytes.
		size = readOn(size, QX_TRASKO_FILE_END_SIZE);
		if (stopping())
			return size;
		if (size == 1)
			throw ReceivingStatusException(QX_HEADER_ERROR);
		if (size < QX_TRASKO_FILE_END_SIZE)
			throw Poco::Exception(QX_CHECKSUM_ERROR);
		if (size > QX_TRASKO_FILE_END_SIZE)
			throw ReceivingStatusException(QX_FILE_END_ERROR);
		return size;
	default:
		return size;
	}
}

QXReceiverEvent QXTraskoSrvSConnection::processHeader(int size)
{
	QXLogCategory site(category("receiveData"));
	site.print(QX_LOGG_LEVEL_TRACE, "QX_TRASKO_FHEADER");
	if (qx_receiver_state_traits(m_state).file_open)
	{
		// The next file's bytes would go into the open one.
		throw ReceivingStatusException("QX_TRASKO_FHEADER: File = " + m_file.targetPath()
			+ " hasn't been finished...");
	}
	// The message is the code and exactly one complete record.
	QXTraskoHeaderFields fields;
	if (!qx_read_trasko_header(m_buffer.data() + 1, static_cast<size_t>(size - 1), fields))
		throw ReceivingStatusException(QX_HEADER_ERROR);
	m_file_name.swap(fields.file_name);
	std::string sub_dir;
	sub_dir.swap(fields.sub_dir);
	m_file_size = fields.file_size;
	qx_fix_path(sub_dir);
	std::string in_dir;
	{
		Poco::Mutex::ScopedLock lock(m_server.getServerMutex());
		m_server.copyDirs(in_dir, m_back_dir);
	}

	const QXReceiverTarget target = qx_receiver_target(in_dir, sub_dir, m_file_name, m_landing, m_dirs);
	if (!target.placed)
		throw Poco::Exception(target.refusal);
	m_curr_size = 0;
	site.print(QX_LOGG_LEVEL_TRACE, "m_file_name = %s", esc(m_file_name).c_str());
	site.print(QX_LOGG_LEVEL_TRACE, "m_sub_dir = %s m_in_dir = %s", esc(m_landing.sub_dir).c_str(),
		esc(m_landing.dir).c_str());
	site.print(QX_LOGG_LEVEL_TRACE, "m_file_size = %" PRIu64, m_file_size);
	site.print(QX_LOGG_LEVEL_TRACE, "m_curr_size = %" PRIu64, m_curr_size);
	if (!target.refusal.empty())
		throw Poco::Exception(target.refusal);
	if (m_file_size == 0)
	{
		throw Poco::Exception("QX_TRASKO_FHEADER: m_file_size = " + std::to_string(m_file_size)
			+ " wrong value...");
	}

	const std::string receiving = "Start Receiving file: " + esc(m_file_name) + " to sub directory: "
		+ esc(m_landing.sub_dir) + " size: " + std::to_string(m_file_size);
	m_frame.emplace(site, receiving, receiving);
	site.print(QX_LOGG_LEVEL_TRACE, "file_path = %s", esc(m_landing.file_path).c_str());

	m_file.open(m_landing, m_dirs.current());
	m_solved_check_sum = Poco::Checksum(Poco::Checksum::TYPE_CRC32);
	return QXReceiverEvent::header;
}

QXReceiverEvent QXTraskoSrvSConnection::processData(int size)
{
	QXLogCategory site(category("receiveData"));
	site.print(QX_LOGG_LEVEL_TRACE, "QX_SEND_FILE_FDATA");
	if (m_curr_size == m_file_size)
		return QXReceiverEvent::last_piece;
	m_solved_check_sum.update(m_buffer.data(), static_cast<unsigned>(size));
	m_file.write(m_buffer.data(), static_cast<size_t>(size));
	m_curr_size += static_cast<uint64_t>(size);
	site.print(QX_LOGG_LEVEL_TRACE, "m_curr_size = %" PRIu64, m_curr_size);
	return m_curr_size >= m_file_size ? QXReceiverEvent::last_piece : QXReceiverEvent::piece;
}

QXReceiverEvent QXTraskoSrvSConnection::processFileEnd()
{
	QXLogCategory site(category("receiveData"));
	site.print(QX_LOGG_LEVEL_TRACE, "QX_SEND_FILE_FFINISHED");
	if (!qx_receiver_state_traits(m_state).file_open)
		throw ReceivingStatusException(std::string(QX_FILE_END_ERROR) + ": no file is being received");

	m_file.close();

	m_check_sum = qx_get_file_end_checksum(m_buffer.data());
	const Poco::UInt32 solved = m_solved_check_sum.checksum();
	site.print(QX_LOGG_LEVEL_TRACE, "QX_SEND_FILE_FFINISHED: m_check_sum: %08X", m_check_sum);
	site.print(QX_LOGG_LEVEL_TRACE, "Received CheckSum = %08X", m_check_sum);
	site.print(QX_LOGG_LEVEL_TRACE, "Solved CheckSum = %08X", solved);
	site.print(QX_LOGG_LEVEL_INFO, "Receiving file: %s finished. Checksum: %08X. Received CheckSum: %08X",
		esc(m_file_name).c_str(), solved, m_check_sum);
	qx_logcxx_print_a("Receiving file: " + esc(m_file_name) + " finished." + " Checksum: "
		+ format_string("%08X", solved) + ". Recieved checksum: " + format_string("%08X", m_check_sum), true);

	if (solved != m_check_sum)
	{
		site.print(QX_LOGG_LEVEL_ERROR, "CheckSum != Received CheckSum");
		site.print(QX_LOGG_LEVEL_INFO, "Receiving file: %s. CheckSum != Received CheckSum.", esc(m_file_name).c_str());
		qx_logcxx_print_a("Receiving file: " + esc(m_file_name) + ". CheckSum != Received CheckSum", true);
		throw Poco::Exception("m_recv_data = QX_SEND_FILE_FFINISHED: CheckSum != Received CheckSum");
	}
	site.print(QX_LOGG_LEVEL_TRACE, "CheckSum == Received CheckSum");
	m_file.commit(m_back_dir, m_landing.sub_dir, site);
	// Written once the client has its status (answer()).
	m_confirmed = true;
	return QXReceiverEvent::file_end;
}

QXReceiverEvent QXTraskoSrvSConnection::processBatchEnd(int size)
{
	QXLogCategory site(category("receiveData"));
	site.print(QX_LOGG_LEVEL_TRACE, "QX_SEND_FILE_FFINISHED_ALL");
	if (size > 1 || wire().available() > 0)
		throw ReceivingStatusException(m_texts.m_batch_end_error);
	qx_log_framed(site, "Finish receiving all files");
	// A file without its end-of-file message is not confirmed.
	m_file.release();
	return QXReceiverEvent::batch_end;
}

//
// QXTraskoTcpSrvS
//

// The connections receive from a start until the next stop; a second start
// is refused only after its bind; a stop without a start only waits; the stop
// is reported as soon as the framework's server stops accepting.
namespace
{
	// The service server's rules: its connections receive from a start to
	// the next stop, only a second bind that succeeds is refused, a stop
	// without a server only waits, and the stop is reported as soon as the
	// framework's server stops accepting.
	constexpr _QXTraskoServerRules serviceServerRules()
	{
		_QXTraskoServerRules rules{};
		rules.m_receiving_until_stopped  = false;
		rules.m_refuse_start_before_bind = false;
		rules.m_stop_needs_a_server      = false;
		rules.m_report_stop_after_wait   = false;
		return rules;
	}
}

const _QXTraskoServerRules QXTraskoTcpSrvS::RULES = serviceServerRules();

const QXTraskoTcpSrvS::_QXServerTexts QXTraskoTcpSrvS::PLAIN_TEXTS = qx_plain_server_texts("QXTraskoTcpSrvS");

QXTraskoTcpSrvS::QXTraskoTcpSrvS(const QXTraskoSrvSetup& setup):
	QXTraskoTcpSrvHost(setup, RULES)
{
	QXLogCategory site("QXTraskoTcpSrvS::QXTraskoTcpSrvS()");
	site.print(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSrvS::QXTraskoTcpSrvS()");
}

QXTraskoTcpSrvS::~QXTraskoTcpSrvS()
{
	qx_log_quietly([]
	{
		QXLogCategory site("QXTraskoTcpSrvS::~QXTraskoTcpSrvS()");
		site.log(QX_LOGG_LEVEL_DEBUG, "QXTraskoTcpSrvS::~QXTraskoTcpSrvS()");
	});
	try
	{
		if (m_server)
			stop();
	}
	catch (...)
	{
		// A destructor lets nothing out; the stop has logged what it met.
	}
}

bool QXTraskoTcpSrvS::getServerStarted()
{
	return keepReceiving();
}

const QXTraskoTcpSrvS::_QXServerTexts& QXTraskoTcpSrvS::serverTexts()
{
	return PLAIN_TEXTS;
}

Poco::Net::TCPServerConnectionFactory* QXTraskoTcpSrvS::createConnectionFactory()
{
	return new QXTraskoSrvSConnectionFactory(*this, QX_TRASKO_SRVS_CONNECTION_TEXTS);
}

//
// The connection factories
//

namespace
{
	// Logs "<factory><suffix>" at DEBUG under the category of the same text.
	void logFactoryStep(const char* factory, const std::string& suffix)
	{
		const std::string name = std::string(factory) + suffix;
		QXLogCategory site(name);
		site.log(QX_LOGG_LEVEL_DEBUG, name);
	}

	const QXTraskoSrvFactoryName QX_PLAIN_FACTORY = &_QXTraskoSrvConnectionTexts::m_factory_class;
}

void qx_log_factory_constructed(const _QXTraskoSrvConnectionTexts& texts, QXTraskoSrvFactoryName name)
{
	logFactoryStep(texts.m_factory_class, std::string("::") + texts.m_factory_class + "()");
	if (name != QX_PLAIN_FACTORY)
		logFactoryStep(texts.*name, std::string("::") + texts.*name + "()");
}

void qx_log_factory_destroyed(const _QXTraskoSrvConnectionTexts& texts, QXTraskoSrvFactoryName name) noexcept
{
	if (name != QX_PLAIN_FACTORY)
		qx_log_quietly([&] { logFactoryStep(texts.*name, std::string("::~") + texts.*name + "()"); });
	qx_log_quietly([&] { logFactoryStep(texts.m_factory_class, std::string("::~") + texts.m_factory_class + "()"); });
}

void qx_log_factory_creating(const _QXTraskoSrvConnectionTexts& texts, QXTraskoSrvFactoryName name) noexcept
{
	qx_log_quietly([&] { logFactoryStep(texts.*name, "::createConnection()"); });
}
