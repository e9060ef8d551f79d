// Authentication: the only way a session connects. Password, token and
// single-sign-on roads over the authenticate RPC.
#include <string>

#include "common/mule/mule_interface.h"
#include "common/mule/mule_interface_internal.h"
#include "common/mule/sspi_context.h"
#include "common/networking/socket_handle.h"
#include "common/platform/user_name.h"
#include "common/wallet/wallet_references.h"

namespace oxlen {
namespace mule {

using detail::kStateConnection;
using detail::kStateInternal;

namespace {

// The numbers are compared straight against the server's expectedAuthType() in authenticateRoad,
// so they must stay equal to the values the server reports for password, single sign-on and token;
// renumbering would make every road refused after the first round.
enum Road { kPassword = 1, kSso = 2, kToken = 3 };

// Returned as the error text when validateProtocolVersion rejects the first authenticate reply; no
// second round or token exchange follows.
const char kVersionMismatch[] =
    "Version mismatch detected between Trelvane server and this client. Please upgrade your "
    "client to the same version as the Trelvane server you are connecting to.\nIf you are still "
    "having difficulties, please contact either your Trelvane Administrator or Oxlen Technical "
    "Support.";

// Client-side refusals in this file go through here, so each carries the connection error state
// with empty third and fourth fields, unlike server errors, which are returned as the server sent
// them.
Ptr<const queen::ClientsErrorInfo> connectionError(const String& text) {
    return MuleInterface::makeErrorInfo(text, kStateConnection, "", "");
}

// The credential bytes of a sent request are not left in memory that is
// about to be freed.
void wipeCredential(const Ptr<queen::ClientsAuthMsg>& request) {
    // Only a request whose auth data exists is touched; the const_cast lets the message's own copy
    // be overwritten in place. Call it only after the RPC has been sent, or the message would hold
    // the wiped bytes when it goes out.
    if (request->authData()) {
        detail::wipe(const_cast<String&>(request->authData()->auxAuthInfo()));
    }
}

} // namespace

// Stores the database, user and password before anything else, even when already connected,
// because cancelQuery later logs a second session in from these saved values. The all-empty error
// info means success; a failure after the socket opens tears the session down again.
Ptr<const queen::ClientsErrorInfo> MuleInterface::authenticate(const String& database,
                                                               const String& user,
                                                               const String& password) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface authenticate - begin");
    dbName_ = database;
    userName_ = user;
    password_ = SecretString(password.data(), password.size());

    if (isConnected()) {
        OXLEN_MULE_LOG(logger_, 3, "MuleInterface authenticate - end. Already connected");
        // Already connected counts as success: the empty error info carries no SQL state, and no
        // RPC is sent.
        return makeErrorInfo("", "", "", "");
    }

    // isConnected() was false, so the state is reset before connectToDataSource opens a new
    // socket.
    state_ = Disconnected;
    OXLEN_MULE_LOG(logger_, 4, "Establishing connection");
    Ptr<const queen::ClientsErrorInfo> connected = connectToDataSource();
    // A failed connect returns without disconnect(), since no authenticate RPC has been sent on
    // it.
    if (hasError(connected)) {
        OXLEN_MULE_LOG(logger_, 1, "Failed to connect to data source");
        return connected;
    }
    // The login deadline is armed before the first authenticate RPC; ssoExchange reads what
    // remains of it through the socket's prepareWait. It is switched off only after a successful
    // login, while a failed one disconnects instead.
    applyDeadline(true);

    Ptr<const queen::ClientsErrorInfo> result;
    // Order of precedence: the token flag wins, then an SSO context, then a wallet reference, and
    // only otherwise is the password sent as given. With useTokenAuth_ set, the password argument
    // is sent as the token; with an SSO context, neither user nor password is sent.
    if (useTokenAuth_) {
        result = authenticateWithToken(database, user, password);
    } else if (ssoContext_) {
        result = authenticateSso(database);
    } else if (isWalletReference(password)) {
        bool ok = false;
        // On failure resolveWalletPassword leaves its error text in resolved with ok false, and
        // that text becomes the connection error; resolved is wiped after either branch.
        std::string resolved = resolveWalletPassword(password, ok);
        if (!ok) {
            result = connectionError(resolved);
        } else {
            // An explicit copy, so that no unnamed temporary holds the
            // secret past the call without being wiped.
            String secret(resolved);
            result = authenticatePasswd(database, user, secret);
            detail::wipe(secret);
        }
        detail::wipe(resolved);
    } else {
        result = authenticatePasswd(database, user, password);
    }

    if (hasError(result)) {
        // A refused login leaves nothing open: a later authenticate must
        // present the credentials again, and a retry leaks no socket. The
        // saved password goes with the connection.
        disconnect();
    } else {
        applyDeadline(false);
    }
    return result;
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::authenticatePasswd(const String& database,
                                                                     const String& user,
                                                                     const String& password) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface authenticatePasswd - begin");
    return authenticateRoad(kPassword, database, user, password);
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::authenticateWithToken(const String& database,
                                                                        const String& user,
                                                                        const String& token) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface authenticateWithToken - begin");
    return authenticateRoad(kToken, database, user, token);
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::authenticateSso(const String& database) {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface authenticateSso - begin");
    return authenticateRoad(kSso, database, "", "");
}

// Runs the first round for every road: user, database and client version go out without any
// credential, and the reply supplies the protocol version, feature vector and the auth type the
// server expects. Password and token then go out in a second authenticate RPC, while SSO continues
// in ssoExchange. The result is the server's own error info, or one built here.
Ptr<const queen::ClientsErrorInfo> MuleInterface::authenticateRoad(int road, const String& database,
                                                                   const String& givenUser,
                                                                   const String& credential) {
    // Log lines are attributed to the public entry point that chose the road, so traces read as
    // coming from authenticatePasswd, authenticateWithToken or authenticateSso.
    const char* roadFunction = road == kPassword ? "authenticatePasswd"
                               : road == kToken  ? "authenticateWithToken"
                                                 : "authenticateSso";
    String user = givenUser;
    // SSO ignores givenUser (authenticateSso passes an empty one) and sends the operating system's
    // logged-in user name instead; if that name can't be read, no RPC is made.
    if (road == kSso) {
        std::string osUser;
        if (!platform::loggedInUserName(osUser)) {
            OXLEN_MULE_LOG_AS(logger_, roadFunction, 1, "Failed to get logged in username");
            return connectionError("Failed to get logged in username");
        }
        user = osUser;
    }

    Ptr<queen::ClientsAuthMsg> request = queen::ClientsAuthMsg::create();
    setClientVersionInfo(request);
    if (road == kPassword) {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 3,
                          "Authenticating using passwd for user %s for database  %s ", user.c_str(),
                          database.c_str());
    } else if (road == kToken) {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 3,
                          "Authenticating using token for user %s for database  %s ", user.c_str(),
                          database.c_str());
    } else {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 3,
                          "Authenticating using sso for user %s for database %s", user.c_str(),
                          database.c_str());
    }
    Ptr<queen::ClientsUserInfo> userInfo = queen::ClientsUserInfo::create();
    userInfo->userNameIs(user);
    userInfo->dbNameIs(database);
    request->mutableAuthData()->mutableUserInfo()->copyFrom(
        Ptr<const net::ProtocolMessage>(userInfo));
    // Only the token road marks its first message; password and SSO first messages keep the
    // message's default type.
    if (road == kToken) request->authMsgTypeIs(queen::AUTH_TYPE_TOKEN);

    Ptr<queen::ClientsRpcService::AuthenticateRpc> rpc = stub_->newAuthenticateRpc();
    rpc->requestIs(request);
    OXLEN_MULE_LOG_AS(logger_, roadFunction, 3, "Calling authenticate RPC");
    stub_->authenticate(rpc);

    // First-round outcomes: Ok needs a reply body; AppError must carry the server's error; timeout
    // and transport failure become a broken-connection error for password and token. Everything
    // else, SSO timeouts included, reports the RPC's own error reason, in the internal state for
    // password and token and in the connection state for SSO.
    const int32 status = rpc->status();
    Ptr<queen::ClientsAuthRet> reply = rpc->response();
    if (status == net::RpcBase::Ok) {
        if (road != kSso)
            OXLEN_MULE_LOG_AS(logger_, roadFunction, 3, "authenticate RPC returned OK");
        // An Ok status with no reply body gives no version or auth type to read, so it is reported
        // as an unreported error.
        if (!reply) return detail::unreportedError(*rpc, kStateConnection);
    } else if (status == net::RpcBase::AppError) {
        if (road == kSso) {
            OXLEN_MULE_LOG_AS(logger_, roadFunction, 1, "authenticate RPC returned AppError");
        } else {
            OXLEN_MULE_LOG_AS(logger_, roadFunction, 1, "authenticate RPC returned App error");
        }
        // A refusal must carry the server's error; anything else would log
        // in without the credentials ever being sent.
        if (!reply || !hasError(reply->errInfo())) {
            return detail::unreportedError(*rpc, kStateConnection);
        }
        return reply->errInfo();
    } else if (road != kSso &&
               (status == net::RpcBase::Timeout || status == net::RpcBase::TransportError)) {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 1,
                          "authenticate RPC returned Transport/Timeout error");
        return connectionError(detail::kConnectionBroken);
    } else {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 1, "authenticate RPC returned unknown error");
        return makeErrorInfo(rpc->errorReason(), road == kSso ? kStateConnection : kStateInternal,
                             "", "");
    }

    // The version check comes before any reply field is used, so a mismatched server never has its
    // feature vector recorded.
    if (!validateProtocolVersion(request, reply)) {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 1, "Mule Protocol Version Mismatch");
        return connectionError(kVersionMismatch);
    }
    // Recorded from the first reply even when the road is refused just below; authenticate then
    // disconnects the refused login.
    featureVector_ = queen::FeatureBitVector::create(reply->muleFeatureVector());
    recordVersionStrings(request, reply);

    const int32 expected = reply->expectedAuthType();
    String refusal;
    // Password is also allowed when the server reports mixed mode. For example, expected type 2
    // (kSso) with gssMixedMode() true still goes on to send the password, while token and SSO need
    // an exact match.
    if (road == kPassword && !(expected == kPassword || reply->gssMixedMode())) {
        refusal = String("Server does not support password based authentication:") +
                  " Username: " + user + " Database: " + database;
    } else if (road == kToken && expected != kToken) {
        refusal = String("Server does not support Auth token based authentication:") +
                  " Username: " + user + " Database: " + database;
    } else if (road == kSso && expected != kSso) {
        refusal = String("Server does not support single sign on authentication:") +
                  "Username: " + user + " Database: " + database;
    }
    if (!refusal.empty()) {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 1, "%s", refusal.c_str());
        return connectionError(refusal);
    }

    // SSO has no fixed second round: the token exchange may take several RPCs, and its result is
    // returned as it is.
    if (road == kSso) return ssoExchange();

    // Second round: the credential.
    Ptr<queen::ClientsAuthMsg> second = queen::ClientsAuthMsg::create();
    // The second message holds only the type and the credential; user and database went in the
    // first round on the same connection.
    second->authMsgTypeIs(road == kPassword ? queen::AUTH_TYPE_PASSWORD : queen::AUTH_TYPE_TOKEN);
    second->mutableAuthData()->auxAuthInfoIs(credential);
    Ptr<queen::ClientsRpcService::AuthenticateRpc> secondRpc = stub_->newAuthenticateRpc();
    secondRpc->requestIs(second);
    OXLEN_MULE_LOG_AS(logger_, roadFunction, 3, "Calling authenticate RPC");
    stub_->authenticate(secondRpc);
    // Wiped as soon as the RPC has been sent and before the reply is examined, so the credential
    // does not sit in the request while the result is handled.
    wipeCredential(second);

    const int32 secondStatus = secondRpc->status();
    // Ok and AppError both return the reply's error info, which on Ok is the server's success
    // state. AppError without a real error, or either status with no reply, becomes an unreported
    // error; any other status goes through failedRpcError in the internal state.
    if (secondStatus == net::RpcBase::Ok || secondStatus == net::RpcBase::AppError) {
        OXLEN_MULE_LOG_AS(logger_, roadFunction, 3, "authenticate RPC returned OK/App Error");
        Ptr<queen::ClientsAuthRet> secondReply = secondRpc->response();
        if (!secondReply ||
            (secondStatus == net::RpcBase::AppError && !hasError(secondReply->errInfo()))) {
            return detail::unreportedError(*secondRpc, kStateConnection);
        }
        return secondReply->errInfo();
    }
    return detail::failedRpcError(logger_, *secondRpc, "authenticate", kStateInternal, roadFunction,
                                  __LINE__);
}

// Drives the SSPI/GSS token loop once the server has agreed to single sign-on. Each token the
// context produces goes out in an AUTH_TYPE_SSO message, and each non-empty token in a reply is
// fed back as the next input. The loop ends when either side has nothing more to send, and only an
// established context then counts as a login.
Ptr<const queen::ClientsErrorInfo> MuleInterface::ssoExchange() {
    const String& libraryPath = ssoContext_->gssLibraryPath();
    // An empty path skips the check; a given path that is missing is refused before any context
    // exists, so there is nothing to free.
    if (!libraryPath.empty() && !pathExists(libraryPath, false)) {
        OXLEN_MULE_LOG_AS(logger_, "authenticateSso", 1,
                          "Specified GSS shared library path %s does not exist",
                          libraryPath.c_str());
        return connectionError("Specified GSS shared library path " + libraryPath +
                               " does not exist");
    }

    SspiContext ctx;
    Ptr<const queen::ClientsErrorInfo> result;
    // The server's host name is the target. If initialisation fails, the loop is skipped and the
    // failure is reported with the context's error text.
    bool failed = sspiInitContext(&ctx, nullptr, host_.c_str()) != 0;
    Ptr<queen::ClientsAuthRet> lastReply;
    while (!failed) {
        Ptr<queen::ClientsAuthMsg> request = queen::ClientsAuthMsg::create();
        // The KDC exchanges inside a step have no deadline of their own:
        // the step gets what is left of the login's, like every wait on the
        // socket (0 when there is none, -1 once it has passed).
        const int stepMsecs = socket_ ? socket_->prepareWait() : 0;
        if (sspiNextTokenWithin(&ctx, stepMsecs) != 0) {
            failed = true;
            break;
        }
        // A zero tokenToSend means the context has no further output for the server.
        if (ctx.tokenToSend == 0) {
            // Nothing more to send: done on our side, but only a context
            // that verified the server counts as a login.
            failed = sspiRequireEstablished(&ctx) != 0;
            break;
        }
        request->authMsgTypeIs(queen::AUTH_TYPE_SSO);
        {
            // A named copy, wiped once the message holds its own.
            String token(ctx.outputToken, ctx.outputLength);
            const WipedOnScopeExit wiped(token);
            request->mutableAuthData()->auxAuthInfoIs(token);
        }
        Ptr<queen::ClientsRpcService::AuthenticateRpc> rpc = stub_->newAuthenticateRpc();
        rpc->requestIs(request);
        OXLEN_MULE_LOG_AS(logger_, "authenticateSso", 3, "Calling authenticate RPC");
        stub_->authenticate(rpc);
        wipeCredential(request);
        const int32 status = rpc->status();
        Ptr<queen::ClientsAuthRet> reply = rpc->response();
        // An AppError whose reply carries no error is still a failure, reported as unreported
        // rather than taken as a login.
        if (status == net::RpcBase::AppError) {
            OXLEN_MULE_LOG_AS(logger_, "authenticateSso", 1, "authenticate RPC returned App error");
            result = reply && hasError(reply->errInfo())
                         ? Ptr<const queen::ClientsErrorInfo>(reply->errInfo())
                         : detail::unreportedError(*rpc, kStateConnection);
            break;
        }
        // Any status other than Ok or AppError, timeouts included, ends the exchange with the
        // RPC's own error reason in the connection state.
        if (status != net::RpcBase::Ok) {
            OXLEN_MULE_LOG_AS(logger_, "authenticateSso", 1,
                              "authenticate RPC returned unknown error");
            result = makeErrorInfo(rpc->errorReason(), kStateConnection, "", "");
            break;
        }
        if (!reply) {
            result = detail::unreportedError(*rpc, kStateConnection);
            break;
        }
        // An empty reply token means the server has nothing further; the login stands only if the
        // context is established.
        if (reply->auxAuthInfo().empty()) {
            failed = sspiRequireEstablished(&ctx) != 0;
            break;
        }
        // The reply owns the token bytes until the next reply replaces it.
        lastReply = reply;
        // inputToken points into lastReply's string rather than into a copy, so lastReply must
        // stay alive until the next step has consumed the token.
        ctx.inputToken = lastReply->auxAuthInfo().data();
        ctx.inputLength = static_cast<uint32_t>(lastReply->auxAuthInfo().size());
    }
    // failed covers a failed initialisation, a failed step and a context that was not established;
    // server errors are already held in result and never set failed.
    if (failed) {
        String text = String("Failed to initialize gss for authentication: ") +
                      (ctx.errorText != nullptr ? ctx.errorText : "Unknown Error");
        OXLEN_MULE_LOG_AS(logger_, "authenticateSso", 1, "%s", text.c_str());
        result = connectionError(text);
    } else if (!result) {
        OXLEN_MULE_LOG_AS(logger_, "authenticateSso", 3,
                          "MuleInterface authenticateSso - end. Authenticated");
        result = makeErrorInfo("", "", "", "");
    }
    // Freed on every path that reaches sspiInitContext, a failed initialisation included.
    sspiFreeContext(&ctx);
    return result;
}

} // namespace mule
} // namespace oxlen
