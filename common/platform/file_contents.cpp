#include "common/platform/file_contents.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "common/platform/system_text.h"

namespace oxlen {
namespace platform {

FileContentsResult readFileContents(const std::string& path, std::string& content) {
    FileContentsResult result;
    content.clear();
    int fd = -1;
    if (holdsNul(path)) {
        errno = EINVAL;
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        result.step = FileContentsResult::openFailed;
        result.error = errno;
        return result;
    }
    char chunk[1000];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.step = FileContentsResult::readFailed;
            result.error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return result;
}

} // namespace platform
} // namespace oxlen
