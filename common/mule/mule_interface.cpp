// Session object, connection set-up, disconnecting and the COPY forwarders.
#include "common/mule/mule_interface.h"

#include <algorithm>
#include <cerrno>

#include "common/mule/clients_stub.h"
#include "common/mule/mule_interface_internal.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/rpc_client.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_connection.h"
#include "common/networking/sync_http_client.h"
#include "common/platform/host_resolver.h"
#include "common/platform/path_status.h"
#include "common/platform/socket.h"

namespace oxlen {
namespace mule {

namespace detail {

// Source tag that the detail helpers and transportDisconnected pass to the logger.
const char kLogFile[] = "common/mule/cpp/MuleInterface";
const char kTransportDisconnected[] = "Transport disconnected";
const char kConnectionBroken[] = "Database connection broken";
const char kStateConnection[] = "08006";
const char kStateInternal[] = "XX000";

// Error info for an RPC that gave no error of its own: its errorReason, or "Application error"
// when that is empty, under the caller's SQL state with empty severity and detail.
Ptr<const queen::ClientsErrorInfo> unreportedError(const net::RpcBase& rpc, const char* sqlState) {
    const String& reason = rpc.errorReason();
    return MuleInterface::makeErrorInfo(reason.empty() ? String("Application error") : reason,
                                        sqlState, "", "");
}

// Maps a failed RPC by its status. Timeout and TransportError become "Database connection broken"
// under 08006, whatever otherState is. Any other status keeps the RPC's errorReason under
// otherState. Each branch logs at level 1 when a logger is set, naming rpcName and the caller's
// function and line.
Ptr<const queen::ClientsErrorInfo> failedRpcError(const Ptr<MuleLogger>& logger,
                                                  const net::RpcBase& rpc, const char* rpcName,
                                                  const char* otherState, const char* function,
                                                  int line) {
    const int32 status = rpc.status();
    if (status == net::RpcBase::Timeout || status == net::RpcBase::TransportError) {
        if (logger) {
            logger->log(1, kLogFile, function, line, "%s RPC returned Transport/Timeout error",
                        rpcName);
        }
        return MuleInterface::makeErrorInfo(kConnectionBroken, kStateConnection, "", "");
    }
    if (logger) logger->log(1, kLogFile, function, line, "%s RPC returned unknown error", rpcName);
    return MuleInterface::makeErrorInfo(rpc.errorReason(), otherState, "", "");
}

} // namespace detail

namespace {

// The socket deadline in milliseconds for `seconds` (0: none), bounded so
// that it fits an int.
int deadlineMsecs(uint32 seconds) {
    // The clamp keeps the product under INT_MAX: 5 s gives 5000 ms, 3,000,000 s is cut to
    // 2,000,000 and gives 2,000,000,000 ms, and 0 stays 0, meaning no deadline.
    return static_cast<int>(std::min<uint32>(seconds, 2000000U)) * 1000;
}

} // namespace

using detail::kStateConnection;

const char MuleInterface::walletFailureState[] = "QWERR";

Ptr<MuleInterface> MuleInterface::create(const String& host, uint16 port, Ptr<SslClientContext> ssl,
                                         Ptr<SsoClientContext> sso, bool useTokenAuth,
                                         Ptr<MuleLogger> logger) {
    // The constructor is private, so sessions are only made here, and they start unconnected.
    return Ptr<MuleInterface>(new MuleInterface(host, port, ssl, sso, useTokenAuth, logger));
}

MuleInterface::MuleInterface(const String& host, uint16 port, Ptr<SslClientContext> ssl,
                             Ptr<SsoClientContext> sso, bool useTokenAuth, Ptr<MuleLogger> logger)
    : host_(host),
      port_(port),
      sslContext_(ssl),
      ssoContext_(sso),
      useTokenAuth_(useTokenAuth),
      logger_(logger),
      preparedCopyModes_(HashMap<String, CopyMode>::create()) {
    // Sets the process-wide release numbers that the static accessors report.
    initReleaseNumbers();
}

MuleInterface::~MuleInterface() {
    // A fetch thread must never outlive its session.
    terminateResultFetcherIfActive();
    // Closing comes after the fetcher has stopped because that thread uses the connection; the
    // saved password is wiped last.
    closeSocket();
    wipePassword();
}

bool MuleInterface::pathExists(const String& path, bool mustBeDirectory) {
    return platform::pathExists(path, mustBeDirectory);
}

Ptr<const queen::ClientsErrorInfo> MuleInterface::transportDisconnected(const char* function,
                                                                        int line) {
    // Only the recorded state changes: the socket is left as it is, and the result carries the
    // connection state 08006.
    state_ = Disconnected;
    if (logger_)
        logger_->log(1, detail::kLogFile, function, line, "%s", detail::kTransportDisconnected);
    return makeErrorInfo(detail::kTransportDisconnected, kStateConnection, "", "");
}

void MuleInterface::closeSocket() {
    // The SocketHandle is the socket's one owner: the HTTP client, its TLS
    // context and the COPY connection share it, and it closes the
    // descriptor exactly once, whoever asks first.
    if (socket_) socket_->close();
    // Dropping the reference makes isConnected false even if another holder of the handle keeps it
    // alive.
    socket_ = nullptr;
}

void MuleInterface::applyDeadline(bool on) {
    // Without an open socket there is nothing to bound; off sets 0, which removes the deadline.
    if (!socket_ || !socket_->isOpen()) return;
    socket_->timeoutMsecsIs(on ? deadlineMsecs(timeoutSecs_) : 0);
}

void MuleInterface::wipePassword() { password_.wipe(); }

Ptr<const queen::ClientsErrorInfo> MuleInterface::connectToDataSource() {
    OXLEN_MULE_LOG(logger_, 4, "MuleInterface connectToDataSource - begin");

    // Every connection failure below carries 08006 with empty severity and detail.
    auto failure = [](const String& text) {
        return Ptr<const queen::ClientsErrorInfo>(makeErrorInfo(text, kStateConnection, "", ""));
    };

    if (sslContext_) {
        const SslClientContext& ssl = *sslContext_;
        // The certificate and the key go together: the check fails when exactly one of the two
        // paths is empty, for example a certificate with no key.
        if (ssl.privateKeyPath().empty() != ssl.certificatePath().empty()) {
            static const char text[] =
                "Invalid parameters to initialize SSL: Both certificate "
                "path and private key path must be specified";
            OXLEN_MULE_LOG(logger_, 1, "%s", text);
            return failure(text);
        }
        // Each optional TLS path is checked only when it is set; the trusted CA directory must be
        // a directory, while the other paths only have to exist.
        if (!ssl.certificatePath().empty() && !pathExists(ssl.certificatePath(), false)) {
            OXLEN_MULE_LOG(logger_, 1, "Specified ssl certificate file path %s does not exists",
                           ssl.certificatePath().c_str());
            return failure("Specified ssl certificate file path " + ssl.certificatePath() +
                           " does not exist");
        }
        if (!ssl.privateKeyPath().empty() && !pathExists(ssl.privateKeyPath(), false)) {
            OXLEN_MULE_LOG(logger_, 1, "Specified ssl private key file path %s does not exists",
                           ssl.privateKeyPath().c_str());
            return failure("Specified ssl private key file path" + ssl.privateKeyPath() +
                           " does not exist");
        }
        if (!ssl.trustedCaDir().empty() && !pathExists(ssl.trustedCaDir(), true)) {
            OXLEN_MULE_LOG(logger_, 1, "Specified trusted CA directory path %s does not exists",
                           ssl.trustedCaDir().c_str());
            return failure("Specified trusted CA directory path " + ssl.trustedCaDir() +
                           " is not valid a valid directory");
        }
        if (!ssl.trustedCaFile().empty() && !pathExists(ssl.trustedCaFile(), false)) {
            OXLEN_MULE_LOG(logger_, 1, "Specified trusted CA filename %s does not exists",
                           ssl.trustedCaFile().c_str());
            return failure("Specified trusted CA filename " + ssl.trustedCaFile() +
                           " does not exist");
        }
    }

    // A connection still open (a caller that connects twice) is closed
    // first, so no descriptor is leaked; a background fetcher whose
    // connection has gone stops before its session's objects are replaced.
    terminateResultFetcherIfActive();
    closeSocket();
    // A negative descriptor means no socket could be made.
    int sock = platform::tcpSocket();
    if (sock < 0) {
        OXLEN_MULE_LOG(logger_, 1, "Transport Error");
        return failure("Transport Error");
    }
    // From here the handle owns the descriptor, so every failure path below closes it through the
    // handle.
    Ptr<net::SocketHandle> handle = net::SocketHandle::adopt(sock);

    std::string dotted;
    uint32_t address = 0;
    // The host is resolved to a dotted IPv4 string, then parsed to a number; a failure at either
    // step ends the attempt.
    if (!platform::resolveIpv4(host_, dotted) || !platform::parseIpv4(dotted.c_str(), address)) {
        String text = "Failed to resolve address of " + host_ + ". Please check the host address.";
        OXLEN_MULE_LOG(logger_, 1, "%s", text.c_str());
        handle->close();
        return failure(text);
    }

    // The same clamped deadline bounds the connect; 0 passes no limit.
    int connectMsecs = deadlineMsecs(timeoutSecs_);
    if (platform::connectIpv4(sock, address, port_, connectMsecs) != 0) {
        handle->close();
        OXLEN_MULE_LOG(logger_, 1, "Failed to connect to %s. Please check the host address.",
                       host_.c_str());
        return failure("Failed to connect to " + host_ + ". Please check the host address.");
    }
    platform::setNoDelay(sock);
    // The socket deadline is set only when one is configured, so the TLS handshake and the login
    // RPCs that follow are bounded by it.
    if (connectMsecs > 0) handle->timeoutMsecsIs(connectMsecs);

    ssize_t sent;
    // The one-byte "Z" is resent when a signal interrupts the send; any other error, or a
    // zero-byte send, fails the connection.
    do {
        sent = handle->send("Z", 1);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) {
        handle->close();
        OXLEN_MULE_LOG(logger_, 1, "Failed to connect to server");
        return failure("Transport Error: Failed to connect  to the server");
    }

    // The handle is recorded before the TLS set-up so that disconnect() on a failure below closes
    // it.
    socket_ = handle;
    Ptr<net::InboundReader> reader = net::InboundReader::create(handle);
    Ptr<net::SyncHttpClient> http;
    if (sslContext_) {
        // TLS settings come from the context; writes are always encrypted, and reads only when the
        // context asks for it.
        Ptr<net::SyncHttpClient::SslGlobals> globals(new net::SyncHttpClient::SslGlobals());
        globals->encryptWrites = true;
        globals->encryptReads = sslContext_->encryptReads();
        globals->allowSelfSignedPeer = sslContext_->selfSignedPeer();
        globals->certFileType = sslContext_->certFileType();
        globals->certFile = sslContext_->certificatePath();
        globals->privateKeyFile = sslContext_->privateKeyPath();
        globals->trustedCADir = sslContext_->trustedCaDir();
        globals->trustedCAFile = sslContext_->trustedCaFile();
        http = net::SyncHttpClient::create(reader, globals);
        // A failed handshake goes through disconnect(), which also wipes the saved password and
        // sets state Disconnected.
        if (http->setupSsl() != 0) {
            disconnect();
            return failure("Transport Error: Failed to setup SSL");
        }
    } else {
        http = net::SyncHttpClient::create(reader, nullptr);
    }
    if (!http->connected()) {
        // The peer went away between the first byte and the client's set-up
        // (its addresses could not be read): the client has closed the
        // socket.
        disconnect();
        OXLEN_MULE_LOG(logger_, 1, "Failed to connect to server");
        return failure("Transport Error: Failed to connect  to the server");
    }

    // The COPY connection reads through the same InboundReader as the HTTP client, so both consume
    // one inbound stream in order.
    Ptr<SyncConnection> connection(new SyncConnection(reader));
    copyUtil_ = CopyMsgUtil::create(connection, CopyMsgUtil::kInitialOutCapacity);
    rpcClient_ = net::RpcClientOnSyncHttp::create(http);
    // The stub names its service "ClientsRpcService" on the new RPC client.
    stub_ = queen::ClientsRpcServiceClientStub::create(rpcClient_, "ClientsRpcService");

    // Idle is set only once every object is in place; the empty error info is the success result.
    state_ = Idle;
    OXLEN_MULE_LOG(logger_, 4, "MuleInterface connectToDataSource - end. Connected");
    return makeErrorInfo("", "", "", "");
}

void MuleInterface::disconnect() {
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface disconnect - begin");
    // The order matters: the fetcher stops before its connection is closed, and the password goes
    // with the connection.
    terminateResultFetcherIfActive();
    closeSocket();
    wipePassword();
    state_ = Disconnected;
}

// Unlike disconnect(), this neither stops a fetcher nor wipes the password: only the connection
// and the state go.
void MuleInterface::copyFailed() {
    closeSocket();
    state_ = Disconnected;
}

void MuleInterface::putCopyData(const char* data, int32 length) {
    try {
        copyUtil_->putCopyData(data, length);
    } catch (const ConnectionClosed&) {
        // The server ended the COPY IN (an ErrorResponse waits on the
        // connection, for getCopyResult): nothing read is out of step.
        throw;
    } catch (...) {
        // Any other failure leaves the stream position unknown, so the connection is closed before
        // the exception passes on.
        copyFailed();
        throw;
    }
}

void MuleInterface::putCopyEnd(bool success) {
    try {
        copyUtil_->putCopyEnd(success);
    } catch (const ConnectionClosed&) {
        throw; // as in putCopyData
    } catch (...) {
        copyFailed();
        throw;
    }
}

void MuleInterface::getCopyResult(String& text) {
    try {
        copyUtil_->getCopyResult(text);
    } catch (...) {
        // Here every exception, ConnectionClosed included, closes the connection before it passes
        // on.
        copyFailed();
        throw;
    }
}

} // namespace mule
} // namespace oxlen
