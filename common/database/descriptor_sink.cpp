/*
 * Writes each buffer whole to the shared descriptor. On the first failure it records the error in
 * the shared status and throws, so every later write throws at once.
 */
#include "common/database/descriptor_sink.h"

#include <cstddef>

#include "common/platform/errno_text.h"
#include "common/platform/file_descriptor.h"

namespace oxlen {
namespace db {

std::streamsize DescriptorSink::write(const char* data, std::streamsize length) {
    if (status_->error != 0) throw std::ios_base::failure(platform::errnoText(status_->error));
    int error = 0;
    if (platform::writeAll(status_->fd, data, static_cast<std::size_t>(length), error) != 0) {
        status_->error = error;
        throw std::ios_base::failure(platform::errnoText(error));
    }
    return length;
}

} // namespace db
} // namespace oxlen
