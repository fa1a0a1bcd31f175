//
// test_faulty_files.cpp
//

#include "test_faulty_files.h"

#include <cerrno>
#include <vector>

namespace qx_transfer_test {

namespace {

// A created file whose writes, sync and close can fail.
class FaultyWritable: public QXWritableFile
{
public:
	// inner does the real work and path serves only in error reports; m_files counts the calls and
	// decides which of them fail.
	FaultyWritable(FaultyFiles& files, std::unique_ptr<QXWritableFile> inner, const std::string& path):
		m_files(files),
		m_inner(std::move(inner)),
		m_path(path)
	{
	}

	void append(const char* data, std::size_t size) override
	{
		// A failing write first stores half of the data, rounded down, and then reports the error:
		// append("data", 4) leaves "da" in the file.
		if (m_files.failsNow(FaultyFiles::Op::write))
		{
			m_inner->append(data, size / 2);
			qx_raise_file_error(m_path, m_files.errorOf(FaultyFiles::Op::write));
		}
		m_inner->append(data, size);
	}

	void appendFrom(QXReadableFile& from, uint64_t size) override
	{
		if (m_files.failsNow(FaultyFiles::Op::write))
		{
			// Reads up to half of size from from and appends only what the read gave, so a short
			// source stores less than half.
			std::vector<char> half(static_cast<std::size_t>(size / 2));
			m_inner->append(half.data(), from.read(half.data(), half.size()));
			qx_raise_file_error(m_path, m_files.errorOf(FaultyFiles::Op::write));
		}
		m_inner->appendFrom(from, size);
	}

	void sync() override
	{
		if (m_files.failsNow(FaultyFiles::Op::sync))
			qx_raise_file_error(m_path, m_files.errorOf(FaultyFiles::Op::sync));
		m_inner->sync();
	}

	void close() override
	{
		// The file is closed either way, as close(2) closes it.
		const bool fails = m_files.failsNow(FaultyFiles::Op::close);
		// failsNow runs before the real close so that every close counts; the error is reported
		// only after the file is already closed.
		m_inner->close();
		if (fails)
			qx_raise_file_error(m_path, m_files.errorOf(FaultyFiles::Op::close));
	}

private:
	FaultyFiles&                    m_files;
	std::unique_ptr<QXWritableFile> m_inner;
	std::string                     m_path;
};

// An open directory whose creations, renames and removals can fail.
class FaultyDirectory: public QXDirectory
{
public:
	FaultyDirectory(FaultyFiles& files, std::unique_ptr<QXDirectory> inner, const std::string& path):
		m_files(files),
		m_inner(std::move(inner)),
		m_path(path)
	{
	}

	// classify, list, lookAt, look, openFile, makeDirectory and copyKeepsLook pass straight
	// through: they are never counted and never fail.
	QXEntryKind classify(const std::string& name) override
	{
		return m_inner->classify(name);
	}

	std::vector<std::string> list() override
	{
		return m_inner->list();
	}

	std::unique_ptr<QXDirectory> openDirectory(const std::string& name) override
	{
		// A subdirectory opened here is wrapped as well, so its calls count and fail in the same
		// FaultyFiles; a failed open still gives null.
		std::unique_ptr<QXDirectory> inner = m_inner->openDirectory(name);
		if (!inner)
			return nullptr;
		return std::unique_ptr<QXDirectory>(new FaultyDirectory(m_files, std::move(inner), inside(name)));
	}

	std::unique_ptr<QXWritableFile> createExclusive(const std::string& name, unsigned mode) override
	{
		// The check comes before the real create, so a failing create leaves no file behind; a
		// successful create is wrapped so that its writes, sync and close can fail.
		if (m_files.failsNow(FaultyFiles::Op::create))
			qx_raise_file_error(inside(name), m_files.errorOf(FaultyFiles::Op::create));
		return m_files.watched(m_inner->createExclusive(name, mode), inside(name));
	}

	void renameOver(const std::string& from, const std::string& to, const std::string& shown) override
	{
		if (m_files.failsNow(FaultyFiles::Op::renameOver))
			qx_raise_file_error(shown, m_files.errorOf(FaultyFiles::Op::renameOver));
		m_inner->renameOver(from, to, shown);
	}

	bool removeFile(const std::string& name) override
	{
		if (m_files.failsNow(FaultyFiles::Op::remove))
		{
			// A failing removal leaves the entry where it is, sets errno to the chosen error and
			// answers false.
			errno = m_files.errorOf(FaultyFiles::Op::remove);
			return false;
		}
		return m_inner->removeFile(name);
	}

	QXFsResult lookAt(const std::string& name, QXFileLook& look) override
	{
		return m_inner->lookAt(name, look);
	}

	QXFileLook look() override
	{
		return m_inner->look();
	}

	std::unique_ptr<QXReadableFile> openFile(const std::string& name, bool follow_link,
		const std::string& shown) override
	{
		return m_inner->openFile(name, follow_link, shown);
	}

	QXFsResult linkFrom(QXReadableFile& file, const std::string& name) override
	{
		// link and renameNoReplace report a failure as a result holding the error, not by raising.
		if (m_files.failsNow(FaultyFiles::Op::link))
			return QXFsResult{m_files.errorOf(FaultyFiles::Op::link)};
		return m_inner->linkFrom(file, name);
	}

	QXFsResult renameNoReplace(const std::string& from, const std::string& to) override
	{
		if (m_files.failsNow(FaultyFiles::Op::renameNoReplace))
			return QXFsResult{m_files.errorOf(FaultyFiles::Op::renameNoReplace)};
		return m_inner->renameNoReplace(from, to);
	}

	QXFsResult makeDirectory(const std::string& name) override
	{
		return m_inner->makeDirectory(name);
	}

	bool copyKeepsLook(const QXFileLook& source) override
	{
		return m_inner->copyKeepsLook(source);
	}

	std::unique_ptr<QXDirectory> openParent() override
	{
		std::unique_ptr<QXDirectory> inner = m_inner->openParent();
		if (!inner)
			return nullptr;
		// The parent's path is this path with ".." added, so /tmp/d gives /tmp/d/..; it serves
		// only in error reports.
		return std::unique_ptr<QXDirectory>(new FaultyDirectory(m_files, std::move(inner), inside("..")));
	}

private:
	std::string inside(const std::string& name) const
	{
		// Joins the two parts with one slash: /tmp/d and x give /tmp/d/x, /tmp/ and x give /tmp/x,
		// and an empty path gives just x.
		return m_path.empty() || m_path.back() == '/' ? m_path + name : m_path + "/" + name;
	}

	FaultyFiles&                 m_files;
	std::unique_ptr<QXDirectory> m_inner;
	std::string                  m_path;
};

} // namespace

void FaultyFiles::fail(Op op, int error, int nth)
{
	// Setting a fault again for op replaces the earlier fault; from records the calls made so far,
	// so nth counts from now.
	Fault& fault = m_faults[op];
	fault.error = error;
	fault.nth = nth;
	fault.from = m_calls[op];
}

int FaultyFiles::calls(Op op) const
{
	const auto found = m_calls.find(op);
	return found == m_calls.end() ? 0 : found->second;
}

bool FaultyFiles::failsNow(Op op)
{
	// The counter rises before any check, so failed calls count too, and so does a call of an op
	// with no fault set.
	const int call = ++m_calls[op];
	const auto found = m_faults.find(op);
	if (found == m_faults.end())
		return false;
	const Fault& fault = found->second;
	// With from at 3 and nth at 1, only call 4 fails (4 - 3 = 1), while calls 3 and 5 pass; an nth
	// of 0 fails every call.
	if (fault.nth != 0 && call - fault.from != fault.nth)
		return false;
	errno = fault.error;
	return true;
}

int FaultyFiles::errorOf(Op op) const
{
	const auto found = m_faults.find(op);
	return found == m_faults.end() ? 0 : found->second.error;
}

std::unique_ptr<QXWritableFile> FaultyFiles::watched(std::unique_ptr<QXWritableFile> inner, const std::string& path)
{
	return std::unique_ptr<QXWritableFile>(new FaultyWritable(*this, std::move(inner), path));
}

std::unique_ptr<QXDirectory> FaultyFiles::openDirectory(const std::string& path, bool follow_link)
{
	std::unique_ptr<QXDirectory> inner = QXTraskoPosixFiles::openDirectory(path, follow_link);
	if (!inner)
		return nullptr;
	// The directory keeps a reference to this object and its path, so every call through it, or
	// through what it opens, is counted here.
	return std::unique_ptr<QXDirectory>(new FaultyDirectory(*this, std::move(inner), path));
}

std::unique_ptr<QXWritableFile> FaultyFiles::createExclusive(const std::string& path, unsigned mode)
{
	if (failsNow(Op::create))
		qx_raise_file_error(path, errorOf(Op::create));
	return watched(QXTraskoPosixFiles::createExclusive(path, mode), path);
}

void FaultyFiles::renameOver(const std::string& from, const std::string& to)
{
	if (failsNow(Op::renameOver))
		qx_raise_file_error(from, errorOf(Op::renameOver));
	QXTraskoPosixFiles::renameOver(from, to);
}

bool FaultyFiles::renameNoReplace(const std::string& from, const std::string& to)
{
	// A failure here is a false answer with errno already set by failsNow; the real rename is not
	// tried.
	if (failsNow(Op::renameNoReplace))
		return false;
	return QXTraskoPosixFiles::renameNoReplace(from, to);
}

bool FaultyFiles::link(const std::string& from, const std::string& to)
{
	if (failsNow(Op::link))
		return false;
	return QXTraskoPosixFiles::link(from, to);
}

void FaultyFiles::remove(const std::string& path)
{
	if (failsNow(Op::remove))
		qx_raise_file_error(path, errorOf(Op::remove));
	QXTraskoPosixFiles::remove(path);
}

} // namespace qx_transfer_test
