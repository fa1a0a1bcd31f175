//
// qx_trasko_recv_target.h
//
// Where a receiver may write a file: the bounds that a target below the
// incoming directory must keep before anything is created for it, and the
// creation of its directories one at a time, never through a link.
//

#ifndef QX_TRASKO_RECV_TARGET_H
#define QX_TRASKO_RECV_TARGET_H

#include <string>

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

// The outcome of qx_make_dirs_below.
enum class QXDirsMade
{
	made,          // every component is a directory now
	link,          // a component is a link (it is not followed)
	not_directory, // a component is something other than a directory
	failed         // a directory could not be opened or created
};

// Makes the canonical relative directory rel below base one component at a
// time: each component is opened without following a link and created when
// it is missing (another thread or process creating it meanwhile is fine).
// base itself is opened as it is named (a link there is the owner's choice)
// and created with its parents when it is missing. at gets the path at which
// it stopped (base joined with the components so far). Throws nothing.
QXDirsMade qx_make_dirs_below(const std::string& base, const std::string& rel, std::string& at);

#endif // QX_TRASKO_RECV_TARGET_H
