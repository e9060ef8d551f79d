// libFuzzer entry: arbitrary bytes as a message blob of the client service
// (byte 0 picks one of the 30 classes); see message_fuzz.h for the input
// layout and the checks.
#include <cstddef>
#include <cstdint>

#include "common/mule/cpp/clients.h"
#include "message_fuzz.h"

namespace {

using namespace oxlen;
using namespace oxlen::queen;
using oxlen::net::ProtocolMessage;

// Wraps M::create() so that each instantiation has the Maker signature and can sit in the table,
// giving a new, empty message of class M behind the common base pointer.
template <class M>
Ptr<ProtocolMessage> make() {
    return Ptr<ProtocolMessage>(M::create());
}

using Maker = Ptr<ProtocolMessage> (*)();

// Byte 0 of an input picks a class by its position here, so reordering or inserting entries
// changes which class existing corpus inputs decode as.
const Maker kMakers[] = {
    make<ClientsErrorState>,
    make<ClientsErrorInfo>,
    make<ClientsVoidMsg>,
    make<ClientsNodeInfoMsg>,
    make<ClientsSomeRet>,
    make<ClientsConnectionAttrMsg>,
    make<ClientsSystemInfo>,
    make<ClientsUserInfo>,
    make<ClientsAuthData>,
    make<ClientsAuthMsg>,
    make<ClientsAuthMsg::SqlZqDriverFuncParent>,
    make<ClientsAuthRet>,
    make<ClientsExecMsg>,
    make<ClientsPrepareMsg>,
    make<ClientsPlanMsg>,
    make<ClientsParameter>,
    make<ClientsDescribeParams>,
    make<ClientsFetchMsg>,
    make<ClientsFetchRet>,
    make<CancelQueryMsg>,
    make<ClientsQueenStatementInfo>,
    make<ClientsDataTypeMsg>,
    make<ClientsCatalogMsg>,
    make<ClientsSchemaMsg>,
    make<ClientsColumnMsg>,
    make<ClientsIndexMsg>,
    make<ClientsRelationMsg>,
    make<ClientsConstraintMsg>,
    make<ClientsProcedureMsg>,
    make<ClientsProcedureColumnMsg>,
};
// Derived from the array itself (30 entries), so adding a class needs no other change.
const size_t kClassCount = sizeof kMakers / sizeof kMakers[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The modulo maps every byte to an entry, never past the end: byte 31 gives 31 % 30 = 1,
    // ClientsErrorInfo.
    return oxlen::fuzz::fuzzMessageRoundTrip(
        data, size, [](uint8_t which) { return kMakers[which % kClassCount](); });
}
