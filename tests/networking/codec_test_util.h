// Small helpers shared by the message codec tests.
#ifndef OXLEN_TESTS_NETWORKING_CODEC_TEST_UTIL_H
#define OXLEN_TESTS_NETWORKING_CODEC_TEST_UTIL_H

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "common/base/iobuffer.h"
#include "common/base/string.h"

namespace oxlen {
namespace testutil {

// Bytes written as numbers, as the wire examples list them.
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// An IOBuffer whose slices are exactly the given chunks, each its own String.
inline Ptr<IOBuffer> slicedBuffer(const std::vector<std::string>& chunks) {
    Ptr<IOBuffer> buffer(new IOBuffer());
    for (const std::string& chunk : chunks) {
        Ptr<String> slice(new String(chunk));
        buffer->insert(buffer->size(), slice, 0);
    }
    return buffer;
}

// An IOBuffer cut into one slice per byte: every multi-byte value spans slices.
inline Ptr<IOBuffer> bytePerSlice(const std::string& data) {
    std::vector<std::string> chunks;
    for (char c : data) chunks.push_back(std::string(1, c));
    return slicedBuffer(chunks);
}

inline std::string contents(const Ptr<IOBuffer>& buffer) {
    std::string out;
    for (int32 i = 0; i < buffer->sliceCount(); ++i) {
        const IOBuffer::Element& e = buffer->slice(i);
        out.append(e.objectData() + e.startOffset, static_cast<size_t>(e.len));
    }
    return out;
}

// Runs `body` and returns the message of the InvalidInput it throws, or
// "(no exception)".
template <class F>
std::string invalidInputText(F body) {
    try {
        body();
    } catch (const InvalidInput& e) {
        return e.message();
    }
    return "(no exception)";
}

} // namespace testutil
} // namespace oxlen

#endif // OXLEN_TESTS_NETWORKING_CODEC_TEST_UTIL_H
