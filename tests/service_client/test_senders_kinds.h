//
// test_senders_kinds.h
//
// A sender of the suite and the parameters of its batch behind one shape,
// so that a scenario is written once and typed over the senders: a kind
// holds the parameters of one batch of root/out with backups in root/back
// and the sender, and runs a batch the way its program does. The
// parameter records of the two programs share their field names, so a test
// reads and changes kind.params the same way for every kind. Here the
// kind, the service client's way and the fixture of a kind against the fake
// receiver; the standalone client's way is beside its tests.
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

// One sender of Program, plain or TLS as Tls says, with the parameters of
// one batch. Program gives the parameter record (Params), its batch of
// root/out to 127.0.0.1:port with the client's test keys (batchParams), the
// building of a sender (build, make on the heap with arguments of its own
// before the program's, makeOn on the heap on a files window), what a batch is given before it runs (give)
// and the check of a wholly delivered batch (expectDelivered).
template <class Program, class Sender, bool Tls>
class SenderKind
{
public:
	using SenderClass = Sender;
	using Params = typename Program::Params;
	static constexpr bool kService = Program::kService;
	static constexpr bool kTls = Tls;

	static std::string name()
	{
		return std::string(Program::kName) + (Tls ? "Tls" : "Plain");
	}

	// The batch's parameters and a sender with the fast limits.
	SenderKind(const TempDir& root, int port):
		params(Program::batchParams(root, port)),
		sender(Program::template build<Sender>(params))
	{
		params.m_use_ssl = Tls ? 1 : 0;
		sender.setLimits(fastLimits());
	}

	SenderKind(const SenderKind&) = delete;
	SenderKind& operator = (const SenderKind&) = delete;

	// A sender of class Other built from args (and, for the service
	// client, this record).
	template <class Other, class... Args>
	std::unique_ptr<Other> make(Args&&... args)
	{
		return Program::template make<Other>(params, std::forward<Args>(args)...);
	}

	// A sender of the kind's class (with the fast limits) whose every file
	// operation goes through files.
	std::unique_ptr<Sender> makeOn(QXTraskoFiles& files)
	{
		std::unique_ptr<Sender> made = Program::template makeOn<Sender>(params, files);
		made->setLimits(fastLimits());
		return made;
	}

	// Runs one batch of other with the current parameters; its console
	// output.
	template <class Other>
	std::string run(Other& other)
	{
		Program::give(other, params);
		::testing::internal::CaptureStdout();
		other.sendFiles();
		return ::testing::internal::GetCapturedStdout();
	}

	std::string run()
	{
		return run(sender);
	}

	// Checks the sender's record of the last batch, where its program keeps
	// one: everything it met was delivered exactly when expected.
	void expectDelivered(bool expected, const std::string& why = std::string()) const
	{
		Program::expectDelivered(sender, expected, why);
	}

	// The same check of other, a sender of this kind's program.
	template <class Other>
	void expectDeliveredBy(const Other& other, bool expected, const std::string& why = std::string()) const
	{
		Program::expectDelivered(other, expected, why);
	}

	Params params;
	Sender sender; // built after params, which it may point to
};

// The service client's way: the sender keeps a pointer to the scan task's
// record, so a change of the record reaches the next batch without being
// given again; no record of a wholly delivered batch is kept.
struct ServiceProgram
{
	using Params = STraskoClnSParameters;
	static constexpr bool kService = true;

	static constexpr const char* kName = "Service";

	static Params batchParams(const TempDir& root, int port)
	{
		Params params = serviceBatchParams(root, port);
		useClientKeys(params);
		return params;
	}

	template <class Other>
	static Other build(Params& params)
	{
		return Other(&params, QXTraskoFiles::defaultFiles());
	}

	template <class Other, class... Args>
	static std::unique_ptr<Other> make(Params& params, Args&&... args)
	{
		return std::unique_ptr<Other>(new Other(std::forward<Args>(args)..., &params, QXTraskoFiles::defaultFiles()));
	}

	template <class Other>
	static std::unique_ptr<Other> makeOn(Params& params, QXTraskoFiles& files)
	{
		return std::unique_ptr<Other>(new Other(&params, files));
	}

	template <class Other>
	static void give(Other&, Params&)
	{
	}

	template <class Other>
	static void expectDelivered(const Other&, bool, const std::string&)
	{
	}
};

using ServicePlain = SenderKind<ServiceProgram, QXTraskoTcpClnS, false>;
using ServiceTls = SenderKind<ServiceProgram, QXTraskoTcpSslClnS, true>;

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
