// Error information, the version bookkeeping of the login, and
// discardFetchResults.
#include <atomic>
#include <cstdlib>
#include <sstream>

#include "common/base/assertions.h"
#include "common/mule/mule_interface.h"
#include "common/mule/mule_interface_internal.h"

namespace oxlen {
namespace mule {

namespace {

// Process-wide client release numbers, set by every session constructor
// (always to the same values).
std::atomic<int64> gReleaseMajor{0};
// Each release number starts at 0 and stays there until initReleaseNumbers runs; it is atomic
// because every session constructor writes it and any thread may read it.
std::atomic<int64> gReleaseMinor{0};
std::atomic<int64> gReleaseSubMinor{0};
std::atomic<int64> gReleaseRevision{0};

// initReleaseNumbers splits this at '.' and reads only the first three parts: "07", "00" and "00"
// give 7, 0 and 0, and the fourth part is ignored.
const char kReleaseText[] = "07.00.00.00";
const char kRevisionText[] = "63672";

// No zero padding is added: 7, 0, 0 gives "7.0.0", not the "07.00.00" form of kReleaseText.
std::string releaseText(uint64 major, uint64 minor, uint64 subMinor) {
    std::ostringstream os;
    os << major << "." << minor << "." << subMinor;
    return os.str();
}

} // namespace

int64 MuleInterface::releaseMajor() { return gReleaseMajor; }
int64 MuleInterface::releaseMinor() { return gReleaseMinor; }
int64 MuleInterface::releaseSubMinor() { return gReleaseSubMinor; }
int64 MuleInterface::releaseRevision() { return gReleaseRevision; }

// The fields are set on a separate state message, which is then copied into the new info's error
// state; only the info is returned.
Ptr<queen::ClientsErrorInfo> MuleInterface::makeErrorInfo(const String& errorMsg,
                                                          const String& sqlStateCode,
                                                          const String& severity,
                                                          const String& detail) {
    Ptr<queen::ClientsErrorInfo> info = queen::ClientsErrorInfo::create();
    Ptr<queen::ClientsErrorState> state = queen::ClientsErrorState::create();
    state->errorMsgIs(errorMsg);
    state->sqlStateCodeIs(sqlStateCode);
    state->severityIs(severity);
    state->detailIs(detail);
    info->mutableErrState()->copyFrom(Ptr<const net::ProtocolMessage>(state));
    return info;
}

// A null errInfo counts as no error; otherwise queen::reportsError decides.
bool MuleInterface::hasError(const Ptr<const queen::ClientsErrorInfo>& errInfo) {
    return errInfo && queen::reportsError(*errInfo);
}

// The reply carries only the copied error information: no rows, no end-of-data mark and no
// attachment. ResultFetcher::isLastResult therefore ends a background fetch on it only when the
// error is one that hasError reports.
FetchResult MuleInterface::fetchErrorResult(const Ptr<const queen::ClientsErrorInfo>& errInfo) {
    Ptr<queen::ClientsFetchRet> reply = queen::ClientsFetchRet::create();
    reply->mutableErrInfo()->copyFrom(Ptr<const net::ProtocolMessage>(errInfo));
    FetchResult result;
    result.response = reply;
    return result;
}

// Returns false when the reply lacks either version field. Majors are compared first and minors
// only on a tie; with our version 3.2, a reply of 4.0 or 3.2 passes, while 3.1 or 2.9 fails.
bool MuleInterface::validateProtocolVersion(const Ptr<queen::ClientsAuthMsg>& request,
                                            const Ptr<queen::ClientsAuthRet>& reply) {
    const queen::ClientsAuthMsg* authMsg = request.ptr();
    const queen::ClientsAuthRet* authRet = reply.ptr();
    OXLEN_ASSERT(authMsg != NULL);
    OXLEN_ASSERT(authRet != NULL);
    if (!authRet->muleProtocolVersionMajorPresent() ||
        !authRet->muleProtocolVersionMinorPresent()) {
        return false;
    }
    uint64 replyMajor = authRet->muleProtocolVersionMajor();
    uint64 ownMajor = authMsg->muleProtocolVersionMajor();
    if (replyMajor > ownMajor) return true;
    if (replyMajor < ownMajor) return false;
    return authRet->muleProtocolVersionMinor() >= authMsg->muleProtocolVersionMinor();
}

void MuleInterface::initReleaseNumbers() {
    std::istringstream parts(kReleaseText);
    std::string part;
    std::atomic<int64>* targets[] = {&gReleaseMajor, &gReleaseMinor, &gReleaseSubMinor};
    for (std::atomic<int64>* target : targets) {
        // If the text has fewer than three parts, the remaining targets keep their earlier values.
        if (!std::getline(parts, part, '.')) break;
        *target = std::atoll(part.c_str());
    }
    gReleaseRevision = std::atoll(kRevisionText);
}

// Sends the process-wide release numbers, then a single feature mask taken from a default
// FeatureBitVector, with message compression turned off.
void MuleInterface::setClientVersionInfo(Ptr<queen::ClientsAuthMsg>& request) {
    request->muleReleaseNumberMajorIs(static_cast<uint64>(releaseMajor()));
    request->muleReleaseNumberMinorIs(static_cast<uint64>(releaseMinor()));
    request->muleReleaseNumberSubMinorIs(static_cast<uint64>(releaseSubMinor()));
    request->muleReleaseRevNumberIs(static_cast<uint64>(releaseRevision()));
    Ptr<queen::FeatureBitVector> own = queen::FeatureBitVector::create(nullptr);
    request->muleFeatureVector()->push_back(own->mask_);
    request->compressMessageIs(false);
}

// When both messages are given, the reply's values overwrite the versionString_ built from the
// request. For example, a reply with 7.1.2 and revision 5 gives serverRelease_ "7.1.2" and
// versionString_ "7.1.2 rev:5".
void MuleInterface::recordVersionStrings(const Ptr<queen::ClientsAuthMsg>& request,
                                         const Ptr<queen::ClientsAuthRet>& reply) {
    if (request) {
        versionString_ =
            releaseText(request->muleReleaseNumberMajor(), request->muleReleaseNumberMinor(),
                        request->muleReleaseNumberSubMinor()) +
            " rev:" + std::to_string(request->muleReleaseRevNumber());
    }
    if (reply) {
        serverRelease_ =
            releaseText(reply->muleReleaseNumberMajor(), reply->muleReleaseNumberMinor(),
                        reply->muleReleaseNumberSubMinor());
        versionString_ = serverRelease_ + " rev:" + std::to_string(reply->muleReleaseRevNumber());
        serverType_ = reply->serverType();
    }
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::discardFetchResults() {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface discardFetchResults - begin");
    // The disconnect error is returned as it is, not wrapped in a FetchResult as fetchImpl does.
    if (!isConnected()) return transportDisconnected(__func__, __LINE__);
    // Stops the background fetcher before this RPC uses the connection, so the two never share it
    // at the same time.
    terminateResultFetcherIfActive();
    Ptr<queen::ClientsRpcService::DiscardFetchResultsRpc> rpc = stub_->newDiscardFetchResultsRpc();
    rpc->requestIs(queen::ClientsVoidMsg::create());
    OXLEN_MULE_LOG(logger_, 3, "Calling discardFetchResults RPC");
    stub_->discardFetchResults(rpc);
    return detail::errorInfoOutcome(logger_, *rpc, "discardFetchResults",
                                    "discardFetchResults RPC returned OK/App Error", 3, __func__,
                                    __LINE__);
}

} // namespace mule
} // namespace oxlen
