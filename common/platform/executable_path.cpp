#include "common/platform/executable_path.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace oxlen {
namespace platform {

int executablePath(std::string& path) {
    // readlink() does not say how long the target is; grow until it fits.
    std::vector<char> buffer(1000);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return errno;
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            // The kernel's link is always absolute. Anything else is not the
            // kernel's /proc (a chroot's own folder, a file system mounted in
            // its place), and a relative name would make the program's
            // folder the current one.
            if (n == 0 || buffer[0] != '/') {
                return EINVAL;
            }
            path.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
        buffer.resize(buffer.size() + 1000);
    }
}

} // namespace platform
} // namespace oxlen
