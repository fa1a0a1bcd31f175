//
// test_cln_kinds.h
//
// The standalone client's senders as kinds of the senders' typed tests
// (see service_client/test_senders_kinds.h), and the lists of the four
// senders of the suite that the typed tests run over.
//

#ifndef QX_TEST_CLN_KINDS_H
#define QX_TEST_CLN_KINDS_H

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "qx_trasko_tcp_cln.h"
#include "qx_trasko_tcp_ssl_cln.h"
#include "service_client/test_senders_kinds.h"
#include "test_cln_support.h"

namespace qx_senders_test {

// A standalone client's sender: it keeps a copy of its record, which each
// run gives it again, as the application does before a batch.
template <class Sender, bool Tls>
class StandaloneKind
{
public:
	using SenderClass = Sender;
	using Params = STraskoClnParameters;
	static constexpr bool kService = false;
	static constexpr bool kTls = Tls;

	static const char* name()
	{
		return Tls ? "StandaloneTls" : "StandalonePlain";
	}

	// A batch of root/out to 127.0.0.1:port with the client's test keys;
	// the sender has the fast limits.
	StandaloneKind(const TempDir& root, int port):
		params(qx_cln_test::batchParams(root, port))
	{
		params.m_use_ssl = Tls ? 1 : 0;
		sender.setLimits(fastLimits());
	}

	StandaloneKind(const StandaloneKind&) = delete;
	StandaloneKind& operator = (const StandaloneKind&) = delete;

	// A sender of class Other built from args.
	template <class Other, class... Args>
	std::unique_ptr<Other> make(Args&&... args)
	{
		return std::unique_ptr<Other>(new Other(std::forward<Args>(args)...));
	}

	// Gives other the current parameters and runs one batch; its console
	// output.
	template <class Other>
	std::string run(Other& other)
	{
		other.setParams(params);
		return qx_cln_test::sendBatch(other);
	}

	std::string run()
	{
		return run(sender);
	}

	// The sender's record of the last batch: everything it met delivered.
	void expectDelivered(bool expected, const std::string& why = std::string()) const
	{
		EXPECT_EQ(sender.isDelivered(), expected) << why;
	}

	Params params;
	Sender sender;
};

using StandalonePlain = StandaloneKind<QXTraskoTcpCln, false>;
using StandaloneTls = StandaloneKind<QXTraskoTcpSslCln, true>;

using AllSenders = ::testing::Types<ServicePlain, ServiceTls, StandalonePlain, StandaloneTls>;
using PlainSenders = ::testing::Types<ServicePlain, StandalonePlain>;
using TlsSenders = ::testing::Types<ServiceTls, StandaloneTls>;

} // namespace qx_senders_test

#endif // QX_TEST_CLN_KINDS_H
