//
// qx_trasko_cln_delivery.h
//
// The delivery of one file of a sender's batch, on the files window: which
// files go to the receiver, what becomes of a file once the receiver has
// confirmed it (its backup, its take-away under a reserved name, the last
// check, its removal), and which files stay and are set aside. The bytes
// are sent by the caller; no socket is needed.
//

#ifndef QX_TRASKO_CLN_DELIVERY_H
#define QX_TRASKO_CLN_DELIVERY_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Poco/DateTime.h"
#include "Poco/Timespan.h"

#include "qx_trasko_cln_walk.h"
#include "qx_trasko_files.h"
#include "qx_trasko_lib.h"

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
	QXTraskoFiles& files);

// The files that a receiver confirmed and whose backup or removal failed
// afterwards, by path, with the identity each was sent with. Kept across the
// batches of the senders that share it.
using QXClnUnsettledFiles = std::map<std::string, _QXClnFileIdentity>;

// Fills identity from what path leads to (links followed), as files finds
// it; false when the path cannot be examined. Never raises.
bool qx_cln_file_identity(const std::string& path, _QXClnFileIdentity& identity,
	QXTraskoFiles& files);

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

// Logs at WARN under category and prints "File: <file_path> has changed
// while it was sent and stays.".
void qx_cln_warn_changed(const QXLogCategory& category, const std::string& file_path);

// Logs at WARN under category and prints "File: <file_path> has gone while
// it was sent.".
void qx_cln_warn_gone(const QXLogCategory& category, const std::string& file_path);

// What the sending of one file tells its delivery: the identity of the file
// that was read for its data, and why a send that raised failed.
struct _QXClnSendReport
{
	_QXClnFileIdentity m_identity;              // of the file read, taken on the open file
	bool               m_identity_known = false; // m_identity was taken
	bool               m_refused = false;       // the receiver answered 0x7F in place of the status expected
	bool               m_source_failed = false; // no regular file, unreadable, or changed while read
	bool               m_source_gone = false;   // gone when it was to be opened for its data
};

// Sends the file at file_path, with sub_dir and size in its header, and
// returns once the receiver confirmed it; fills report (given empty) on
// every path. Raises on any failure.
using QXClnSendOne = std::function<void(const std::string& file_path, const std::string& sub_dir,
	uint64_t size, _QXClnSendReport& report)>;

// The delivery of the files of a sender's batches, one at a time: a file
// that a receiver may take is sent, and once the receiver confirmed it, it
// is backed up (when a backup directory is set), taken away under its
// reserved name (qx_cln_taken_name), checked a last time and removed. A
// file whose content is no longer the one sent stays with the WARN line of a
// changed file; one that fails on its own is set aside for the rest of the
// batch; a confirmed one whose backup or removal failed, or that a process
// still writes, is recorded as unsettled and only settled by later
// batches while it stays the file that was sent. Every file operation is
// asked of the files window given. One thread.
class QXClnDelivery
{
public:
	// Nothing set aside, no file left, no unsettled file; files outlives
	// the object.
	explicit QXClnDelivery(QXTraskoFiles& files);

	// A new batch: forgets the files set aside and the refusals in a row,
	// and the unsettled records of paths with nothing there; the window asks
	// directories again what it kept of them.
	void beginBatch();

	// A new attempt of the batch: the count of files left starts at the
	// files set aside so far; no file has ended the attempt.
	void beginAttempt();

	// Delivers file_path (below out_dir) under category, inside the frame
	// "Sending file: file_path = ..." with its Start, End and "Spent:" lines.
	// Requires: send sends the bytes (see QXClnSendOne).
	// Returns: quietly (a DEBUG line) for a file set aside in this batch;
	// without sending for a path that is gone or no regular file, and for an
	// empty file or one with a refused name (qx_cln_refused_name: a WARN
	// line, counted as left). With make_writeable a read-only file (never
	// one behind a link) is made writeable first. A file recorded as
	// unsettled that is still the file sent is not sent again, only settled.
	// Raises: what send raises; the file stays. A file the receiver refused,
	// or that failed on its own while read, is set aside first, and these
	// and a file gone before its data was read end the attempt
	// (endedByFile).
	// Leaves: a failed backup or removal reported under category, the file
	// set aside and unsettled, its frame open; a file still open for writing
	// in place with its WARN line, set aside and unsettled; a changed file
	// in place, counted as left; a backup kept only once the file sent has
	// left its name.
	void deliver(QXLogCategory& category, const std::string& file_path, const std::string& out_dir,
		const std::string& back_dir, bool make_writeable, const QXClnSendOne& send);

	// True when the next deliver of file_path would send it at once: not
	// set aside, not recorded unsettled, a regular file and no link (look:
	// the file), not empty, with a name a receiver takes, and with
	// make_writeable already writeable. Writes no line and changes nothing;
	// false as well when the path cannot be examined.
	bool goesAtOnce(const std::string& file_path, bool make_writeable, QXFileLook& look);

	// The next deliver of file_path takes look (from goesAtOnce, which said
	// it goes) as what the path leads to, in place of looking again.
	void takeLook(const std::string& file_path, const QXFileLook& look);

	// The identity of what the path of the file being sent led to when its
	// size was read; null when the delivery changed the file since (made it
	// writeable) or sends none.
	const QXFileIdentity* lookedAt() const;

	// True, with sub_dir the subdirectory its header names, when file_path
	// is in the directory of the last file delivered below out_dir (whose
	// subdirectory it shares); false otherwise. Writes no line.
	bool knownSubDir(const std::string& file_path, const std::string& out_dir, std::string& sub_dir) const;

	// The files the current (or last) attempt left in place without
	// delivering them, those set aside in the batch among them.
	int filesLeft() const;

	// True when a file set aside on its failure, or gone before its data
	// was read, ended the current attempt.
	bool endedByFile() const;

	// The files the receiver refused since it last confirmed one in the
	// batch.
	int refusalsInRow() const;

	// From now on the unsettled record is other's (its own records join it).
	void shareUnsettled(const QXClnDelivery& other);

	// The confirmed files whose settling failed.
	const QXClnUnsettledFiles& unsettled() const;

private:
	QXClnDelivery(const QXClnDelivery&) = delete;
	QXClnDelivery& operator = (const QXClnDelivery&) = delete;

	// True when file_path leads to a regular file (size: its size) that a
	// receiver may take; else false, with the WARN line and counted as left
	// for an empty file or a refused name. Never raises.
	bool goesToReceiver(const QXLogCategory& category, const std::string& file_path, uint64_t& size);

	// send, passing its failure on after setting the file aside or ending
	// the attempt as deliver says; counts the receiver's refusals in a row.
	void sendOrSetAside(const QXClnSendOne& send, const std::string& file_path, const std::string& rel_sub_dir,
		uint64_t size);

	// keepOrRemoveSent; false, after the failure's report under category,
	// when it failed and the file was set aside and recorded unsettled. A
	// file held open for writing is set aside and recorded as well (true).
	bool settleSent(QXLogCategory& category, const std::string& file_path, const std::string& back_dir,
		const std::string& rel_sub_dir);

	// The backup (when back_dir is set) and the removal of a confirmed file,
	// each after the check that it is still the file sent. Raises what the
	// backup and removeSent raise.
	void keepOrRemoveSent(const QXLogCategory& category, const std::string& file_path,
		const std::string& back_dir, const std::string& rel_sub_dir);

	// Takes the file sent away under its reserved name, then removes it
	// when it is still that file and no writer holds it (the read lease held
	// across the removal). Without a fitting or free reserved name, or where
	// the system has no such rename (EINVAL, ENOSYS, EOPNOTSUPP, ENOTSUP,
	// EPERM), it goes under its own name. Content taken that is not the file
	// sent, or that a writer holds, goes back, or waits under
	// qx_cln_waiting_name when its name is taken meanwhile.
	// Returns: true when removed; false when it stays or had gone (a WARN
	// line); m_held_for_writing set for a file held open for writing.
	// Raises: the framework's file exception when it cannot be taken away or
	// removed; it then stays under its name (or its reserved one when that
	// is taken meanwhile).
	bool removeSent(const QXLogCategory& category, const std::string& file_path);

	// True when a process holds the file at path open for writing: a read
	// lease (leased then holds the file, and the lease while it is had) is
	// refused with EAGAIN. False where nothing tells. Never raises.
	bool writerHolds(const std::string& path, std::unique_ptr<QXReadableFile>& leased);

	// True, after its WARN line, when what file_path leads to is gone or no
	// longer the file sent (counted as left then). With linked (right after
	// a linked backup) the status-change time is not compared. The identity
	// found becomes the one compared with from then on.
	bool changedSinceSent(const QXLogCategory& category, const std::string& file_path, bool linked = false);

	// Sets file_path aside for the rest of the batch; it counts as left.
	void setAside(const std::string& file_path);

	// Records file_path as confirmed and unsettled, when its identity is
	// known.
	void recordUnsettled(const std::string& file_path);

	// True when file_path is recorded unsettled and still is that file
	// (m_sent is then its identity now); a record whose file changed or
	// cannot be examined goes.
	bool confirmedBefore(const QXLogCategory& category, const std::string& file_path);

	// The subdirectory of file_path below out_dir that its header names.
	std::string subDirOf(const std::string& file_path, const std::string& out_dir);

	// True when what file_path leads to is no longer the file sent (another
	// device or inode, or nothing).
	bool leftItsName(const std::string& file_path);

	QXTraskoFiles&        m_files;            // every file operation, not owned
	_QXClnSendReport      m_sent;             // what the last send told, or the unsettled record taken for it
	int                   m_files_left;       // files left in place in this attempt
	std::set<std::string> m_set_aside;        // files that failed on their own in this batch
	std::shared_ptr<QXClnUnsettledFiles> m_unsettled; // confirmed files whose settling failed, across batches
	bool                  m_ended_by_file;    // a file set aside on its failure ended this attempt
	int                   m_refusals_in_row;  // files refused since the receiver last confirmed one in this batch
	bool                  m_held_for_writing; // the last removal found the file open for writing and left it
	QXFileLook            m_look;             // what the path of the file being delivered led to
	bool                  m_look_current;     // m_look is that of the file being sent, unchanged since
	std::string           m_look_taken_for;   // the path whose next deliver takes m_look (empty: none)
	bool                  m_paths_known;      // m_base_dir and m_parent_dir are those of m_paths_of below m_paths_out
	std::string           m_paths_of;         // the directory part of the last file's path, as given
	std::string           m_paths_out;        // the outgoing directory it was taken below
	std::string           m_base_dir;         // that outgoing directory, parsed as a directory
	std::string           m_parent_dir;       // the last file's directory, parsed
	std::string           m_sub_dir;          // its subdirectory below that outgoing directory
};

#endif // QX_TRASKO_CLN_DELIVERY_H
