// Fuzz input cut into an IOBuffer of slices, so that a reader meets every
// value split at every byte between two slices, as when it arrives in
// several network reads.
#ifndef OXLEN_TESTS_FUZZ_SLICED_BUFFER_H
#define OXLEN_TESTS_FUZZ_SLICED_BUFFER_H

#include <cstddef>

#include "common/base/iobuffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace fuzz {

// The `size` bytes at `data` as consecutive slices of `sliceLength` bytes
// (the last one shorter); `sliceLength` 0 gives one slice. An empty buffer
// for no bytes.
inline Ptr<IOBuffer> slicedBuffer(const char* data, size_t size, size_t sliceLength) {
    Ptr<IOBuffer> buffer(new IOBuffer());
    if (size == 0) return buffer;
    if (sliceLength == 0) sliceLength = size;
    for (size_t at = 0; at < size; at += sliceLength) {
        const size_t n = size - at < sliceLength ? size - at : sliceLength;
        Ptr<String> slice(new String(data + at, static_cast<uint32>(n)));
        buffer->insert(buffer->size(), slice, 0);
    }
    return buffer;
}

} // namespace fuzz
} // namespace oxlen

#endif // OXLEN_TESTS_FUZZ_SLICED_BUFFER_H
