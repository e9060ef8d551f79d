// COPY data transfer of MuleConnection: COPY OUT (the export road) and
// COPY IN. The COPY messages themselves are the session's business.
#include "clients/muleclient/mule_connection.h"

#include "common/base/assertions.h"
#include "common/base/exceptions.h"

namespace oxlen {
namespace muleclient {

Ptr<MuleQueryResult> MuleConnection::copyStartResult(
    const Ptr<const queen::ClientsErrorInfo>& errInfo, const char* failureText) {
    if (!hasError(errInfo)) return MuleQueryResult::create("", errInfo);
    // The execute's own error, with what the session knows of its source.
    const mule::MuleInterface::WalletFailure wallet = session_->walletFailure();
    const auto ownError = [&]() {
        Ptr<MuleQueryResult> result = MuleQueryResult::create(failureText, errInfo);
        result->walletFailureIs(wallet);
        return result;
    };
    // A COPY response the session could not read closed the connection: its
    // error is the cause, and no fetch could bring a better one.
    if (!session_->isConnected()) return ownError();
    // The server's own account of the refused statement comes with the next
    // fetch; the session's error only says that the COPY did not start.
    mule::FetchResult reply = session_->fetch(0);
    if (hasError(reply.response->errInfo())) {
        return MuleQueryResult::create(reply.response->commandStatus(), reply.response->errInfo());
    }
    return ownError();
}

Ptr<MuleQueryResult> MuleConnection::copyOut(const Ptr<db::CopyFormat>& format, const String& table,
                                             const String& columns) {
    checkConnected();
    return copyStartResult(session_->execute(copyOutCommandString(format, table, columns)),
                           "Copy Out failed");
}

int32 MuleConnection::copyData(Ptr<mule::CopyBuffer>& buffer) {
    checkConnected();
    return copyOutcome(session_->getCopyData(buffer));
}

int32 MuleConnection::copyOutcome(int32 n) {
    if (n > 0 || n == -1) return n;
    if (n == -2) throw NetworkException("Getting data from the network failed;");
    OXLEN_NOT_REACHED() << "the session's COPY read returned " << n;
}

Ptr<MuleQueryResult> MuleConnection::finishCopyOut() {
    checkConnected();
    mule::FetchResult reply = session_->fetch(0);
    return MuleQueryResult::create(reply.response->commandStatus(), reply.response->errInfo());
}

Ptr<MuleQueryResult> MuleConnection::copyIn(const Ptr<db::CopyFormat>& format, const String& table,
                                            const String& columns,
                                            const Ptr<db::ErrorLoggingInfo>& errorLogging,
                                            bool autoPartition) {
    checkConnected();
    return copyStartResult(
        session_->execute(copyInCommandString(format, table, columns, errorLogging, autoPartition)),
        "Copy In failed");
}

void MuleConnection::sendCopyData(const char* data, int32 length) {
    checkConnected();
    try {
        session_->putCopyData(data, length);
    } catch (const NetworkException&) {
        throw NetworkException("Sending data over the network failed");
    } catch (...) {
        throw NetworkException("Unexpected exception while loading data over the network");
    }
}

Ptr<MuleQueryResult> MuleConnection::endCopyIn(bool failed) {
    checkConnected();
    session_->putCopyEnd(!failed);
    mule::FetchResult reply = session_->fetch(0);
    if (hasError(reply.response->errInfo())) {
        return MuleQueryResult::create(reply.response->commandStatus(), reply.response->errInfo());
    }
    return MuleQueryResult::create(reply.response->commandStatus(), nullptr);
}

} // namespace muleclient
} // namespace oxlen
