//
// qx_trasko_recv_target.h
//
// Where a receiver may write a file: which names and sub-directories it
// takes, where the file and its temporary file land, the bounds that a
// target below the incoming directory must keep before anything is created
// for it, and the creation of its directories one at a time, never through a
// link. Nothing here needs a connection.
//

#ifndef QX_TRASKO_RECV_TARGET_H
#define QX_TRASKO_RECV_TARGET_H

#include <string>

#include "qx_trasko_files.h"

// The longest name of one path component (NAME_MAX).
extern const size_t QX_TRASKO_RECV_NAME_MAX;

// The longest path, in bytes without its terminating zero, that the
// operating system takes (PATH_MAX, which counts the zero).
extern const size_t QX_TRASKO_RECV_PATH_MAX;

// The most components that a sub-directory may have: more than any path
// within QX_TRASKO_RECV_PATH_MAX holds, since each takes two bytes at least.
extern const size_t QX_TRASKO_RECV_DEPTH_MAX;

// Why no file can be received as name in the canonical sub-directory
// sub_dir ('/'-separated, no empty, "." or ".." components) below in_dir:
// a name or a component of sub_dir longer than QX_TRASKO_RECV_NAME_MAX,
// more components than QX_TRASKO_RECV_DEPTH_MAX, or a whole path (in_dir,
// sub_dir and name joined by single '/') longer than QX_TRASKO_RECV_PATH_MAX.
// Empty when it can. Takes time in the length of its arguments only and
// allocates nothing but the text it returns.
std::string qx_receiver_target_refusal(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name);

// Where one announced file lands below the incoming directory.
struct QXReceiverLanding
{
	std::string sub_dir;   // the sub-directory, '/'-separated and canonical
	std::string dir;       // the incoming directory joined with sub_dir
	std::string file_path; // dir joined with the file's name
};

// The first half of the landing place of a file that a header announces as
// name in sub_dir (its separators already '/') below in_dir: fills
// landing.sub_dir (no empty or "." components) and landing.dir, and returns
// an empty text; or returns, with landing partly filled, why the file is
// refused, as the receiver's "QX_TRASKO_FHEADER: ..." text: an empty name,
// a name that is "." or ".." or holds a separator, a name of the
// receiver's temporary files, a ".." component in sub_dir, an empty in_dir,
// or a target beyond qx_receiver_target_refusal's bounds.
std::string qx_receiver_landing(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name, QXReceiverLanding& landing);

// The second half: fills landing.file_path (landing.dir joined with name)
// and returns an empty text, or the refusal when that path does not lie
// below in_dir.
std::string qx_receiver_landing_path(const std::string& in_dir, const std::string& name,
	QXReceiverLanding& landing);

// The receiver's decision on a file that a header announces.
struct QXReceiverTarget
{
	std::string refusal;        // why the file is refused ("QX_TRASKO_FHEADER: ..."); empty: it is taken
	bool        placed = false; // the landing's sub_dir and dir are known (qx_receiver_landing passed)
};

// Decides in one call where the file that a header announces as name in
// sub_dir (its separators already '/') below in_dir lands: landing is
// cleared, then qx_receiver_landing, qx_receiver_landing_path and
// qx_make_dirs_below for landing.sub_dir follow one another up to the first
// refusal. Returns that refusal, the directories' own included ("... directory
// = <reached> is a link...", "... is not a directory...", "... doesn't
// exists..."), or an empty text with every directory of the target made.
// placed tells whether the first half passed. Asks files for the directories.
QXReceiverTarget qx_receiver_target(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name, QXReceiverLanding& landing, QXTraskoFiles& files);

// The path of the temporary file number of process pid beside the target
// of landing: in landing.dir, under qx_receiver_temp_name(pid, number).
std::string qx_receiver_temp_path(const QXReceiverLanding& landing, int pid, unsigned long number);

// Makes the canonical relative directory rel below base one component at a
// time: each component is opened without following a link and created when
// it is missing (another thread or process creating it meanwhile is fine).
// base itself is opened as it is named (a link there is the owner's choice)
// and created with its parents when it is missing. at gets the path at which
// it stopped (base joined with the components so far). Throws nothing. Asks
// files (QXTraskoFiles::makeDirsBelow).
QXDirsMade qx_make_dirs_below(const std::string& base, const std::string& rel, std::string& at,
	QXTraskoFiles& files);

#endif // QX_TRASKO_RECV_TARGET_H
