#include "common/platform/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace oxlen {
namespace platform {
namespace {

// A descriptor that reads nothing and takes no write: /dev/null for reading
// when it is the null device, else the root folder opened as a mere path
// (O_PATH: every read and write fails with EBADF), which needs no device, no
// permission and nothing else that a chroot or a container may lack. A
// /dev/null of another kind would be read as standard input: a plain file
// left by a redirection in a chroot without devices, another device (zero
// or a terminal). A FIFO of that name would keep the open waiting for a
// writer, so the open does not wait (O_NONBLOCK, taken off again for the
// device), and takes no terminal as the controlling one (O_NOCTTY). -1 when
// neither opens.
int openNothing() {
    const int null = open("/dev/null", O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (null >= 0) {
        struct stat status;
        const int flags = fcntl(null, F_GETFL);
        // Linux's null device is character device 1:3 (devices.txt).
        if (fstat(null, &status) == 0 && S_ISCHR(status.st_mode) &&
            status.st_rdev == makedev(1, 3) && flags != -1 &&
            fcntl(null, F_SETFL, flags & ~O_NONBLOCK) == 0)
            return null;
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
