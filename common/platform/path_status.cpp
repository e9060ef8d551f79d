/*
 * Checks paths with stat and builds FileIdentity values with statx through one helper that accepts
 * regular files only.
 */
#include "common/platform/path_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/platform/system_text.h"

namespace oxlen {
namespace platform {

bool pathExists(const std::string& path, bool mustBeDirectory) {
    struct stat info;
    if (holdsNul(path) || ::stat(path.c_str(), &info) != 0) return false;
    return !mustBeDirectory || S_ISDIR(info.st_mode);
}

namespace {

bool identityOf(int directory, const char* path, int flags, FileIdentity& identity) {
    struct statx info;
    if (::statx(directory, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) {
        return false;
    }
    // Fields are written only after the type check passes, so any failure leaves `identity`
    // untouched.
    if ((info.stx_mask & STATX_TYPE) == 0 || !S_ISREG(info.stx_mode)) return false;
    // Major 8 and minor 1 pack to 0x0000000800000001.
    identity.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    // 2 s and 5 ns give 2000000005; without STATX_BTIME in the mask the value is 0.
    identity.birthNanoseconds =
        (info.stx_mask & STATX_BTIME) != 0
            ? static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1000000000u +
                  info.stx_btime.tv_nsec
            : 0;
    return true;
}

} // namespace

bool regularFileIdentity(const std::string& path, FileIdentity& identity) {
    return !holdsNul(path) && identityOf(AT_FDCWD, path.c_str(), 0, identity);
}

bool regularFileIdentityOfDescriptor(int fd, FileIdentity& identity) {
    // AT_EMPTY_PATH with an empty path makes statx describe `fd` itself.
    return identityOf(fd, "", AT_EMPTY_PATH, identity);
}

} // namespace platform
} // namespace oxlen
