//
// qx_trasko_tcp_clns.h
//
// The service client's sender over plain TCP.
//

#ifndef QX_TRASKO_TCP_CLNS_H
#define QX_TRASKO_TCP_CLNS_H

#include <string>
#include <vector>

#include "qx_trasko_cln_exchange.h"
#include "qx_trasko_clns_parameters.h"

// Sends batches of files to the server over plain TCP. One sendFiles call is
// one batch: it lists the configured file or the regular files of the
// outgoing directory (with its sub-directories when configured, removing
// those left without files), opens one connection, sends every listed file,
// ends the batch and closes the connection; a failed attempt is repeated up
// to three attempts in all, and one that the server's refusal of a file
// ended is followed at once by one that goes on with the files after it. A
// file the server confirmed is copied into the backup directory (when one is
// set) and deleted. The sender reads its settings through a pointer to the
// scan task's record and never writes it.
// The TLS sender derives from this class and replaces only the making of the
// connection's socket.
class QXTraskoTcpClnS : public QXTraskoClnExchange
{
public:
	// Keeps params (not owned; it outlives the sender); no list, no
	// connection, getCurrResult() 127; every file operation of the batch
	// through files (see QXTraskoClnExchange).
	explicit QXTraskoTcpClnS(STraskoClnSParameters* params,
		QXTraskoFiles& files);

	// Releases the list; no connection is held between batches.
	virtual ~QXTraskoTcpClnS();

	// Replaces the parameter pointer.
	virtual void setParams(STraskoClnSParameters* params);

	// Sends one batch with up to three attempts. Reports a failed batch
	// through getCurrResult() (127; 0 for a batch that lists no file) and
	// the console and log lines; only an exception that is not a POCO
	// exception leaves it.
	virtual void sendFiles();

	// Rebuilds the file list from path: a regular file is the whole list, a
	// directory is listed with fillListSubDirs; a missing path keeps the
	// list (and the count of getEntriesPassed) as it was. Raises the
	// framework's exceptions for a path that cannot be examined.
	virtual void fillList(std::string path);

	// Appends the regular files of dir (and, with m_sub_dirs, of its
	// sub-directories, depth first; links to directories are not followed)
	// and removes sub-directories that hold no regular file. A delivered
	// file left under its reserved taken-away name is removed, never listed
	// (qx_cln_walk_entry). An entry that cannot be examined (a dangling
	// link, a sub-directory that cannot be listed) is passed over with a
	// WARN line and adds to getEntriesPassed (see qx_cln_walk); it stays,
	// and so do the directories it lies in. Returns the number of files
	// appended. Raises Poco::IOException when dir is not a directory, and
	// the framework's exceptions when dir itself cannot be listed.
	virtual int fillListSubDirs(std::string dir);

	// Delivers, backs up and deletes one listed file; nothing is sent for a
	// path that is gone or no regular file any more. A file that fails on
	// its own (refused by the server, or its backup or removal failed) is
	// set aside for the rest of the batch and stays (see sendBatchFile).
	// Raises on any failure of the transfer.
	virtual void sendFile(std::string file_path);

	using QXTraskoClnExchange::sendFile;

	// The paths of the last listing, in listing order.
	const std::vector<std::string>& getFileList() const;

	// How many entries the last listing passed over because they could not
	// be examined; they stay where they are, as files left in place do.
	int getEntriesPassed() const;

protected:
	// The configured server: m_srv_address and m_srv_port.
	_QXClnEndpoint endpoint() const override;

	std::vector<std::string> m_file_list; // the current batch in listing order
	int                      m_entries_passed = 0; // entries the listing of m_file_list passed over
	STraskoClnSParameters*   m_params;    // the scan task's record, not owned

private:
	// The listing step of sendFiles: the configured file or the outgoing
	// directory. Sets the batch's outcome: 127 when the listing failed (its
	// report under category), 0 otherwise. Raises only an exception that is
	// not a POCO exception, after its report.
	void listBatch(QXLogCategory& category);

	// What one attempt of sendFiles sends on its connection: the listed
	// files and the end of batch.
	void sendListedFiles();
};

#endif // QX_TRASKO_TCP_CLNS_H
