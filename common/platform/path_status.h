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

// The device and inode of the regular file the path names (links followed).
// False, and `device` and `inode` untouched, when stat() fails or the path
// names anything but a regular file (a device, a pipe, a directory).
bool regularFileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode);

} // namespace platform
} // namespace oxlen

#endif
