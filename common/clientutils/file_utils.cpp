#include "common/clientutils/file_utils.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "common/base/exceptions.h"
#include "common/clientutils/identifiers.h"
#include "common/platform/file_contents.h"
#include "common/wallet/secret_string.h"

namespace oxlen {
namespace clientutils {
Ptr<Vector<String>> readLines(const String& fileName) {
    Ptr<Vector<String>> lines(new Vector<String>());
    if (fileName.empty()) return lines;
    // The file is read whole before any line is taken, so that a read that
    // fails partway fails the script instead of running its first part. It
    // may hold passwords (PASSWORD clauses): the text is wiped, and the list
    // is sized first, so that no line is copied into storage freed unwiped.
    std::string text;
    const WipedOnScopeExit wiped(text);
    const platform::FileContentsResult read =
        platform::readFileContents(fileName, text, kScriptFileLimit);
    switch (read.step) {
        case platform::FileContentsResult::ok: break;
        case platform::FileContentsResult::openFailed:
            throw IoException("Error opening file: " + fileName);
        case platform::FileContentsResult::readFailed:
            // A folder opens here, but no read of it succeeds.
            if (read.error == EISDIR) throw IoException("Error opening file: " + fileName);
            throw IoException("Error reading file: " + fileName);
        case platform::FileContentsResult::tooLarge:
            throw IoException("Error reading file: " + fileName +
                              " (it is larger than 64 MiB, the most a script may hold)");
    }
    lines->reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    size_t at = 0;
    for (;;) {
        const size_t feed = text.find('\n', at);
        const size_t end = feed == std::string::npos ? text.size() : feed;
        size_t first = at;
        size_t last = end;
        while (last > first && isWhiteSpace(text[last - 1])) --last;
        while (first < last && isWhiteSpace(text[first])) ++first;
        // Only an empty last piece, after the final line feed or without
        // one, is no line.
        if (feed != std::string::npos || last > first) {
            lines->push_back(String());
            lines->back().assign(text, first, last - first);
        }
        if (feed == std::string::npos) break;
        at = feed + 1;
    }
    return lines;
}

Ptr<Vector<String>> listDirectory(const boost::filesystem::path& directory) {
    Ptr<Vector<String>> names(new Vector<String>());
    try {
        for (boost::filesystem::directory_iterator it(directory), end; it != end; ++it) {
            if (!boost::filesystem::is_directory(it->path()))
                names->push_back(String(it->path().filename().string()));
        }
    } catch (const std::exception&) {
        throw IoException("Error enumerating files in directory: " +
                          String(directory.filename().string()));
    }
    return names;
}

Ptr<Vector<String>> listFiles(const String& pathName) {
    boost::filesystem::path path;
    bool directory = false;
    try {
        path = boost::filesystem::absolute(boost::filesystem::path(pathName));
        directory = boost::filesystem::is_directory(path);
    } catch (const std::exception&) {
        throw IoException("Error opening: " + pathName);
    }
    if (directory) return listDirectory(path);
    Ptr<Vector<String>> names(new Vector<String>());
    names->push_back(String(path.filename().string()));
    return names;
}

} // namespace clientutils
} // namespace oxlen
