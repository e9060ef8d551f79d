#include "common/platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace oxlen {
namespace platform {

void guardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open() gives the lowest free number, which is fd here since the
        // lower ones are open by now.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

} // namespace platform
} // namespace oxlen
