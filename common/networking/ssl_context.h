// TLS contexts: one TLS session over one connected TCP socket, on OpenSSL.
//
// A context makes its own library context and connection handle for the
// socket, runs the handshake one step at a time (connect on the client side,
// accept on the server side), judges the peer's certificate when the
// handshake completes, and offers read and write steps that re-check that
// judgement before every transfer. Every step returns a StepResult; nothing
// throws.
//
// Protocol: TLS up to 1.2 (a TLS 1.3 server's session tickets would arrive
// after the handshake and mix with the plain bytes that share the socket),
// read-ahead off (OpenSSL must never take bytes beyond the current record:
// the COPY data that follows travels in clear on the same socket), partial
// writes on.
//
// Peer checks on the client side: the verification result must be X509_V_OK,
// or "self-signed leaf" while sslAllowSelfSigned is set. The chain is
// verified against the trusted CA file or directory when one is configured
// (no default locations are loaded). The certificate's names are not
// compared with the peer's address: loaders are reached at the addresses the
// cluster reports, so any certificate the CA signed is accepted for any node.
// No server name (SNI) is sent.
//
// Deadlines: a step that has to wait for the socket waits at most what is
// left of the socket's deadline (SocketHandle::timeoutMsecs), once: an
// expired wait makes the step Failed and sets SocketHandle::deadlineExpired(),
// without a second wait. Every read and write the library makes within a
// step gets only what is left, so a trickling peer cannot stretch the step.
//
// The context never closes the socket. It registers itself with the
// SocketHandle so that its close notification goes out before the
// descriptor is closed, and never after.
#ifndef OXLEN_COMMON_NETWORKING_SSL_CONTEXT_H
#define OXLEN_COMMON_NETWORKING_SSL_CONTEXT_H

#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/socket_handle.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_method_st SSL_METHOD;

namespace oxlen {
namespace net {

// Module-wide TLS settings, read when a context is made (trusted CA
// locations, sslRequirePeerCert for a server) and at every handshake step and
// transfer (sslAllowSelfSigned, sslRequirePeerCert). The HTTP client copies
// its own settings into them. Plain process-wide variables: set them from
// the thread that makes the contexts.
extern String sslTrustedCAFile;  // "" : none
extern String sslTrustedCADir;   // "" : none; there is no built-in directory
extern String sslCertFile;       // recorded only; "/home/dunmere/certs/server.cert"
extern String sslPrivateKeyFile; // recorded only; "/home/dunmere/certs/server.key"
extern int sslCertFileType;      // recorded only; 1 PEM
extern bool sslAllowSelfSigned;  // false: a self-signed peer is refused
extern bool sslRequirePeerCert;  // false

class SslContext : public PtrInterface<SslContext> {
public:
    enum HandshakeStatus {
        HS_NONE = 0,           // no step taken
        HS_PENDING = 1,        // the last step asked to be called again
        HS_FAILED = 2,         // the last step ended without completing the handshake
        HS_SELFSIGNEDCERT = 3, // complete; the peer's own certificate is self-signed
        HS_NOPEERCERT = 4,     // complete; the peer sent no certificate
        HS_DONE = 5            // complete
    };
    enum StepResult { Done = 0, Retry = 1, Closed = 2, Failed = 3 };

    // A client (isServer false) or server context on the connected socket.
    // certFile and pKeyFile name the certificate and key this end presents
    // (empty certFile: a client presents none; a server needs both), `type`
    // is the library's file type (1 PEM, 2 ASN.1) for both.
    //
    // Never null. When set-up fails (an unreadable or invalid certificate,
    // key or CA location, a key that does not match, ...) the context is
    // unusable: setupError() holds the report and every step returns Failed.
    static Ptr<SslContext> create(const Ptr<SocketHandle>& socket, bool isServer,
                                  const String& certFile, const String& pKeyFile, int type);

    ~SslContext() override;

    // One handshake step. Only while sslHandshakeStatus() is HS_NONE or
    // HS_PENDING (a broken invariant otherwise). The base versions fail.
    virtual int connect();
    virtual int accept();

    // One library write / read. `bytes` receives the library's result (the
    // count moved when Done; a write may move less than length). Failed
    // without a transfer unless the handshake completed and its judgement
    // still holds under the current settings.
    int write(const char* buffer, int length, int& bytes);
    int read(char* buffer, int length, int& bytes);

    int sslHandshakeStatus() const { return hsStatus_; }

    // The set-up check that failed, in the form
    // "common/networking/cpp/SslContext:<line>: <function>: <check>", followed
    // by the library's reason when it gave one; empty after a good set-up.
    const String& setupError() const { return setupError_; }

    // The socket the context runs on.
    const Ptr<SocketHandle>& socket() const { return socket_; }

protected:
    explicit SslContext(const Ptr<SocketHandle>& socket);

    bool check(bool ok, const char* expression, const char* function, int line);
    bool certAndPrivateKey(const String& certFile, const String& pKeyFile, int type);
    bool trustedCALocations();
    bool partialWriteMode(const char* function);
    bool bindHandle(const char* function);
    // Puts the handle on the socket: its descriptor, its deadline before each
    // read and write of the library, and the close notification when the
    // socket closes.
    bool attachSocket(const char* function);
    int verifyHandshakeStatus();
    template <class Step>
    int transfer(Step step, int& bytes);
    int classifySslError(int ret);
    // After a Retry of a step whose call left errno `err`: Failed at once
    // when the socket's deadline expired during the call (its one wait),
    // Retry after a signal, otherwise the outcome of waitForRetry.
    int afterRetry(int ret, int err);
    // Waits for the direction the library asked for, within the socket's
    // deadline. Retry when the socket is ready, Failed when the wait expired
    // or failed.
    int waitForRetry(int ret);
    int handshakeStep(bool client);
    void shutdownTls();

    SSL_CTX* sslCtx_ = nullptr;
    SSL* sslHandle_ = nullptr;
    const SSL_METHOD* sslInterfaces_ = nullptr;
    int hsStatus_ = HS_NONE;
    Ptr<SocketHandle> socket_;
    String setupError_;
};

class SslClientContext : public SslContext {
public:
    SslClientContext(const Ptr<SocketHandle>& socket, const String& certFile,
                     const String& pKeyFile, int type);
    int connect() override;
};

class SslServerContext : public SslContext {
public:
    SslServerContext(const Ptr<SocketHandle>& socket, const String& certFile,
                     const String& pKeyFile, int type);
    int accept() override;
};

} // namespace net
} // namespace oxlen

#endif
