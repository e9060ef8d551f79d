#include "common/platform/file_contents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/platform/locked_memory.h"
#include "common/platform/system_text.h"

namespace oxlen {
namespace platform {
namespace {

// The first storage a read gets: one page, most files of these kinds fit.
constexpr std::size_t kFirstStorage = 4096;

// Zeroes the whole storage of `text` and empties it.
void zeroAll(std::string& text) {
    text.resize(text.capacity());
    if (!text.empty()) secureZero(&text[0], text.size());
    text.clear();
}

} // namespace

FileContentsResult readFileContents(const std::string& path, std::string& content,
                                    std::size_t limit) {
    FileContentsResult result;
    zeroAll(content);
    int fd = -1;
    if (holdsNul(path)) {
        errno = EINVAL;
    } else {
        do {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        result.step = FileContentsResult::openFailed;
        result.error = errno;
        return result;
    }
    // The bytes read are [0, used) of `storage`; the rest of it is what the
    // next read may fill. Room for one byte past the limit tells a file of
    // exactly `limit` bytes from a longer one.
    const std::size_t most = limit + 1;
    std::string storage;
    std::size_t used = 0;
    for (;;) {
        if (used == storage.size()) {
            if (used == most) {
                result.step = FileContentsResult::tooLarge;
                result.error = EFBIG;
                break;
            }
            std::string grown;
            grown.resize(std::min(most, std::max(kFirstStorage, 2 * storage.size())));
            if (used > 0) std::memcpy(&grown[0], storage.data(), used);
            zeroAll(storage);
            storage.swap(grown);
        }
        const ssize_t n = read(fd, &storage[used], storage.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.step = FileContentsResult::readFailed;
            result.error = errno;
            break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    if (result.step != FileContentsResult::ok) {
        zeroAll(storage);
        return result;
    }
    // Shrinking keeps the storage: nothing is copied or freed.
    storage.resize(used);
    content.swap(storage);
    return result;
}

} // namespace platform
} // namespace oxlen
