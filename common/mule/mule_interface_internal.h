// Shared pieces of the session's operation files: the log macro and the one
// rule that turns an RPC's outcome into error information. Not part of the
// session's interface.
#ifndef OXLEN_COMMON_MULE_MULE_INTERFACE_INTERNAL_H
#define OXLEN_COMMON_MULE_MULE_INTERFACE_INTERNAL_H

#include "common/mule/clients_reply.h"
#include "common/mule/mule_interface.h"

// Logs through `logger` (a Ptr<MuleLogger>) when one is set; nothing is
// formatted otherwise. Ready-made texts go through "%s", never as formats.
#define OXLEN_MULE_LOG(logger, level, ...)                                            \
    do {                                                                              \
        if (logger)                                                                   \
            (logger)->log(level, ::oxlen::mule::detail::kLogFile, __func__, __LINE__, \
                          __VA_ARGS__);                                               \
    } while (0)

// The same, for shared steps that log in the name of the operation that
// called them (the login roads share one body).
#define OXLEN_MULE_LOG_AS(logger, function, level, ...)                               \
    do {                                                                              \
        if (logger)                                                                   \
            (logger)->log(level, ::oxlen::mule::detail::kLogFile, function, __LINE__, \
                          __VA_ARGS__);                                               \
    } while (0)

namespace oxlen {
namespace mule {
namespace detail {

extern const char kLogFile[];

extern const char kTransportDisconnected[];
extern const char kConnectionBroken[];
extern const char kStateConnection[]; // "08006"
extern const char kStateInternal[];   // "XX000"

// The error information of a call that came back with status 1 (or 0)
// without an error to report: the RPC's error reason, or "Application
// error" when it gave none, with `sqlState`. Such a call never counts as
// success.
Ptr<const queen::ClientsErrorInfo> unreportedError(const net::RpcBase& rpc, const char* sqlState);

// The error information of an RPC that did not come back with status 0/1:
// status 3/4 (Timeout, TransportError) "Database connection broken" with
// "08006"; any other the RPC's error reason with `otherState`. Logs
// rpcName + " RPC returned Transport/Timeout error" or " RPC returned
// unknown error" (level 1) in the name of `function`, `line`.
Ptr<const queen::ClientsErrorInfo> failedRpcError(const Ptr<MuleLogger>& logger,
                                                  const net::RpcBase& rpc, const char* rpcName,
                                                  const char* otherState, const char* function,
                                                  int line);

// Wipes the bytes of a secret held in a string, then empties it.
inline void wipe(std::string& secret) { SecretString::wipe(secret); }

// The outcome of an RPC whose reply is error information (statements,
// catalog calls, discardFetchResults, cancel):
//   status 0/1 with a reply: the reply, unless status 1 reports no error;
//   status 0/1 without one, or status 1 without an error: unreportedError
//     "XX000";
//   status 3/4: "Database connection broken", "08006";
//   other: the error reason, "XX000".
// `okLine` and `okLevel` name the line logged for status 0/1; the failure
// lines are rpcName + " RPC returned Transport/Timeout error" and
// " RPC returned unknown error" (level 1).
template <class Msg>
Ptr<const queen::ClientsErrorInfo> errorInfoOutcome(
    const Ptr<MuleLogger>& logger, const net::Rpc<Msg, queen::ClientsErrorInfo>& rpc,
    const char* rpcName, const char* okLine, int okLevel, const char* function, int line) {
    const int32 status = rpc.status();
    if (status == net::RpcBase::Ok || status == net::RpcBase::AppError) {
        if (logger) logger->log(okLevel, kLogFile, function, line, "%s", okLine);
        Ptr<queen::ClientsErrorInfo> reply = rpc.response();
        if (queen::replyState(rpc) == queen::ReplyState::kNoReply ||
            (status == net::RpcBase::AppError && !queen::reportsError(*reply))) {
            return unreportedError(rpc, kStateInternal);
        }
        return reply;
    }
    return failedRpcError(logger, rpc, rpcName, kStateInternal, function, line);
}

} // namespace detail
} // namespace mule
} // namespace oxlen

#endif
