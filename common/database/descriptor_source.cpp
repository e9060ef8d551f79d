/*
 * Reads at most `length` bytes from the shared descriptor. A zero-byte read becomes the -1 end
 * marker, and a failed read becomes an error that is recorded in the status and that every later
 * read repeats.
 */
#include "common/database/descriptor_source.h"

#include <cstddef>

#include "common/platform/errno_text.h"
#include "common/platform/file_descriptor.h"

namespace oxlen {
namespace db {

std::streamsize DescriptorSource::read(char* data, std::streamsize length) {
    if (status_->error != 0) throw std::ios_base::failure(platform::errnoText(status_->error));
    int error = 0;
    const int64_t n =
        platform::readSome(status_->fd, data, static_cast<std::size_t>(length), error);
    if (n < 0) {
        status_->error = error;
        throw std::ios_base::failure(platform::errnoText(error));
    }
    return n == 0 ? -1 : static_cast<std::streamsize>(n);
}

} // namespace db
} // namespace oxlen
