/*
 * Implements the codec's byte targets and sources and the encoders of single values.
 * MessageOutputBuffer and MessageInputBuffer each branch on how they were built: a non-null
 * IOBuffer or accessor wins, otherwise the String or flat range is used. The encoders build
 * little-endian bytes by shifting, whatever the host order, and every decoder checks available()
 * before calling view and advance.
 */
#include "common/networking/message_codec.h"

#include <climits>
#include <cstring>
#include <type_traits>

#include "common/base/assertions.h"
#include "common/base/exceptions.h"

namespace oxlen {
namespace net {

MessageOutputBuffer::MessageOutputBuffer(const Ptr<IOBuffer>& buffer)
    : buffer_(buffer), text_(nullptr) {
    OXLEN_ASSERT(buffer_ != nullptr);
}

MessageOutputBuffer::MessageOutputBuffer(String* text) : text_(text) {
    OXLEN_ASSERT(text_ != nullptr);
}

int32 MessageOutputBuffer::size() const {
    if (buffer_ != nullptr) {
        return buffer_->size();
    }
    OXLEN_ASSERT_LE(text_->size(), static_cast<uint64>(INT32_MAX));
    return static_cast<int32>(text_->size());
}

void MessageOutputBuffer::append(const void* data, int32 len) {
    OXLEN_ASSERT_GE(len, 0);
    if (buffer_ != nullptr) {
        buffer_->insert(buffer_->size(), static_cast<const char*>(data), len);
    } else {
        text_->append(static_cast<const char*>(data), static_cast<size_t>(len));
    }
}

void MessageOutputBuffer::replace(int32 startOffset, const void* data, int32 len) {
    OXLEN_ASSERT_GE(startOffset, 0);
    OXLEN_ASSERT_GE(len, 0);
    if (buffer_ != nullptr) {
        buffer_->replace(startOffset, static_cast<const char*>(data), len);
    } else {
        // The replacement is exactly as long as the span it removes, so the String's size stays
        // the same; the assert keeps that span inside what was written.
        OXLEN_ASSERT_LE(static_cast<uint64>(startOffset) + static_cast<uint64>(len), text_->size());
        text_->replace(static_cast<size_t>(startOffset), static_cast<size_t>(len),
                       static_cast<const char*>(data), static_cast<size_t>(len));
    }
}

MessageInputBuffer::MessageInputBuffer(const Ptr<IOBuffer::Accessor>& accessor)
    : accessor_(accessor), data_(nullptr), remaining_(0) {
    OXLEN_ASSERT(accessor_ != nullptr);
}

MessageInputBuffer::MessageInputBuffer(const char* data, int32 length)
    : data_(data), remaining_(length) {
    OXLEN_ASSERT_GE(length, 0);
    OXLEN_ASSERT(data_ != nullptr || length == 0);
}

int32 MessageInputBuffer::available() const {
    if (accessor_ != nullptr) {
        // The accessor's total size minus its position, so each advance through the shared
        // accessor shrinks what every reader sees.
        return accessor_->size() - accessor_->offset();
    }
    return remaining_;
}

const char* MessageInputBuffer::view(int32 n) {
    OXLEN_ASSERT_GE(n, 0);
    OXLEN_ASSERT_LE(n, available());
    if (accessor_ != nullptr) {
        // Passing the scratch member lets the accessor join bytes split across slices; the flat
        // branch needs no copy because its range is already contiguous.
        return reinterpret_cast<const char*>(accessor_->data(n, &scratch_));
    }
    return data_;
}

void MessageInputBuffer::advance(int32 n) {
    OXLEN_ASSERT_GE(n, 0);
    OXLEN_ASSERT_LE(n, available());
    if (accessor_ != nullptr) {
        accessor_->incrOffset(n);
    } else {
        data_ += n;
        remaining_ -= n;
    }
}

namespace codec {

namespace {

// Wire width of each fixed-width type.
template <class T>
constexpr int32 widthOf() {
    return std::is_same<T, bool>::value ? 1 : static_cast<int32>(sizeof(T));
}

template <class T>
void encodeLittleEndian(T value, unsigned char* bytes) {
    using U = std::make_unsigned_t<T>;
    // Working in the unsigned type makes the right shift logical, so a negative int32 such as -2
    // becomes the bytes fe ff ff ff without sign bits leaking into the shift.
    U u = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<unsigned char>(u & 0xffu);
        u = static_cast<U>(u >> 8);
    }
}

template <class T>
T decodeLittleEndian(const unsigned char* bytes) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    // Bytes are folded in from the last, most significant one down: for an int32, 01 02 00 00
    // gives 0x0201, which is 513.
    for (size_t i = sizeof(T); i > 0; --i) {
        u = static_cast<U>((u << 8) | bytes[i - 1]);
    }
    return static_cast<T>(u);
}

void writeInt32(int32 value, MessageOutputBuffer& out) {
    unsigned char bytes[4];
    encodeLittleEndian<int32>(value, bytes);
    out.append(bytes, 4);
}

// A fixed-width value without prefix: "ProtocolMessage:430" when short.
template <class T>
T takeFixed(MessageInputBuffer& in) {
    constexpr int32 width = widthOf<T>();
    // The width check comes before view, so short input throws here instead of tripping view's
    // assert, and nothing is consumed.
    if (in.available() < width) {
        OXLEN_THROW(InvalidInput, "ProtocolMessage", 430);
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in.view(width));
    T value;
    if constexpr (std::is_same<T, bool>::value) {
        // Any nonzero byte reads as true, so decoding accepts more than encoding produces, which
        // is only 0 or 1.
        value = bytes[0] != 0;
    } else {
        value = decodeLittleEndian<T>(bytes);
    }
    in.advance(width);
    return value;
}

} // namespace

template <class T>
void serializeBasicType(const T& value, bool hasLength, MessageOutputBuffer& out) {
    constexpr int32 width = widthOf<T>();
    if (hasLength) {
        // The prefix of a fixed-width value is always its wire width, for example 8 for int64 and
        // 1 for bool.
        writeInt32(width, out);
    }
    unsigned char bytes[sizeof(T) > 1 ? sizeof(T) : 1];
    if constexpr (std::is_same<T, bool>::value) {
        bytes[0] = value ? 1 : 0;
    } else {
        encodeLittleEndian<T>(value, bytes);
    }
    out.append(bytes, width);
}

template <>
void serializeBasicType<String>(const String& value, bool hasLength, MessageOutputBuffer& out) {
    OXLEN_ASSERT(hasLength);
    // An int32 prefix cannot describe more; such a String is our own bug.
    OXLEN_ASSERT_LE(value.size(), static_cast<uint64>(INT32_MAX));
    const int32 len = static_cast<int32>(value.size());
    writeInt32(len, out);
    // An empty String is encoded as just the four prefix bytes 00 00 00 00.
    if (len > 0) {
        out.append(value.data(), len);
    }
}

template <class T>
void parseBasicType(MessageInputBuffer& in, T* value, bool hasLength) {
    if (hasLength) {
        const int32 len = takeFixed<int32>(in);
        // The prefix must equal the type's width exactly, so a prefix of 4 before an int64 is
        // refused even when enough bytes follow.
        if (len > in.available() || len != widthOf<T>()) {
            OXLEN_THROW(InvalidInput, "ProtocolMessage", 426);
        }
    }
    *value = takeFixed<T>(in);
}

template <>
void parseBasicType<String>(MessageInputBuffer& in, String* value, bool hasLength) {
    OXLEN_ASSERT(hasLength);
    const int32 len = takeFixed<int32>(in);
    if (len < 0 || len > in.available()) {
        OXLEN_THROW(InvalidInput, "ProtocolMessage", 523);
    }
    // The value is cleared only after the prefix check passes, so a bad prefix leaves it
    // unchanged.
    value->clear();
    if (len > 0) {
        value->append(in.view(len), static_cast<size_t>(len));
        in.advance(len);
    }
}

// The templates are defined only in this file, so these explicit instantiations are the only basic
// types that link; String goes through its specialisations instead.
template void serializeBasicType<bool>(const bool&, bool, MessageOutputBuffer&);
template void serializeBasicType<uint16>(const uint16&, bool, MessageOutputBuffer&);
template void serializeBasicType<int32>(const int32&, bool, MessageOutputBuffer&);
template void serializeBasicType<uint32>(const uint32&, bool, MessageOutputBuffer&);
template void serializeBasicType<int64>(const int64&, bool, MessageOutputBuffer&);
template void serializeBasicType<uint64>(const uint64&, bool, MessageOutputBuffer&);

template void parseBasicType<bool>(MessageInputBuffer&, bool*, bool);
template void parseBasicType<uint16>(MessageInputBuffer&, uint16*, bool);
template void parseBasicType<int32>(MessageInputBuffer&, int32*, bool);
template void parseBasicType<uint32>(MessageInputBuffer&, uint32*, bool);
template void parseBasicType<int64>(MessageInputBuffer&, int64*, bool);
template void parseBasicType<uint64>(MessageInputBuffer&, uint64*, bool);

} // namespace codec

} // namespace net
} // namespace oxlen
