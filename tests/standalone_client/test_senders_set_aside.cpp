//
// test_senders_set_aside.cpp
//
// What every sender does, typed over the senders against the fake
// receiver, with a file that fails on its own inside its transfer: one that
// cannot be opened or read, or that grows or shrinks while it is sent, is
// set aside with its WARN line, the attempt it ended counts against none of
// the three, and the next one goes on with the files after it at once. A
// delivered file that a process still holds open for writing stays with its
// content and without a backup; once the writer has closed it, the next
// batch removes it, or sends it again when it has changed. A file that has
// gone when it is opened ends its attempt alone.
//

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "fake_receiver.h"
#include "service_client/test_cln_faulty_files.h"
#include "test_cln_kinds.h"

using namespace qx_senders_test;
using qx_test::FakeEvent;
using qx_test::FakeReceiver;
using qx_test::FakeReply;
using qx_test::FaultFiles;
using qx_test::FaultyFiles;

namespace {

template <class Kind>
class SetAside: public SenderAgainstFake<Kind>
{
protected:
	// The headers of the file name the fake received.
	size_t headersOf(const std::string& name) const
	{
		size_t count = 0;
		for (const auto& file : this->fake.files())
			count += file.file_name == name ? 1 : 0;
		return count;
	}

	// Expects that the console and the log (at WARN) hold line once.
	void expectWarned(const std::string& console, const std::string& line, const std::string& why = "") const
	{
		EXPECT_EQ(countOf(console, line), 1u) << why << "\n" << console;
		EXPECT_NE(logLine(line).find("WARN"), std::string::npos) << why << ": " << logLine(line);
	}
};

TYPED_TEST_SUITE(SetAside, AllSenders, KindNames);

// The attempt pause of a batch whose attempts must follow each other at
// once: a batch that waited one would outlast kNoPause.
constexpr long kLongPauseMs = 60000;
constexpr auto kNoPause = std::chrono::seconds(40);

const std::vector<std::string>& goodNames()
{
	static const std::vector<std::string> names = {"a", "b", "sub/c", "sub/d", "e"};
	return names;
}

// A file a producer still writes, opened for writing by this process.
class Writer
{
public:
	explicit Writer(const std::string& path):
		m_fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC))
	{
		EXPECT_GE(m_fd, 0) << path;
	}

	~Writer()
	{
		close();
	}

	Writer(const Writer&) = delete;
	Writer& operator = (const Writer&) = delete;

	void append(const std::string& text)
	{
		EXPECT_EQ(::write(m_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
	}

	void close()
	{
		if (m_fd >= 0)
			::close(m_fd);
		m_fd = -1;
	}

private:
	int m_fd;
};

} // namespace

// Two files among five others cannot be opened (EACCES) or read (EIO):
// each is set aside with a WARN line naming the failure, the five arrive,
// backed up and gone, and the batch ends in three attempts without a pause
// and without a failure, the two left.
TYPED_TEST(SetAside, UnreadableFilesStayAndTheOthersArrive)
{
	FaultyFiles files;
	const std::string cannot_open = this->out("cannot_open");
	const std::string cannot_read = this->out("sub/cannot_read");
	files.m_source_faults[cannot_open] = {FaultFiles::Op::open, EACCES};
	files.m_source_faults[cannot_read] = {FaultFiles::Op::read, EIO};
	writeFile(cannot_open, "closed content");
	writeFile(cannot_read, "on a bad sector");
	for (const std::string& name : goodNames())
		writeFile(this->out(name), "content of " + name);
	const std::unique_ptr<typename TypeParam::SenderClass> sender = this->kind.makeOn(files);
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = kLongPauseMs;
	sender->setLimits(limits);

	const auto start = std::chrono::steady_clock::now();
	const std::string console = this->kind.run(*sender);
	EXPECT_LT(std::chrono::steady_clock::now() - start, kNoPause);

	EXPECT_EQ(sender->getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 3u) << console;
	EXPECT_EQ(sender->getFilesLeft(), 2);
	this->kind.expectDeliveredBy(*sender, false);
	this->expectWarned(console, "File: " + cannot_open + " cannot be opened and stays: ");
	this->expectWarned(console, "File: " + cannot_read + " cannot be read and stays: ");
	EXPECT_EQ(this->headersOf("cannot_open"), 1u);
	EXPECT_EQ(this->headersOf("cannot_read"), 1u);
	EXPECT_EQ(readFile(cannot_open), "closed content");
	EXPECT_EQ(readFile(cannot_read), "on a bad sector");
	EXPECT_FALSE(pathExists(this->back("cannot_open")));
	EXPECT_FALSE(pathExists(this->back("sub/cannot_read")));
	std::map<std::string, std::string> expected;
	for (const std::string& name : goodNames())
	{
		expected[name] = "content of " + name;
		EXPECT_FALSE(pathExists(this->out(name))) << name;
		EXPECT_EQ(readFile(this->back(name)), "content of " + name) << name;
	}
	EXPECT_EQ(this->delivered(), expected);
}

// A log that grows (or is cut) whenever its header arrives: it stays as
// changed with its content, sent once in the batch and never committed,
// and the others arrive after it without a pause.
TYPED_TEST(SetAside, FileGrowingOrShrinkingWhileSentStaysAndTheOthersArrive)
{
	struct Case
	{
		const char* name;
		bool        grows;
	};
	const std::string log = this->out("log");
	for (const Case& c : {Case{"grows", true}, Case{"shrinks", false}})
	{
		writeFile(log, std::string(2000, 'l'));
		for (const std::string& name : goodNames())
			writeFile(this->out(name), "content of " + name);
		std::string now = readFile(log);
		this->fake.setScript([&](const FakeEvent& event) {
			if (event.kind == FakeEvent::Kind::Header && event.file_name == "log")
			{
				now = c.grows ? now + "appended line\n" : now.substr(0, now.size() / 2);
				writeFile(log, now);
			}
			return FakeReceiver::defaultReply(event);
		});
		const size_t headers_before = this->headersOf("log");
		const size_t delivered_before = this->fake.deliveredFiles().size();
		_QXTraskoClnLimits limits = fastLimits();
		limits.m_attempt_pause_ms = kLongPauseMs;
		this->sender.setLimits(limits);

		const auto start = std::chrono::steady_clock::now();
		const std::string console = this->run();
		EXPECT_LT(std::chrono::steady_clock::now() - start, kNoPause) << c.name;

		EXPECT_EQ(this->sender.getCurrResult(), 0) << c.name << console;
		EXPECT_EQ(this->sender.getFilesLeft(), 1) << c.name;
		this->kind.expectDelivered(false, c.name);
		this->expectWarned(console, "File: " + log + " has changed while it was sent and stays.", c.name);
		EXPECT_EQ(this->headersOf("log") - headers_before, 1u) << c.name;
		EXPECT_EQ(readFile(log), now) << c.name;
		EXPECT_FALSE(pathExists(this->back("log"))) << c.name;
		const std::vector<qx_test::FakeFile> delivered = this->fake.deliveredFiles();
		EXPECT_EQ(delivered.size() - delivered_before, goodNames().size()) << c.name;
		for (const auto& file : delivered)
			EXPECT_NE(file.file_name, "log") << c.name;
		for (const std::string& name : goodNames())
			EXPECT_FALSE(pathExists(this->out(name))) << c.name << " " << name;
		this->fake.setScript(FakeReceiver::defaultReply);
	}
}

// A delivered log that this process still has open for writing stays under
// its name with its content, without a backup, with its WARN line; the
// others are delivered. Once the writer has closed it, the next batch only
// removes it (and backs it up) when it is unchanged, and sends it again
// when the writer appended meanwhile.
TYPED_TEST(SetAside, FileOpenForWritingStaysUntilTheWriterCloses)
{
	struct Case
	{
		const char* name;
		std::string appended;
	};
	const std::string log = this->out("log");
	for (const Case& c : {Case{"closed unchanged", ""}, Case{"appended, then closed", "second line\n"}})
	{
		Poco::File(this->params.m_back_dir).createDirectories();
		Poco::File(this->params.m_back_dir).remove(true);
		writeFile(log, "first line\n");
		for (const char* name : {"a", "b"})
			writeFile(this->out(name), std::string("content of ") + name);
		const size_t delivered_before = this->fake.deliveredFiles().size();
		Writer writer(log);

		const std::string console = this->run();
		EXPECT_EQ(this->sender.getCurrResult(), 0) << c.name << console;
		EXPECT_EQ(this->sender.getFilesLeft(), 1) << c.name;
		this->kind.expectDelivered(false, c.name);
		this->expectWarned(console, "File: " + log + " is open for writing and stays.", c.name);
		EXPECT_EQ(readFile(log), "first line\n") << c.name;
		EXPECT_FALSE(pathExists(this->back("log"))) << c.name;
		std::vector<qx_test::FakeFile> delivered = this->fake.deliveredFiles();
		ASSERT_EQ(delivered.size() - delivered_before, 3u) << c.name;
		for (const char* name : {"a", "b"})
		{
			EXPECT_FALSE(pathExists(this->out(name))) << c.name << " " << name;
			EXPECT_EQ(readFile(this->back(name)), std::string("content of ") + name) << c.name;
		}

		writer.append(c.appended);
		writer.close();
		const std::string next = this->run();
		EXPECT_EQ(this->sender.getCurrResult(), 0) << c.name << next;
		EXPECT_EQ(this->sender.getFilesLeft(), 0) << c.name << next;
		this->kind.expectDelivered(true, c.name);
		EXPECT_FALSE(pathExists(log)) << c.name;
		EXPECT_EQ(readFile(this->back("log")), "first line\n" + c.appended) << c.name;
		delivered = this->fake.deliveredFiles();
		const size_t sent_again = c.appended.empty() ? 0u : 1u;
		ASSERT_EQ(delivered.size() - delivered_before, 3u + sent_again) << c.name << next;
		std::string last_log;
		for (const auto& file : delivered)
			if (file.file_name == "log")
				last_log = file.data;
		EXPECT_EQ(last_log, "first line\n" + c.appended) << c.name;
	}
}

// Where no lease tells a writer (no leases on the system or the file
// system, not the file's owner), a delivered file is removed as always;
// a lease refused for a writer keeps it.
TYPED_TEST(SetAside, FileIsRemovedWhereNoLeaseTellsAWriter)
{
	struct Case
	{
		const char* name;
		int         error;
		bool        stays;
	};
	const std::vector<Case> cases = {
		{"a writer", EAGAIN, true},
		{"no leases", EINVAL, false},
		{"no lease calls", ENOSYS, false},
		{"not the owner", EACCES, false},
		{"not allowed", EPERM, false},
	};
	const std::string doc = this->out("doc");
	for (const Case& c : cases)
	{
		FaultyFiles files;
		files.fail(FaultFiles::Op::lease, c.error);
		const std::unique_ptr<typename TypeParam::SenderClass> sender = this->kind.makeOn(files);
		writeFile(doc, std::string("content for ") + c.name);
		const std::string console = this->kind.run(*sender);
		EXPECT_EQ(sender->getCurrResult(), 0) << c.name << console;
		EXPECT_EQ(pathExists(doc), c.stays) << c.name;
		EXPECT_EQ(sender->getFilesLeft(), c.stays ? 1 : 0) << c.name;
		EXPECT_EQ(countOf(console, "File: " + doc + " is open for writing and stays."), c.stays ? 1u : 0u)
			<< c.name << console;
		EXPECT_EQ(this->delivered()["doc"], std::string("content for ") + c.name) << c.name;
		if (pathExists(doc))
			Poco::File(doc).remove();
	}
}

// A file removed while the receiver answers its header has gone when it is
// to be opened: its attempt ends with the WARN line of a file that has gone,
// the next follows at once with the others, and nothing counts as left.
TYPED_TEST(SetAside, FileGoneWhenOpenedEndsItsAttemptAlone)
{
	const std::string gone = this->out("gone");
	writeFile(gone, "removed by its producer");
	for (const std::string& name : goodNames())
		writeFile(this->out(name), "content of " + name);
	this->fake.setScript([&](const FakeEvent& event) {
		if (event.kind == FakeEvent::Kind::Header && event.file_name == "gone")
		{
			EXPECT_EQ(::unlink(gone.c_str()), 0);
		}
		return FakeReceiver::defaultReply(event);
	});
	_QXTraskoClnLimits limits = fastLimits();
	limits.m_attempt_pause_ms = kLongPauseMs;
	this->sender.setLimits(limits);

	const auto start = std::chrono::steady_clock::now();
	const std::string console = this->run();
	EXPECT_LT(std::chrono::steady_clock::now() - start, kNoPause);

	EXPECT_EQ(this->sender.getCurrResult(), 0) << console;
	EXPECT_EQ(countOf(console, "Attempt: "), 2u) << console;
	EXPECT_EQ(this->sender.getFilesLeft(), 0);
	this->kind.expectDelivered(true);
	this->expectWarned(console, "File: " + gone + " has gone while it was sent.");
	EXPECT_EQ(this->delivered().size(), goodNames().size());
	EXPECT_EQ(this->headersOf("gone"), 1u);
}
