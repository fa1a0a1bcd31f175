//
// test_cln_kinds.h
//
// The standalone client's way of running a sender, for the kinds of the
// senders' typed tests (see service_client/test_senders_kinds.h), and the
// lists of the four senders of the suite that the typed tests run over.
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

// The standalone client's way: the sender keeps a copy of its record, which
// each batch gives it again, as the application does before a batch, and a
// record of a wholly delivered batch.
struct StandaloneProgram
{
	using Params = STraskoClnParameters;
	static constexpr bool kService = false;

	static constexpr const char* kName = "Standalone";

	static Params batchParams(const TempDir& root, int port)
	{
		return qx_cln_test::batchParams(root, port);
	}

	template <class Other>
	static Other build(Params&)
	{
		return Other(QXTraskoFiles::defaultFiles());
	}

	template <class Other, class... Args>
	static std::unique_ptr<Other> make(Params&, Args&&... args)
	{
		return std::unique_ptr<Other>(new Other(std::forward<Args>(args)..., QXTraskoFiles::defaultFiles()));
	}

	template <class Other>
	static std::unique_ptr<Other> makeOn(Params&, QXTraskoFiles& files)
	{
		return std::unique_ptr<Other>(new Other(files));
	}

	template <class Other>
	static void give(Other& sender, Params& params)
	{
		sender.setParams(params);
	}

	template <class Other>
	static void expectDelivered(const Other& sender, bool expected, const std::string& why)
	{
		EXPECT_EQ(sender.isDelivered(), expected) << why;
	}
};

using StandalonePlain = SenderKind<StandaloneProgram, QXTraskoTcpCln, false>;
using StandaloneTls = SenderKind<StandaloneProgram, QXTraskoTcpSslCln, true>;

using AllSenders = ::testing::Types<ServicePlain, ServiceTls, StandalonePlain, StandaloneTls>;
using PlainSenders = ::testing::Types<ServicePlain, StandalonePlain>;
using TlsSenders = ::testing::Types<ServiceTls, StandaloneTls>;

} // namespace qx_senders_test

#endif // QX_TEST_CLN_KINDS_H
