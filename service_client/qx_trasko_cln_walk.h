//
// qx_trasko_cln_walk.h
//
// The walk of the outgoing tree, shared by the service client's senders,
// which list a batch before they send it, and the standalone client's
// senders, which send each file as the walk meets it: the questions a walk
// asks about an entry, and the walk itself with each program's policy as a
// parameter.
//

#ifndef QX_TRASKO_CLN_WALK_H
#define QX_TRASKO_CLN_WALK_H

#include <functional>
#include <string>
#include <vector>

#include "qx_trasko_files.h"
#include "qx_trasko_lib.h"

// The reserved name under which a delivered file, confirmed by the
// receiver (and backed up when backups are kept), is taken away in its own
// directory right before its removal:
// ".qx_trasko_taken_<pid>_<number>_" + name + ".sent", with this process's
// id and a number that this process never gives twice. Empty when that
// name would be longer than a file name may be (255 bytes): such a file is
// removed under its own name after its last check, without being taken
// away first, as is one whose reserved name is taken already or whose path
// would grow past what the system takes. Never raises.
std::string qx_cln_taken_name(const std::string& name);

// The reserved taken-away name of name for process pid and number, in the
// form of qx_cln_taken_name (empty when it would be longer than 255 bytes
// or name is empty). Never raises.
std::string qx_cln_taken_name(int pid, unsigned long number, const std::string& name);

// True when name is exactly of the reserved form of qx_cln_taken_name: the
// prefix, a process id above 0 and a number (decimal digits each, "_"
// after each) and a non-empty name, then ".sent". The name is then stored
// in original and the process id in pid. Never raises.
bool qx_cln_taken_original(const std::string& name, std::string& original, int& pid);

// qx_cln_taken_original without the process id. Never raises.
bool qx_cln_taken_original(const std::string& name, std::string& original);

// The reserved name under which content that was taken away under
// taken_name but turned out not to be the file that was sent waits for its
// own name while another entry holds it: taken_name with the prefix
// ".qx_trasko_wait_" in place of ".qx_trasko_taken_" (the same process id,
// number and name, so never longer). Empty when taken_name is not of the
// form of qx_cln_taken_name. Never raises.
std::string qx_cln_waiting_name(const std::string& taken_name);

// True when name is exactly of the form of qx_cln_waiting_name; the name
// is then stored in original. Never raises.
bool qx_cln_waiting_original(const std::string& name, std::string& original);

// True when an entry of any kind is at path as files finds it, a link
// counting itself; false also when path cannot be examined. Never raises.
bool qx_cln_entry_exists(const std::string& path, QXTraskoFiles& files);

// True when path leads to a regular file (links followed) as files finds
// it. Never raises.
bool qx_cln_leads_to_file(const std::string& path, QXTraskoFiles& files);

// The entries of dir as paths below it, in the order files lists them.
// Raises Poco::IOException ("Path:  DIR isn't a directory. Error...") when dir
// is no directory, and the framework's file exceptions as they come.
std::vector<std::string> qx_cln_dir_entries(const std::string& dir,
	QXTraskoFiles& files);

// True when a walk of the outgoing tree enters the entry at path, taken as
// the framework takes it (qx_framework_file_path): a directory that is no
// link. A link to a directory is never walked: its files lie outside the
// outgoing tree and would be deleted after sending, and a link loop would
// never end. Asks files; raises what the framework's questions raise when
// path cannot be examined.
bool qx_cln_walks_into(const std::string& path, QXTraskoFiles& files);

// What a walk of the outgoing tree does with an entry it lists.
enum _QXClnEntryWay
{
	QX_CLN_ENTRY_SENT,   // it leads to a regular file (links followed)
	QX_CLN_ENTRY_WALKED, // a directory that is no link (see qx_cln_walks_into)
	QX_CLN_ENTRY_PASSED  // anything else
};

// The way of the entry at path, from one look of files at it (two for a
// link): the answers of Poco::File's isFile() and then whether it is a
// directory that is no link, raising what those questions raise when path
// cannot be examined.
_QXClnEntryWay qx_cln_entry_way(const std::string& path, QXTraskoFiles& files);

// The way of an entry that a walk of the outgoing tree lists at path; the
// lines go under category. An entry other than a directory under a reserved
// taken-away name (qx_cln_taken_original) is a delivered file that a process
// ended before its removal left behind, or one whose removal failed: the
// receiver has it, and its backup is made. It is never sent again: when its
// process is this one or no longer runs, it is removed with the lines of a
// removal ("File: <path> has been sent. Removing." and "File: <path> has
// been removed.", INFO and the console; an ERROR line and the console
// "File: <path> hasn't been removed..." when it stays), and it is passed
// either way. An entry other than a directory under a waiting name
// (qx_cln_waiting_original) is put back under its own name (files'
// renameNoReplace), path becomes that name and the answer is
// qx_cln_entry_way's for it; one that cannot be put back, because an entry
// has the name meanwhile, stays as it is and is passed. Every other entry
// is qx_cln_entry_way's.
_QXClnEntryWay qx_cln_walk_entry(std::string& path, const QXLogCategory& category,
	QXTraskoFiles& files);

// When the files a walk meets are sent.
enum _QXClnWalkOrder
{
	// The walk only lists them; the batch sends the list afterwards. The
	// walk logs no line of its own but those of the directories and the
	// leftovers it removes.
	QX_CLN_LIST_FIRST,
	// Each one is sent as soon as the walk meets it. The walk tells every
	// directory it lists (INFO and the console) and every file and
	// sub-directory it meets in it (DEBUG).
	QX_CLN_SEND_WHILE_WALKING
};

// Which walked sub-directories a walk removes once it has walked them.
enum _QXClnEmptiedDirs
{
	// One in which the walk met no file: it is made writeable and removed
	// when it is empty; when it cannot be removed (it holds an entry that is
	// no file, or the removal fails) an ERROR line says so and the walk goes
	// on.
	QX_CLN_REMOVE_WITHOUT_FILES,
	// One that holds nothing of size above zero once its files were sent:
	// everything below it but regular files goes, bottom-up, without ever
	// following a link. A regular file found there then (one that arrived
	// during the walk) keeps it, with an INFO line; one still there
	// although nothing had to be kept fails the walk with Poco::IOException
	// "Directory: ... wasn't removed. Error...".
	QX_CLN_REMOVE_WITHOUT_CONTENT
};

// How one program walks its outgoing tree.
struct _QXClnWalkPolicy
{
	_QXClnWalkOrder   m_order;
	_QXClnEmptiedDirs m_emptied;
	bool              m_sub_dirs; // sub-directories are walked (and may be removed)
};

// What a walk does with a file it meets: lists it or sends it, as the
// policy's order says.
using QXClnWalkTake = std::function<void(const std::string& path)>;

// Walks dir in listing order, every file operation through files: every
// entry is looked at with qx_cln_walk_entry (leftovers are removed there); a
// regular file goes to take, a directory that is no link is walked in its
// place (depth first) when policy says to walk sub-directories and
// afterwards removed when it is one that the policy removes; every other
// entry is passed. An entry that cannot be examined (what it is or leads to
// cannot be told, such as a dangling link or a link loop, or it is a
// sub-directory that cannot be listed) is passed over where it is, with a
// WARN line and the console line "Entry: <path> cannot be examined and is
// passed over: <reason>" (the system's reason), and counts in passed_over;
// the directories it lies in are never removed by the walk. An entry that
// is gone when it is looked at is passed without a line. The lines go
// under category. Returns the number of files given to take and, when the
// walk ends, stores in passed_over (when given) the number of entries
// passed over. Raises Poco::FileNotFoundException for an empty dir,
// Poco::IOException when dir is no directory, the framework's file
// exceptions when dir itself cannot be listed, and whatever take raises;
// the walk then ends where it was.
int qx_cln_walk(const std::string& dir, const _QXClnWalkPolicy& policy, const QXLogCategory& category,
	const QXClnWalkTake& take, QXTraskoFiles& files, int* passed_over = nullptr);

#endif // QX_TRASKO_CLN_WALK_H
