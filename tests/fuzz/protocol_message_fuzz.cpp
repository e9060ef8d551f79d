// libFuzzer entry: arbitrary bytes as the RPC headers and as the test
// messages (every field kind), through flat input and IOBuffers cut into
// slices; see message_fuzz.h for the input layout and the checks.
#include "common/networking/cpp/rpc_headers.h"
#include "fuzz/cpp/test_messages.h"
#include "message_fuzz.h"

namespace {

using oxlen::Ptr;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return oxlen::fuzz::fuzzMessageRoundTrip(data, size, makeMessage);
}
