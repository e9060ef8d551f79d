/*
 * Builds and drives one OpenSSL session over a shared SocketHandle. A constructor creates the
 * library context, loads certificate, key and CA locations, caps the protocol and makes the
 * connection handle. attachSocket then binds the handle to the descriptor, installs the per-call
 * deadline callback and registers the close-notification hook. A failed SSL_CHECK records the
 * first failure in setupError_ and stops set-up. connect and accept run handshakeStep, which
 * judges the peer certificate into hsStatus_; read and write go through transfer, which re-checks
 * that status and maps each outcome onto Done, Retry, Closed or Failed.
 */
#include "common/networking/ssl_context.h"

#include <cerrno>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "common/base/assertions.h"
#include "common/platform/socket.h"

namespace oxlen {
namespace net {

String sslTrustedCAFile("");
String sslTrustedCADir("");
String sslCertFile("/home/dunmere/certs/server.cert");
String sslPrivateKeyFile("/home/dunmere/certs/server.key");
int sslCertFileType = 1;
bool sslAllowSelfSigned = false;
bool sslRequirePeerCert = false;

namespace {

// Prefix of every setupError_ report, followed by the source line of the check that failed.
const char kSourcePath[] = "common/networking/cpp/SslContext";

// The library's reasons queued since the last clear, oldest first.
String libraryErrors() {
    String text;
    unsigned long code;
    // Drains the whole queue, so the next library call's reasons start from empty.
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

// Runs before each read and write that OpenSSL makes on the descriptor: the
// socket's limits are narrowed to what is left of its deadline, so that a
// peer trickling a record byte by byte cannot stretch one TLS step past it.
// A passed deadline aborts the call (errno EAGAIN, deadlineExpired() set).
long deadlineBeforeEachCall(BIO* bio, int oper, const char*, size_t, int, long, int ret, size_t*) {
    // Only data reads and writes are gated; every other BIO operation passes through with the
    // library's own return value.
    if (oper != BIO_CB_READ && oper != BIO_CB_WRITE) return ret;
    // The argument is the raw SocketHandle pointer that attachSocket took from socket_.
    SocketHandle* socket = reinterpret_cast<SocketHandle*>(BIO_get_callback_arg(bio));
    if (socket != nullptr && socket->prepareWait() < 0) {
        // Returning -1 from the pre-operation callback skips the read or write; with the retry
        // flags cleared the library sees a hard failure rather than a would-block, and errno stays
        // EAGAIN from prepareWait.
        BIO_clear_retry_flags(bio);
        return -1;
    }
    return ret;
}

} // namespace

// Stringizes the condition for the report and passes the source line; the caller gets check's bool
// result.
#define SSL_CHECK(cond, function) check((cond), #cond, function, __LINE__)

Ptr<SslContext> SslContext::create(const Ptr<SocketHandle>& socket, bool isServer,
                                   const String& certFile, const String& pKeyFile, int type) {
    // Both subclasses do all set-up in their constructors, so an object is returned even when
    // set-up failed.
    if (isServer) return Ptr<SslContext>(new SslServerContext(socket, certFile, pKeyFile, type));
    return Ptr<SslContext>(new SslClientContext(socket, certFile, pKeyFile, type));
}

SslContext::SslContext(const Ptr<SocketHandle>& socket) : socket_(socket) {}

SslContext::~SslContext() {
    // Only a context whose hook is still registered sends the notification here; a newer owner's
    // hook, or one that close() already ran, is left alone.
    if (socket_ && socket_->beforeCloseOwnedBy(this)) {
        shutdownTls();
        socket_->beforeCloseClear(this);
    }
    // The connection handle is freed before the library context it was made from.
    if (sslHandle_) SSL_free(sslHandle_);
    if (sslCtx_) SSL_CTX_free(sslCtx_);
    sslHandle_ = nullptr;
    sslCtx_ = nullptr;
}

// Sends the close notification of a completed handshake while the socket is
// still ours. The peer's notification is not awaited.
void SslContext::shutdownTls() {
    if (!sslHandle_ || !socket_ || !socket_->isOpen() || !SSL_is_init_finished(sslHandle_)) return;
    // The error queue is cleared on both sides of the call so that a failed shutdown leaves no
    // reasons behind for a later classification.
    ERR_clear_error();
    errno = 0;
    SSL_shutdown(sslHandle_);
    ERR_clear_error();
}

bool SslContext::check(bool ok, const char* expression, const char* function, int line) {
    if (ok) return true;
    if (!setupError_.empty()) return false; // keep the first report
    setupError_ = kSourcePath;
    setupError_ += ":";
    setupError_ += String(static_cast<int64>(line));
    setupError_ += ": ";
    setupError_ += function;
    setupError_ += ": ";
    setupError_ += expression;
    String reasons = libraryErrors();
    if (!reasons.empty()) {
        setupError_ += " (";
        setupError_ += reasons;
        setupError_ += ")";
    }
    // Any failed check also marks the handshake failed, so handshakeStep and transfer refuse the
    // context.
    hsStatus_ = HS_FAILED;
    return false;
}

bool SslContext::certAndPrivateKey(const String& certFile, const String& pKeyFile, int type) {
    const char* fn = "certAndPrivateKey";
    // The checks short-circuit in order, so the report names the first one that failed; the last
    // check confirms that the key matches the certificate.
    return SSL_CHECK("" != certFile, fn) && SSL_CHECK("" != pKeyFile, fn) &&
           SSL_CHECK(SSL_CTX_use_certificate_file(sslCtx_, certFile.c_str(), type) == 1, fn) &&
           SSL_CHECK(SSL_CTX_use_PrivateKey_file(sslCtx_, pKeyFile.c_str(), type) == 1, fn) &&
           SSL_CHECK(SSL_CTX_check_private_key(sslCtx_) == 1, fn);
}

bool SslContext::trustedCALocations() {
    // With neither location set nothing is loaded, not even the library's default locations.
    if (sslTrustedCAFile.empty() && sslTrustedCADir.empty()) return true;
    const char* caFile = sslTrustedCAFile.empty() ? nullptr : sslTrustedCAFile.c_str();
    const char* caPath = sslTrustedCADir.empty() ? nullptr : sslTrustedCADir.c_str();
    return SSL_CHECK(SSL_CTX_load_verify_locations(sslCtx_, caFile, caPath) == 1,
                     "trustedCALocations");
}

bool SslContext::partialWriteMode(const char* function) {
    // Protocol capped at TLS 1.2 and read-ahead off: see the header.
    if (!SSL_CHECK(SSL_CTX_set_max_proto_version(sslCtx_, TLS1_2_VERSION) == 1, function))
        return false;
    // Set on the library context, so the handle made from it later inherits it.
    SSL_CTX_set_read_ahead(sslCtx_, 0);
    // New contexts carry other mode bits (auto-retry); only partial writes matter.
    return SSL_CHECK((SSL_CTX_set_mode(sslCtx_, SSL_MODE_ENABLE_PARTIAL_WRITE) &
                      SSL_MODE_ENABLE_PARTIAL_WRITE) != 0,
                     function);
}

bool SslContext::bindHandle(const char* function) {
    sslHandle_ = SSL_new(sslCtx_);
    if (!SSL_CHECK(NULL != sslHandle_, function)) return false;
    return attachSocket(function);
}

bool SslContext::attachSocket(const char* function) {
    if (!SSL_CHECK(socket_ && socket_->isOpen(), function)) return false;
    if (!SSL_CHECK(SSL_set_fd(sslHandle_, socket_->sock()) == 1, function)) return false;
    BIO* bio = SSL_get_rbio(sslHandle_); // one socket BIO reads and writes
    if (!SSL_CHECK(bio != nullptr && bio == SSL_get_wbio(sslHandle_), function)) return false;
    // Installed before any handshake step, so every read and write the library makes is bounded by
    // what is left of the deadline.
    BIO_set_callback_ex(bio, deadlineBeforeEachCall);
    BIO_set_callback_arg(bio, reinterpret_cast<char*>(socket_.ptr()));
    // Registering replaces any earlier owner's hook; the lambda captures this, which is why the
    // destructor clears the hook while it is still the owner.
    socket_->beforeCloseIs(this, [this] { shutdownTls(); });
    return true;
}

SslClientContext::SslClientContext(const Ptr<SocketHandle>& socket, const String& certFile,
                                   const String& pKeyFile, int type)
    : SslContext(socket) {
    const char* fn = "SslClientContext";
    // Loading the error strings lets libraryErrors() give readable reasons; clearing the queue
    // drops reasons left by earlier, unrelated calls.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    sslInterfaces_ = TLS_client_method();
    if (!SSL_CHECK(NULL != sslInterfaces_, fn)) return;
    sslCtx_ = SSL_CTX_new(sslInterfaces_);
    if (!SSL_CHECK(NULL != sslCtx_, fn)) return;
    // A client presents a certificate only when one is named, and then the key becomes mandatory
    // too.
    if (!certFile.empty()) {
        if (!SSL_CHECK("" != pKeyFile, fn)) return;
        if (!certAndPrivateKey(certFile, pKeyFile, type)) return;
    }
    if (!trustedCALocations()) return;
    if (!partialWriteMode(fn)) return;
    // The result is not needed: a failure is already recorded in setupError_.
    bindHandle(fn);
}

SslServerContext::SslServerContext(const Ptr<SocketHandle>& socket, const String& certFile,
                                   const String& pKeyFile, int type)
    : SslContext(socket) {
    const char* fn = "SslServerContext";
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    sslInterfaces_ = TLS_server_method();
    if (!SSL_CHECK(NULL != sslInterfaces_, fn)) return;
    sslCtx_ = SSL_CTX_new(sslInterfaces_);
    if (!SSL_CHECK(NULL != sslCtx_, fn)) return;
    // Unlike the client, the server always requires a certificate and key, and loads the CA
    // locations before them.
    if (!trustedCALocations()) return;
    if (!SSL_CHECK("" != certFile, fn) || !SSL_CHECK("" != pKeyFile, fn)) return;
    if (!certAndPrivateKey(certFile, pKeyFile, type)) return;
    if (!partialWriteMode(fn)) return;
    sslHandle_ = SSL_new(sslCtx_);
    if (!SSL_CHECK(NULL != sslHandle_, fn)) return;
    // Under sslRequirePeerCert the server requests and verifies a client certificate on the first
    // handshake only; a client that sends none is refused in handshakeStep.
    if (sslRequirePeerCert)
        SSL_set_verify(sslHandle_, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, nullptr);
    attachSocket(fn);
}

// The base versions are what a context gets for the side it was not made for: accept on a client,
// connect on a server.
int SslContext::connect() { return Failed; }
int SslContext::accept() { return Failed; }

int SslClientContext::connect() { return handshakeStep(true); }
int SslServerContext::accept() { return handshakeStep(false); }

int SslContext::classifySslError(int ret) {
    // Saved first because SSL_get_error may change errno.
    int err = errno; // before the library can touch it
    switch (SSL_get_error(sslHandle_, ret)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_CONNECT:
        case SSL_ERROR_WANT_ACCEPT: return Retry;
        // The peer's close notification is Closed, not Failed.
        case SSL_ERROR_ZERO_RETURN: return Closed;
        case SSL_ERROR_SYSCALL:
            // errno is cleared before every call, so a peer's EOF (errno 0)
            // is Failed and never an endless retry.
            return (err == EINTR || err == EAGAIN) ? Retry : Failed;
        default: return Failed;
    }
}

int SslContext::afterRetry(int ret, int err) {
    // The socket blocks, so the library asks for a retry only after its own
    // wait in the kernel ended: by the socket's deadline (SO_RCVTIMEO /
    // SO_SNDTIMEO: EAGAIN), which was the step's one wait, or by a signal.
    if (socket_->timeoutMsecs() > 0 && platform::isDeadlineExpired(err)) {
        socket_->deadlineExpiredIs(true);
        return Failed;
    }
    if (err == EINTR) return Retry;
    return waitForRetry(ret);
}

int SslContext::waitForRetry(int ret) {
    if (!socket_ || socket_->timeoutMsecs() <= 0) return Retry;
    int e = SSL_get_error(sslHandle_, ret);
    // The write direction is also used for a pending connect; every other request waits for
    // readability.
    bool forWrite = e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_CONNECT;
    int ready = socket_->waitReady(forWrite);
    if (ready == 1) return Retry;
    // 0 from waitReady means the deadline expired; -1 is another wait error.
    if (ready == 0) socket_->deadlineExpiredIs(true);
    return Failed;
}

int SslContext::handshakeStep(bool client) {
    // A context whose set-up failed never reaches the library.
    if (!setupError_.empty() || !sslHandle_) {
        hsStatus_ = HS_FAILED;
        return Failed;
    }
    // Stepping again after Failed, Closed or a completed handshake trips this assertion, because
    // each of them leaves a later state.
    OXLEN_ASSERT_LE(hsStatus_, static_cast<int>(HS_PENDING));
    if (!socket_->isOpen()) {
        hsStatus_ = HS_FAILED;
        return Failed;
    }
    // The queue, errno and the expired flag are reset, so the classification and deadlineExpired()
    // reflect only this call.
    ERR_clear_error();
    errno = 0;
    socket_->deadlineExpiredIs(false);
    int ret = client ? SSL_connect(sslHandle_) : SSL_accept(sslHandle_);
    int err = errno;
    if (ret <= 0) {
        // Marked failed first, so only a step that is still Retry after afterRetry becomes
        // pending. Example: WANT_READ on a socket that becomes ready gives Retry and HS_PENDING;
        // the same with an expired deadline gives Failed and HS_FAILED.
        hsStatus_ = HS_FAILED;
        int r = classifySslError(ret);
        if (r == Retry) r = afterRetry(ret, err);
        if (r == Retry) hsStatus_ = HS_PENDING;
        return r;
    }
    if (SSL_get_error(sslHandle_, ret) != SSL_ERROR_NONE) {
        if (client) return Failed;
        OXLEN_ASSERT_EQ(SSL_get_error(sslHandle_, ret), 0);
    }
    hsStatus_ = HS_DONE;
    // The get1 call takes a reference, which is freed at once: only the certificate's presence
    // matters here.
    X509* cert = SSL_get1_peer_certificate(sslHandle_);
    if (!cert) {
        hsStatus_ = HS_NOPEERCERT;
        // A client always needs the server's certificate; a server needs the client's only under
        // sslRequirePeerCert, and otherwise goes on to the verification result.
        if (client || sslRequirePeerCert) return Failed;
    } else {
        X509_free(cert);
    }
    long v = SSL_get_verify_result(sslHandle_);
    if (v == X509_V_OK) return Done;
    // A self-signed leaf is the only verification error that can be let through, and only while
    // sslAllowSelfSigned is set.
    if (v == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        hsStatus_ = HS_SELFSIGNEDCERT;
        return sslAllowSelfSigned ? Done : Failed;
    }
    return Failed;
}

int SslContext::verifyHandshakeStatus() {
    // The judgement is made again from hsStatus_ and the current settings, so a change to
    // sslAllowSelfSigned or sslRequirePeerCert after the handshake takes effect at the next
    // transfer; 0 means Done.
    switch (hsStatus_) {
        case HS_NONE:
        case HS_PENDING:
        case HS_FAILED: return Failed;
        case HS_SELFSIGNEDCERT: return sslAllowSelfSigned ? 0 : Failed;
        case HS_NOPEERCERT: return sslRequirePeerCert ? Failed : 0;
        case HS_DONE: return 0;
        default: OXLEN_ASSERT_EQ(hsStatus_, static_cast<int>(HS_DONE)); return Failed;
    }
}

int SslContext::write(const char* buffer, int length, int& bytes) {
    return transfer([&] { return SSL_write(sslHandle_, buffer, length); }, bytes);
}

int SslContext::read(char* buffer, int length, int& bytes) {
    return transfer([&] { return SSL_read(sslHandle_, buffer, length); }, bytes);
}

// One TLS read or write: refused before an accepted handshake, with errno and
// the error queue cleared first so that the classification sees only this call.
template <class Step>
int SslContext::transfer(Step step, int& bytes) {
    int r = verifyHandshakeStatus();
    if (r != 0) return r;
    if (!socket_->isOpen()) return Failed;
    ERR_clear_error();
    errno = 0;
    socket_->deadlineExpiredIs(false);
    int n = step();
    int err = errno;
    // bytes receives the raw library result even on failure, such as 0 or -1.
    bytes = n;
    // Only a positive count is Done; any other result is classified, so the peer's close
    // notification becomes Closed.
    if (n > 0) return Done;
    r = classifySslError(n);
    if (r != Retry) return r;
    return afterRetry(n, err);
}

} // namespace net
} // namespace oxlen
