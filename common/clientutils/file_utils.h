// Small file operations of the client tools. Each returns a new list and
// reports failures as IoException.
#ifndef OXLEN_COMMON_CLIENTUTILS_FILE_UTILS_H
#define OXLEN_COMMON_CLIENTUTILS_FILE_UTILS_H

#include <cstddef>

#include <boost/filesystem/path.hpp>

#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"

namespace oxlen {
namespace clientutils {

// The lines of a text file in order, each trimmed of white space at both
// ends. A blank line inside the file is an empty entry, so an entry's index
// plus one is its line number; only an empty last piece (after the final line
// feed, or a last line of white space without one) is dropped. An empty name
// gives an empty list without touching the file system. The file is read
// whole first: a file that cannot be opened, or a directory: "Error opening
// file: " + name; a read that fails before the end: "Error reading file: " +
// name; more than kScriptFileLimit bytes (/dev/zero, a FIFO fed forever):
// "Error reading file: " + name + " (it is larger than 64 MiB, the most a
// script may hold)". The caller wipes the lines, which may hold passwords.
Ptr<Vector<String>> readLines(const String& fileName);

// The most bytes a file that readLines reads may hold.
constexpr std::size_t kScriptFileLimit = 64 * 1024 * 1024;

// The names of the entries of a directory that are not directories
// themselves, in the order the platform lists them. Any file-system failure:
// "Error enumerating files in directory: " + the directory's last component.
Ptr<Vector<String>> listDirectory(const boost::filesystem::path& directory);

// For a directory, listDirectory of it; for anything else (a missing path
// included) a list holding only the path's file name. A file-system failure
// while making the path absolute or testing it: "Error opening: " + name.
Ptr<Vector<String>> listFiles(const String& pathName);

} // namespace clientutils
} // namespace oxlen

#endif // OXLEN_COMMON_CLIENTUTILS_FILE_UTILS_H
