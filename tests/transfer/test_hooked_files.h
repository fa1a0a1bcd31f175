//
// test_hooked_files.h
//
// A window on the file system that runs a test's own step right after an
// entry of an open directory was looked at, as another local process may
// act between two steps of a caller: the step changes the tree (or the
// look's outcome), the caller goes on with what its look told it.
//

#ifndef QX_TEST_HOOKED_FILES_H
#define QX_TEST_HOOKED_FILES_H

#include <functional>
#include <memory>
#include <string>

#include "qx_trasko_posix_files.h"

namespace qx_transfer_test {

// The system's files; every directory opened through it (and every one
// opened from those) calls afterLook once a look at one of its entries has
// been taken, with the directory's path, the entry's name and the look's
// outcome, before the look is handed to the caller; the hook may change the
// outcome.
class HookedFiles: public QXTraskoPosixFiles
{
public:
	using LookHook = std::function<void(const std::string& dir, const std::string& name,
		QXFsResult& result, const QXFileLook& look)>;

	// The step run after every look from now on; an empty one runs nothing.
	void afterLook(LookHook hook);

	// Runs the hook for a look taken in dir.
	void looked(const std::string& dir, const std::string& name, QXFsResult& result,
		const QXFileLook& look);

	QXFsDirectory openDirectory(const std::string& path, bool follow_link) override;

private:
	LookHook m_after_look;
};

} // namespace qx_transfer_test

#endif // QX_TEST_HOOKED_FILES_H
