// Whether a path names something in the file system: the existence checks of
// the TLS files and the GSS library path, and the identity of a regular file
// (so that two names of one file can be told apart from two files).
#ifndef OXLEN_COMMON_PLATFORM_PATH_STATUS_H
#define OXLEN_COMMON_PLATFORM_PATH_STATUS_H

#include <cstdint>
#include <string>

namespace oxlen {
namespace platform {

// stat() of the path (links followed): false when it fails; with
// `mustBeDirectory` true only for a directory.
bool pathExists(const std::string& path, bool mustBeDirectory);

// Which regular file a name or descriptor reaches: device and inode, and
// the file's birth time where the file system records one (0 where not), so
// that a new file that reuses a deleted file's inode is not taken for it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t birthNanoseconds = 0;

    bool operator<(const FileIdentity& other) const {
        if (device != other.device) return device < other.device;
        if (inode != other.inode) return inode < other.inode;
        return birthNanoseconds < other.birthNanoseconds;
    }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode &&
               birthNanoseconds == other.birthNanoseconds;
    }
};

// The identity of the regular file the path names (links followed). False,
// and `identity` untouched, when the call fails or the path names anything
// but a regular file (a device, a pipe, a directory).
bool regularFileIdentity(const std::string& path, FileIdentity& identity);

// The same for an open descriptor.
bool regularFileIdentityOfDescriptor(int fd, FileIdentity& identity);

} // namespace platform
} // namespace oxlen

#endif
