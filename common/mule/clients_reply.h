// Reading the outcome of a finished client call.
//
// A call that ended with status 0 (success) or 1 (application error) is
// answered by its typed response, and an error information in it reports an
// error by the one rule of reportsError. But a server may answer status 1
// without a message part; the call then holds no response at all, which is
// neither a success nor an error information to read. replyState tells that
// case apart, so that no caller takes a missing reply for a reply without
// error.
#ifndef OXLEN_COMMON_MULE_CLIENTS_REPLY_H
#define OXLEN_COMMON_MULE_CLIENTS_REPLY_H

#include "common/mule/cpp/clients.h"
#include "common/networking/rpc.h"

namespace oxlen {
namespace queen {

enum class ReplyState {
    // Status 0 or 1 with a decoded response: read rpc->response().
    kReply,
    // Status 0 or 1 but no response: the server answered without a message.
    // The call failed; errorReason() holds whatever the server gave.
    kNoReply,
    // Any other status (no such method, time-out, transport failure): no
    // response; errorReason() says why.
    kFailed,
};

template <class Msg, class Ret>
ReplyState replyState(const net::Rpc<Msg, Ret>& rpc) {
    const int32 status = rpc.status();
    if (status != net::RpcBase::Ok && status != net::RpcBase::AppError) {
        return ReplyState::kFailed;
    }
    return rpc.response() != nullptr ? ReplyState::kReply : ReplyState::kNoReply;
}

// Whether `info` reports an error: its errState is present and the SQL state
// in it is not empty (the presence flag of sqlStateCode is not consulted).
// An absent errState or an empty SQL state means success. Takes a reference
// on purpose: a call without a reply has no error information to ask.
bool reportsError(const ClientsErrorInfo& info);

} // namespace queen
} // namespace oxlen

#endif // OXLEN_COMMON_MULE_CLIENTS_REPLY_H
