//
// qx_trasko_posix_files.h
//
// Transfer layer: the production window on the file system, on the POSIX
// calls. The system is asked first; the framework only raises the exception
// that fits the system's error (qx_raise_file_error), in one place.
//

#ifndef QX_TRASKO_POSIX_FILES_H
#define QX_TRASKO_POSIX_FILES_H

#include "qx_trasko_files.h"

// QXTraskoFiles on the POSIX calls; each member is one system call or a
// short fixed sequence of them.
class QXTraskoPosixFiles: public QXTraskoFiles
{
public:
	QXTraskoPosixFiles();
	~QXTraskoPosixFiles() override;

	QXEntryKind classify(const std::string& path) override;
	std::vector<std::string> list(const std::string& dir) override;
	std::unique_ptr<QXReadableFile> openForReading(const std::string& path) override;
	QXFsDirectory openDirectory(const std::string& path, bool follow_link) override;
	std::unique_ptr<QXWritableFile> createExclusive(const std::string& path, unsigned mode) override;
	void renameOver(const std::string& from, const std::string& to) override;
	QXFsResult renameNoReplace(const std::string& from, const std::string& to) override;
	QXFsResult link(const std::string& from, const std::string& to) override;
	void remove(const std::string& path) override;
	QXEntryKind classifyTarget(const std::string& path) override;
	QXFsResult identityAt(const std::string& path, QXFileIdentity& identity) override;
	QXFsResult lookAt(const std::string& path, bool follow_link, QXFileLook& look) override;
	QXFsValue<std::string> canonicalPath(const std::string& path) override;
	void makeDirectories(const std::string& path) override;
	QXFsResult removeFile(const std::string& path) override;
	QXFsResult removeEmptyDirectory(const std::string& path) override;
	bool canWrite(const std::string& path) override;
	void setWriteable(const std::string& path) override;
	QXFsValue<QXDirsMade> makeDirsBelow(const std::string& base, const std::string& rel, std::string& at) override;
	bool programDataRoot(std::string& root) override;
	bool commonLogRoot(std::string& root) override;
	bool isWritableDirectory(const std::string& dir) override;
	void forgetDirectoryFacts() override;

private:
	QXTraskoPosixFiles(const QXTraskoPosixFiles&) = delete;
	QXTraskoPosixFiles& operator = (const QXTraskoPosixFiles&) = delete;
};

// A file open for reading by its descriptor fd, which it owns and closes;
// path is what its failures are raised for. The POSIX writable file copies
// from one by the kernel.
class QXPosixReadableFile: public QXReadableFile
{
public:
	QXPosixReadableFile(int fd, const std::string& path);
	~QXPosixReadableFile() override;

	std::size_t read(char* buffer, std::size_t size) override;
	QXFileIdentity identity() const override;
	QXFileLook look() const override;
	QXFsResult takeReadLease() override;
	bool holdsReadLease() const override;
	void dropReadLease() override;

	// The descriptor, owned by this object.
	int descriptor() const;

	// Reads up to size bytes as read() does, its failures raised for shown.
	std::size_t readFor(char* buffer, std::size_t size, const std::string& shown);

private:
	QXPosixReadableFile(const QXPosixReadableFile&) = delete;
	QXPosixReadableFile& operator = (const QXPosixReadableFile&) = delete;

	int         m_fd;
	std::string m_path;
};

#endif // QX_TRASKO_POSIX_FILES_H
