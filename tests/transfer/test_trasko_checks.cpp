//
// test_trasko_checks.cpp
//
// The parameter checks and readers that the four programs share: the texts
// and kinds of their exceptions, what they create, the order of the server
// port checks, the server-address pattern, the reading of the TLS paths and
// the check of the TLS files.
//

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "Poco/Exception.h"
#include "Poco/File.h"
#include "Poco/AutoPtr.h"
#include "Poco/Util/MapConfiguration.h"
#include "Poco/Util/OptionException.h"

#include "qx_trasko_base_configs.h"
#include "qx_trasko_checks.h"
#include "qx_trasko_files.h"
#include "qx_trasko_tls_profile.h"
#include "support/fault_files.h"
#include "test_transfer_support.h"

using qx_transfer_test::TempDir;
using qx_transfer_test::writeFile;

namespace {

// The message of the FileExistsException that check raises; empty when it
// raises nothing.
template <class Check>
std::string fileExistsText(Check check)
{
	// Only FileExistsException is caught and turned into its message; any other exception thrown
	// by check escapes to the test and fails it there, instead of being compared as text.
	try
	{
		check();
	}
	catch (Poco::FileExistsException& e)
	{
		return e.message();
	}
	// An empty result stands for "nothing was raised", so a check whose own message were empty
	// could not be told from a pass; every expected refusal text in these tests is non-empty.
	return "";
}

// The message of the OptionException that check raises; empty when it raises
// nothing.
template <class Check>
std::string optionText(Check check)
{
	// Only OptionException is caught here; a check raising anything else fails the test directly
	// rather than producing a text to compare.
	try
	{
		check();
	}
	catch (Poco::Util::OptionException& e)
	{
		return e.message();
	}
	// As in fileExistsText, the empty string means the check passed, which is why the accepted
	// cases below are written with "" as their expected text.
	return "";
}

} // namespace


// Each message is the caller's prefix joined straight to the path and a fixed tail, so the prefix
// decides the spacing: "In directory:" with no path still gives "In directory: not defined..."
// because the tail brings its own space.
TEST(TraskoChecks, DirectoryTextsNameTheDirectory)
{
	TempDir dir;
	writeFile(dir / "file", "x");
	const std::string missing = dir / "missing/below";
	const std::string file = dir / "file";

	// Only definedness is checked here: any non-empty value passes, even "x", which names nothing
	// on disk.
	EXPECT_EQ(fileExistsText([] { qx_check_directory_defined("In directory:", ""); }),
		"In directory: not defined...");
	EXPECT_EQ(fileExistsText([] { qx_check_directory_defined("In directory:", "x"); }), "");

	// qx_check_directory only inspects; the missing path is reported and, as the next expectation
	// shows, is not created as a side effect.
	EXPECT_EQ(fileExistsText([&] { qx_check_directory("Out directory: ", missing, QXTraskoFiles::defaultFiles()); }),
		"Out directory: " + missing + " not exists...");
	EXPECT_FALSE(Poco::File(missing).exists());
	EXPECT_EQ(fileExistsText([&] { qx_check_directory("Out directory: ", file, QXTraskoFiles::defaultFiles()); }),
		"Out directory: " + file + " is not a directory...");
	EXPECT_EQ(fileExistsText([&] { qx_check_directory("Out directory: ", dir.path(), QXTraskoFiles::defaultFiles()); }), "");

	// qx_ensure_directory refuses an existing non-directory like the check does, but a missing
	// path is created, its missing parent included, and then passes.
	EXPECT_EQ(fileExistsText([&] { qx_ensure_directory("Backup directory: ", file, QXTraskoFiles::defaultFiles()); }),
		"Backup directory: " + file + " is not a directory...");
	EXPECT_EQ(fileExistsText([&] { qx_ensure_directory("Backup directory: ", missing, QXTraskoFiles::defaultFiles()); }), "");
	EXPECT_TRUE(Poco::File(missing).isDirectory());
}


// The port is a 32-bit unsigned value, so -1 arrives as 4294967295 and is printed that way; the
// accepted range is 1 to 65535 inclusive, with 0 and 65536 as the first values refused on each
// side.
TEST(TraskoChecks, PortsOutsideTheRangeAreRefusedInUnsignedDecimal)
{
	struct Case { uint32_t port; const char* text; };
	const Case cases[] = {
		{0, "Wrong value of port number: 0"},
		{1, ""},
		{65535, ""},
		{65536, "Wrong value of port number: 65536"},
		{static_cast<uint32_t>(-1), "Wrong value of port number: 4294967295"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(optionText([&] { qx_check_port("Wrong value of port number: ", c.port); }), c.text) << c.port;
}


// The server ports are ints but negatives are reported as their unsigned 32-bit value. The plain
// port is checked first, so -1 with 70000 names only the plain port; then the SSL port; equality
// is tested last. The prefix here has no space after the colon.
TEST(TraskoChecks, ServerPortsAreCheckedInOrder)
{
	struct Case { int port; int ssl_port; const char* text; };
	const Case cases[] = {
		{0, 0, "Wrong value of port number:0"},
		{-1, 70000, "Wrong value of port number:4294967295"},
		{8000, -1, "Wrong value of ssl port number:4294967295"},
		{8000, 65536, "Wrong value of ssl port number:65536"},
		{8000, 8000, "Wrong values of port number:8000 and ssl port number:8000. They shouldn't be equal."},
		{8000, 8001, ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(optionText([&] { qx_check_server_ports(c.port, c.ssl_port); }), c.text)
			<< c.port << " " << c.ssl_port;
}


// Dotted addresses need four parts of at most 255 each, leading zeros allowed; host names need a
// dot and a letters-only last label, so "localhost" and "example.c0m" fail, a final dot is allowed
// and no label may start with a hyphen. The trailing-space case shows the whole text must match.
TEST(TraskoChecks, ServerAddressIsADottedAddressOrAHostName)
{
	struct Case { const char* address; bool accepted; };
	const Case cases[] = {
		{"127.0.0.1", true},
		{"255.255.255.255", true},
		{"001.002.003.004", true},
		{"256.0.0.1", false},
		{"1.2.3", false},
		{"example.com", true},
		{"example.com.", true},
		{"a-b.example.museum", true},
		{"localhost", false},
		{"example.c0m", false},
		{"-a.example.com", false},
		{"example.com ", false},
		{"", false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(qx_is_server_address(c.address), c.accepted) << c.address;
	// The pattern's length is pinned, so any change to QX_TRASKO_SRV_ADDRESS_PATTERN is noticed
	// here even when every case above still passes.
	EXPECT_EQ(std::string(QX_TRASKO_SRV_ADDRESS_PATTERN).size(), 145u);
}


// This test works on the process-wide configuration object, so it requires that no "ssl_keys"
// layer exists at the start and removes the one it adds at the end, keeping later tests in the
// same process unaffected.
TEST(TraskoChecks, TlsKeyPathsComeFromTheKeysLayerInOrder)
{
	QXTraskoBaseConfigs* configs = QXTraskoBaseConfigs::getKvBaseConfigs();
	ASSERT_TRUE(configs->find("ssl_keys").isNull());
	std::string key = "old", cert = "old", ca = "old";
	try
	{
		// With no layer the reader raises NullPointerException before assigning anything, which is
		// why all three outputs still hold "old" afterwards.
		qx_read_tls_key_paths(key, cert, ca);
		ADD_FAILURE() << "no layer, no exception";
	}
	catch (Poco::NullPointerException& e)
	{
		EXPECT_EQ(e.message(), "Configuration layer \"ssl_keys\" hasn't been found.");
	}
	EXPECT_EQ(key + cert + ca, "oldoldold");

	Poco::AutoPtr<Poco::Util::MapConfiguration> keys(new Poco::Util::MapConfiguration);
	keys->setString("ssl_keys_key_fpath", "/k/key");
	keys->setString("ssl_keys_cert_fpath", "/k/cert");
	configs->add(keys, "ssl_keys");
	// The paths are read key, certificate, CA in that order and each is stored as soon as it is
	// read: a missing CA entry raises NotFoundException after key and certificate were already
	// overwritten, while the CA keeps its old value.
	EXPECT_THROW(qx_read_tls_key_paths(key, cert, ca), Poco::NotFoundException);
	EXPECT_EQ(key, "/k/key");
	EXPECT_EQ(cert, "/k/cert");
	EXPECT_EQ(ca, "old");

	keys->setString("ssl_keys_ca_cert_fpath", "/k/ca");
	qx_read_tls_key_paths(key, cert, ca);
	EXPECT_EQ(ca, "/k/ca");
	// Removing the layer restores the starting state that the null check at the top of this test
	// depends on.
	configs->removeConfiguration(keys);
}

// The key, the certificate and the CA file are checked in that order, each
// to lead to a regular file (a link to one passes; one trailing separator
// is dropped), through the window given; the first that does not raises its text and leaves the parameters
// as they were.
TEST(TraskoChecks, TlsFilesAreCheckedInOrderThroughTheWindow)
{
	TempDir dir;
	writeFile(dir / "file", "x");
	Poco::File(dir / "directory").createDirectories();
	// The dangling link below fails like a missing key, showing that links are followed to their
	// target rather than accepted as entries of their own.
	ASSERT_EQ(0, ::symlink((dir / "file").c_str(), (dir / "link").c_str()));
	ASSERT_EQ(0, ::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()));
	const std::string file = dir / "file";
	const std::string key_text = "Error of SSL files initializing. Key File Error...";
	const std::string cert_text = "Error of SSL files initializing. Certificate File Error...";
	const std::string ca_text = "Error of SSL files initializing. CA Certificate File Error...";

	struct Case
	{
		const char* what;
		std::string key;
		std::string cert;
		std::string ca;
		std::string message; // empty: the parameters are filled
	};
	// In "missing key" the certificate and CA are empty yet only the key text is expected: the
	// first failure stops the check, so later paths are never examined.
	const Case cases[] = {
		{"all files", file, file, file, ""},
		{"links to files", dir / "link", dir / "link", dir / "link", ""},
		{"one trailing separator dropped", file + "/", file + "/", file + "/", ""},
		{"two trailing separators", file + "//", file, file, key_text},
		{"no key", "", file, file, key_text},
		{"missing key", dir / "missing", "", "", key_text},
		{"directory as key", dir / "directory", file, file, key_text},
		{"dangling key", dir / "dangling", file, file, key_text},
		{"missing certificate", file, dir / "missing", dir / "missing", cert_text},
		{"directory as certificate", file, dir / "directory", file, cert_text},
		{"missing CA file", file, file, dir / "missing", ca_text},
		{"file below a file as CA file", file, file, dir / "file/x", ca_text},
	};
	for (const Case& c : cases)
	{
		Poco::Net::Context::Params params;
		// "before" is a marker: on any refusal the parameters must be left as they were, so it has
		// to survive unchanged.
		params.privateKeyFile = "before";
		try
		{
			qx_init_checked_tls_params(params, c.key, c.cert, c.ca, QXTraskoFiles::defaultFiles());
			EXPECT_EQ("", c.message) << c.what;
			EXPECT_EQ(c.key, params.privateKeyFile) << c.what;
			EXPECT_EQ(c.ca, params.caLocation) << c.what;
		}
		catch (const Poco::Exception& e)
		{
			EXPECT_EQ(c.message, e.message()) << c.what;
			// The exact type is compared, so a subclass such as FileNotFoundException carrying the
			// right text would still fail here.
			EXPECT_TRUE(typeid(e) == typeid(Poco::Exception)) << c.what;
			EXPECT_EQ("before", params.privateKeyFile) << c.what;
		}
	}

	// The fault window lets the key's look succeed and fails the second look, the certificate's,
	// with EACCES; the count of exactly two looks afterwards shows the CA file is never looked at
	// once the certificate fails.
	qx_test::FaultFiles failing;
	failing.fail(qx_test::FaultFiles::Op::look, EACCES, 2);
	Poco::Net::Context::Params params;
	try
	{
		qx_init_checked_tls_params(params, file, file, file, failing);
		ADD_FAILURE() << "a certificate the window cannot look at passed";
	}
	catch (const Poco::Exception& e)
	{
		EXPECT_EQ(cert_text, e.message());
	}
	EXPECT_EQ(2, failing.calls(qx_test::FaultFiles::Op::look));
}
