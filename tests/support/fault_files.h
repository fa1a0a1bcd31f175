//
// fault_files.h
//
// A window on the file system that delegates to another one and fails or
// ends the process at a chosen call, for the tests that show what a failure
// or a crash at any step of a delivery leaves. Every call made through the
// window, or through a directory or a file it opened, is one call of a
// single sequence; a call is chosen by its kind and its number among that
// kind, or by its place in the whole sequence.
//

#ifndef QX_TEST_FAULT_FILES_H
#define QX_TEST_FAULT_FILES_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx_trasko_files.h"

namespace qx_test {

// The inner window's files, but for the calls told to fail: a failing call
// is not made and reports the error the way its member's contract reports a
// failure (the framework's file exception for the error number, a
// QXFsResult with it, false where a member tells no error); a failing write stores
// half of what it was given first, as a disk that fills up midway does, and
// a failing close closes the file all the same. A call told to crash ends
// the process with _exit before it is made, so that no destructor and no
// take-back runs: for a forked child. Every call is counted, failed or not.
// Safe from any thread; what is set applies to the calls that follow.
class FaultFiles: public QXTraskoFiles
{
public:
	// The kinds of calls.
	enum class Op
	{
		classify,        // classify, classifyTarget, of a path or in a directory
		list,            // list, of a path or of a directory
		open,            // openForReading, openFile in a directory
		openDirectory,   // openDirectory, of a path or in a directory, openParent
		create,          // createExclusive, of a path or in a directory
		read,            // read of an opened file
		look,            // identity and look of an opened file or directory, identityAt, lookAt, canonicalPath
		lease,           // takeReadLease, holdsReadLease, dropReadLease
		write,           // append and appendFrom of a created file
		sync,            // sync of a created file
		close,           // close of a created file
		renameOver,      // renameOver, of paths or in a directory
		renameNoReplace, // renameNoReplace, of paths or in a directory
		link,            // link of paths, linkFrom in a directory
		remove,          // remove and removeFile of a path, removeFile in a directory
		removeDirectory, // removeEmptyDirectory
		makeDirectory,   // makeDirsBelow, makeDirectories, makeDirectory in a directory
		permissions,     // canWrite, setWriteable, copyKeepsLook, isWritableDirectory
		roots            // programDataRoot, commonLogRoot
	};

	// One call as the window meets it.
	struct Call
	{
		Op                 op;
		const char*        member;  // the member called, such as "dir.renameNoReplace"
		bool               in_dir;  // a member of an opened directory (names relative to it)
		const std::string& path;    // the path or name it is asked about; empty for a file's own members
		const std::string& to;      // the second path or name (of a rename or a link); empty otherwise
	};

	// Delegates to the production window of the process.
	FaultFiles();

	// Delegates to inner, which outlives this object.
	explicit FaultFiles(QXTraskoFiles& inner);

	~FaultFiles() override;

	// From now on op fails with the system's error number error: its nth
	// call counted from now (1 the next), or every call when nth is 0.
	void fail(Op op, int error, int nth = 0);

	// The n-th call of the whole sequence (1 the first) fails with error.
	void failAt(int n, int error);

	// The n-th call of the whole sequence ends the process with _exit(code)
	// before it is made.
	void crashAt(int n, int code);

	// Forgets every fault set and starts the counts and the list of calls
	// anew.
	void reset();

	// The calls of op so far, failed ones included.
	int calls(Op op) const;

	// The calls of the whole sequence so far.
	int callCount() const;

	// What each call of the sequence was, in order: its member and the names
	// it was asked about.
	std::vector<std::string> callNames() const;

	// The member, and what it was asked about, of the n-th call (1 the
	// first); empty when there was no such call.
	std::string callName(int n) const;

	// Counts call and answers the error it is to fail with, 0 when it is to
	// be made; ends the process when it is the call to crash at. The
	// directories and files this window opened ask it for each of their
	// calls.
	int enter(const Call& call);

	QXEntryKind classify(const std::string& path) override;
	std::vector<std::string> list(const std::string& dir) override;
	std::unique_ptr<QXReadableFile> openForReading(const std::string& path) override;
	QXFsDirectory openDirectory(const std::string& path, bool follow_link) override;
	std::unique_ptr<QXWritableFile> createExclusive(const std::string& path, unsigned mode) override;
	void renameOver(const std::string& from, const std::string& to) override;
	QXFsResult renameNoReplace(const std::string& from, const std::string& to) override;
	QXFsResult link(const std::string& from, const std::string& to) override;
	void remove(const std::string& path) override;
	QXEntryKind classifyTarget(const std::string& path) override;
	QXFsResult identityAt(const std::string& path, QXFileIdentity& identity) override;
	QXFsResult lookAt(const std::string& path, bool follow_link, QXFileLook& look) override;
	QXFsValue<std::string> canonicalPath(const std::string& path) override;
	void makeDirectories(const std::string& path) override;
	QXFsResult removeFile(const std::string& path) override;
	QXFsResult removeEmptyDirectory(const std::string& path) override;
	bool canWrite(const std::string& path) override;
	void setWriteable(const std::string& path) override;
	QXFsValue<QXDirsMade> makeDirsBelow(const std::string& base, const std::string& rel, std::string& at) override;
	bool programDataRoot(std::string& root) override;
	bool commonLogRoot(std::string& root) override;
	bool isWritableDirectory(const std::string& dir) override;
	// Passed on to the inner window; never counted or failed.
	void forgetDirectoryFacts() override;

	// The file or directory inner, opened through this window at path (what
	// failures are raised for), wrapped so that its calls count here.
	std::unique_ptr<QXReadableFile> wrap(std::unique_ptr<QXReadableFile> inner, const std::string& path);
	std::unique_ptr<QXWritableFile> wrap(std::unique_ptr<QXWritableFile> inner, const std::string& path);
	QXFsDirectory wrap(QXFsDirectory inner, const std::string& path);

	// The file of the inner window that file (one this window opened, or any
	// other) stands for.
	static QXReadableFile& unwrap(QXReadableFile& file);

protected:
	// The error a call that no fault set chooses fails with: 0 (it is made).
	// A derived window chooses calls by what they ask about here.
	virtual int chosenFault(const Call& call);

private:
	FaultFiles(const FaultFiles&) = delete;
	FaultFiles& operator = (const FaultFiles&) = delete;

	struct Fault
	{
		int error = 0;
		int nth = 0;   // 0: every call
		int from = 0;  // the calls counted when the fault was set
	};

	QXTraskoFiles&           m_inner;
	mutable std::mutex       m_mutex;
	std::map<Op, Fault>      m_faults;
	std::map<Op, int>        m_calls;
	std::vector<std::string> m_names;
	int                      m_fail_at = 0;
	int                      m_fail_at_error = 0;
	int                      m_crash_at = 0;
	int                      m_crash_code = 0;
};

} // namespace qx_test

#endif // QX_TEST_FAULT_FILES_H
