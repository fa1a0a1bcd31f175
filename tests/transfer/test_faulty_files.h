//
// test_faulty_files.h
//
// A window on the file system that fails chosen operations the way the
// system fails them (a full disk, a refused rename, link or removal), for
// the tests that show a failure leaves the state as it was.
//

#ifndef QX_TEST_FAULTY_FILES_H
#define QX_TEST_FAULTY_FILES_H

#include <map>
#include <memory>
#include <string>

#include "qx_trasko_posix_files.h"

namespace qx_transfer_test {

// The system's files, but for the operations told to fail. A write that
// fails stores half of what it was given first, as a disk that fills up
// midway does. Every operation is counted, failed or not; a file or
// directory that this object opened counts and fails its operations here.
class FaultyFiles: public QXTraskoPosixFiles
{
public:
	enum class Op
	{
		create,          // createExclusive, of a path or in a directory
		write,           // append and appendFrom of a created file
		sync,            // sync of a created file
		close,           // close of a created file
		renameOver,      // renameOver, of paths or in a directory
		renameNoReplace, // renameNoReplace
		link,            // link
		remove           // remove of a path, removeFile in a directory
	};

	// From now on op fails with the system's error number error: its nth
	// call counted from now (1 the next), or every call when nth is 0.
	void fail(Op op, int error, int nth = 0);

	// The calls of op so far, failed ones included.
	int calls(Op op) const;

	// True when this call of op is to fail (and counts it); then errno is the
	// error given.
	bool failsNow(Op op);

	// The error number that op fails with.
	int errorOf(Op op) const;

	std::unique_ptr<QXDirectory> openDirectory(const std::string& path, bool follow_link) override;
	std::unique_ptr<QXWritableFile> createExclusive(const std::string& path, unsigned mode) override;
	void renameOver(const std::string& from, const std::string& to) override;
	bool renameNoReplace(const std::string& from, const std::string& to) override;
	bool link(const std::string& from, const std::string& to) override;
	void remove(const std::string& path) override;

	// A file made by inner, failing here; for the directory wrapper.
	std::unique_ptr<QXWritableFile> watched(std::unique_ptr<QXWritableFile> inner, const std::string& path);

private:
	struct Fault
	{
		int error = 0;
		int nth = 0;   // 0: every call
		int from = 0;  // the calls counted when the fault was set
	};

	std::map<Op, Fault> m_faults;
	std::map<Op, int>   m_calls;
};

} // namespace qx_transfer_test

#endif // QX_TEST_FAULTY_FILES_H
