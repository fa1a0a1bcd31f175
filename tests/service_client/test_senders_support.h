//
// test_senders_support.h
//
// Helpers of the senders' tests: temporary directory trees, file content,
// fast time limits, TLS contexts from the test keys (and a server
// certificate of the right CA with another name), and a file log at TRACE
// level in a temporary directory for the whole test process; a sender that
// changes each file while it is sent.
//

#ifndef QX_TEST_SENDERS_SUPPORT_H
#define QX_TEST_SENDERS_SUPPORT_H

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/Net/Context.h"

#include "fake_receiver.h"
#include "test_files.h"

#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_clns_parameters.h"

namespace qx_senders_test {

// The shared temporary directory and whole-file helpers; a TempDir's
// path() has no trailing '/'.
using qx_test::TempDir;
using qx_test::writeFile;
using qx_test::readFile;
using qx_test::pathExists;

// size bytes of a pattern that differs with seed and catches shifted,
// repeated or dropped pieces.
std::string patternBytes(size_t size, unsigned seed);

// Limits for tests: 10 s for statuses, writes and the TLS connect (ample on
// a loaded machine; tests of a silent peer set shorter ones), 50 ms between
// attempts.
_QXTraskoClnLimits fastLimits();

// The directory of the test keys (generated once per process).
const std::string& keysDir();

// A service client's batch of root/out (created) with backups in root/back,
// to 127.0.0.1:port, sub-directories walked, control and op codes 1.
STraskoClnSParameters serviceBatchParams(const TempDir& root, int port);

// Points the three TLS paths of params at the client's test keys.
void useClientKeys(STraskoClnSParameters& params);

// A TLS 1.2 server context of the profile with the test server's key and
// certificate.
Poco::Net::Context::Ptr serverContext();

// A server context whose certificate is issued by the test CA for
// "other.zq.qarvenix" instead of the server name.
Poco::Net::Context::Ptr otherNameServerContext();

// The text of the test process's log file so far.
std::string logText();

// The last line of the test process's log that holds needle; empty when
// there is none.
std::string logLine(const std::string& needle);

// How often needle occurs in text.
size_t countOf(const std::string& text, const std::string& needle);

// How a producer puts new content under a file's name.
enum class Change
{
	Rename,  // writes a new file beside it and renames it over the old one
	Rewrite, // writes into the same file (content of the same size) and moves its modification time on by 1 s
	RewriteKeepingTime // writes into the same file (content of the same size) and sets its modification time back
};

// Puts content under path the way how says.
void changeFile(const std::string& path, const std::string& content, Change how);

// One case of a file that a producer changes while it is sent.
struct ReplaceCase
{
	const char* name;
	Change      how;
	bool        backup; // the sender has a backup directory
};

// Renamed over and rewritten in place, each with and without backups.
const std::vector<ReplaceCase>& replaceCases();

// A file at path whose content a producer changes while the receiver holds
// back the status of its end of file: the constructor writes the old
// content and makes fake change the file as how says when the first end of
// file arrives, before it answers; the destructor gives fake its default
// script again.
class ReplacedWhileSent
{
public:
	ReplacedWhileSent(qx_test::FakeReceiver& fake, const std::string& path, Change how);
	~ReplacedWhileSent();

	ReplacedWhileSent(const ReplacedWhileSent&) = delete;
	ReplacedWhileSent& operator = (const ReplacedWhileSent&) = delete;

	// After the batch that met the change: the old content arrived, the new
	// one is still at the path and has no copy at back_path, and the sender
	// warned once on the console (console) and in the log.
	void expectKept(const std::string& console, const std::string& back_path, const std::string& name) const;

	// After the next batch: the new content arrived and left the path; the
	// copy at back_path holds it exactly when backup is set.
	void expectDelivered(const std::string& back_path, bool backup, const std::string& name) const;

private:
	qx_test::FakeReceiver& m_fake;
	std::string            m_path;
	std::string            m_old;
	std::string            m_new;
	std::atomic<bool>      m_changed{false};
};

// A name that every receiver refuses, and the end of the sender's warning
// for it.
struct RefusedName
{
	const char* name;
	const char* warning;
};

// The names that every receiver refuses: one with a backslash, one of the
// form of a receiver's temporary files.
extern const RefusedName REFUSED_NAMES[2];

// Twenty files f0 to f19 in out_dir and one whose name every receiver
// refuses.
class TwentyAndAnOddName
{
public:
	TwentyAndAnOddName(const std::string& out_dir, const RefusedName& odd);

	// After a batch into in_dir: the twenty arrived and left out_dir, the
	// odd one stayed, and the sender warned once on the console (console)
	// and in the log.
	void expectOnlyTheOddOneStays(const std::string& in_dir, const std::string& console) const;

private:
	std::string m_out_dir;
	RefusedName m_odd;
};

// Six files f1 to f6 in out_dir of which fake refuses three with 0x7F and
// then closes, by the order in which the sender first offers them, whatever
// order the directory lists them in: the second at its header, the fourth
// and the sixth at their end of file. A confirmed file comes before each
// refusal, so no three refusals come in a row.
class ThreeRefused
{
public:
	ThreeRefused(qx_test::FakeReceiver& fake, const std::string& out_dir, const std::string& back_dir);
	~ThreeRefused();

	ThreeRefused(const ThreeRefused&) = delete;
	ThreeRefused& operator = (const ThreeRefused&) = delete;

	// After one batch: one attempt for each refusal and a last one, each
	// file sent once, the refused ones still in out_dir without a backup,
	// the others delivered, backed up and gone.
	void expectOnlyTheRefusedStay(const std::string& console) const;

private:
	// The names in the order the sender first offered their headers.
	struct Offered
	{
		std::mutex               lock;
		std::vector<std::string> names;
	};

	qx_test::FakeReceiver&   m_fake;
	std::string              m_out_dir;
	std::string              m_back_dir;
	std::shared_ptr<Offered> m_offered;
};

// Why a file fails on its own at every attempt.
enum class OwnFailure
{
	Refused, // the receiver refuses it: a file stands where its sub-directory must be
	Backup   // its backup fails: a file stands where its backup sub-directory must be
};

// The files of a batch of which one, bad/x, fails on its own as how says
// at every attempt, and three others (a, b, c/d) that do not.
class OneFailsOnItsOwn
{
public:
	// Empties (or makes) out_dir, in_dir and back_dir, then writes the files
	// below out_dir and the obstacle below in_dir (the receiver's directory)
	// or back_dir (the sender's backups).
	OneFailsOnItsOwn(const std::string& out_dir, const std::string& in_dir, const std::string& back_dir,
		OwnFailure how);

	// The path of the bad file.
	std::string bad() const;

	// After a batch: the three others arrived and left out_dir; the bad
	// one stays, and the receiver has it exactly when its backup failed.
	void expectOnlyTheBadOneStays(const std::string& name) const;

private:
	std::string m_out_dir;
	std::string m_in_dir;
	OwnFailure  m_how;
};

// Both causes of a file that fails on its own, with their names.
const std::vector<std::pair<const char*, OwnFailure>>& ownFailures();

// A sender of class Sender that changes each file between the reading of
// its size and its transfer: a negative change cuts that many bytes off, a
// positive one appends that many. The remaining arguments build the Sender.
template <class Sender>
class ChangingSender: public Sender
{
public:
	template <class... Args>
	explicit ChangingSender(long change, Args&&... args):
		Sender(std::forward<Args>(args)...), m_change(change)
	{
	}

	using Sender::sendFile;

	void sendFile(std::string file_path, std::string sub_dir, unsigned long file_size) override
	{
		if (m_change < 0)
			EXPECT_EQ(::truncate(file_path.c_str(), static_cast<off_t>(file_size) + m_change), 0);
		else
			writeFile(file_path, readFile(file_path) + std::string(static_cast<size_t>(m_change), 'x'));
		Sender::sendFile(file_path, sub_dir, file_size);
	}

private:
	long m_change;
};

} // namespace qx_senders_test

#endif // QX_TEST_SENDERS_SUPPORT_H
