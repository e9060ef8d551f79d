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
            path.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
        buffer.resize(buffer.size() + 1000);
    }
}

} // namespace platform
} // namespace oxlen
