//
// test_srv_appl.cpp
//
// The standalone server's application in-process: the command line fills
// the parameters, and the options that share a validator each hold a
// reference of their own to it.
//
// The application object creates the program's single-instance lock object,
// which the framework removes from the system when the process that created
// it lets it go; so these tests run under the program's CTest resource.
//

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Poco/AutoPtr.h"
#include "Poco/Util/MapConfiguration.h"
#include "Poco/Util/Option.h"
#include "Poco/Util/Validator.h"

#include "qx_trasko_checks.h"
#include "qx_trasko_base_configs.h"
#include "qx_trasko_srv_appl.h"

namespace {

TEST(SrvAppl, StartUpSettingsNameTheStandaloneServer)
{
	const QXTraskoStandaloneAppl::_QXStartUpSettings settings = QXTraskoSrvAppl::startUpSettings();
	EXPECT_EQ(settings.m_appl_name, "qx_trasko_srv");
	EXPECT_EQ(settings.m_key_fname, "srv.zq.qarvenix.key");
	EXPECT_EQ(settings.m_cert_fname, "srv.zq.qarvenix.cert");
	EXPECT_EQ(settings.m_ca_fname, "ca.zq.qarvenix.pem");
	EXPECT_FALSE(settings.m_conf_before_log);

	EXPECT_STREQ(QX_CLIENT_KEY_FILES.m_key_fname, "cln.zq.qarvenix.key");
	EXPECT_STREQ(QX_CLIENT_KEY_FILES.m_cert_fname, "cln.zq.qarvenix.cert");
	EXPECT_STREQ(QX_CLIENT_KEY_FILES.m_ca_fname, "ca.zq.qarvenix.pem");
}

TEST(SrvAppl, OptionsShareTheValidatorsByReference)
{
	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
	if (!configs->find("ssl_keys"))
	{
		Poco::AutoPtr<Poco::Util::MapConfiguration> keys(new Poco::Util::MapConfiguration);
		keys->setString("ssl_keys_key_fpath", "k");
		keys->setString("ssl_keys_cert_fpath", "c");
		keys->setString("ssl_keys_ca_cert_fpath", "a");
		configs->add(keys, "ssl_keys");
	}

	for (int round = 0; round < 2; ++round)
	{
		QXTraskoSrvAppl appl;
		std::vector<std::string> args = {"qx_trasko_srv", "-s", "-d", "in", "--back_dir=back", "-p1", "-l", "2"};
		std::vector<char*> argv;
		for (std::string& arg : args)
			argv.push_back(&arg[0]);
		appl.init(static_cast<int>(argv.size()), argv.data());

		const QXTraskoSrvParameters& params = appl.getParams();
		EXPECT_EQ(params.m_op_code, QXTraskoSrvParameters::start_server);
		EXPECT_EQ(params.m_in_dir, "in");
		EXPECT_EQ(params.m_back_dir, "back");
		EXPECT_EQ(params.m_port, 1);
		EXPECT_EQ(params.m_ssl_port, 2);
		EXPECT_EQ(params.m_ssl_key_fpath, configs->find("ssl_keys")->getString("ssl_keys_key_fpath"));

		// The application's reference and one for each of the two options.
		const Poco::Util::Validator* path = appl.options().getOption("in_dir").validator();
		ASSERT_NE(path, nullptr);
		EXPECT_EQ(path, appl.options().getOption("back_dir").validator());
		EXPECT_EQ(path->referenceCount(), 3);
		const Poco::Util::Validator* port = appl.options().getOption("port").validator();
		ASSERT_NE(port, nullptr);
		EXPECT_EQ(port, appl.options().getOption("ssl_port").validator());
		EXPECT_EQ(port->referenceCount(), 3);
		EXPECT_EQ(appl.options().getOption("help").validator(), nullptr);
	}
}

} // namespace
