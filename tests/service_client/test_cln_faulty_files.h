//
// test_cln_faulty_files.h
//
// A files window for the senders' tests that is the system's own but for
// the settling steps of one chosen file (its take-away, its removal), the
// open or the reads of chosen source files, the removal of directories,
// and the examining of one chosen entry (its listing, what it is), which
// fail as the system fails them: a case of the delegating fault window.
//

#ifndef QX_TEST_CLN_FAULTY_FILES_H
#define QX_TEST_CLN_FAULTY_FILES_H

#include <map>
#include <string>
#include <utility>

#include "Poco/Path.h"

#include "qx_trasko_cln_walk.h"
#include "support/fault_files.h"

namespace qx_test {

// The system's files, but for the calls a test makes fail: each one sets
// errno to the error it was given and reports the failure its contract
// names. Only the calls by path are chosen.
class FaultyFiles: public FaultFiles
{
public:
	int         m_take_away_error = 0;   // the rename of m_take_away_path to a reserved taken-away name fails with it
	std::string m_take_away_path;
	int         m_removal_error = 0;     // the removal of m_removal_path fails with it
	std::string m_removal_path;
	std::string m_taken_removal_of;      // the removal of any reserved taken-away name of this file fails with m_removal_error
	int         m_dir_removal_error = 0; // the removal of an empty directory fails with it
	std::map<std::string, std::pair<Op, int>> m_source_faults; // path -> its open or its reads (Op::open, Op::read) fail with the error
	int         m_take_aways = 0;        // renames to a reserved name asked for
	int         m_list_error = 0;        // the listing of m_list_path fails with it (a directory without read permission)
	std::string m_list_path;
	int         m_classify_error = 0;    // what m_classify_path is (or leads to) cannot be told: it fails with it
	std::string m_classify_path;

protected:
	int chosenFault(const Call& call) override
	{
		if (call.in_dir)
			return 0;
		std::string original;
		const auto source = m_source_faults.find(call.path);
		if (source != m_source_faults.end() && source->second.first == call.op)
			return source->second.second;
		switch (call.op)
		{
		case Op::renameNoReplace:
			if (!qx_cln_taken_original(Poco::Path(call.to).getFileName(), original))
				return 0;
			++m_take_aways;
			return call.path == m_take_away_path ? m_take_away_error : 0;
		case Op::remove:
			return failsRemoval(call.path) ? m_removal_error : 0;
		case Op::removeDirectory:
			return m_dir_removal_error;
		case Op::list:
			return call.path == m_list_path ? m_list_error : 0;
		case Op::classify:
			return call.path == m_classify_path ? m_classify_error : 0;
		default:
			return 0;
		}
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
