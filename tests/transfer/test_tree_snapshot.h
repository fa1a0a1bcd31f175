//
// test_tree_snapshot.h
//
// What a directory tree holds, as one value to compare before and after an
// operation that must leave it as it was.
//

#ifndef QX_TEST_TREE_SNAPSHOT_H
#define QX_TEST_TREE_SNAPSHOT_H

#include <map>
#include <string>

namespace qx_transfer_test {

// A file's content as a snapshot shows it: a short one itself, a long one
// by its size and a hash.
std::string shown(const std::string& content);

// Everything below dir, hidden names included, by relative path: a file's
// content (shown), "<dir>" for a directory, "-> target" for a link.
std::map<std::string, std::string> snapshot(const std::string& dir);

} // namespace qx_transfer_test

#endif // QX_TEST_TREE_SNAPSHOT_H
