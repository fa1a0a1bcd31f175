//
// test_cln_faulty_files.h
//
// A files implementation for the senders' tests that is the system's own
// but for the settling steps of one chosen file (its take-away, its
// removal) and the removal of directories, which fail as the system fails
// them.
//

#ifndef QX_TEST_CLN_FAULTY_FILES_H
#define QX_TEST_CLN_FAULTY_FILES_H

#include <cerrno>
#include <string>

#include "Poco/Path.h"

#include "qx_trasko_cln_walk.h"
#include "qx_trasko_posix_files.h"

namespace qx_test {

// The system's files, but for the operations a test makes fail: each one
// sets errno to the error it was given and reports the failure its
// contract names.
class FaultyFiles: public QXTraskoPosixFiles
{
public:
	int         m_take_away_error = 0;   // the rename of m_take_away_path to a reserved taken-away name fails with it
	std::string m_take_away_path;
	int         m_removal_error = 0;     // the removal of m_removal_path fails with it
	std::string m_removal_path;
	std::string m_taken_removal_of;      // the removal of any reserved taken-away name of this file fails with m_removal_error
	int         m_dir_removal_error = 0; // the removal of an empty directory fails with it
	int         m_take_aways = 0;        // renames to a reserved name asked for

	bool renameNoReplace(const std::string& from, const std::string& to) override
	{
		std::string original;
		if (qx_cln_taken_original(Poco::Path(to).getFileName(), original))
		{
			++m_take_aways;
			if (m_take_away_error != 0 && from == m_take_away_path)
			{
				errno = m_take_away_error;
				return false;
			}
		}
		return QXTraskoPosixFiles::renameNoReplace(from, to);
	}

	void remove(const std::string& path) override
	{
		if (failsRemoval(path))
			qx_raise_file_error(path, m_removal_error);
		QXTraskoPosixFiles::remove(path);
	}

	bool removeFile(const std::string& path) override
	{
		if (failsRemoval(path))
		{
			errno = m_removal_error;
			return false;
		}
		return QXTraskoPosixFiles::removeFile(path);
	}

	bool removeEmptyDirectory(const std::string& path) override
	{
		if (m_dir_removal_error != 0)
		{
			errno = m_dir_removal_error;
			return false;
		}
		return QXTraskoPosixFiles::removeEmptyDirectory(path);
	}

private:
	bool failsRemoval(const std::string& path) const
	{
		if (m_removal_error == 0)
			return false;
		const Poco::Path at(path);
		std::string original;
		return path == m_removal_path || (!m_taken_removal_of.empty() &&
			qx_cln_taken_original(at.getFileName(), original) &&
			Poco::Path(at.parent(), original).toString() == m_taken_removal_of);
	}
};

} // namespace qx_test

#endif // QX_TEST_CLN_FAULTY_FILES_H
