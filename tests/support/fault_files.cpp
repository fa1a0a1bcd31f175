//
// fault_files.cpp
//

#include "fault_files.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "qx_trasko_posix_files.h"

namespace qx_test {

namespace {

// Stands for an absent path or target: enter adds nothing to the recorded name for an empty field.
const std::string kNone;

using Op = FaultFiles::Op;
using Call = FaultFiles::Call;

// A file opened for reading through the window.
class FaultReadable: public QXReadableFile
{
public:
	// Each member first calls enter; a nonzero error is raised through qx_raise_file_error, or,
	// for members that return a result, returned as that error or as false, without touching the
	// inner file.
	FaultReadable(FaultFiles& files, std::unique_ptr<QXReadableFile> inner, const std::string& path):
		m_files(files),
		m_inner(std::move(inner)),
		m_path(path)
	{
	}

	QXReadableFile& inner()
	{
		// Lets unwrap reach the wrapped file.
		return *m_inner;
	}

	std::size_t read(char* buffer, std::size_t size) override
	{
		if (const int error = m_files.enter(Call{Op::read, "file.read", false, m_path, kNone}))
			qx_raise_file_error(m_path, error);
		return m_inner->read(buffer, size);
	}

	QXFileIdentity identity() const override
	{
		if (const int error = m_files.enter(Call{Op::look, "file.identity", false, m_path, kNone}))
			qx_raise_file_error(m_path, error);
		return m_inner->identity();
	}

	QXFileLook look() const override
	{
		if (const int error = m_files.enter(Call{Op::look, "file.look", false, m_path, kNone}))
			qx_raise_file_error(m_path, error);
		return m_inner->look();
	}

	QXFsResult takeReadLease() override
	{
		// Lease faults come back as a QXFsResult instead of being raised.
		if (const int error = m_files.enter(Call{Op::lease, "file.takeReadLease", false, m_path, kNone}))
			return QXFsResult{error};
		return m_inner->takeReadLease();
	}

	bool holdsReadLease() const override
	{
		// A fault answers false, as if no lease were held.
		if (m_files.enter(Call{Op::lease, "file.holdsReadLease", false, m_path, kNone}) != 0)
			return false;
		return m_inner->holdsReadLease();
	}

	void dropReadLease() override
	{
		// Nothing reports a failure here: a fault only counts, the lease goes.
		(void)m_files.enter(Call{Op::lease, "file.dropReadLease", false, m_path, kNone});
		m_inner->dropReadLease();
	}

private:
	FaultFiles&                     m_files;
	std::unique_ptr<QXReadableFile> m_inner;
	std::string                     m_path;
};

// A file created through the window.
class FaultWritable: public QXWritableFile
{
public:
	FaultWritable(FaultFiles& files, std::unique_ptr<QXWritableFile> inner, const std::string& path):
		m_files(files),
		m_inner(std::move(inner)),
		m_path(path)
	{
	}

	// On a fault the first half is still written before the error is raised: appending 10 bytes
	// writes 5, modelling a write that stops partway.
	void append(const char* data, std::size_t size) override
	{
		if (const int error = m_files.enter(Call{Op::write, "file.append", false, m_path, kNone}))
		{
			m_inner->append(data, size / 2);
			qx_raise_file_error(m_path, error);
		}
		m_inner->append(data, size);
	}

	void appendFrom(QXReadableFile& from, uint64_t size) override
	{
		// The source is unwrapped first so the inner file receives a file of its own
		// implementation.
		QXReadableFile& source = FaultFiles::unwrap(from);
		if (const int error = m_files.enter(Call{Op::write, "file.appendFrom", false, m_path, kNone}))
		{
			// On a fault up to size / 2 bytes are read from the source and as many as read
			// returned are appended before raising; size 9 gives a buffer of 4.
			std::vector<char> half(static_cast<std::size_t>(size / 2));
			m_inner->append(half.data(), source.read(half.data(), half.size()));
			qx_raise_file_error(m_path, error);
		}
		m_inner->appendFrom(source, size);
	}

	void sync() override
	{
		if (const int error = m_files.enter(Call{Op::sync, "file.sync", false, m_path, kNone}))
			qx_raise_file_error(m_path, error);
		m_inner->sync();
	}

	void close() override
	{
		// The file is closed either way, as close(2) closes it.
		const int error = m_files.enter(Call{Op::close, "file.close", false, m_path, kNone});
		m_inner->close();
		if (error != 0)
			qx_raise_file_error(m_path, error);
	}

private:
	FaultFiles&                     m_files;
	std::unique_ptr<QXWritableFile> m_inner;
	std::string                     m_path;
};

// A directory opened through the window.
class FaultDirectory: public QXDirectory
{
public:
	// Errors and wrapped children are named by joining m_path with the entry name through inside,
	// while the recorded call name holds only the name relative to this directory.
	FaultDirectory(FaultFiles& files, std::unique_ptr<QXDirectory> inner, const std::string& path):
		m_files(files),
		m_inner(std::move(inner)),
		m_path(path)
	{
	}

	QXEntryKind classify(const std::string& name) override
	{
		if (const int error = enter(Op::classify, "dir.classify", name))
			qx_raise_file_error(inside(name), error);
		return m_inner->classify(name);
	}

	std::vector<std::string> list() override
	{
		if (const int error = enter(Op::list, "dir.list", kNone))
			qx_raise_file_error(m_path, error);
		return m_inner->list();
	}

	QXFsDirectory openDirectory(const std::string& name) override
	{
		// A fault gives a failed QXFsDirectory with no directory; on success the child is wrapped
		// too, so its calls are counted under the joined path.
		if (const int error = enter(Op::openDirectory, "dir.openDirectory", name))
			return QXFsDirectory(error, nullptr);
		return m_files.wrap(m_inner->openDirectory(name), inside(name));
	}

	std::unique_ptr<QXWritableFile> createExclusive(const std::string& name, unsigned mode,
		const std::string& shown) override
	{
		// Raised and wrapped under shown, the caller's display name, not the relative name.
		if (const int error = enter(Op::create, "dir.createExclusive", name))
			qx_raise_file_error(shown, error);
		return m_files.wrap(m_inner->createExclusive(name, mode, shown), shown);
	}

	void renameOver(const std::string& from, const std::string& to, const std::string& shown) override
	{
		// Both names go into the record, giving for example "dir.renameOver a -> b".
		if (const int error = enter(Op::renameOver, "dir.renameOver", from, to))
			qx_raise_file_error(shown, error);
		m_inner->renameOver(from, to, shown);
	}

	QXFsResult removeFile(const std::string& name) override
	{
		if (const int error = enter(Op::remove, "dir.removeFile", name))
			return QXFsResult{error};
		return m_inner->removeFile(name);
	}

	QXFsResult lookAt(const std::string& name, QXFileLook& look) override
	{
		if (const int error = enter(Op::look, "dir.lookAt", name))
			return QXFsResult{error};
		return m_inner->lookAt(name, look);
	}

	QXFileLook look() override
	{
		if (const int error = enter(Op::look, "dir.look", kNone))
			qx_raise_file_error(m_path, error);
		return m_inner->look();
	}

	std::unique_ptr<QXReadableFile> openFile(const std::string& name, bool follow_link,
		const std::string& shown) override
	{
		if (const int error = enter(Op::open, "dir.openFile", name))
			qx_raise_file_error(shown, error);
		return m_files.wrap(m_inner->openFile(name, follow_link, shown), shown);
	}

	QXFsResult linkFrom(QXReadableFile& file, const std::string& name) override
	{
		if (const int error = enter(Op::link, "dir.linkFrom", name))
			return QXFsResult{error};
		// Unwrapped so the inner directory receives its own kind of file.
		return m_inner->linkFrom(FaultFiles::unwrap(file), name);
	}

	QXFsResult renameNoReplace(const std::string& from, const std::string& to) override
	{
		if (const int error = enter(Op::renameNoReplace, "dir.renameNoReplace", from, to))
			return QXFsResult{error};
		return m_inner->renameNoReplace(from, to);
	}

	QXFsResult makeDirectory(const std::string& name) override
	{
		if (const int error = enter(Op::makeDirectory, "dir.makeDirectory", name))
			return QXFsResult{error};
		return m_inner->makeDirectory(name);
	}

	bool copyKeepsLook(const QXFileLook& source) override
	{
		if (enter(Op::permissions, "dir.copyKeepsLook", kNone) != 0)
			return false;
		return m_inner->copyKeepsLook(source);
	}

	QXFsDirectory openParent() override
	{
		if (const int error = enter(Op::openDirectory, "dir.openParent", kNone))
			return QXFsDirectory(error, nullptr);
		// The parent is named by appending "..", so "/data/in" gives "/data/in/..".
		return m_files.wrap(m_inner->openParent(), inside(".."));
	}

private:
	int enter(Op op, const char* member, const std::string& name, const std::string& to = kNone)
	{
		// Directory members pass true as the third Call field; the path members of FaultFiles and
		// the file wrappers pass false.
		return m_files.enter(Call{op, member, true, name, to});
	}

	std::string inside(const std::string& name) const
	{
		// Examples: "/a" and "b" give "/a/b", "/a/" and "b" give "/a/b", an empty m_path gives
		// "b".
		return m_path.empty() || m_path.back() == '/' ? m_path + name : m_path + "/" + name;
	}

	FaultFiles&                  m_files;
	std::unique_ptr<QXDirectory> m_inner;
	std::string                  m_path;
};

// The process's own window: the one every test may wrap.
QXTraskoFiles& systemFiles()
{
	// Created on first use and never destroyed; every default-constructed FaultFiles wraps this
	// one instance.
	static QXTraskoPosixFiles* const system = new QXTraskoPosixFiles();
	return *system;
}

} // namespace

FaultFiles::FaultFiles():
	m_inner(systemFiles())
{
}

FaultFiles::FaultFiles(QXTraskoFiles& inner):
	m_inner(inner)
{
}

FaultFiles::~FaultFiles()
{
}

// from records how many calls of op were already counted; nth 0 fails every later call, otherwise
// only the nth one after this. Example: with 3 reads counted, fail(read, e, 2) fails the 5th read
// only. A second fail for the same op replaces the first.
void FaultFiles::fail(Op op, int error, int nth)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	Fault& fault = m_faults[op];
	fault.error = error;
	fault.nth = nth;
	fault.from = m_calls[op];
}

// n is a 1-based place among all recorded calls of every kind; 0 never matches since places start
// at 1.
void FaultFiles::failAt(int n, int error)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_fail_at = n;
	m_fail_at_error = error;
}

// At that place the process ends with _exit, skipping destructors and atexit handlers, so a test
// sees what a crash at that call would leave behind.
void FaultFiles::crashAt(int n, int code)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_crash_at = n;
	m_crash_code = code;
}

// Clears counts and names as well, so later places and nth values count from scratch.
void FaultFiles::reset()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_faults.clear();
	m_calls.clear();
	m_names.clear();
	m_fail_at = 0;
	m_fail_at_error = 0;
	m_crash_at = 0;
	m_crash_code = 0;
}

int FaultFiles::calls(Op op) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	const auto found = m_calls.find(op);
	return found == m_calls.end() ? 0 : found->second;
}

// Counts every call that went through enter, including those that failed.
int FaultFiles::callCount() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return static_cast<int>(m_names.size());
}

std::vector<std::string> FaultFiles::callNames() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_names;
}

std::string FaultFiles::callName(int n) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// n is 1-based; a place outside the recorded range gives an empty string.
	return n >= 1 && n <= static_cast<int>(m_names.size()) ? m_names[static_cast<size_t>(n - 1)] : std::string();
}

int FaultFiles::enter(const Call& call)
{
	int error = 0;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The record reads member, then the path, then "-> to" when a target is given, for example
		// "renameOver a -> b".
		std::string name = call.member;
		if (!call.path.empty())
			name += " " + call.path;
		if (!call.to.empty())
			name += " -> " + call.to;
		m_names.push_back(std::move(name));
		const int place = static_cast<int>(m_names.size());
		// The crash comes before the per-op count, so the crashing call's name is recorded but
		// m_calls does not include it.
		if (place == m_crash_at)
			::_exit(m_crash_code);
		const int count = ++m_calls[call.op];
		const auto found = m_faults.find(call.op);
		// A fault with nth 0 matches every call; otherwise the count since fail must equal nth
		// exactly, so it fires once.
		if (found != m_faults.end() && (found->second.nth == 0 || count - found->second.from == found->second.nth))
			error = found->second.error;
		// The global place wins over a per-op fault when both match.
		if (place == m_fail_at)
			error = m_fail_at_error;
	}
	// chosenFault is asked only when nothing was scheduled, and outside the mutex.
	if (error == 0)
		error = chosenFault(call);
	return error;
}

int FaultFiles::chosenFault(const Call&)
{
	// Here it always returns 0, adding no fault.
	return 0;
}

// A null inner passes through as null. Wrappers keep a reference to this FaultFiles, so it must
// outlive every file and directory it handed out.
std::unique_ptr<QXReadableFile> FaultFiles::wrap(std::unique_ptr<QXReadableFile> inner, const std::string& path)
{
	if (!inner)
		return nullptr;
	return std::unique_ptr<QXReadableFile>(new FaultReadable(*this, std::move(inner), path));
}

std::unique_ptr<QXWritableFile> FaultFiles::wrap(std::unique_ptr<QXWritableFile> inner, const std::string& path)
{
	if (!inner)
		return nullptr;
	return std::unique_ptr<QXWritableFile>(new FaultWritable(*this, std::move(inner), path));
}

QXFsDirectory FaultFiles::wrap(QXFsDirectory inner, const std::string& path)
{
	// A failed directory is returned unchanged, error included.
	if (!inner.ok())
		return inner;
	return QXFsDirectory(0, std::unique_ptr<QXDirectory>(new FaultDirectory(*this, std::move(inner.m_value), path)));
}

QXReadableFile& FaultFiles::unwrap(QXReadableFile& file)
{
	FaultReadable* own = dynamic_cast<FaultReadable*>(&file);
	// Recurses through every wrapping layer, so nested FaultFiles still hand the innermost file to
	// the real implementation.
	return own != nullptr ? unwrap(own->inner()) : file;
}

// Path members follow one pattern: enter, then raise or return the fault, else forward to m_inner
// and wrap any file or directory it opens.
QXEntryKind FaultFiles::classify(const std::string& path)
{
	if (const int error = enter(Call{Op::classify, "classify", false, path, kNone}))
		qx_raise_file_error(path, error);
	return m_inner.classify(path);
}

std::vector<std::string> FaultFiles::list(const std::string& dir)
{
	if (const int error = enter(Call{Op::list, "list", false, dir, kNone}))
		qx_raise_file_error(dir, error);
	return m_inner.list(dir);
}

std::unique_ptr<QXReadableFile> FaultFiles::openForReading(const std::string& path)
{
	if (const int error = enter(Call{Op::open, "openForReading", false, path, kNone}))
		qx_raise_file_error(path, error);
	return wrap(m_inner.openForReading(path), path);
}

QXFsDirectory FaultFiles::openDirectory(const std::string& path, bool follow_link)
{
	if (const int error = enter(Call{Op::openDirectory, "openDirectory", false, path, kNone}))
		return QXFsDirectory(error, nullptr);
	return wrap(m_inner.openDirectory(path, follow_link), path);
}

std::unique_ptr<QXWritableFile> FaultFiles::createExclusive(const std::string& path, unsigned mode)
{
	if (const int error = enter(Call{Op::create, "createExclusive", false, path, kNone}))
		qx_raise_file_error(path, error);
	return wrap(m_inner.createExclusive(path, mode), path);
}

void FaultFiles::renameOver(const std::string& from, const std::string& to)
{
	// The error is reported under from, the target appears only in the recorded name.
	if (const int error = enter(Call{Op::renameOver, "renameOver", false, from, to}))
		qx_raise_file_error(from, error);
	m_inner.renameOver(from, to);
}

QXFsResult FaultFiles::renameNoReplace(const std::string& from, const std::string& to)
{
	if (const int error = enter(Call{Op::renameNoReplace, "renameNoReplace", false, from, to}))
		return QXFsResult{error};
	return m_inner.renameNoReplace(from, to);
}

QXFsResult FaultFiles::link(const std::string& from, const std::string& to)
{
	if (const int error = enter(Call{Op::link, "link", false, from, to}))
		return QXFsResult{error};
	return m_inner.link(from, to);
}

void FaultFiles::remove(const std::string& path)
{
	if (const int error = enter(Call{Op::remove, "remove", false, path, kNone}))
		qx_raise_file_error(path, error);
	m_inner.remove(path);
}

QXEntryKind FaultFiles::classifyTarget(const std::string& path)
{
	if (const int error = enter(Call{Op::classify, "classifyTarget", false, path, kNone}))
		qx_raise_file_error(path, error);
	return m_inner.classifyTarget(path);
}

QXFsResult FaultFiles::lookAt(const std::string& path, bool follow_link, QXFileLook& look)
{
	if (const int error = enter(Call{Op::look, "lookAt", false, path, kNone}))
		return QXFsResult{error};
	return m_inner.lookAt(path, follow_link, look);
}

QXFsValue<std::string> FaultFiles::canonicalPath(const std::string& path)
{
	if (const int error = enter(Call{Op::look, "canonicalPath", false, path, kNone}))
		return QXFsValue<std::string>(error, std::string());
	return m_inner.canonicalPath(path);
}

void FaultFiles::makeDirectories(const std::string& path)
{
	if (const int error = enter(Call{Op::makeDirectory, "makeDirectories", false, path, kNone}))
		qx_raise_file_error(path, error);
	m_inner.makeDirectories(path);
}

QXFsResult FaultFiles::identityAt(const std::string& path, QXFileIdentity& identity)
{
	if (const int error = enter(Call{Op::look, "identityAt", false, path, kNone}))
		return QXFsResult{error};
	return m_inner.identityAt(path, identity);
}

QXFsResult FaultFiles::removeFile(const std::string& path)
{
	if (const int error = enter(Call{Op::remove, "removeFile", false, path, kNone}))
		return QXFsResult{error};
	return m_inner.removeFile(path);
}

QXFsResult FaultFiles::removeEmptyDirectory(const std::string& path)
{
	if (const int error = enter(Call{Op::removeDirectory, "removeEmptyDirectory", false, path, kNone}))
		return QXFsResult{error};
	return m_inner.removeEmptyDirectory(path);
}

bool FaultFiles::canWrite(const std::string& path)
{
	if (const int error = enter(Call{Op::permissions, "canWrite", false, path, kNone}))
		qx_raise_file_error(path, error);
	return m_inner.canWrite(path);
}

void FaultFiles::setWriteable(const std::string& path)
{
	if (const int error = enter(Call{Op::permissions, "setWriteable", false, path, kNone}))
		qx_raise_file_error(path, error);
	m_inner.setWriteable(path);
}

QXFsValue<QXDirsMade> FaultFiles::makeDirsBelow(const std::string& base, const std::string& rel, std::string& at)
{
	if (const int error = enter(Call{Op::makeDirectory, "makeDirsBelow", false, base, rel}))
	{
		// On a fault nothing is made; at is set to base and the result reports failed with the
		// error.
		at = base;
		return QXFsValue<QXDirsMade>(error, QXDirsMade::failed);
	}
	return m_inner.makeDirsBelow(base, rel, at);
}

bool FaultFiles::programDataRoot(std::string& root)
{
	// These take no path, so their record is the member name alone; a fault answers false.
	if (enter(Call{Op::roots, "programDataRoot", false, kNone, kNone}) != 0)
		return false;
	return m_inner.programDataRoot(root);
}

bool FaultFiles::commonLogRoot(std::string& root)
{
	if (enter(Call{Op::roots, "commonLogRoot", false, kNone, kNone}) != 0)
		return false;
	return m_inner.commonLogRoot(root);
}

bool FaultFiles::isWritableDirectory(const std::string& dir)
{
	if (const int error = enter(Call{Op::permissions, "isWritableDirectory", false, dir, kNone}))
		qx_raise_file_error(dir, error);
	return m_inner.isWritableDirectory(dir);
}

void FaultFiles::forgetDirectoryFacts()
{
	// Not passed through enter, so it can never fail and is neither counted nor recorded.
	m_inner.forgetDirectoryFacts();
}

} // namespace qx_test
