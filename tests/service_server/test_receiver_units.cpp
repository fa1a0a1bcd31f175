//
// test_receiver_units.cpp
//
// The receiver's pieces that need no socket: where a file that a header
// announces lands, the received file's open, commit and release, and the
// table of the receiver's states.
//

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/Mutex.h"
#include "Poco/Path.h"

#include "qx_common.h"
#include "qx_trasko_exceptions.h"
#include "qx_trasko_recv_file.h"
#include "qx_trasko_recv_state.h"
#include "qx_trasko_recv_target.h"
#include "qx_trasko_temp_name.h"
#include "qx_trasko_files_in_progress.h"
#include "support/test_files.h"

using namespace qx_test;

namespace {

//
// Landing place
//

struct LandingCase
{
	const char* in_dir;
	std::string sub_dir;
	std::string name;
	std::string refusal;   // empty: lands
	const char* sub = "";  // the canonical sub-directory
	const char* dir = "";
	const char* file_path = "";
};

std::vector<LandingCase> landingCases()
{
	const std::string refused = "QX_TRASKO_FHEADER: ";
	return {
		{"/in", "a/./b//c/", "f.txt", "", "a/b/c", "/in/a/b/c", "/in/a/b/c/f.txt"},
		{"/in/", "", "f", "", "", "/in/", "/in/f"},
		{"/in", "./", "f", "", "", "/in", "/in/f"},
		{"/", "x", "f", "", "x", "/x", "/x/f"},
		{"/in", "a", "..f", "", "a", "/in/a", "/in/a/..f"},
		{"/in", "a", "", refused + "m_file_name =  length == 0"},
		{"", "a", "", refused + "m_file_name =  length == 0"},
		{"/in", "a", ".", refused + "m_file_name = . is not allowed..."},
		{"/in", "a", "..", refused + "m_file_name = .. is not allowed..."},
		{"/in", "a", "b/c", refused + "m_file_name = b/c is not allowed..."},
		{"/in", "a", "b\\c", refused + "m_file_name = b\\c is not allowed..."},
		{"/in", "a", qx_receiver_temp_name(12, 7),
			refused + "m_file_name = " + qx_receiver_temp_name(12, 7) + " is the name of a temporary file..."},
		{"/in", "a/../b", "f", refused + "m_sub_dir = a/../b is not allowed..."},
		{"/in", "..", "f", refused + "m_sub_dir = .. is not allowed..."},
		{"", "a", "f", refused + "incoming directory is not defined..."},
		{"/in", "a", std::string(256, 'n'), refused + "m_file_name length = 256 exceeds NAME_MAX = 255..."},
		{"/in", "a/" + std::string(256, 's'), "f",
			refused + "m_sub_dir component length = 256 exceeds NAME_MAX = 255..."},
	};
}

class Landing: public ::testing::TestWithParam<LandingCase>
{
};

TEST_P(Landing, IsDecidedFromTheHeaderAlone)
{
	const LandingCase& c = GetParam();
	QXReceiverLanding landing;
	std::string refusal = qx_receiver_landing(c.in_dir, c.sub_dir, c.name, landing);
	if (refusal.empty())
		refusal = qx_receiver_landing_path(c.in_dir, c.name, landing);
	EXPECT_EQ(c.refusal, refusal);
	if (!c.refusal.empty())
		return;
	EXPECT_EQ(c.sub, landing.sub_dir);
	EXPECT_EQ(c.dir, landing.dir);
	EXPECT_EQ(c.file_path, landing.file_path);
	EXPECT_EQ(landing.dir + (landing.dir.back() == '/' ? "" : "/") + qx_receiver_temp_name(12, 7),
		qx_receiver_temp_path(landing, 12, 7));
	EXPECT_TRUE(qx_is_receiver_temp_name(qx_receiver_temp_name(12, 7)));
}

INSTANTIATE_TEST_SUITE_P(Table, Landing, ::testing::ValuesIn(landingCases()),
	[](const ::testing::TestParamInfo<LandingCase>& info) { return "Case" + std::to_string(info.index); });

//
// The one decision on a header's target
//

// What the target of a header is, in a tree with the incoming directory
// "in" holding a link "in/link" to "out" and a plain file "in/plain".
struct TargetCase
{
	const char* what;
	const char* sub_dir;
	const char* name;
	bool placed;          // the first half passed
	const char* refusal;  // after "QX_TRASKO_FHEADER: " and the sub-directory; empty: taken
	const char* reached;  // the directory at which the refusal stopped, below the tree
};

const TargetCase kTargetCases[] = {
	{"taken, its directories made", "a/./b", "f", true, "", ""},
	{"name refused before anything", "a", "..", false, "m_file_name = .. is not allowed...", ""},
	{"a link on the way", "link/x", "f", true, " is a link...", "in/link"},
	{"a file on the way", "plain/x", "f", true, " is not a directory...", "in/plain"},
};

class Target: public ::testing::TestWithParam<TargetCase>
{
};

TEST_P(Target, IsDecidedInOneCallWithEveryRefusal)
{
	const TargetCase& c = GetParam();
	TempDir tmp;
	const std::string in = tmp / "in";
	Poco::File(tmp / "out").createDirectories();
	Poco::File(in).createDirectories();
	ASSERT_EQ(0, symlink((tmp / "out").c_str(), (in + "/link").c_str()));
	writeFile(in + "/plain", "p");

	// Through the window, then through held directories: first, and once
	// more with what the first kept.
	QXReceiverDirs dirs(QXTraskoFiles::defaultFiles());
	for (int way = 0; way < 3; ++way)
	{
		SCOPED_TRACE(way == 0 ? "through the window" : way == 1 ? "held, first" : "held, again");
		QXReceiverLanding landing;
		landing.file_path = "left over";
		const QXReceiverTarget target = way == 0
			? qx_receiver_target(in, c.sub_dir, c.name, landing, QXTraskoFiles::defaultFiles())
			: qx_receiver_target(in, c.sub_dir, c.name, landing, dirs);
		EXPECT_EQ(c.placed, target.placed);
		if (!c.placed)
		{
			EXPECT_EQ(std::string("QX_TRASKO_FHEADER: ") + c.refusal, target.refusal);
			EXPECT_EQ("", landing.file_path);
			continue;
		}
		if (*c.refusal == '\0')
		{
			EXPECT_EQ("", target.refusal);
			EXPECT_EQ(in + "/a/b/f", landing.file_path);
			EXPECT_TRUE(Poco::File(in + "/a/b").isDirectory());
			if (way > 0)
			{
				ASSERT_TRUE(dirs.current() != nullptr);
				EXPECT_EQ(QXEntryKind::absent, dirs.current()->classify("f"));
			}
			continue;
		}
		EXPECT_EQ("QX_TRASKO_FHEADER: m_sub_dir = " + std::string(c.sub_dir) + " directory = " + (tmp / c.reached)
			+ c.refusal, target.refusal);
		EXPECT_FALSE(pathExists(tmp / "out/x"));
		if (way > 0)
		{
			EXPECT_TRUE(dirs.current() == nullptr);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Target, ::testing::ValuesIn(kTargetCases),
	[](const ::testing::TestParamInfo<TargetCase>& info) { return "Case" + std::to_string(info.index); });

//
// Received file
//

// What happens between the file's last piece and its commit.
enum class Meanwhile
{
	nothing,
	temp_removed,      // the rename finds no temporary file
	target_directory,  // a directory stands at the target
	released           // the receiver lets the file go without a commit
};

struct FileCase
{
	const char* what;
	bool old_target;
	bool backup;
	Meanwhile meanwhile;
	bool commits;          // the commit succeeds
	const char* target;    // the target's content afterwards; null: a directory
	const char* backed_up; // the backup's content afterwards; null: none
};

const FileCase kFileCases[] = {
	{"new target", false, true, Meanwhile::nothing, true, "new", nullptr},
	{"replaced target is backed up", true, true, Meanwhile::nothing, true, "new", "old"},
	{"replaced target without backups", true, false, Meanwhile::nothing, true, "new", nullptr},
	{"failed rename keeps the old target", true, true, Meanwhile::temp_removed, false, "old", nullptr},
	{"failed rename without backups", true, false, Meanwhile::temp_removed, false, "old", nullptr},
	{"target turned directory", false, true, Meanwhile::target_directory, false, nullptr, nullptr},
	{"release without commit", true, true, Meanwhile::released, false, "old", nullptr},
};

// A temporary tree with the incoming directory "in" and the backup
// directory "back", and the mutex and set of files in progress.
class ReceivedFileTree: public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_in = m_tmp / "in";
		m_back = m_tmp / "back";
		Poco::File(m_in).createDirectories();
	}

	// The landing of f.txt in sub-directory s, its directories made.
	QXReceiverLanding landing()
	{
		QXReceiverLanding result;
		EXPECT_EQ("", qx_receiver_landing(m_in, "s", "f.txt", result));
		EXPECT_EQ("", qx_receiver_landing_path(m_in, "f.txt", result));
		std::string reached;
		EXPECT_EQ(QXDirsMade::made, qx_make_dirs_below(m_in, result.sub_dir, reached, QXTraskoFiles::defaultFiles()));
		return result;
	}

	TempDir              m_tmp;
	std::string          m_in;
	std::string          m_back;
	Poco::Mutex          m_mutex;
	QXTraskoSrvProcFiles m_in_progress;
};

class ReceivedFile: public ReceivedFileTree, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(ReceivedFile, CommitPutsItInPlaceAndReleaseLeavesNothing)
{
	const FileCase& c = GetParam();
	const QXReceiverLanding place = landing();
	if (c.old_target)
		writeFile(place.file_path, "old");
	QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
	file.open(place);
	ASSERT_TRUE(file.isOpen());
	const std::string temp = file.tempPath();
	EXPECT_EQ(place.file_path, file.targetPath());
	EXPECT_EQ(2u, m_in_progress.size());
	EXPECT_EQ(1u, m_in_progress.count(temp));
	EXPECT_EQ(1u, m_in_progress.count(place.file_path));
	file.write("ne", 2);
	file.write("w", 1);
	file.close();
	EXPECT_FALSE(file.isOpen());
	EXPECT_EQ("new", readFile(temp));

	bool committed = false;
	switch (c.meanwhile)
	{
	case Meanwhile::temp_removed:
		Poco::File(temp).remove();
		break;
	case Meanwhile::target_directory:
		Poco::File(place.file_path).createDirectory();
		break;
	default:
		break;
	}
	if (c.meanwhile != Meanwhile::released)
	{
		try
		{
			file.commit(c.backup ? m_back : std::string(), place.sub_dir, QXLogCategory("test"));
			committed = true;
		}
		catch (const Poco::Exception& e)
		{
			if (c.meanwhile == Meanwhile::target_directory)
			{
				EXPECT_EQ("QX_SEND_FILE_FFINISHED: file_path = " + place.file_path + " is not a regular file...",
					e.message());
			}
		}
	}
	EXPECT_EQ(c.commits, committed);
	// A failed commit keeps both paths until the release.
	EXPECT_EQ(committed ? 0u : 2u, m_in_progress.size());
	file.release();
	EXPECT_TRUE(m_in_progress.empty());
	EXPECT_TRUE(file.tempPath().empty());
	EXPECT_TRUE(file.targetPath().empty());
	EXPECT_FALSE(pathExists(temp));

	if (c.target != nullptr)
	{
		EXPECT_EQ(c.target, readFile(place.file_path));
	}
	else
	{
		EXPECT_TRUE(Poco::File(place.file_path).isDirectory());
	}
	if (c.backed_up != nullptr)
	{
		EXPECT_EQ(c.backed_up, readFile(m_back + "/s/f.txt"));
		// A file of its own: no later change of the target reaches it.
		struct stat info {};
		ASSERT_EQ(0, ::stat((m_back + "/s/f.txt").c_str(), &info));
		EXPECT_EQ(1u, info.st_nlink);
	}
	else
	{
		EXPECT_FALSE(pathExists(m_back + "/s/f.txt"));
	}
	// Releasing again finds nothing to do.
	file.release();
	EXPECT_TRUE(m_in_progress.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ReceivedFile, ::testing::ValuesIn(kFileCases),
	[](const ::testing::TestParamInfo<FileCase>& info) { return "Case" + std::to_string(info.index); });

// A link planted at the backup's sub-directory is never followed: the
// commit fails, the old target stays, and nothing is made where the link
// leads, wherever that is.
TEST_F(ReceivedFileTree, ALinkBelowTheBackupDirectoryFailsTheCommit)
{
	const std::string outside = m_tmp / "outside";
	Poco::File(outside).createDirectories();
	Poco::File(m_back + "/real").createDirectories();
	const struct { const char* what; std::string leads_to; } cases[] = {
		{"a directory outside", outside},
		{"a missing name outside", outside + "/missing"},
		{"a directory inside the backup directory", m_back + "/real"},
	};
	for (const auto& c: cases)
	{
		SCOPED_TRACE(c.what);
		::unlink((m_back + "/s").c_str());
		ASSERT_EQ(0, ::symlink(c.leads_to.c_str(), (m_back + "/s").c_str()));
		const QXReceiverLanding place = landing();
		writeFile(place.file_path, "old");
		QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
		file.open(place);
		const std::string temp = file.tempPath();
		file.write("new", 3);
		file.close();
		try
		{
			file.commit(m_back, place.sub_dir, QXLogCategory("test"));
			ADD_FAILURE() << "no exception";
		}
		catch (const Poco::FileException& e)
		{
			EXPECT_EQ(ELOOP, e.code()) << e.displayText();
			EXPECT_NE(std::string::npos, e.displayText().find(m_back + "/s")) << e.displayText();
		}
		file.release();
		EXPECT_TRUE(m_in_progress.empty());
		EXPECT_FALSE(pathExists(temp));
		EXPECT_EQ("old", readFile(place.file_path));
		EXPECT_TRUE(Poco::File(m_back + "/s").isLink());
		std::vector<std::string> made;
		Poco::File(outside).list(made);
		EXPECT_TRUE(made.empty());
		Poco::File(m_back + "/real").list(made);
		EXPECT_TRUE(made.empty());
	}
}

TEST_F(ReceivedFileTree, RefusedOpenHoldsAndCreatesNothingOfItsOwn)
{
	const QXReceiverLanding place = landing();
	{
		// Another connection holds the target.
		m_in_progress.insert(place.file_path);
		QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
		EXPECT_THROW(file.open(place), FileIsReceivingAlready);
		EXPECT_FALSE(file.isOpen());
		EXPECT_EQ(1u, m_in_progress.size());
		m_in_progress.clear();
	}
	{
		// Something else than a regular file is at the target.
		Poco::File(place.file_path).createDirectory();
		QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
		try
		{
			file.open(place);
			ADD_FAILURE() << "no exception";
		}
		catch (const Poco::Exception& e)
		{
			EXPECT_EQ("QX_TRASKO_FHEADER: file_path = " + place.file_path + " is not a regular file...",
				e.message());
		}
		EXPECT_TRUE(m_in_progress.empty());
	}
	{
		// The destructor lets go what an open file holds.
		Poco::File(place.file_path).remove();
		std::string temp;
		{
			QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
			file.open(place);
			temp = file.tempPath();
			file.write("x", 1);
		}
		EXPECT_TRUE(m_in_progress.empty());
		EXPECT_FALSE(pathExists(temp));
		EXPECT_FALSE(pathExists(place.file_path));
	}
}

TEST_F(ReceivedFileTree, FileGetsTheModeOfANewFileUnderTheUmask)
{
	const QXReceiverLanding place = landing();
	for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(0), mode_t(077)})
	{
		SCOPED_TRACE(mask);
		const mode_t previous = ::umask(mask);
		QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
		file.open(place);
		::umask(previous);
		file.write("abc", 3);
		file.close();
		file.commit(std::string(), place.sub_dir, QXLogCategory("test"));
		struct stat status;
		ASSERT_EQ(0, ::lstat(place.file_path.c_str(), &status));
		EXPECT_TRUE(S_ISREG(status.st_mode));
		EXPECT_EQ(0666 & ~mask, status.st_mode & 07777);
		EXPECT_EQ("abc", readFile(place.file_path));
		Poco::File(place.file_path).remove();
	}
}

// The number in the name of the temporary file that file holds
// (".qx_trasko_recv_<pid>_<number>.part").
unsigned long tempNumber(const QXTraskoReceivedFile& file)
{
	const std::string name = Poco::Path(file.tempPath()).getFileName();
	const std::string::size_type end = name.rfind(".part");
	const std::string::size_type begin = name.rfind('_', end) + 1;
	return std::stoul(name.substr(begin, end - begin));
}

// Clears CAP_DAC_OVERRIDE from the calling thread's effective set while it
// lives, so that a directory's mode denies its owner root as it denies
// anybody; nothing for a user without it.
class WithoutOverride
{
public:
	WithoutOverride()
	{
		m_header.version = _LINUX_CAPABILITY_VERSION_3;
		m_header.pid = 0;
		m_saved_ok = ::syscall(SYS_capget, &m_header, m_saved) == 0;
		if (!m_saved_ok)
			return;
		__user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
		reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
		EXPECT_EQ(0, ::syscall(SYS_capset, &m_header, reduced));
	}

	~WithoutOverride()
	{
		if (m_saved_ok)
			::syscall(SYS_capset, &m_header, m_saved);
	}

private:
	__user_cap_header_struct m_header {};
	__user_cap_data_struct   m_saved[2] {};
	bool                     m_saved_ok = false;
};

// Lowers the limit of open descriptors to the lowest free one while it
// lives: no further descriptor can be opened.
class NoDescriptorLeft
{
public:
	NoDescriptorLeft()
	{
		const int lowest = ::dup(0);
		EXPECT_GE(lowest, 0);
		::close(lowest);
		EXPECT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &m_saved));
		rlimit reduced = m_saved;
		reduced.rlim_cur = static_cast<rlim_t>(lowest);
		EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &reduced));
	}

	~NoDescriptorLeft()
	{
		::setrlimit(RLIMIT_NOFILE, &m_saved);
	}

private:
	rlimit m_saved {};
};

// What keeps the temporary file from being made, other than a name taken.
enum class NotMade
{
	read_only_directory,
	no_descriptor
};

struct NotMadeCase
{
	NotMade cause;
	unsigned long names_tried;
};

std::ostream& operator<<(std::ostream& out, const NotMadeCase& c)
{
	return out << (c.cause == NotMade::read_only_directory ? "read-only directory" : "no descriptor left");
}

class UncreatableTemp: public ReceivedFileTree, public ::testing::WithParamInterface<NotMadeCase>
{
};

// A failure other than a name already taken ends the open at once, with the
// receiver's text; the next file takes the next name.
TEST_P(UncreatableTemp, EndsTheOpenAtTheFirstFailure)
{
	const NotMadeCase& c = GetParam();
	const QXReceiverLanding place = landing();
	unsigned long before = 0;
	{
		QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
		file.open(place);
		before = tempNumber(file);
	}
	std::string failure;
	{
		QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
		ASSERT_EQ(0, ::chmod(place.dir.c_str(), c.cause == NotMade::read_only_directory ? 0555 : 0755));
		try
		{
			std::unique_ptr<WithoutOverride> no_override;
			std::unique_ptr<NoDescriptorLeft> no_descriptor;
			if (c.cause == NotMade::read_only_directory)
				no_override.reset(new WithoutOverride);
			else
				no_descriptor.reset(new NoDescriptorLeft);
			file.open(place);
		}
		catch (const Poco::Exception& e)
		{
			failure = e.message();
		}
		::chmod(place.dir.c_str(), 0755);
		EXPECT_FALSE(file.isOpen());
	}
	EXPECT_EQ("QX_TRASKO_FHEADER: Error of creating of a temporary file in: m_in_dir = " + place.dir, failure);
	EXPECT_TRUE(m_in_progress.empty());
	QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
	file.open(place);
	EXPECT_EQ(c.names_tried, tempNumber(file) - before - 1);
	file.release();
	std::vector<std::string> left;
	Poco::File(place.dir).list(left);
	EXPECT_EQ(std::vector<std::string>(), left);
}

INSTANTIATE_TEST_SUITE_P(Causes, UncreatableTemp, ::testing::Values(
	NotMadeCase{NotMade::read_only_directory, 1},
	NotMadeCase{NotMade::no_descriptor, 0}),
	[](const ::testing::TestParamInfo<NotMadeCase>& info)
	{
		return info.param.cause == NotMade::read_only_directory ? std::string("ReadOnlyDirectory")
			: std::string("NoDescriptorLeft");
	});

// Names that files already hold are passed over, and those files stay.
TEST_F(ReceivedFileTree, TakenTemporaryNamesArePassedOver)
{
	const QXReceiverLanding place = landing();
	unsigned long before = 0;
	{
		QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
		file.open(place);
		before = tempNumber(file);
	}
	const std::string first = qx_receiver_temp_path(place, qx_curr_process_id(), before + 1);
	const std::string second = qx_receiver_temp_path(place, qx_curr_process_id(), before + 2);
	writeFile(first, "first");
	writeFile(second, "second");
	QXTraskoReceivedFile file(m_mutex, m_in_progress, QXTraskoFiles::defaultFiles());
	file.open(place);
	EXPECT_EQ(before + 3, tempNumber(file));
	file.write("x", 1);
	file.close();
	file.commit(std::string(), place.sub_dir, QXLogCategory("test"));
	EXPECT_EQ("x", readFile(place.file_path));
	EXPECT_EQ("first", readFile(first));
	EXPECT_EQ("second", readFile(second));
}

//
// States
//

using S = QXReceiverState;
using E = QXReceiverEvent;

const E kEvents[] = {E::none, E::header, E::piece, E::last_piece, E::file_end, E::batch_end, E::refusal};

struct StateRow
{
	S state;
	char code;
	char status;
	bool data;
	bool wait_first;
	bool file_open;
	bool ends;
	S next[7]; // in the order of kEvents
};

const S F = S::failed;

const StateRow kStates[] = {
	{S::awaiting_code, 0x0F, 0x00, false, true, false, false,
		{S::awaiting_code, S::file_announced, F, F, F, S::batch_ended, F}},
	{S::file_announced, 0x01, 0x00, true, true, true, false,
		{S::file_announced, F, S::receiving_data, S::data_complete, F, F, F}},
	{S::receiving_data, 0x02, 0x00, true, false, true, false,
		{S::receiving_data, F, S::receiving_data, S::data_complete, F, F, F}},
	{S::data_complete, 0x0F, 0x00, false, false, true, false,
		{S::data_complete, F, F, F, S::file_ended, S::batch_ended, F}},
	{S::file_ended, 0x03, 0x00, false, true, false, false,
		{S::file_ended, S::file_announced, F, F, F, S::batch_ended, F}},
	{S::batch_ended, 0x04, 0x00, false, true, false, true,
		{S::batch_ended, S::batch_ended, S::batch_ended, S::batch_ended, S::batch_ended, S::batch_ended,
			S::batch_ended}},
	{S::failed, 0x7F, 0x7F, false, true, false, true, {F, F, F, F, F, F, F}},
};

TEST(ReceiverStates, TableOfTraitsAndChanges)
{
	for (const StateRow& row : kStates)
	{
		SCOPED_TRACE(static_cast<int>(row.state));
		const QXReceiverStateTraits& traits = qx_receiver_state_traits(row.state);
		EXPECT_EQ(row.code, traits.code);
		EXPECT_EQ(row.status, traits.status);
		EXPECT_EQ(row.data, traits.data);
		EXPECT_EQ(row.wait_first, traits.wait_first);
		EXPECT_EQ(row.file_open, traits.file_open);
		EXPECT_EQ(row.ends, traits.ends);
		for (size_t i = 0; i < 7; ++i)
		{
			SCOPED_TRACE(i);
			EXPECT_EQ(static_cast<int>(row.next[i]), static_cast<int>(qx_receiver_next_state(row.state, kEvents[i])));
		}
	}
	const bool answered[] = {false, true, false, false, true, true, false};
	for (size_t i = 0; i < 7; ++i)
		EXPECT_EQ(answered[i], qx_receiver_event_answered(kEvents[i])) << i;
}

TEST(ReceiverStates, TwoFilesAndTheEndOfBatchShowTheirCodes)
{
	// The codes that the log lines show after each step of a batch.
	const struct
	{
		E event;
		char code;
	} steps[] = {
		{E::header, 0x01}, {E::none, 0x01}, {E::piece, 0x02}, {E::none, 0x02}, {E::last_piece, 0x0F},
		{E::file_end, 0x03}, {E::header, 0x01}, {E::last_piece, 0x0F}, {E::batch_end, 0x04},
	};
	S state = S::awaiting_code;
	for (const auto& step : steps)
	{
		state = qx_receiver_next_state(state, step.event);
		EXPECT_EQ(step.code, qx_receiver_state_traits(state).code);
	}
	EXPECT_TRUE(qx_receiver_state_traits(state).ends);
}

} // namespace
