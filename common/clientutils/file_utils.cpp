#include "common/clientutils/file_utils.h"

#include <exception>
#include <fstream>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "common/base/exceptions.h"
#include "common/clientutils/identifiers.h"
#include "common/platform/system_text.h"

namespace oxlen {
namespace clientutils {

Ptr<Vector<String>> readLines(const String& fileName) {
    Ptr<Vector<String>> lines(new Vector<String>());
    if (fileName.empty()) return lines;
    // The system would open the name up to its first NUL: another file.
    if (platform::holdsNul(fileName)) throw IoException("Error opening file: " + fileName);
    // A directory opens as a stream on this platform, but every read of it
    // fails without reaching the end: refuse it as unopenable.
    boost::system::error_code ignored;
    if (boost::filesystem::is_directory(boost::filesystem::path(fileName), ignored))
        throw IoException("Error opening file: " + fileName);
    std::ifstream in(fileName.c_str());
    if (!in.is_open()) throw IoException("Error opening file: " + fileName);
    while (!in.eof()) {
        std::string line;
        std::getline(in, line);
        const bool ended = in.eof();
        if (in.fail() && !ended) throw IoException("Error reading file: " + fileName);
        String trimmed = trimWhiteSpace(String(line));
        if (!trimmed.empty() || !ended) lines->push_back(trimmed);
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
