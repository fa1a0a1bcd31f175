//
// test_receiver_bounds.cpp
//
// What no header may cost the server: targets beyond the file system's
// limits are refused before anything is created, several at once, with the
// server's memory staying flat; the directories of a target are made one at
// a time and never through a link; and a refused end of file frees its path
// before the client learns of the refusal.
//

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "qx_trasko_recv_target.h"
#include "test_receiver_fixture.h"

namespace qx_test {
namespace {

using Bounds = ReceiverTest;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long statusKb(const std::string& field)
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
	{
		if (line.compare(0, field.size() + 1, field + ":") == 0)
			return std::stol(line.substr(field.size() + 1));
	}
	return -1;
}

std::string repeated(const std::string& part, size_t count)
{
	std::string text;
	text.reserve(part.size() * count);
	for (size_t i = 0; i < count; ++i)
		text += part;
	return text;
}

// Headers that fit in one record but name targets that no file system
// holds: tens of thousands of short components, one component or a name
// beyond the longest name, many components of the longest name.
std::vector<std::string> oversizedHeaders()
{
	return {
		rawHeader("f.txt", repeated("a/", 32000), 10),
		rawHeader("f.txt", std::string(300, 'x'), 10),
		rawHeader(std::string(300, 'n'), "", 10),
		rawHeader("f.txt", repeated(std::string(255, 'b') + "/", 250), 10),
	};
}

TEST_F(Bounds, OversizedTargetsAreRefusedAtOnceAndMemoryStaysFlat)
{
	const int port = plain().getServerPort();
	EXPECT_EQ(peer().sendFile("warm.txt", "", "warm"), 0x00);
	m_peers.clear();
	const long rss_before = statusKb("VmRSS");
	const long peak_before = statusKb("VmHWM");
	ASSERT_GT(rss_before, 0);

	const std::vector<std::string> headers = oversizedHeaders();
	const size_t connections = 8;
	std::vector<int> statuses(connections, -3);
	std::vector<char> closed(connections, 0);
	const auto begin = std::chrono::steady_clock::now();
	std::vector<std::thread> threads;
	for (size_t i = 0; i < connections; ++i)
	{
		threads.emplace_back([&, i] {
			try
			{
				std::unique_ptr<RawPeer> p = RawPeer::connectPlain(port);
				if (!p->greeted())
					return;
				p->send(headers[i % headers.size()]);
				statuses[i] = p->readByte();
				closed[i] = p->waitClosed() ? 1 : 0;
			}
			catch (...)
			{
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	const auto took = std::chrono::steady_clock::now() - begin;

	for (size_t i = 0; i < connections; ++i)
	{
		EXPECT_EQ(statuses[i], 0x7F) << "connection " << i;
		EXPECT_TRUE(closed[i]) << "connection " << i;
	}
	EXPECT_LT(took, std::chrono::seconds(5));
	const long rss_after = statusKb("VmRSS");
	const long peak_after = statusKb("VmHWM");
	EXPECT_LT(rss_after - rss_before, 128 * 1024) << "kB of resident memory gained";
	EXPECT_LT(peak_after - peak_before, 128 * 1024) << "kB of peak resident memory gained";
	const std::vector<std::string> tree = treeOf(m_in);
	EXPECT_TRUE(tree == std::vector<std::string>({"warm.txt"})) << tree.size() << " entries below in";

	RawPeer& p = peer();
	EXPECT_EQ(p.sendFile("after.txt", "x/y", "after"), 0x00);
	p.send(rawBatchEnd());
	EXPECT_EQ(p.readByte(), 0x00);
	EXPECT_EQ(readFile(inPath("x/y/after.txt")), "after");
}

//
// The limits of a target, as a table at their edges
//

// A sub-directory of exactly length bytes: components of 200 bytes or fewer.
std::string subDirOfLength(size_t length)
{
	std::string text;
	while (text.size() < length)
	{
		if (!text.empty())
			text += '/';
		const size_t left = length - text.size();
		// The last component must not end up empty.
		text += std::string(left > 200 && left < 202 ? 100 : std::min<size_t>(left, 200), 'c');
	}
	return text;
}

struct TargetCase
{
	const char* name;
	std::string in_dir;
	std::string sub_dir;
	std::string file_name;
	const char* refusal; // a part of the reason; empty: accepted
};

std::ostream& operator<<(std::ostream& out, const TargetCase& c)
{
	return out << c.name;
}

std::vector<TargetCase> targetCases()
{
	// "/in", '/', the sub-directory, '/', "f": 6 bytes besides the sub-directory.
	return {
		{"ShortTarget", "/in", "a/b", "f.txt", ""},
		{"NameOfNameMax", "/in", "", std::string(255, 'n'), ""},
		{"NameBeyondNameMax", "/in", "", std::string(256, 'n'), "m_file_name length = 256 exceeds NAME_MAX = 255"},
		{"ComponentOfNameMax", "/in", "a/" + std::string(255, 'c') + "/b", "f", ""},
		{"ComponentBeyondNameMax", "/in", "a/" + std::string(256, 'c') + "/b", "f",
			"component length = 256 exceeds NAME_MAX = 255"},
		{"PathOfPathMax", "/in", subDirOfLength(PATH_MAX - 1 - 6), "f", ""},
		{"PathBeyondPathMax", "/in", subDirOfLength(PATH_MAX - 6), "f",
			"file_path length = 4096 exceeds PATH_MAX = 4096"},
		{"TrailingSeparatorsOfTheIncomingDirectory", "/in//", subDirOfLength(PATH_MAX - 1 - 6), "f", ""},
		{"RootAsIncomingDirectory", "/", subDirOfLength(PATH_MAX - 1 - 3), "f", ""},
		{"BeyondBelowTheRoot", "/", subDirOfLength(PATH_MAX - 3), "f", "file_path length = 4096"},
		{"NoSubDirectory", "/in", "", std::string(255, 'n'), ""},
		{"DepthOfAFullPath", "/in", repeated("a/", PATH_MAX / 2 - 1) + "a", "f", "file_path length"},
		{"DepthBeyond", "/in", repeated("a/", PATH_MAX / 2) + "a", "f", "m_sub_dir depth = 2049 exceeds 2048"},
	};
}

class TargetLimits: public ::testing::TestWithParam<TargetCase>
{
};

TEST_P(TargetLimits, AreKeptAtTheirEdges)
{
	const TargetCase& c = GetParam();
	const std::string refusal = qx_receiver_target_refusal(c.in_dir, c.sub_dir, c.file_name);
	if (std::string(c.refusal).empty())
		EXPECT_EQ(refusal, "");
	else
		EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
}

INSTANTIATE_TEST_SUITE_P(Table, TargetLimits, ::testing::ValuesIn(targetCases()),
	[](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// A target of the longest path is received.
TEST_F(Bounds, TargetOfTheLongestNameIsReceived)
{
	RawPeer& p = peer();
	const std::string name(255, 'n');
	const std::string sub_dir = std::string(255, 's') + "/" + std::string(255, 't');
	EXPECT_EQ(p.sendFile(name, sub_dir, "long"), 0x00);
	EXPECT_EQ(readFile(inPath(sub_dir + "/" + name)), "long");
}

// A target of a whole path of length bytes (the incoming directory, the
// sub-directory and the name joined by single '/') whose name has name_length
// bytes; with old_target, a file stands there already, which is backed up
// when backups is set (the backup directory's path is 2 bytes longer).
struct WholePathCase
{
	const char* name;
	size_t length;
	size_t name_length;
	bool old_target;
	bool accepted;
	bool backups;
};

std::ostream& operator<<(std::ostream& out, const WholePathCase& c)
{
	return out << c.name;
}

class WholePath: public ReceiverTest, public ::testing::WithParamInterface<WholePathCase>
{
};

// Every target up to the longest path the system takes is received and put
// in place, over an old file as well, and no temporary file stays; one byte
// more is refused before anything is made.
TEST_P(WholePath, IsTakenUpToTheLongestPath)
{
	const WholePathCase& c = GetParam();
	if (!c.backups)
		m_params.m_back_dir.clear();
	const std::string name(c.name_length, 'n');
	const size_t sub_length = c.length - m_in.size() - 1 - 1 - name.size();
	const std::string sub_dir = subDirOfLength(sub_length);
	const std::string target = inPath(sub_dir + "/" + name);
	ASSERT_EQ(c.length, target.size());
	if (c.old_target)
	{
		std::string reached;
		ASSERT_EQ(QXDirsMade::made, qx_make_dirs_below(m_in, sub_dir, reached, QXTraskoFiles::defaultFiles()));
		writeFile(target, "old");
	}
	RawPeer& p = peer();
	const std::string data = patternBytes(70000, static_cast<unsigned>(c.length));
	if (c.accepted)
	{
		EXPECT_EQ(p.sendFile(name, sub_dir, data), 0x00);
		EXPECT_TRUE(readFile(target) == data) << "the target does not hold the data sent";
		if (c.backups)
		{
			EXPECT_EQ(readFile(m_back + "/" + sub_dir + "/" + name), "old");
		}
		p.send(rawBatchEnd());
		EXPECT_EQ(p.readByte(), 0x00);
	}
	else
	{
		p.send(rawHeader(name, sub_dir, data.size()));
		EXPECT_EQ(p.readByte(), 0x7F);
		EXPECT_EQ(treeOf(m_in), std::vector<std::string>());
	}
	EXPECT_TRUE(p.waitClosed());
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(plain()) == 0; }));
	EXPECT_FALSE(hasTempFile(m_in));
}

INSTANTIATE_TEST_SUITE_P(Edges, WholePath, ::testing::Values(
	WholePathCase{"Path4060", 4060, 1, false, true, false},
	WholePathCase{"Path4080", 4080, 1, false, true, false},
	WholePathCase{"Path4090", 4090, 1, false, true, false},
	WholePathCase{"Path4095", 4095, 1, false, true, false},
	WholePathCase{"Path4095LongestName", 4095, 255, false, true, false},
	WholePathCase{"Path4095OverAnOldFile", 4095, 20, true, true, false},
	WholePathCase{"Path4093OverABackedUpFile", 4093, 20, true, true, true},
	WholePathCase{"Path4096", 4096, 1, false, false, false}),
	[](const ::testing::TestParamInfo<WholePathCase>& info) { return std::string(info.param.name); });

// A link on the way to the target, to a directory or to a file, is refused;
// nothing is written through it.
TEST_F(Bounds, LinkOnTheWayToTheTargetIsRefusedAndNotFollowed)
{
	const std::string outside = m_root + "/outside";
	Poco::File(outside).createDirectories();
	writeFile(m_root + "/outside.txt", "outside");
	Poco::File(inPath("real")).createDirectories();
	ASSERT_EQ(::symlink(outside.c_str(), inPath("dir_link").c_str()), 0);
	ASSERT_EQ(::symlink(outside.c_str(), inPath("real/inner_link").c_str()), 0);
	ASSERT_EQ(::symlink((m_root + "/outside.txt").c_str(), inPath("file_link").c_str()), 0);
	ASSERT_EQ(::symlink((m_root + "/nowhere").c_str(), inPath("dangling").c_str()), 0);
	for (const char* sub_dir : {"dir_link", "dir_link/deeper", "real/inner_link", "file_link", "dangling/x"})
	{
		RawPeer& p = peer();
		p.send(rawHeader("f.txt", sub_dir, 3));
		EXPECT_EQ(p.readByte(), 0x7F) << sub_dir;
		EXPECT_TRUE(p.waitClosed()) << sub_dir;
	}
	EXPECT_EQ(treeOf(outside), std::vector<std::string>());
	EXPECT_EQ(readFile(m_root + "/outside.txt"), "outside");
	EXPECT_FALSE(exists(m_root + "/nowhere"));
	EXPECT_EQ(treeOf(m_in), std::vector<std::string>({"dangling", "dir_link", "file_link", "real",
		"real/inner_link"}));
	EXPECT_EQ(peer().sendFile("f.txt", "real/new", "abc"), 0x00);
	EXPECT_EQ(readFile(inPath("real/new/f.txt")), "abc");
}

// A client that resends a refused file at once, on a new connection, finds
// its path free: the path is released before the refusal is sent.
TEST_F(Bounds, RefusedEndOfFileFreesThePathBeforeTheRefusal)
{
	const int port = plain().getServerPort();
	const std::string data = patternBytes(2000, 7);
	const uint32_t wrong = crc32Of(data) ^ 1;
	int refused_resends = 0;
	for (int i = 0; i < 40; ++i)
	{
		// The resend's connection is greeted already, so that its header
		// follows the refusal at once.
		std::unique_ptr<RawPeer> bad = RawPeer::connectPlain(port);
		std::unique_ptr<RawPeer> good = RawPeer::connectPlain(port);
		ASSERT_TRUE(bad->greeted());
		ASSERT_TRUE(good->greeted());
		ASSERT_EQ(bad->sendFile("same.bin", "r", data, &wrong), 0x7F) << i;
		if (good->sendFile("same.bin", "r", data) != 0x00)
		{
			++refused_resends;
			continue;
		}
		good->send(rawBatchEnd());
		EXPECT_EQ(good->readByte(), 0x00) << i;
		EXPECT_TRUE(bad->waitClosed());
		EXPECT_TRUE(good->waitClosed());
	}
	EXPECT_EQ(refused_resends, 0) << "resends refused out of 40";
	EXPECT_EQ(readFile(inPath("r/same.bin")), data);
	EXPECT_TRUE(waitUntil([&] { return connectionsOf(plain()) == 0 && !hasTempFile(m_in); }));
}

} // namespace
} // namespace qx_test
