// libFuzzer entry: arbitrary bytes as message blobs.
//
// Input: byte 0 picks the message class, byte 1 how the rest is presented
// (a flat range, or an IOBuffer cut into slices of 1 to 7 bytes), the rest is
// the blob. Every input must either decode or throw InvalidInput; nothing may
// crash or trip an assertion. A message that decodes must encode, and its
// encoding must decode to the same encoding again; its dump must render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base/exceptions.h"
#include "common/base/iobuffer.h"
#include "common/networking/cpp/rpc_headers.h"
#include "common/networking/html_table.h"
#include "common/networking/protocol_message.h"
#include "fuzz/cpp/test_messages.h"

namespace {

using oxlen::IOBuffer;
using oxlen::Ptr;
using oxlen::String;
using oxlen::net::ProtocolMessage;

Ptr<ProtocolMessage> makeMessage(uint8_t which) {
    switch (which % 5) {
        case 0: return oxlen::net::RpcRequestHeader::create();
        case 1: return oxlen::net::RpcResponseHeader::create();
        case 2: return oxlen::testmsg::Everything::create();
        case 3: return oxlen::testmsg::Strict::create();
        default: return oxlen::testmsg::Params::create();
    }
}

std::string encode(const ProtocolMessage& message) {
    String text;
    ProtocolMessage::OutputBuffer out(&text);
    text.push_back('\x01');
    message.serialize(out);
    return text;
}

bool decode(ProtocolMessage& message, const char* data, size_t size, uint8_t slicing) {
    const int sliceLen = slicing % 8;
    try {
        if (sliceLen == 0) {
            ProtocolMessage::InputBuffer in(data, static_cast<oxlen::int32>(size));
            message.deSerializeInternal(in, (slicing & 0x80) != 0);
        } else {
            Ptr<IOBuffer> buffer(new IOBuffer());
            for (size_t at = 0; at < size; at += static_cast<size_t>(sliceLen)) {
                const size_t n = size - at < static_cast<size_t>(sliceLen) ? size - at : sliceLen;
                Ptr<String> slice(new String(data + at, static_cast<oxlen::uint32>(n)));
                buffer->insert(buffer->size(), slice, 0);
            }
            ProtocolMessage::InputBuffer in(Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(buffer)));
            message.deSerializeInternal(in, (slicing & 0x80) != 0);
        }
    } catch (const oxlen::InvalidInput&) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t which = data[0];
    const uint8_t slicing = data[1];
    const char* blob = reinterpret_cast<const char*>(data + 2);
    Ptr<ProtocolMessage> message = makeMessage(which);
    if (!decode(*message, blob, size - 2, slicing)) {
        return 0;
    }
    // Decoded: every required field is present, so encoding cannot fail.
    const std::string first = encode(*message);
    Ptr<ProtocolMessage> again = makeMessage(which);
    if (!decode(*again, first.data(), first.size(), 0x80)) {
        std::abort();
    }
    if (encode(*again) != first) {
        std::abort();
    }
    String html;
    message->toHtml()->render(html);
    return 0;
}
