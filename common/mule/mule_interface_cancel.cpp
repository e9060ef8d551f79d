// Cancelling a statement through a second, short-lived session.
#include <iostream>
#include <sstream>

#include "common/mule/mule_interface.h"
#include "common/mule/mule_interface_internal.h"

namespace oxlen {
namespace mule {

// Opens a second session with the same host, port, SSL and SSO contexts, token flag, logger and
// timeout. It logs in with the credentials saved by the first authenticate and sends the cancel
// over that session, leaving the current session's stub unused. The result is the login error if
// the login failed, otherwise the cancel's outcome.
Ptr<const queen::ClientsErrorInfo> MuleInterface::cancelQuery(int64 statementId,
                                                              uint64 queenProcessId) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface cancelQuery - begin");
    Ptr<MuleInterface> second =
        create(host_, port_, sslContext_, ssoContext_, useTokenAuth_, logger_);
    second->setFetcherFlag();
    second->timeoutSecsIs(timeoutSecs_);
    // The saved password is copied into a named String so that the plain copy can be wiped right
    // after the login.
    String password(password_.text());
    Ptr<const queen::ClientsErrorInfo> result = second->authenticate(dbName_, userName_, password);
    detail::wipe(password);
    // An error state with an empty SQL state is a success, as everywhere.
    if (!hasError(result)) {
        OXLEN_MULE_LOG(logger_, 3, "Cancelling query");
        result = second->cancelQueryInternal(statementId, queenProcessId);
        OXLEN_MULE_LOG(logger_, 3, "Disconnecting the special client for cancellation");
    }
    // Disconnected on both paths: after a failed login, where authenticate has already
    // disconnected, and after the cancel.
    second->disconnect();
    return result;
}

// This overload sends no RPC: it only stops this session's active result fetcher, if there is one.
void MuleInterface::cancelQuery() {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface cancelQuery - begin");
    terminateResultFetcherIfActive();
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::cancelQueryInternal(int64 statementId,
                                                                      uint64 queenProcessId) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface cancelQueryInternal - begin");
    Ptr<queen::ClientsRpcService::CancelQueryRpc> rpc = stub_->newCancelQueryRpc();
    Ptr<queen::CancelQueryMsg> request = queen::CancelQueryMsg::create();
    request->curStatementIdIs(statementId);
    request->queenProcessIdIs(queenProcessId);

    // Standard error, never standard output: that is the tool's data
    // channel.
    std::ostringstream line;
    line << "Canceling statement " << statementId << " run by queen process " << queenProcessId
         << " from cancelClient\n";
    std::cerr << line.str() << std::flush;
    std::string id = std::to_string(statementId);
    std::string queen = std::to_string(queenProcessId);
    OXLEN_MULE_LOG(logger_, 3, "Request is for cancelling statement %s, on queenId %s", id.c_str(),
                   queen.c_str());

    rpc->requestIs(request);
    OXLEN_MULE_LOG(logger_, 3, "Calling cancelQuery RPC");
    stub_->cancelQuery(rpc);

    // Errors are logged at level 1 here, and the server's own message is logged separately below
    // whenever the response carries an error state.
    Ptr<const queen::ClientsErrorInfo> result =
        detail::errorInfoOutcome(logger_, *rpc, "cancelQuery",
                                 "cancelQuery RPC returned OK/App Error", 1, __func__, __LINE__);
    if (rpc->response() && rpc->response()->errState() && logger_) {
        OXLEN_MULE_LOG(logger_, 1, "Server response: %s",
                       rpc->response()->errState()->errorMsg().c_str());
    }
    return result;
}

} // namespace mule
} // namespace oxlen
