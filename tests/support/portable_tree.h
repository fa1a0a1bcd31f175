//
// portable_tree.h
//
// A portable installation tree of one of the four programs in a fresh
// temporary directory, for end-to-end tests that start the real program:
//
//   TREE/bin/<program>                              a copy of the built program
//   TREE/share/qarvenix/common/<program>.xml        the common configuration file
//   TREE/share/qarvenix/<program>/<program>.xml     the program's own file
//   TREE/share/qarvenix/<program>/keys/             TLS key, certificate, CA
//   TREE/share/qarvenix/qx_trasko_w/                the default working directory
//   TREE/var/log/qarvenix/<program>/<program>.000.log   the current log file
//
// The program is copied, not linked, because it finds its data directory
// from the path of its own executable. Configuration files are flat XML
// documents (<config><key>value</key>...</config>) written in one rename, so
// a program that reloads them never reads half a file.
//
// Key material is generated once per test process by scripts/make_test_keys.sh
// (TestKeys of raw_peer.h) and copied into every tree that asks for it, so the
// trees and raw peers of one test process (a client's and a server's) share
// one CA.
//

#ifndef QX_TEST_PORTABLE_TREE_H
#define QX_TEST_PORTABLE_TREE_H

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace qx_test {

// The key material that scripts/make_test_keys.sh writes.
extern const char* const QX_TEST_SRV_KEY;   // "srv.zq.qarvenix.key"
extern const char* const QX_TEST_SRV_CERT;  // "srv.zq.qarvenix.cert"
extern const char* const QX_TEST_CLN_KEY;   // "cln.zq.qarvenix.key"
extern const char* const QX_TEST_CLN_CERT;  // "cln.zq.qarvenix.cert"
extern const char* const QX_TEST_CA;        // "ca.zq.qarvenix.pem"

// The directory of the process's test key material (TestKeys of
// raw_peer.h: made once by scripts/make_test_keys.sh of the source tree,
// removed at exit), so that trees and raw peers share one CA. Raises
// std::runtime_error when one of the five files is missing.
const std::string& testKeysDir();

// A TCP port that nothing was bound to a moment ago, outside the kernel's
// ephemeral range (so no outgoing connection takes it as its local port), and
// claimed for this process among the test processes of the machine until it
// ends. Successive calls never return a port returned before by this process.
int freePort();

// The configuration of a program as ordered key/value pairs.
using ConfValues = std::vector<std::pair<std::string, std::string>>;

// Sets each key of changes in values (every pair of that key), adding the
// ones values lacks at the end in their order.
void setConfValues(ConfValues& values, const ConfValues& changes);

// Removes every pair of key from values (nothing when there is none).
void removeConfValue(ConfValues& values, const std::string& key);

// The service client's common configuration: every file below cln_out/ of
// its working directory, sub-directories included, sent once a second to
// 127.0.0.1:server_port, over TLS when use_ssl is set, without backups;
// then changes set as setConfValues does.
ConfValues clnsConf(int server_port, bool use_ssl, const ConfValues& changes = {});

// The service server's common configuration: both servers on the two ports
// with the default incoming and backup directories; then changes set as
// setConfValues does.
ConfValues srvsConf(int port, int ssl_port, const ConfValues& changes = {});

// One program's portable tree in a temporary directory. The constructor lays
// out the directories (bin, common, data, keys; the log and working
// directories are left to the program) and copies the executable; the
// destructor removes the whole tree unless the environment variable
// QX_KEEP_TREES is set (then its path is printed for inspection).
class PortableTree
{
public:
	// program: the program's name ("qx_trasko_srvs"); executable: the built
	// program to copy into TREE/bin/<program>. Raises std::runtime_error when
	// the tree cannot be made.
	PortableTree(const std::string& program, const std::string& executable);

	~PortableTree();

	PortableTree(const PortableTree&) = delete;
	PortableTree& operator = (const PortableTree&) = delete;

	// The program's name.
	const std::string& program() const;

	// TREE/, with a trailing '/'.
	const std::string& root() const;

	// TREE/bin/<program>.
	std::string binPath() const;

	// TREE/share/qarvenix/, the company directory.
	std::string companyDir() const;

	// TREE/share/qarvenix/<program>/, the data directory.
	std::string dataDir() const;

	// TREE/share/qarvenix/common/.
	std::string commonDir() const;

	// TREE/share/qarvenix/<program>/keys/.
	std::string keysDir() const;

	// TREE/share/qarvenix/qx_trasko_w/, the default working directory.
	std::string workDir() const;

	// TREE/var/log/qarvenix/<program>/.
	std::string logDir() const;

	// TREE/var/log/qarvenix/<program>/<program>.000.log.
	std::string logPath() const;

	// TREE/share/qarvenix/common/<program>.xml.
	std::string commonConfPath() const;

	// TREE/share/qarvenix/<program>/<program>.xml.
	std::string ownConfPath() const;

	// Writes the common configuration file with values in their order
	// (values are XML-escaped; an empty value gives an empty element).
	void writeCommonConf(const ConfValues& values);

	// Writes the program's own configuration file likewise.
	void writeOwnConf(const ConfValues& values);

	// Sets (or adds at the end) each key of values in the common file and
	// rewrites it in one rename.
	void setCommonValues(const ConfValues& values);

	// setCommonValues with one pair.
	void setCommonValue(const std::string& key, const std::string& value);

	// Removes key from the common file (nothing when it is not there).
	void removeCommonValue(const std::string& key);

	// The common file's current values, as last written through this object.
	const ConfValues& commonValues() const;

	// Writes raw text as the common file, in one rename (for malformed
	// documents).
	void writeCommonText(const std::string& text);

	// Copies the named files (by default all five) of testKeysDir() into
	// keysDir().
	void addKeys(const std::vector<std::string>& names = {});

	// Removes one file of keysDir(); nothing when it is not there.
	void removeKey(const std::string& name);

	// Removes keysDir() with its content.
	void removeKeysDir();

	// The log file's content; empty while there is none.
	std::string readLog() const;

	// The log file's size in bytes; 0 while there is none. A later wait
	// with this as its offset sees only lines written after now.
	std::size_t logSize() const;

	// waitForText on the log file.
	std::size_t waitLog(const std::string& text,
		std::chrono::milliseconds timeout = QX_DEFAULT_WAIT, std::size_t from = 0) const;

	// countText on the log file.
	std::size_t countLog(const std::string& text, std::size_t from = 0) const;

	// Starts TREE/bin/<program> with args in child, with TREE/ as its
	// current directory and env added to its environment.
	void start(ChildProcess& child, const std::vector<std::string>& args = {},
		const std::map<std::string, std::string>& env = {}) const;

private:
	void writeConf(const std::string& path, const ConfValues& values) const;

	std::string m_program;
	std::string m_root;
	ConfValues  m_common_values;
};

// Writes content into path through a temporary file and a rename, so that a
// reader sees the old or the new content, never a mix; creates the parent
// directories first. Raises
// std::runtime_error on failure.
void writeFileAtomically(const std::string& path, const std::string& content);

// The flat XML document <config><key>value</key>...</config> of values.
std::string confDocument(const ConfValues& values);

} // namespace qx_test

#endif // QX_TEST_PORTABLE_TREE_H
