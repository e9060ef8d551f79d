/*
 * Thin wrappers over POSIX descriptor calls that retry EINTR where a repeat is harmless and report
 * failures through the caller's `error` argument. A path that holdsNul flags is refused with
 * EINVAL before any call, since open would see only the part before the NUL.
 */
#include "common/platform/file_descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/platform/system_text.h"

namespace oxlen {
namespace platform {

int openForWriting(const std::string& path, bool append, int& error) {
    if (holdsNul(path)) {
        error = EINVAL;
        return -1;
    }
    // Append and truncate are exclusive: O_APPEND keeps the existing bytes and puts every write at
    // the end.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd;
}

int openForReading(const std::string& path, int& error) {
    if (holdsNul(path)) {
        error = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd;
}

int writeAll(int fd, const char* data, std::size_t length, int& error) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return -1;
        }
        // A partial write advances the pointer and shrinks what is left: 10 bytes with 4 written
        // leaves 6 for the next call.
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

int64_t readSome(int fd, char* data, std::size_t length, int& error) {
    for (;;) {
        const ssize_t n = ::read(fd, data, length);
        if (n >= 0) return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

int closeDescriptor(int fd, int& error) {
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never repeated: a repeat could close a descriptor opened meanwhile.
    if (::close(fd) != 0) {
        error = errno;
        return -1;
    }
    return 0;
}

int64_t regularFileSize(int fd) {
    struct stat st;
    // A failed fstat and a file that is not regular both give 0, so callers cannot tell them
    // apart.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

int64_t currentOffset(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // lseek fails on pipes with ESPIPE, and that, like any failure, reads as offset 0.
    return at < 0 ? 0 : at;
}

int duplicateDescriptor(int fd, int& error) {
    // Unlike plain dup, F_DUPFD_CLOEXEC sets close-on-exec on the new descriptor, which takes the
    // lowest free number.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) error = errno;
    return copy;
}

int replaceDescriptor(int source, int target, int& error) {
    int result;
    do {
        result = ::dup2(source, target);
    } while (result < 0 && errno == EINTR);
    if (result < 0) error = errno;
    return result;
}

unsigned fileCreationMaskIs(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

int filePermissions(const std::string& path) {
    struct stat st;
    if (holdsNul(path) || ::stat(path.c_str(), &st) != 0) return -1;
    // Drops the file-type bits but keeps setuid, setgid, sticky and rwx: a mode of 0100644 yields
    // 0644.
    return static_cast<int>(st.st_mode & 07777);
}

} // namespace platform
} // namespace oxlen
