//
// qx_trasko_clns_scan.h
//
// The service client's scan task: pass after pass it reads its parameters
// from the configuration, checks them and hands one batch of outgoing files
// to the plain or the TLS sender; between passes it waits scan_time
// milliseconds (at least 1000), a changed scan_time counting at once.
//

#ifndef QX_TRASKO_CLNS_SCAN_H
#define QX_TRASKO_CLNS_SCAN_H

#include <cstdint>
#include <functional>
#include <limits>

#include "qx_trasko_lib.h"
#include "qx_trasko_clns_parameters.h"
#include "qx_trasko_service_task.h"
#include "qx_trasko_tcp_clns.h"
#include "qx_trasko_tcp_ssl_clns.h"

// Runs step and reports whatever escapes it under category, as the service
// client's tasks report a failed step: for a POCO exception (thrown by value
// or as a pointer, which is then deleted) the console line "Exception:
// ClassName = ... Message = ..." and the same at ERROR, for anything else
// "Some Exception happened...". True when step returned normally.
bool qx_clns_run_reported(QXLogCategory& category, const std::function<void()>& step);

// The working half of the service client. It owns its parameter record and
// both senders, which read the record through a pointer while they send; the
// record is written only by readParams, between two batches, on the task's
// own thread. The task is shared by counted reference between the control
// task and the control task's task manager, and it ends only after a cancel,
// however early the cancel comes.
class QXTraskoClnSScan: public QXTraskoServiceTask
{
public:
	// The shortest wait between two passes, in milliseconds; also the
	// longest slice of the wait, after which scan_time is read again.
	static constexpr uint32_t QX_SCAN_MIN_DELAY_MS = 1000;

	// The wait between two passes for the configured scan_time: the value
	// itself, or 1000 for any value below 1000, a negative one included.
	static uint32_t scanDelay(int scan_time);

	// Task "QXTraskoClnSScan" with a record at its initial values and both
	// senders built on it, sharing their record of confirmed files whose
	// settling failed; a cancel of the task stops their waits and sends.
	QXTraskoClnSScan();

	// Fills the record in field order from the "conf_c" keys control_code
	// (default 1), op_code (default 1), out_dir, back_dir, file,
	// server_address, server_port, use_ssl (default false), sub_dirs and
	// scan_time (default 1000; a value below 1000, a negative one included,
	// is taken as 1000 with the WARN line "Wrong value of scan_time: <value>.
	// Passes are 1000 ms apart." each time that value is newly read), then
	// the three TLS paths from "ssl_keys". The caller holds the configuration
	// mutex.
	// Raises Poco::NullPointerException for a missing layer and the
	// configuration framework's exceptions for a missing key or a malformed
	// value; the fields read before keep their new values.
	void readParams();

	// Raises a delay below 1000 to 1000, accepts control_code 2 at once, and
	// otherwise checks the codes, the outgoing and the backup directory
	// (creating missing ones with their parents; a backup directory that is
	// the outgoing directory, holds it, or, with sub_dirs, lies below it is
	// refused), sweeps the backup directory of stale temporary files once
	// per process and directory (qx_remove_stale_receiver_files_once), then
	// checks the port and the server address. Raises
	// Poco::Util::OptionException or Poco::FileExistsException (code 0) at
	// the first failed rule.
	void checkParams();

	// The record of the current pass.
	const STraskoClnSParameters& getParams() const;

	// The record, for filling it by hand (tests); only while the task does
	// not run.
	STraskoClnSParameters& params();

	// The scan loop: the started banner, then passes until a cancel; after
	// the pass during which (or before which) the cancel came, the stopped
	// banner. Between passes it waits scan_time from the end of the pass, in
	// slices of at most 1000 ms, after each of which it reads scan_time
	// again: a changed value (once the control task has reloaded the file)
	// sets the end of the wait anew, so an edit from 600000 to 1000 ends the
	// wait within a slice. A cancel during the wait ends the wait and one
	// more pass follows.
	void runTask() override;

protected:
	// Destroys the TLS sender, the plain sender and the record, in this order.
	~QXTraskoClnSScan() override;

private:
	QXTraskoClnSScan(const QXTraskoClnSScan&);
	QXTraskoClnSScan& operator = (const QXTraskoClnSScan&);

	// One pass: parameters under the configuration mutex, check, trace lines,
	// one batch. Every failure is reported and ends the pass.
	void runPass();

	// Logs the parameters of the pass at TRACE.
	void traceParams();

	// Waits the delay of the pass, as runTask says; true when a cancel ended it.
	bool waitBetweenPasses();

	// The wait that the "conf_c" scan_time asks for now, read under the
	// configuration mutex; delay when the key cannot be read.
	uint32_t currentDelay(uint32_t delay) const;

	// Logs the banner with text at INFO and prints it on the console.
	void banner(const char* text);

	QXTraskoFiles&        m_files;     // the service client's window on the file system
	STraskoClnSParameters m_kv_params;
	QXTraskoTcpClnS       m_tcp_cln;
	QXTraskoTcpSslClnS    m_tcp_ssl_cln;
	// The scan_time of the last read (no int value before the first read).
	int64_t               m_scan_time_read = std::numeric_limits<int64_t>::min();
};

#endif // QX_TRASKO_CLNS_SCAN_H
