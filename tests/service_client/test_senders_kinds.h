//
// test_senders_kinds.h
//
// A sender of the suite and the parameters of its batch behind one shape,
// so that a scenario is written once and typed over the senders: a kind
// holds the parameters of one batch of root/out with backups in root/back
// and the sender, and runs a batch the way its program does. The
// parameter records of the two programs share their field names, so a test
// reads and changes kind.params the same way for every kind. Here the
// service client's kinds and the fixture of a kind against the fake
// receiver; the standalone client's kinds are beside its tests.
//

#ifndef QX_TEST_SENDERS_KINDS_H
#define QX_TEST_SENDERS_KINDS_H

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Poco/Net/Context.h"

#include "fake_receiver.h"
#include "qx_trasko_tcp_clns.h"
#include "qx_trasko_tcp_ssl_clns.h"
#include "test_senders_support.h"

namespace qx_senders_test {

// A service client's sender: it reads its record through a pointer, so a
// change of params reaches the next batch without being given again.
template <class Sender, bool Tls>
class ServiceKind
{
public:
	using SenderClass = Sender;
	using Params = STraskoClnSParameters;
	static constexpr bool kService = true;
	static constexpr bool kTls = Tls;

	static const char* name()
	{
		return Tls ? "ServiceTls" : "ServicePlain";
	}

	// A batch of root/out to 127.0.0.1:port with the client's test keys;
	// the sender has the fast limits.
	ServiceKind(const TempDir& root, int port):
		params(serviceBatchParams(root, port)),
		sender(&params)
	{
		params.m_use_ssl = Tls ? 1 : 0;
		useClientKeys(params);
		sender.setLimits(fastLimits());
	}

	ServiceKind(const ServiceKind&) = delete;
	ServiceKind& operator = (const ServiceKind&) = delete;

	// A sender of class Other built from args followed by this record.
	template <class Other, class... Args>
	std::unique_ptr<Other> make(Args&&... args)
	{
		return std::unique_ptr<Other>(new Other(std::forward<Args>(args)..., &params));
	}

	// Runs one batch of other with the current parameters; its console
	// output.
	template <class Other>
	std::string run(Other& other)
	{
		::testing::internal::CaptureStdout();
		other.sendFiles();
		return ::testing::internal::GetCapturedStdout();
	}

	std::string run()
	{
		return run(sender);
	}

	// The service client's senders keep no record of a wholly delivered
	// batch: nothing to check.
	void expectDelivered(bool, const std::string& = std::string()) const
	{
	}

	Params params;
	Sender sender;
};

using ServicePlain = ServiceKind<QXTraskoTcpClnS, false>;
using ServiceTls = ServiceKind<QXTraskoTcpSslClnS, true>;

// The names of the typed tests: the kind's name.
class KindNames
{
public:
	template <class Kind>
	static std::string GetName(int)
	{
		return Kind::name();
	}
};

// A kind against the fake receiver, over TLS for the TLS kinds (with the
// test server's certificate, or the one given).
template <class Kind>
class SenderAgainstFake: public ::testing::Test
{
protected:
	SenderAgainstFake():
		SenderAgainstFake(Kind::kTls ? serverContext() : nullptr)
	{
	}

	explicit SenderAgainstFake(Poco::Net::Context::Ptr context):
		fake(context),
		kind(root, fake.port())
	{
	}

	std::string run()
	{
		return kind.run();
	}

	std::string out(const std::string& relative) const
	{
		return kind.params.m_out_dir + "/" + relative;
	}

	std::string back(const std::string& relative) const
	{
		return kind.params.m_back_dir + "/" + relative;
	}

	// "sub/name" (or "name") -> data of every file the fake confirmed.
	std::map<std::string, std::string> delivered() const
	{
		std::map<std::string, std::string> files;
		for (const auto& file : fake.deliveredFiles())
			files[file.sub_dir.empty() ? file.file_name : file.sub_dir + "/" + file.file_name] = file.data;
		return files;
	}

	TempDir                     root;
	qx_test::FakeReceiver       fake;
	Kind                        kind;
	typename Kind::Params&      params = kind.params; // the kind's, by their usual names
	typename Kind::SenderClass& sender = kind.sender;
};

} // namespace qx_senders_test

#endif // QX_TEST_SENDERS_KINDS_H
