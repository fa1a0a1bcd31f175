//
// test_senders_receivers.cpp
//
// The four senders of the suite against the real receiver, on the plain
// port (the plain senders) or the TLS port (the TLS senders) of the service
// server's and of the standalone server's server objects, started in this
// process: typed over the pairs of a sender and a server.
//

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/File.h"

#include "qx_trasko_tcp_srv.h"
#include "qx_trasko_tcp_srvs.h"
#include "qx_trasko_tcp_ssl_srv.h"
#include "qx_trasko_tcp_ssl_srvs.h"
#include "service_client/test_senders_support.h"
#include "test_cln_kinds.h"

using namespace qx_senders_test;

namespace {

const Poco::Timespan kServerWait(2, 0);

// The service server's record as its program makes it for a start.
STraskoSrvSParameters serviceServerRecord()
{
	STraskoSrvSParameters params;
	params.m_control_code = 1;
	return params;
}

// The standalone server's record as its program makes it for a start.
QXTraskoSrvParameters standaloneServerRecord()
{
	QXTraskoSrvParameters params;
	params.m_op_code = QXTraskoSrvParameters::start_server;
	return params;
}

// The plain and the TLS server object of one program receiving into in_dir
// with their backups in back_dir, on free ports, with the test server's
// keys in the record that record() makes; started by the constructor and
// stopped by the destructor.
template <class PlainServer, class TlsServer, class Params, Params (*record)()>
class Servers
{
public:
	Servers(const std::string& in_dir, const std::string& back_dir):
		m_plain(kServerWait),
		m_tls(kServerWait)
	{
		Params params = record();
		params.m_in_dir = in_dir;
		params.m_back_dir = back_dir;
		params.m_ssl_key_fpath = keysDir() + "/srv.zq.qarvenix.key";
		params.m_ssl_cert_fpath = keysDir() + "/srv.zq.qarvenix.cert";
		params.m_ssl_ca_cert_fpath = keysDir() + "/ca.zq.qarvenix.pem";
		m_plain.setParams(params);
		m_tls.setParams(params);
		m_plain.start();
		m_tls.start();
	}

	~Servers()
	{
		m_plain.stop();
		m_tls.stop();
	}

	Servers(const Servers&) = delete;
	Servers& operator = (const Servers&) = delete;

	int plainPort() const { return m_plain.getServerPort(); }
	int tlsPort() const { return m_tls.getServerPort(); }

private:
	PlainServer m_plain;
	TlsServer   m_tls;
};

struct ServiceServers: Servers<QXTraskoTcpSrvS, QXTraskoTcpSslSrvS, STraskoSrvSParameters, serviceServerRecord>
{
	using Servers::Servers;
	static constexpr const char* kName = "ServiceServer";
};

struct StandaloneServers: Servers<QXTraskoTcpSrv, QXTraskoTcpSslSrv, QXTraskoSrvParameters, standaloneServerRecord>
{
	using Servers::Servers;
	static constexpr const char* kName = "StandaloneServer";
};

// A sender's kind and the servers it sends to.
template <class SenderKind, class ServersClass>
struct Pair
{
	using Kind = SenderKind;
	using Servers = ServersClass;

	static std::string name()
	{
		return std::string(Kind::name()) + "To" + Servers::kName;
	}
};

using Pairs = ::testing::Types<
	Pair<ServicePlain, ServiceServers>, Pair<ServiceTls, ServiceServers>,
	Pair<StandalonePlain, ServiceServers>, Pair<StandaloneTls, ServiceServers>,
	Pair<ServicePlain, StandaloneServers>, Pair<ServiceTls, StandaloneServers>,
	Pair<StandalonePlain, StandaloneServers>, Pair<StandaloneTls, StandaloneServers>>;

// The servers receive into root/in with their backups in root/srv_back; the
// sender sends root/out with its backups in root/back to the port of its
// transport.
template <class P>
class SendersReceivers: public ::testing::Test
{
protected:
	using Kind = typename P::Kind;

	SendersReceivers()
	{
		Poco::File(root / "in").createDirectories();
		Poco::File(root / "srv_back").createDirectories();
		::testing::internal::CaptureStdout();
		servers.reset(new typename P::Servers(root / "in", root / "srv_back"));
		::testing::internal::GetCapturedStdout();
		kind.reset(new Kind(root, Kind::kTls ? servers->tlsPort() : servers->plainPort()));
	}

	~SendersReceivers() override
	{
		kind.reset();
		::testing::internal::CaptureStdout();
		servers.reset();
		::testing::internal::GetCapturedStdout();
	}

	// Runs one batch; its console output is left in console.
	void run()
	{
		console = kind->run();
	}

	typename Kind::SenderClass& sender()
	{
		return kind->sender;
	}

	typename Kind::Params& params()
	{
		return kind->params;
	}

	std::string out(const std::string& relative) const
	{
		return kind->params.m_out_dir + "/" + relative;
	}

	std::string in(const std::string& relative) const
	{
		return root / ("in/" + relative);
	}

	TempDir root;
	std::unique_ptr<typename P::Servers> servers;
	std::unique_ptr<Kind> kind;
	std::string console;
};

TYPED_TEST_SUITE(SendersReceivers, Pairs, KindNames);

} // namespace

// The tree arrives byte for byte in one attempt, each file backed up and
// deleted; the emptied sub-directories go (the service client's with its
// next listing).
TYPED_TEST(SendersReceivers, DeliversATreeByteForByte)
{
	const std::map<std::string, std::string> files = {
		{"one", patternBytes(1, 1)},
		{"piece", patternBytes(65536, 2)},
		{"piece_and_one", patternBytes(65537, 3)},
		{".dot", patternBytes(300000, 4)},
		{"sub/inner", patternBytes(17, 5)},
		{"sub/deeper/leaf", patternBytes(1u << 20, 6)},
	};
	for (const auto& file : files)
		writeFile(this->out(file.first), file.second);

	this->run();

	EXPECT_EQ(this->sender().getCurrResult(), 0) << this->console;
	this->kind->expectDelivered(true);
	EXPECT_EQ(countOf(this->console, "Attempt: "), 1u);
	for (const auto& file : files)
	{
		EXPECT_TRUE(readFile(this->in(file.first)) == file.second) << file.first;
		EXPECT_TRUE(readFile(this->root / ("back/" + file.first)) == file.second) << file.first;
		EXPECT_FALSE(pathExists(this->out(file.first))) << file.first;
	}
	if (TypeParam::Kind::kService)
		this->run();
	EXPECT_FALSE(pathExists(this->out("sub")));
}

// A file sent again replaces the one received before, which the server
// backs up; the sender's own backup of the first keeps a numbered name.
TYPED_TEST(SendersReceivers, ReplacedFileIsBackedUpByTheServer)
{
	writeFile(this->out("doc"), "old");
	this->run();
	writeFile(this->out("doc"), "new");
	this->run();
	EXPECT_EQ(this->sender().getCurrResult(), 0) << this->console;
	EXPECT_EQ(readFile(this->in("doc")), "new");
	EXPECT_EQ(readFile(this->root / "srv_back/doc"), "old");
	EXPECT_EQ(readFile(this->root / "back/doc"), "new");
	EXPECT_EQ(readFile(this->root / "back/doc.000.bak"), "old");
}

// The single file is the whole batch and lands below its sub-directory.
TYPED_TEST(SendersReceivers, DeliversASingleFile)
{
	const std::string data = patternBytes(70000, 7);
	writeFile(this->out("s/single"), data);
	writeFile(this->out("other"), "stays");
	this->params().m_file_path = this->out("s/single");

	this->run();

	EXPECT_EQ(this->sender().getCurrResult(), 0) << this->console;
	EXPECT_TRUE(readFile(this->in("s/single")) == data);
	EXPECT_FALSE(pathExists(this->out("s/single")));
	EXPECT_EQ(readFile(this->out("other")), "stays");
	EXPECT_FALSE(pathExists(this->in("other")));
}

// The receiver refuses an empty file, so the sender leaves it where it is,
// the files met after it still arrive, and the batch succeeds at its first
// attempt without counting as wholly delivered.
TYPED_TEST(SendersReceivers, EmptyFileStaysAndTheOthersArrive)
{
	writeFile(this->out("a"), "a");
	writeFile(this->out("empty"), "");
	writeFile(this->out("b"), "b");
	this->run();
	EXPECT_EQ(this->sender().getCurrResult(), 0);
	this->kind->expectDelivered(false);
	EXPECT_EQ(countOf(this->console, "Attempt: "), 1u);
	for (const char* name : {"a", "b"})
	{
		EXPECT_FALSE(pathExists(this->out(name))) << name;
		EXPECT_EQ(readFile(this->in(name)), name) << name;
	}
	EXPECT_TRUE(pathExists(this->out("empty")));
	EXPECT_FALSE(pathExists(this->in("empty")));
	EXPECT_EQ(countOf(this->console, "is empty and is not sent."), 1u) << this->console;
}

// A dangling link at the top and one below a sub-directory, such as a
// link to a sibling that an earlier batch sent, cannot be examined: each is
// passed over where it is with its WARN line and counts as left, every
// file arrives in the first attempt, and the next batch passes them over
// again. The sub-directory that holds the second stays.
TYPED_TEST(SendersReceivers, DanglingLinksArePassedOverAndTheOthersArrive)
{
	writeFile(this->out("a"), "a");
	writeFile(this->out("sub/b"), "b");
	for (const char* link : {"latest.txt", "sub/latest.txt"})
		ASSERT_EQ(::symlink((this->root / "nowhere").c_str(), this->out(link).c_str()), 0) << link;
	for (int batch = 1; batch <= 2; ++batch)
	{
		SCOPED_TRACE(batch);
		this->run();
		EXPECT_EQ(this->sender().getCurrResult(), 0) << this->console;
		this->kind->expectDelivered(false);
		EXPECT_EQ(this->sender().getEntriesPassed(), 2);
		for (const char* link : {"latest.txt", "sub/latest.txt"})
		{
			EXPECT_TRUE(pathExists(this->out(link))) << link;
			EXPECT_FALSE(pathExists(this->in(link))) << link;
			EXPECT_EQ(countOf(this->console, "Entry: " + this->out(link) +
				" cannot be examined and is passed over: No such file or directory\n"), 1u) << this->console;
		}
		// The service client connects only for a batch that lists a file.
		const size_t attempts = batch == 1 || !TypeParam::Kind::kService ? 1u : 0u;
		EXPECT_EQ(countOf(this->console, "Attempt: "), attempts);
		EXPECT_EQ(readFile(this->in("a")), "a");
		EXPECT_EQ(readFile(this->in("sub/b")), "b");
		EXPECT_FALSE(pathExists(this->out("a")));
		EXPECT_FALSE(pathExists(this->out("sub/b")));
	}
}

// A name that every receiver refuses (a backslash in it, or the form of a
// receiver's temporary files) is left where it is at every attempt; the
// twenty other files arrive in the first attempt, whatever their place in
// the listing or the walk.
TYPED_TEST(SendersReceivers, RefusedNameStaysAndTheOthersArrive)
{
	for (const RefusedName& odd : REFUSED_NAMES)
	{
		const TwentyAndAnOddName files(this->params().m_out_dir, odd);
		this->run();
		EXPECT_EQ(this->sender().getCurrResult(), 0) << this->console;
		this->kind->expectDelivered(false, odd.name);
		EXPECT_EQ(countOf(this->console, "Attempt: "), 1u);
		files.expectOnlyTheOddOneStays(this->root / "in", this->console);
		Poco::File(this->params().m_out_dir + "/" + odd.name).remove();
	}
}

// A file that fails on its own at every attempt (the receiver refuses it, or
// its backup fails) is set aside: the files after it arrive in the same
// batch, it stays, the batch counts as not delivered, and the next batch
// tries it again.
TYPED_TEST(SendersReceivers, FileFailingOnItsOwnIsSetAsideAndTheOthersArrive)
{
	for (const auto& cause : ownFailures())
	{
		const OneFailsOnItsOwn files(this->params().m_out_dir, this->root / "in", this->params().m_back_dir,
			cause.second);
		this->run();
		EXPECT_EQ(this->sender().getCurrResult(), 0) << cause.first << this->console;
		this->kind->expectDelivered(false, cause.first);
		EXPECT_EQ(this->sender().getFilesLeft(), 1) << cause.first;
		files.expectOnlyTheBadOneStays(cause.first);
		EXPECT_EQ(countOf(this->console, "Sending file : " + files.bad()), 1u) << cause.first << this->console;

		this->run();
		EXPECT_EQ(this->sender().getFilesLeft(), 1) << cause.first;
		EXPECT_EQ(countOf(this->console, "Sending file : " + files.bad()), 1u) << cause.first << this->console;
		EXPECT_EQ(readFile(files.bad()), "bad") << cause.first;
	}
}
