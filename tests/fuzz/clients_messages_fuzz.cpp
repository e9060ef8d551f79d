// libFuzzer entry: arbitrary bytes as a message blob of the client service.
//
// Input: byte 0 picks one of the 30 message classes, byte 1 how the rest is
// presented (bits 0-2: 0 a flat range, else an IOBuffer cut into slices of
// that many bytes; bit 7: refuse bytes left over), the rest is the blob. Every
// input must either decode or throw InvalidInput; nothing may crash or trip an
// assertion. A message that decodes carries its required fields, so it must
// encode, its encoding must decode to the same encoding again, and its dump
// must render.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/base/exceptions.h"
#include "common/base/iobuffer.h"
#include "common/mule/cpp/clients.h"
#include "common/networking/html_table.h"
#include "common/networking/protocol_message.h"

namespace {

using namespace oxlen;
using namespace oxlen::queen;
using oxlen::net::ProtocolMessage;

template <class M>
Ptr<ProtocolMessage> make() {
    return Ptr<ProtocolMessage>(M::create());
}

using Maker = Ptr<ProtocolMessage> (*)();

const Maker kMakers[] = {
    make<ClientsErrorState>,         make<ClientsErrorInfo>,
    make<ClientsVoidMsg>,            make<ClientsNodeInfoMsg>,
    make<ClientsSomeRet>,            make<ClientsConnectionAttrMsg>,
    make<ClientsSystemInfo>,         make<ClientsUserInfo>,
    make<ClientsAuthData>,           make<ClientsAuthMsg>,
    make<ClientsAuthMsg::SqlZqDriverFuncParent>,
    make<ClientsAuthRet>,            make<ClientsExecMsg>,
    make<ClientsPrepareMsg>,         make<ClientsPlanMsg>,
    make<ClientsParameter>,          make<ClientsDescribeParams>,
    make<ClientsFetchMsg>,           make<ClientsFetchRet>,
    make<CancelQueryMsg>,            make<ClientsQueenStatementInfo>,
    make<ClientsDataTypeMsg>,        make<ClientsCatalogMsg>,
    make<ClientsSchemaMsg>,          make<ClientsColumnMsg>,
    make<ClientsIndexMsg>,           make<ClientsRelationMsg>,
    make<ClientsConstraintMsg>,      make<ClientsProcedureMsg>,
    make<ClientsProcedureColumnMsg>,
};
const size_t kClassCount = sizeof kMakers / sizeof kMakers[0];

std::string encode(const ProtocolMessage& message) {
    String text;
    ProtocolMessage::OutputBuffer out(&text);
    text.push_back('\x01');
    message.serialize(out);
    return text;
}

bool decode(ProtocolMessage& message, const char* data, size_t size, uint8_t presentation) {
    const size_t sliceLen = presentation & 0x07;
    const bool consumeAll = (presentation & 0x80) != 0;
    try {
        if (sliceLen == 0) {
            ProtocolMessage::InputBuffer in(data, static_cast<int32>(size));
            message.deSerializeInternal(in, consumeAll);
        } else {
            Ptr<IOBuffer> buffer(new IOBuffer());
            for (size_t at = 0; at < size; at += sliceLen) {
                const size_t n = size - at < sliceLen ? size - at : sliceLen;
                Ptr<String> slice(new String(data + at, static_cast<uint32>(n)));
                buffer->insert(buffer->size(), slice, 0);
            }
            ProtocolMessage::InputBuffer in(Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(buffer)));
            message.deSerializeInternal(in, consumeAll);
        }
    } catch (const InvalidInput&) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const Maker maker = kMakers[data[0] % kClassCount];
    const char* blob = reinterpret_cast<const char*>(data + 2);
    Ptr<ProtocolMessage> message = maker();
    if (!decode(*message, blob, size - 2, data[1])) {
        return 0;
    }
    const std::string first = encode(*message);
    Ptr<ProtocolMessage> again = maker();
    if (!decode(*again, first.data(), first.size(), 0x80) || encode(*again) != first) {
        std::abort();
    }
    String html;
    message->toHtml()->render(html);
    return 0;
}
