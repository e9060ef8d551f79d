#include "common/platform/path_status.h"

#include <sys/stat.h>

namespace oxlen {
namespace platform {

bool pathExists(const std::string& path, bool mustBeDirectory) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    return !mustBeDirectory || S_ISDIR(info.st_mode);
}

bool regularFileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    device = static_cast<std::uint64_t>(info.st_dev);
    inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

} // namespace platform
} // namespace oxlen
