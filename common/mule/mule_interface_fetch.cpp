// Fetching results: the fetch RPC, the threaded fetch, describe, and
// stopping the background fetcher.
#include "common/base/assertions.h"
#include "common/mule/mule_interface.h"
#include "common/mule/mule_interface_internal.h"
#include "common/wallet/sql_text_mask.h"

namespace oxlen {
namespace mule {

using detail::kStateInternal;

// Asserts that no background fetcher exists, because a direct fetch would share the connection
// with the fetcher's thread; callers stop it first (describe does so before reaching here).
FetchResult MuleInterface::fetch(uint32 rows) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface fetch - begin");
    OXLEN_ASSERT(resultFetcher_ == NULL);
    return fetchImpl(rows);
}

// Called both on the caller's thread and from ResultFetcher's thread. Each call sends one fetch
// RPC for up to `rows` rows and turns its outcome into a FetchResult; when there is no connection,
// nothing is sent and the result carries only the disconnect error.
FetchResult MuleInterface::fetchImpl(uint32 rows) {
    OXLEN_MULE_LOG(logger_, 4, "Fetching upto %d rows", static_cast<int>(rows));
    if (!isConnected()) return fetchErrorResult(transportDisconnected(__func__, __LINE__));

    Ptr<queen::ClientsFetchMsg> request = queen::ClientsFetchMsg::create();
    // Present also for 0: the cleared default is 1.
    request->rowsIs(rows);
    Ptr<queen::ClientsRpcService::FetchRpc> rpc = stub_->newFetchRpc();
    rpc->requestIs(request);
    OXLEN_MULE_LOG(logger_, 3, "Calling fetch RPC");
    stub_->fetch(rpc);

    const int32 status = rpc->status();
    if (status == net::RpcBase::Ok || status == net::RpcBase::AppError) {
        OXLEN_MULE_LOG(logger_, 3, "fetch RPC returned OK/App Error");
        Ptr<queen::ClientsFetchRet> reply = rpc->response();
        // A missing reply, or status AppError whose reply reports no error, never counts as
        // success: unreportedError with "XX000".
        if (!reply || (status == net::RpcBase::AppError && !hasError(reply->errInfo()))) {
            return fetchErrorResult(detail::unreportedError(*rpc, kStateInternal));
        }
        const String& commandStatus = reply->commandStatus();
        if (!commandStatus.empty()) {
            // Only two transitions are made: Idle with "BEGIN" becomes InTransaction, and
            // InTransaction with "END" or "ABORT" becomes Idle; any other status text, or an empty
            // one, leaves state_ as it is.
            if (state_ == Idle && commandStatus == "BEGIN") {
                state_ = InTransaction;
            } else if (state_ == InTransaction &&
                       (commandStatus == "END" || commandStatus == "ABORT")) {
                state_ = Idle;
            }
        }
        FetchResult result;
        // The reply and its attachment may be handed from the fetcher's thread to the caller's, so
        // both are marked for atomic reference counting.
        reply->threadSafeIs(true);
        result.response = reply;
        result.attachment = rpc->responsePayload();
        if (result.attachment) result.attachment->threadSafeIs(true);
        OXLEN_MULE_LOG(logger_, 4, "Fetch done");
        return result;
    }
    return fetchErrorResult(
        detail::failedRpcError(logger_, *rpc, "fetch", kStateInternal, __func__, __LINE__));
}

// A request for at least 1000 rows with no fetcher running starts one. For example, 500 rows goes
// straight to fetchImpl each time, while 5000 rows starts the background fetcher. Once a fetcher
// exists, later calls take from its queue, and their own `rows` is not used.
FetchResult MuleInterface::threadedFetch(uint32 rows) {
    OXLEN_MULE_LOG(logger_, 4, "MuleInterface threadedFetch - begin");
    if (rows >= 1000 && !resultFetcher_) {
        resultFetcher_ = ResultFetcher::create(this, rows, fetcherFlag_);
        resultFetcher_->start();
    }
    if (!resultFetcher_) return fetchImpl(rows);
    FetchResult result = resultFetcher_->nextResult();
    // After the last result of the statement, the fetcher is stopped and dropped, so the next
    // large threadedFetch starts a fresh one.
    if (ResultFetcher::isLastResult(result)) terminateResultFetcherIfActive();
    return result;
}

FetchResult MuleInterface::describe(const String& statement, bool withType) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface describe - begin");
    if (!isConnected()) return fetchErrorResult(transportDisconnected(__func__, __LINE__));
    // Stopped before the execute RPC uses the connection; this also keeps the fetch(1) below
    // within fetch's assertion.
    terminateResultFetcherIfActive();

    Ptr<queen::ClientsExecMsg> request = queen::ClientsExecMsg::create();
    request->statementIs(statement);
    if (withType) request->typeIs(static_cast<queen::ClientsExecMsg::ExecType>(1));
    request->execModeIs(static_cast<queen::ClientsExecMsg::ExecMode>(1));
    Ptr<queen::ClientsRpcService::ExecuteRpc> rpc = stub_->newExecuteRpc();
    rpc->requestIs(request);
    OXLEN_MULE_LOG(logger_, 3, "Calling execute RPC. Statement : %s",
                   maskSqlText(statement).c_str());
    stub_->execute(rpc);

    const int32 status = rpc->status();
    Ptr<queen::ClientsErrorInfo> reply = rpc->response();
    // Status Ok with a reply goes straight on to fetch one row; the reply's error information is
    // not examined on this path.
    if (status == net::RpcBase::Ok && reply) {
        OXLEN_MULE_LOG(logger_, 3, "execute RPC returned OK");
        return fetch(1);
    }
    // Status Ok reaching this point had no reply, so it is reported as unreportedError.
    if (status == net::RpcBase::Ok || status == net::RpcBase::AppError) {
        OXLEN_MULE_LOG(logger_, 1, "execute RPC returned App error");
        if (!reply || !hasError(reply)) {
            return fetchErrorResult(detail::unreportedError(*rpc, kStateInternal));
        }
        return fetchErrorResult(reply);
    }
    return fetchErrorResult(
        detail::failedRpcError(logger_, *rpc, "execute", kStateInternal, __func__, __LINE__));
}

// Does nothing when no fetcher exists. stop() joins the thread, and clearing the pointer lets
// threadedFetch create a new fetcher later.
void MuleInterface::terminateResultFetcherIfActive() {
    if (!resultFetcher_) return;
    OXLEN_MULE_LOG(logger_, 2, "Terminating result fetcher");
    resultFetcher_->stop();
    resultFetcher_ = nullptr;
}

} // namespace mule
} // namespace oxlen
