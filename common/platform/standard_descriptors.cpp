#include "common/platform/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxlen {
namespace platform {
namespace {

// A descriptor that reads nothing and takes no write: /dev/null for reading
// when it is the device, else the root folder opened as a mere path
// (O_PATH: every read and write fails with EBADF), which needs no device, no
// permission and nothing else that a chroot or a container may lack. A
// /dev/null of another kind (a plain file left by a redirection in a
// chroot without devices) would be read as standard input. -1 when neither
// opens.
int openNothing() {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        struct stat status;
        if (fstat(null, &status) == 0 && S_ISCHR(status.st_mode)) return null;
        close(null);
    }
    return open("/", O_PATH | O_DIRECTORY);
}

} // namespace

bool guardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open() gives the lowest free number, which is fd here since the
        // lower ones are open by now.
        const int opened = openNothing();
        if (opened < 0) return false;
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    return true;
}

} // namespace platform
} // namespace oxlen
