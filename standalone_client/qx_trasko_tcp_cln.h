//
// qx_trasko_tcp_cln.h
//
// The standalone client's parameter record and its sender over plain TCP,
// which walks the directory while it sends.
//

#ifndef QX_TRASKO_TCP_CLN_H
#define QX_TRASKO_TCP_CLN_H

#include <cstdint>
#include <string>

#include "qx_trasko_cln_exchange.h"

// The standalone client's parameters: the application fills one record from
// the command line and the configuration, and each sender keeps a copy.
struct STraskoClnParameters
{
	// What the command line asks for.
	enum OperationCode
	{
		none       = 0, // no command given
		send_files = 1,
		help       = 2
	};

	int         m_op_code = none;    // an OperationCode; the senders do not read it
	std::string m_out_dir;           // directory whose files are sent; may be empty
	std::string m_back_dir;          // copies of delivered files; empty: none
	std::string m_file_path;         // one file to send instead of the directory; empty: none
	std::string m_srv_address;       // server IPv4 address or host name
	uint32_t    m_srv_port = 0;      // server port, 1 to 65535 after the application's checks
	int         m_use_ssl = 0;       // non-zero: the TLS sender carries the batch
	int         m_sub_dirs = 0;      // non-zero: sub-directories are walked, emptied ones removed
	std::string m_ssl_key_fpath;     // private-key file
	std::string m_ssl_cert_fpath;    // certificate file
	std::string m_ssl_ca_cert_fpath; // CA certificate file
};

// Delivers one batch over plain TCP: the single file m_file_path, or every
// regular file of m_out_dir (and, with m_sub_dirs, of its sub-directories at
// any depth, links to directories excluded). The directory is not listed
// beforehand: each directory is listed when the walk reaches it and each file
// is sent as soon as it is met. A file the server confirmed is copied into
// the backup directory (when one is set) and deleted; a walked sub-directory
// with nothing of size above zero left is removed, bottom-up, without ever
// following a link and without ever deleting a regular file. One connection
// carries the batch; a failed attempt is repeated on a new connection, at
// most three attempts in all, and one that the server's refusal of a file
// ended is followed at once by one that goes on with the files after it.
// The exchange itself is the one every sender of the suite runs; the TLS
// sender derives from this class and replaces the making of the connection's
// socket.
class QXTraskoTcpCln: public QXTraskoClnExchange
{
public:
	// Empty parameters, no connection, getCurrResult() 127; every file
	// operation of the batch through files (see QXTraskoClnExchange).
	explicit QXTraskoTcpCln(QXTraskoFiles& files);

	// No connection is held between batches.
	virtual ~QXTraskoTcpCln();

	// Copies every field of params; later changes of the caller's record do
	// not reach the sender.
	virtual void setParams(STraskoClnParameters& params);

	// Sends one batch with up to three attempts, the attempt pause apart.
	// Reports a failed batch through getCurrResult() (127) and its console
	// and log lines; only an exception that is not a POCO exception leaves
	// it.
	virtual void sendFiles();

	// Sends the regular files of dir while listing it, walks its
	// sub-directories with m_sub_dirs and removes those it emptied. A
	// delivered file left under its reserved taken-away name is removed,
	// never sent (qx_cln_walk_entry). An entry that cannot be examined (a
	// dangling link, a sub-directory that cannot be listed) is passed over
	// with a WARN line and adds to getEntriesPassed (see qx_cln_walk); it
	// stays, and so do the directories it lies in. Raises Poco::IOException
	// when dir is not a directory, the framework's file-not-found exception
	// when dir itself cannot be examined, and whatever the delivery of a
	// file raises.
	virtual void sendFilesFromDir(std::string dir);

	// Delivers, backs up and deletes one file; nothing is sent for a path
	// that is gone or is no regular file. A file that fails on its own
	// (refused by the server, or its backup or removal failed) is set aside
	// for the rest of the batch and stays (see sendBatchFile). Raises on any
	// failure of the transfer; the file then stays.
	virtual void sendFile(std::string path);

	using QXTraskoClnExchange::sendFile;

	// True after a sendFiles whose last attempt succeeded, left no file it
	// met in place (empty, with a refused name, changed while it was sent,
	// or set aside) and passed over no entry (getEntriesPassed):
	// everything the batch found has been delivered.
	bool isDelivered() const;

	// How many entries the walk of the last attempt passed over because
	// they could not be examined; they stay where they are, as files left
	// in place do.
	int getEntriesPassed() const;

	// The sender's copy of the parameters.
	const STraskoClnParameters& getParams() const;

protected:
	// The configured server: m_srv_address and m_srv_port.
	_QXClnEndpoint endpoint() const override;

	STraskoClnParameters m_params; // the sender's own copy
	int                  m_entries_passed = 0; // entries the walk of this attempt passed over

private:
	// What one attempt of sendFiles sends on its connection: the single file
	// or the walk, and the end of batch. single_file is the latch that keeps
	// later attempts on the single-file way once it was taken.
	void sendBatch(bool& single_file);
};

#endif // QX_TRASKO_TCP_CLN_H
