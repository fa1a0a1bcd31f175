//
// test_receiver_exchange.cpp
//
// The receiving side of the exchange: round trips on both ports; on the
// plain port the header checks, framing of messages that arrive in pieces,
// silence, the order of messages, and how a file replaces its target.
//

#include <cstdio>
#include <string>
#include <tuple>

#include <unistd.h>

#include "Poco/File.h"

#include "qx_trasko_lib.h"
#include "test_receiver_fixture.h"

namespace qx_test {
namespace {

using Exchange = ReceiverTest;

//
// Round trips
//

// (port, sub-directory, size)
using RoundTripCase = std::tuple<Port, std::string, size_t>;

// Each case is a combination of the port, the sub-directory ("" for the top of the incoming
// directory, "t" for one level below) and the number of bytes sent.
class RoundTrip: public ReceiverTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

// A file of any size arrives whole on either port, at the top of the
// incoming directory or below it, and leaves no temporary file.
TEST_P(RoundTrip, FileArrivesWhole)
{
	const Port port = std::get<0>(GetParam());
	const std::string& sub_dir = std::get<1>(GetParam());
	// The second argument of patternBytes differs by port, so a plain and a TLS run of the same
	// size do not send the same call's bytes.
	const std::string data = patternBytes(std::get<2>(GetParam()), port == Port::Plain ? 1 : 7);
	RawPeer& p = greetedPeer(port);
	// A status of 0x00 to the whole file, then 0x00 again to the batch end, is the full exchange
	// that the server closes after.
	EXPECT_EQ(p.sendFile("f.bin", sub_dir, data), 0x00);
	p.send(rawBatchEnd());
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_TRUE(p.waitClosed());
	// The file is looked up under the sub-directory only when one was sent; with "" it is read
	// straight from the incoming directory.
	EXPECT_EQ(readFile(inPath(sub_dir.empty() ? "f.bin" : sub_dir + "/f.bin")), data);
	EXPECT_FALSE(hasTempFile(m_in));
}

// The sizes are one byte, one below, at and one above 65536, and a size several times larger, so a
// file that ends exactly on, just before or just after that boundary is covered on both ports.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Combine(
	::testing::Values(Port::Plain, Port::Tls),
	::testing::Values(std::string(), std::string("t")),
	::testing::Values(1, 65535, 65536, 65537, 300000)),
	[](const ::testing::TestParamInfo<RoundTripCase>& info) {
		// Builds names such as the port's name followed by "BelowBytes65536", so each of the 20
		// combinations gets its own test name.
		return portName(std::get<0>(info.param)) + (std::get<1>(info.param).empty() ? "Top" : "Below") +
			"Bytes" + std::to_string(std::get<2>(info.param));
	});

// The sub-directory is normalized before use: a backslash counts as a separator ("p\q" lands in
// p/q), and ".", empty components and a trailing "/." are dropped ("./m//n/." lands in m/n).
TEST_F(Exchange, BatchOfFilesLandsBelowTheirSubDirectories)
{
	RawPeer& p = peer();
	EXPECT_EQ(p.sendFile("a.txt", "", "alpha"), 0x00);
	EXPECT_EQ(p.sendFile("b.txt", "x/y", "beta"), 0x00);
	EXPECT_EQ(p.sendFile("c.txt", "p\\q", "gamma"), 0x00);
	EXPECT_EQ(p.sendFile("d.txt", "./m//n/.", "delta"), 0x00);
	p.send(rawBatchEnd());
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(readFile(inPath("a.txt")), "alpha");
	EXPECT_EQ(readFile(inPath("x/y/b.txt")), "beta");
	EXPECT_EQ(readFile(inPath("p/q/c.txt")), "gamma");
	EXPECT_EQ(readFile(inPath("m/n/d.txt")), "delta");
}

// A batch end with no file before it is still answered with 0x00 and the connection closed.
TEST_F(Exchange, EmptyBatchIsAnswered)
{
	RawPeer& p = peer();
	p.send(rawBatchEnd());
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_TRUE(p.waitClosed());
}

//
// Header checks: each refusal is 0x7F, ends the connection and creates nothing.
//

struct HeaderCase
{
	const char* name;
	std::string message;
	std::vector<std::string> created; // what the tree of "in" holds afterwards
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c)
{
	return out << c.name;
}

// Writes total as 2 little-endian bytes at offset 0 of a record, leaving the rest of the record as
// it was.
std::string withTotal(std::string record, uint64_t total)
{
	putLittleEndian(record, 0, total, 2);
	return record;
}

// Writes size as 2 little-endian bytes at offset 16 of a record, where the name's size is taken to
// sit.
std::string withNameSize(std::string record, uint64_t size)
{
	putLittleEndian(record, 16, size, 2);
	return record;
}

std::vector<HeaderCase> headerCases()
{
	// Cases built from rawRecord put this byte in front by hand; those built with rawHeader
	// already carry it.
	const std::string code(1, '\x01');
	const std::string base = rawRecord("f.txt", "", 10);
	std::string unterminated_name = base;
	// With the 5 bytes of "f.txt" taken to start at offset 18, index 23 is the byte right after
	// the name; it becomes 'X' so the name has no terminator inside the record.
	unterminated_name[18 + 5] = 'X';
	std::string unterminated_sub = rawRecord("f", "sub", 10);
	// Everything from index 20 on, past "f" and the byte after it, becomes 'Z', so neither "sub"
	// nor any terminator after it remains.
	for (size_t i = 19 + 1; i < unterminated_sub.size(); ++i)
		unterminated_sub[i] = 'Z';
	// Every case is refused; only SizeZero leaves something behind, the directory "sub", so its
	// refusal comes after the sub-directory is made.
	std::vector<HeaderCase> cases = {
		{"CodeAlone", code, {}},
		{"TotalBelowFixedPart", code + withTotal(base.substr(0, 20), 20), {}},
		{"TotalAboveWhatArrives", code + withTotal(base, base.size() + 10), {}},
		{"MoreBytesThanTotal", code + base + "xy", {}},
		{"NameSizeZero", code + withNameSize(base, 0), {}},
		{"NameSizePastRecord", code + withNameSize(base, base.size()), {}},
		{"NameNotTerminated", code + unterminated_name, {}},
		{"SubDirNotTerminated", code + unterminated_sub, {}},
		{"NulInsideName", rawHeader(std::string("a\0b", 3), "", 10), {}},
		{"EmptyName", rawHeader("", "", 10), {}},
		{"NameDot", rawHeader(".", "", 10), {}},
		{"NameDotDot", rawHeader("..", "", 10), {}},
		{"NameWithSlash", rawHeader("a/b", "", 10), {}},
		{"NameWithBackslash", rawHeader("a\\b", "", 10), {}},
		{"NameLeadingBackslash", rawHeader("\\x", "", 10), {}},
		{"SubDirDotDot", rawHeader("f", "..", 10), {}},
		{"SubDirClimbs", rawHeader("f", "../x", 10), {}},
		{"SubDirClimbsInside", rawHeader("f", "a/../b", 10), {}},
		{"SubDirClimbsWithBackslashes", rawHeader("f", "a\\..\\..\\b", 10), {}},
		{"SubDirEndsClimbing", rawHeader("f", "x/..", 10), {}},
		{"SizeZero", rawHeader("f.txt", "sub", 0), {"sub"}},
		{"NameOfATemporaryFile", rawHeader(".qx_trasko_recv_99999_7.part", "", 10), {}},
		{"NameOfATemporaryFileInASubDir", rawHeader(".qx_trasko_recv_1_0.part", "t/u", 10), {}},
		{"NameOfThisProcessesTemporaryFile", rawHeader(qx_receiver_temp_name(::getpid(), 3), "", 10), {}},
	};
	return cases;
}

class HeaderRefusal: public ReceiverTest, public ::testing::WithParamInterface<HeaderCase>
{
};

TEST_P(HeaderRefusal, IsAnsweredWithErrorAndCreatesNothing)
{
	// The message is sent on a greeted connection, and the one status byte read back must be the
	// refusal.
	RawPeer& p = peer();
	p.send(GetParam().message);
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(treeOf(m_in), GetParam().created);
	// Besides the tree of "in", the whole test root is checked, so a refused header creates
	// nothing beside the incoming directory either.
	std::vector<std::string> expected = {"in"};
	for (const std::string& rel : GetParam().created)
		expected.push_back("in/" + rel);
	EXPECT_EQ(treeOf(m_root), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderRefusal, ::testing::ValuesIn(headerCases()),
	[](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Each name differs from a temporary file's name in one respect (an extra extension, no leading
// dot, a non-numeric or zero or zero-padded number, another case of "part"), so none of them is
// refused as one.
TEST_F(Exchange, NamesThatOnlyLookLikeTemporaryFilesAreReceived)
{
	const std::vector<std::string> names = {".qx_trasko_recv_99999_7.part.txt", "qx_trasko_recv_99999_7.part",
		".qx_trasko_recv_x_5.part", ".qx_trasko_recv_0_5.part", ".qx_trasko_recv_007_5.part",
		".qx_trasko_recv_99999_7.Part"};
	RawPeer& p = peer();
	for (const std::string& name : names)
		EXPECT_EQ(p.sendFile(name, "", name), 0x00) << name;
	p.send(rawBatchEnd());
	EXPECT_EQ(p.readByte(), 0x00);
	for (const std::string& name : names)
		EXPECT_EQ(readFile(inPath(name)), name);
}

// A plain file standing where the sub-directory should be is refused with 0x7F and keeps its
// content.
TEST_F(Exchange, SubDirectoryThatIsAFileIsRefused)
{
	writeFile(inPath("s"), "a file");
	RawPeer& p = peer();
	p.send(rawHeader("f", "s", 3));
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(readFile(inPath("s")), "a file");
}

// With no incoming directory set, the target would resolve against "/"; the name carries the test
// root's own file name so the check for it there cannot meet an unrelated file.
TEST_F(Exchange, EmptyIncomingDirectoryIsRefused)
{
	m_params.m_in_dir.clear();
	const std::string name = "qx_receiver_test_" + Poco::Path(m_root).getFileName();
	RawPeer& p = peer();
	p.send(rawHeader(name, "", 3));
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_FALSE(exists("/" + name));
}

//
// Targets that are not regular files
//

TEST_F(Exchange, TargetThatIsADirectoryIsRefused)
{
	Poco::File(inPath("f/inner")).createDirectories();
	RawPeer& p = peer();
	p.send(rawHeader("f", "", 3));
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(treeOf(m_in), std::vector<std::string>({"f", "f/inner"}));
}

// Both a link to an existing file (f) and a dangling link (g) are refused; neither the file it
// leads to is changed nor the dangling one created, and f is still a link afterwards.
TEST_F(Exchange, TargetThatIsALinkIsRefusedAndNotFollowed)
{
	const std::string outside = m_root + "/outside.txt";
	writeFile(outside, "outside");
	ASSERT_EQ(::symlink(outside.c_str(), inPath("f").c_str()), 0);
	ASSERT_EQ(::symlink((m_root + "/nowhere").c_str(), inPath("g").c_str()), 0);
	for (const char* name : {"f", "g"})
	{
		RawPeer& p = peer();
		p.send(rawHeader(name, "", 3));
		EXPECT_EQ(p.readByte(), 0x7F) << name;
		EXPECT_TRUE(p.waitClosed());
	}
	EXPECT_EQ(readFile(outside), "outside");
	EXPECT_FALSE(exists(m_root + "/nowhere"));
	EXPECT_TRUE(Poco::File(inPath("f")).isLink());
	EXPECT_FALSE(hasTempFile(m_in));
}

//
// Framing: a message is read whole even when it arrives in pieces.
//

TEST_F(Exchange, HeaderInPiecesWithPausesIsAccepted)
{
	RawPeer& p = peer();
	const std::string header = rawHeader("split.txt", "s", 4);
	p.send(header.substr(0, 1));
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	p.send(header.substr(1, 1));
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	p.send(header.substr(2, 10));
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	p.send(header.substr(12));
	EXPECT_EQ(p.readByte(), 0x00);
	p.send("abcd");
	const std::string end = rawFileEnd(crc32Of("abcd"));
	p.send(end.substr(0, 3));
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	p.send(end.substr(3));
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_EQ(readFile(inPath("s/split.txt")), "abcd");
}

TEST_F(Exchange, MessageCutShortByCloseIsRefused)
{
	// Each connection sends only a part of a message and closes: the first 12 bytes of a header,
	// or a 3-byte start of another message.
	for (const std::string& part : {rawHeader("f.txt", "cut", 10).substr(0, 12), std::string("\x03\x01\x02", 3)})
	{
		RawPeer& p = peer();
		p.send(part);
		p.close();
	}
	// Once both connections are gone, the cut header must have created no directory "cut".
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(plain()) == 0; }));
	EXPECT_EQ(treeOf(m_in), std::vector<std::string>());
}

//
// Silence: the receiver waits again and never repeats a status.
//

TEST_F(Exchange, SilenceAfterGreetingRepeatsNothing)
{
	RawPeer& p = peer();
	// The peer listens for two and a half times kLimit without a byte arriving; the connection
	// must still take a file afterwards.
	EXPECT_TRUE(p.staysSilent(Poco::Timespan(kLimit.totalMicroseconds() * 5 / 2)));
	EXPECT_EQ(p.sendFile("late.txt", "", "late"), 0x00);
	p.send(rawBatchEnd());
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(readFile(inPath("late.txt")), "late");
}

TEST_F(Exchange, SilenceAfterHeaderRepeatsNothingSoALaterErrorIsSeen)
{
	RawPeer& p = peer();
	p.send(rawHeader("f.txt", "", 5));
	EXPECT_EQ(p.readByte(), 0x00);
	// Because no status was repeated during the pause, the next byte read is the answer to the bad
	// checksum, 0x7F, and not an old 0x00.
	EXPECT_TRUE(p.staysSilent(Poco::Timespan(kLimit.totalMicroseconds() * 5 / 2)));
	p.send("hello");
	p.send(rawFileEnd(crc32Of("hello") ^ 1));
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_FALSE(exists(inPath("f.txt")));
}

// A pause of two and a half times kLimit after 400 of 1000 bytes must not end the transfer; the
// rest and a matching checksum complete it.
TEST_F(Exchange, PauseInsideFileDataIsWaitedOut)
{
	const std::string data = patternBytes(1000);
	RawPeer& p = peer();
	p.send(rawHeader("f.bin", "", data.size()));
	EXPECT_EQ(p.readByte(), 0x00);
	p.send(data.substr(0, 400));
	EXPECT_TRUE(p.staysSilent(Poco::Timespan(kLimit.totalMicroseconds() * 5 / 2)));
	p.send(data.substr(400));
	p.send(rawFileEnd(crc32Of(data)));
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_EQ(readFile(inPath("f.bin")), data);
}

//
// Order of messages and codes
//

TEST_F(Exchange, HeaderWhileAFileIsOpenIsRefused)
{
	// The second header arrives after all 4 data bytes but before the file end, so it is refused
	// and the first file is never put in place.
	RawPeer& p = peer();
	p.send(rawHeader("f.txt", "", 4));
	EXPECT_EQ(p.readByte(), 0x00);
	p.send("abcd");
	p.send(rawHeader("g.txt", "", 4));
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(treeOf(m_in), std::vector<std::string>());
}

TEST_F(Exchange, EndOfFileWithoutOpenFileIsRefused)
{
	{
		// A file end on a fresh connection, with no header before it, is refused.
		RawPeer& p = peer();
		p.send(rawFileEnd(0));
		EXPECT_EQ(p.readByte(), 0x7F);
		EXPECT_TRUE(p.waitClosed());
	}
	// A second file end after a completed file is refused, but the file already delivered keeps
	// its content.
	RawPeer& p = peer();
	EXPECT_EQ(p.sendFile("f.txt", "", "once"), 0x00);
	p.send(rawFileEnd(crc32Of("once")));
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(readFile(inPath("f.txt")), "once");
}

// Each parameter is a message whose first byte is not a valid start in that position, or a valid
// byte followed by bytes that do not fit it.
class BadCode: public ReceiverTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(BadCode, IsAnsweredWithError)
{
	RawPeer& p = peer();
	p.send(GetParam());
	EXPECT_EQ(p.readByte(), 0x7F);
	EXPECT_TRUE(p.waitClosed());
}

INSTANTIATE_TEST_SUITE_P(Codes, BadCode, ::testing::Values(std::string(1, '\x00'), std::string(1, '\x0F'),
	std::string(1, '\x05'), std::string(1, '\xFF'), std::string(1, '\x02'), std::string("\x02xyz", 4),
	std::string("\x04\x00", 2), std::string("\x03\x01\x02\x03\x04\x05", 6)),
	[](const ::testing::TestParamInfo<std::string>& info) {
		// Names a case after its bytes in hex: "\x04\x00" becomes "Bytes0400".
		std::string name = "Bytes";
		for (char c : info.param)
			name += format_string("%02X", static_cast<unsigned char>(c));
		return name;
	});

//
// Replacing a target
//

TEST_F(Exchange, ReplacedFileIsBackedUpFirst)
{
	// After "new" replaces "old", the backup holds "old"; after "newer" replaces "new", the backup
	// holds "new" and "old" moves to the numbered name .000.bak.
	writeFile(inPath("s/f.txt"), "old");
	RawPeer& p = peer();
	EXPECT_EQ(p.sendFile("f.txt", "s", "new"), 0x00);
	EXPECT_EQ(p.sendFile("f.txt", "s", "newer"), 0x00);
	EXPECT_EQ(readFile(inPath("s/f.txt")), "newer");
	EXPECT_EQ(readFile(m_back + "/s/f.txt"), "new");
	EXPECT_EQ(readFile(m_back + "/s/f.txt.000.bak"), "old");
	EXPECT_FALSE(hasTempFile(m_in));
}

TEST_F(Exchange, ReplacedFileWithoutBackupDirectoryIsOnlyReplaced)
{
	// With the backup directory cleared, the old target is overwritten and no backup directory is
	// made.
	m_params.m_back_dir.clear();
	writeFile(inPath("f.txt"), "old");
	RawPeer& p = peer();
	EXPECT_EQ(p.sendFile("f.txt", "", "new"), 0x00);
	EXPECT_EQ(readFile(inPath("f.txt")), "new");
	EXPECT_FALSE(exists(m_back));
	EXPECT_EQ(treeOf(m_in), std::vector<std::string>({"f.txt"}));
}

TEST_F(Exchange, FailedBackupKeepsTheOldTarget)
{
	// A plain file where the backup directory should be makes the backup fail; the transfer is
	// refused with 0x7F before the target is touched.
	writeFile(m_back, "a file where the backup directory should be");
	writeFile(inPath("f.txt"), "old");
	RawPeer& p = peer();
	EXPECT_EQ(p.sendFile("f.txt", "", "new"), 0x7F);
	EXPECT_TRUE(p.waitClosed());
	EXPECT_EQ(readFile(inPath("f.txt")), "old");
	EXPECT_FALSE(hasTempFile(m_in));
}

// A peer's sub-directory that meets a link planted in the backup directory
// never leads the backup out of it: the file is refused, the reason logged,
// the old target stays and nothing is written where the link leads.
TEST_F(Exchange, ALinkBelowTheBackupDirectoryRefusesTheFile)
{
	const std::string outside = m_root + "/outside";
	Poco::File(outside).createDirectories();
	Poco::File(m_back).createDirectories();
	ASSERT_EQ(::symlink(outside.c_str(), (m_back + "/s").c_str()), 0);
	writeFile(inPath("s/f.txt"), "old");
	const std::string log_dir = m_root + "/log";
	Poco::File(log_dir).createDirectories();
	// The pool must be idle before the test log is opened, so every line the connection writes
	// goes to that log.
	ASSERT_TRUE(waitPoolIdle());
	ASSERT_TRUE(openTestLog(log_dir, "receiver"));
	{
		RawPeer& p = peer();
		EXPECT_EQ(p.sendFile("f.txt", "s", "new"), 0x7F);
		EXPECT_TRUE(p.waitClosed());
	}
	// Waits until the connection ends and no file is in progress, then drops the peers and the
	// server before closing the log, so the log is read only once nothing can still write to it.
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(plain()) == 0 && procFilesCount() == 0; }));
	m_peers.clear();
	m_plain.reset();
	ASSERT_TRUE(waitPoolIdle());
	qx_close_log();
	EXPECT_EQ(readFile(inPath("s/f.txt")), "old");
	EXPECT_FALSE(hasTempFile(m_in));
	EXPECT_TRUE(treeOf(outside).empty());
	// The link in the backup directory is left as it was, and nothing is created through it in
	// outside.
	EXPECT_EQ(treeOf(m_back), std::vector<std::string>({"s"}));
	const std::string log = readFile(log_dir + "/receiver.000.log");
	EXPECT_NE(log.find(" ERROR (QXTraskoSrvSConnection::run()) Exception: ClassName = Poco::FileException Message = "
		"File access error: Too many levels of symbolic links: " + m_back + "/s\n"), std::string::npos) << log;
}

// Every failure inside a file leaves the old target as it was and no
// temporary file behind.
enum class Failure { Mismatch, ClientClose, ClientReset, BatchEndInsideFile, BatchEndBeforeFileEnd, ServerStop };

// The names are indexed by the enum's value, so their order must follow the order of Failure.
std::string failureName(const ::testing::TestParamInfo<Failure>& info)
{
	const char* const names[] = {"Mismatch", "ClientClose", "ClientReset", "BatchEndInsideFile",
		"BatchEndBeforeFileEnd", "ServerStop"};
	return names[static_cast<int>(info.param)];
}

class FailedTransfer: public ReceiverTest, public ::testing::WithParamInterface<Failure>
{
};

TEST_P(FailedTransfer, KeepsTheOldTarget)
{
	writeFile(inPath("s/f.bin"), "old");
	const std::string data = patternBytes(200000);
	RawPeer& p = peer();
	p.send(rawHeader("f.bin", "s", data.size()));
	ASSERT_EQ(p.readByte(), 0x00);
	// Half of the 200000 bytes are sent and the test waits until a temporary file appears, so
	// every failure below strikes a file that is in progress.
	p.send(data.substr(0, 100000));
	ASSERT_TRUE(waitUntil([&] { return hasTempFile(m_in); }));
	switch (GetParam())
	{
	case Failure::Mismatch:
		p.send(data.substr(100000));
		// crc32Of(data) + 1 never equals the checksum, so the file end must be refused.
		p.send(rawFileEnd(crc32Of(data) + 1));
		EXPECT_EQ(p.readByte(), 0x7F);
		break;
	case Failure::ClientClose:
		p.close();
		break;
	case Failure::ClientReset:
		p.reset();
		break;
	case Failure::BatchEndInsideFile:
		// The byte 0x04 is file data here; the rest never comes.
		p.send(rawBatchEnd());
		p.close();
		break;
	case Failure::BatchEndBeforeFileEnd:
		p.send(data.substr(100000));
		p.send(rawBatchEnd());
		// The batch end after all data but before the file end is answered with 0x00, yet the
		// unfinished file is not put in place.
		EXPECT_EQ(p.readByte(), 0x00);
		break;
	case Failure::ServerStop:
	{
		const auto begin = std::chrono::steady_clock::now();
		// Stopping the server with a file in progress must take under 3 seconds and close the
		// peer.
		plain().stop();
		EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
		EXPECT_TRUE(p.waitClosed());
		break;
	}
	}
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(plain()) == 0 && procFilesCount() == 0; }));
	EXPECT_EQ(readFile(inPath("s/f.bin")), "old");
	EXPECT_FALSE(hasTempFile(m_in));
	// The backup directory does not exist, so no failed transfer gets as far as backing up the old
	// target.
	EXPECT_FALSE(exists(m_back));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedTransfer, ::testing::Values(Failure::Mismatch, Failure::ClientClose,
	Failure::ClientReset, Failure::BatchEndInsideFile, Failure::BatchEndBeforeFileEnd, Failure::ServerStop),
	failureName);

//
// Files in progress
//

TEST_F(Exchange, SameTargetInAnotherSpellingIsRefusedWhileInProgress)
{
	// "a//b" and "./a/b" name the same target, so the second header is refused while the first
	// file is open.
	RawPeer& first = peer();
	first.send(rawHeader("f.txt", "a//b", 4));
	ASSERT_EQ(first.readByte(), 0x00);
	RawPeer& second = peer();
	second.send(rawHeader("f.txt", "./a/b", 4));
	EXPECT_EQ(second.readByte(), 0x7F);
	EXPECT_TRUE(second.waitClosed());
	first.send("abcd");
	first.send(rawFileEnd(crc32Of("abcd")));
	EXPECT_EQ(first.readByte(), 0x00);
	EXPECT_EQ(readFile(inPath("a/b/f.txt")), "abcd");
	// Once the first file is done, the same path is free again and a third connection replaces it.
	RawPeer& third = peer();
	EXPECT_EQ(third.sendFile("f.txt", "a/b", "efgh"), 0x00);
	EXPECT_EQ(readFile(inPath("a/b/f.txt")), "efgh");
}

TEST_F(Exchange, NewIncomingDirectoryAppliesToTheNextHeader)
{
	RawPeer& p = peer();
	p.send(rawHeader("one.txt", "", 3));
	ASSERT_EQ(p.readByte(), 0x00);
	// The parameters change while one.txt is open: one.txt still lands in the old incoming
	// directory, and only the next header uses in2.
	STraskoSrvSParameters moved = m_params;
	moved.m_in_dir = m_root + "/in2";
	plain().setParams(moved);
	p.send("one");
	p.send(rawFileEnd(crc32Of("one")));
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_EQ(p.sendFile("two.txt", "", "two"), 0x00);
	EXPECT_EQ(readFile(inPath("one.txt")), "one");
	EXPECT_EQ(readFile(m_root + "/in2/two.txt"), "two");
}

//
// Log lines: 64-bit sizes and byte values print as such.
//

TEST_F(Exchange, LogShowsLargeSizesAndByteValues)
{
	const std::string log_dir = m_root + "/log";
	Poco::File(log_dir).createDirectories();
	ASSERT_TRUE(waitPoolIdle());
	ASSERT_TRUE(openTestLog(log_dir, "receiver"));
	{
		RawPeer& p = peer();
		// The size is 2^40 + 5, so the log line must print 1099511627781 in full.
		p.send(rawHeader("big.bin", "", (1ull << 40) + 5));
		EXPECT_EQ(p.readByte(), 0x00);
		p.close();
	}
	{
		RawPeer& p = peer();
		// A single 0xFF byte is an unknown code; the log must show it in hex.
		p.send(std::string(1, '\xFF'));
		EXPECT_EQ(p.readByte(), 0x7F);
		EXPECT_TRUE(p.waitClosed());
	}
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(plain()) == 0; }));
	m_peers.clear();
	m_plain.reset();
	ASSERT_TRUE(waitPoolIdle());
	qx_close_log();
	const std::string log = readFile(log_dir + "/receiver.000.log");
	EXPECT_NE(log.find("Start Receiving file: big.bin to sub directory:  size: 1099511627781"), std::string::npos);
	EXPECT_NE(log.find("UNKNOWN value of code: (FF). Error"), std::string::npos);
	EXPECT_NE(log.find("(QXTraskoSrvSConnection::run()) Connection Thread Started"), std::string::npos);
	EXPECT_FALSE(hasTempFile(m_in));
}

TEST_F(Exchange, AConfirmedFilesLinesFollowItsStatusInTheirOrder)
{
	const std::string log_dir = m_root + "/log";
	Poco::File(log_dir).createDirectories();
	ASSERT_TRUE(waitPoolIdle());
	ASSERT_TRUE(openTestLog(log_dir, "receiver", QX_LOGG_LEVEL_TRACE));
	{
		RawPeer& p = peer();
		EXPECT_EQ(0x00, p.sendFile("one.txt", "s", "one"));
		p.send(rawBatchEnd());
		EXPECT_EQ(0x00, p.readByte());
		EXPECT_TRUE(p.waitClosed());
	}
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(plain()) == 0; }));
	m_peers.clear();
	m_plain.reset();
	ASSERT_TRUE(waitPoolIdle());
	qx_close_log();
	const std::string log = readFile(log_dir + "/receiver.000.log");
	const std::string::size_type npos = std::string::npos;
	// Each search after the first starts where the previous line was found, so a line found
	// earlier in the log cannot satisfy a later step.
	const std::string::size_type finished = log.find("Receiving file: one.txt finished. Checksum: ");
	const std::string::size_type status = log.find("sendBytes Ok...", finished == npos ? 0 : finished);
	const std::string confirming = "Receiving file: one.txt. CheckSum == Received CheckSum.";
	const std::string::size_type confirmed = log.find(confirming);
	const std::string::size_type closed = log.find("=================================== <<",
		confirmed == npos ? 0 : confirmed);
	const std::string::size_type batch = log.find("Finish receiving all files");
	ASSERT_NE(npos, finished);
	ASSERT_NE(npos, status);
	ASSERT_NE(npos, confirmed);
	ASSERT_NE(npos, closed);
	ASSERT_NE(npos, batch);
	EXPECT_LT(finished, status);
	// The status byte is sent to the client before the checksum confirmation is logged, and the
	// connection's closing line follows that.
	EXPECT_LT(status, confirmed) << "the client has its status first";
	EXPECT_LT(confirmed, closed);
	EXPECT_LT(closed, batch);
	// After the confirming line, the text "CheckSum == Received CheckSum." must not appear again.
	EXPECT_EQ(npos, log.find("CheckSum == Received CheckSum.", confirmed + confirming.size())) << "written once";
}

} // namespace
} // namespace qx_test
