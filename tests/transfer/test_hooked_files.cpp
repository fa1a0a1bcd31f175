//
// test_hooked_files.cpp
//

#include "test_hooked_files.h"

#include <utility>
#include <vector>

namespace qx_transfer_test {

namespace {

// An open directory that forwards every call and tells its window of each
// look at an entry.
class HookedDirectory: public QXDirectory
{
public:
	// files receives a report of each lookAt, and path names this directory in those reports.
	HookedDirectory(HookedFiles& files, std::unique_ptr<QXDirectory> inner, const std::string& path):
		m_files(files),
		m_inner(std::move(inner)),
		m_path(path)
	{
	}

	// Every call except lookAt and the two directory opens is forwarded unchanged.
	QXEntryKind classify(const std::string& name) override
	{
		return m_inner->classify(name);
	}

	std::vector<std::string> list() override
	{
		return m_inner->list();
	}

	QXFsDirectory openDirectory(const std::string& name) override
	{
		// A subdirectory opened here is wrapped as well, so its looks reach the same HookedFiles.
		return wrapped(m_inner->openDirectory(name), inside(name));
	}

	std::unique_ptr<QXWritableFile> createExclusive(const std::string& name, unsigned mode,
		const std::string& shown) override
	{
		return m_inner->createExclusive(name, mode, shown);
	}

	void renameOver(const std::string& from, const std::string& to, const std::string& shown) override
	{
		m_inner->renameOver(from, to, shown);
	}

	QXFsResult removeFile(const std::string& name) override
	{
		return m_inner->removeFile(name);
	}

	QXFsResult lookAt(const std::string& name, QXFileLook& look) override
	{
		QXFsResult result = m_inner->lookAt(name, look);
		// The hook runs after the real look and gets result by reference, so it can change what
		// the caller receives; look holds what the real call filled in.
		m_files.looked(m_path, name, result, look);
		return result;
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
		return m_inner->linkFrom(file, name);
	}

	QXFsResult renameNoReplace(const std::string& from, const std::string& to) override
	{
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

	QXFsDirectory openParent() override
	{
		// The parent's path is this path with .. added, so /a/b gives /a/b/..
		return wrapped(m_inner->openParent(), inside(".."));
	}

private:
	QXFsDirectory wrapped(QXFsDirectory inner, const std::string& path)
	{
		// A failed open comes back as it was, error and all; only a successful open is wrapped,
		// with error 0.
		if (!inner.ok())
			return inner;
		return QXFsDirectory(0, std::unique_ptr<QXDirectory>(new HookedDirectory(m_files, std::move(inner.m_value), path)));
	}

	std::string inside(const std::string& name) const
	{
		return m_path.empty() || m_path.back() == '/' ? m_path + name : m_path + "/" + name;
	}

	HookedFiles&                 m_files;
	std::unique_ptr<QXDirectory> m_inner;
	std::string                  m_path;
};

} // namespace

void HookedFiles::afterLook(LookHook hook)
{
	// A new hook replaces the previous one; a hook that tests false stops the reports.
	m_after_look = std::move(hook);
}

void HookedFiles::looked(const std::string& dir, const std::string& name, QXFsResult& result,
	const QXFileLook& look)
{
	// With no hook set, a look goes through unreported and its result stays unchanged.
	if (m_after_look)
		m_after_look(dir, name, result, look);
}

QXFsDirectory HookedFiles::openDirectory(const std::string& path, bool follow_link)
{
	QXFsDirectory inner = QXTraskoPosixFiles::openDirectory(path, follow_link);
	if (!inner.ok())
		return inner;
	// The top directory keeps the path as it was given, and each path in a hook report is built
	// from it: opening /a and looking inside its subdirectory b reports the directory as /a/b.
	return QXFsDirectory(0, std::unique_ptr<QXDirectory>(new HookedDirectory(*this, std::move(inner.m_value), path)));
}

} // namespace qx_transfer_test
