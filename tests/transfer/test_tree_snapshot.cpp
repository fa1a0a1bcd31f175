//
// test_tree_snapshot.cpp
//

#include "test_tree_snapshot.h"

#include <filesystem>
#include <functional>

#include "support/test_files.h"

namespace qx_transfer_test {

std::string shown(const std::string& content)
{
	// Content of up to 64 bytes is shown as itself; 65 bytes becomes "65 bytes, hash N", so two
	// long files differ only if their sizes or hashes do.
	if (content.size() <= 64)
		return content;
	return std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(content));
}

std::map<std::string, std::string> snapshot(const std::string& dir)
{
	namespace fs = std::filesystem;
	std::map<std::string, std::string> entries;
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
	{
		const std::string relative = fs::relative(entry.path(), dir).string();
		// The link test comes first because is_directory follows links, so a link to a directory
		// would otherwise be recorded as "<dir>".
		if (entry.is_symlink())
			entries[relative] = "-> " + fs::read_symlink(entry.path()).string();
		else if (entry.is_directory())
			entries[relative] = "<dir>";
		else
			entries[relative] = shown(qx_test::readFile(entry.path().string()));
	}
	return entries;
}

} // namespace qx_transfer_test
