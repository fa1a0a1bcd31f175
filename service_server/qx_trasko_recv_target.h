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

#include <memory>
#include <string>
#include <vector>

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

// The directories of one receiver's targets, kept open from one file to the
// next: the incoming directory (opened as it is named) and the components of
// the last sub-directory below it (each opened without following a link), up
// to a few levels deep. Each reach() first asks whether every directory it
// would reuse is still the one its name leads to (the incoming directory by
// its path, a component by its name in its parent, a link there not being
// followed), and walks anew from the first that is not; so a file lands
// where its path leads at its header, as if every directory were opened
// afresh. Used by one thread.
class QXReceiverDirs
{
public:
	// Holds nothing; files outlives the object.
	explicit QXReceiverDirs(QXTraskoFiles& files);

	// Makes the canonical relative directory rel below base as
	// qx_make_dirs_below does (at and the outcome alike), the directories
	// still held reused. Leaves: on made, current() is the directory of rel.
	// Throws nothing.
	QXDirsMade reach(const std::string& base, const std::string& rel, std::string& at);

	// The directory that the last reach() made; null when it failed or none
	// was made.
	std::shared_ptr<QXDirectory> current() const;

	// Closes every directory held.
	void clear();

private:
	QXReceiverDirs(const QXReceiverDirs&) = delete;
	QXReceiverDirs& operator = (const QXReceiverDirs&) = delete;

	// One directory held: its name in the one before (empty for the base).
	struct Held
	{
		std::string                  name;
		std::shared_ptr<QXDirectory> dir;
		bool                         known = false; // device and inode taken
		uint64_t                     device = 0;
		uint64_t                     inode = 0;
	};

	// True when look is of the directory that held is.
	bool same(Held& held, const QXFileLook& look);
	// True when the base is still what the path base leads to.
	bool baseStands(const std::string& base);
	// True when m_held[depth] is still what its name in m_held[depth - 1] is.
	bool componentStands(std::size_t depth);
	// Opens (and makes, when missing) the base; false when it cannot.
	bool openBase(const std::string& base);

	QXTraskoFiles&               m_files;
	std::string                  m_base;    // the base's path, as reach() was given it
	std::vector<Held>            m_held;    // [0]: the base; then the components, in order
	std::shared_ptr<QXDirectory> m_current; // the directory of the last reach(); null: none
};

// qx_receiver_target, with the directories of the target made through dirs
// (QXReceiverDirs::reach), which then holds the landing's directory.
QXReceiverTarget qx_receiver_target(const std::string& in_dir, const std::string& sub_dir,
	const std::string& name, QXReceiverLanding& landing, QXReceiverDirs& dirs);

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
