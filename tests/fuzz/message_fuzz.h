// The round trip every message fuzzer checks.
//
// Input: byte 0 picks the message class, byte 1 how the rest is presented
// (bits 0-2: 0 a flat range, else an IOBuffer cut into slices of that many
// bytes; bit 7: refuse bytes left over), the rest is the blob. Every input
// must either decode or throw InvalidInput; nothing may crash or trip an
// assertion. A message that decodes carries its required fields, so it must
// encode, its encoding must decode to the same encoding again, and its dump
// must render.
#ifndef OXLEN_TESTS_FUZZ_MESSAGE_FUZZ_H
#define OXLEN_TESTS_FUZZ_MESSAGE_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base/exceptions.h"
#include "common/base/iobuffer.h"
#include "common/networking/html_table.h"
#include "common/networking/protocol_message.h"
#include "tests/fuzz/sliced_buffer.h"

namespace oxlen {
namespace fuzz {

// The message with its format byte, as an RPC body carries it.
inline std::string encodeMessage(const net::ProtocolMessage& message) {
    String text;
    net::ProtocolMessage::OutputBuffer out(&text);
    text.push_back('\x01');
    message.serialize(out);
    return std::string(text.data(), text.size());
}

// Decodes the blob as presented; false when it is refused as InvalidInput.
inline bool decodeMessage(net::ProtocolMessage& message, const char* data, size_t size,
                          uint8_t presentation) {
    const size_t sliceLen = presentation & 0x07;
    const bool consumeAll = (presentation & 0x80) != 0;
    try {
        if (sliceLen == 0) {
            net::ProtocolMessage::InputBuffer in(data, static_cast<int32>(size));
            message.deSerializeInternal(in, consumeAll);
        } else {
            Ptr<IOBuffer> buffer = slicedBuffer(data, size, sliceLen);
            net::ProtocolMessage::InputBuffer in(
                Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(buffer)));
            message.deSerializeInternal(in, consumeAll);
        }
    } catch (const InvalidInput&) {
        return false;
    }
    return true;
}

// One fuzz input; `make(which)` returns a new, empty message of the chosen class.
template <class Make>
int fuzzMessageRoundTrip(const uint8_t* data, size_t size, Make make) {
    if (size < 2) return 0;
    const char* blob = reinterpret_cast<const char*>(data + 2);
    Ptr<net::ProtocolMessage> message = make(data[0]);
    if (!decodeMessage(*message, blob, size - 2, data[1])) return 0;
    const std::string first = encodeMessage(*message);
    Ptr<net::ProtocolMessage> again = make(data[0]);
    if (!decodeMessage(*again, first.data(), first.size(), 0x80) ||
        encodeMessage(*again) != first) {
        std::abort();
    }
    String html;
    message->toHtml()->render(html);
    return 0;
}

} // namespace fuzz
} // namespace oxlen

#endif // OXLEN_TESTS_FUZZ_MESSAGE_FUZZ_H
