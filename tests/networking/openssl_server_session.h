// The server side of one TLS session made with OpenSSL directly, not with our
// SslContext, for tests that need a peer our code does not shape: one limited
// to some protocol versions, one that watches the client's records or the
// name it sends.
//
//   OpensslServerSession tls(sock, certFile, keyFile);
//   SSL_set_msg_callback(tls.ssl(), ...);   // any set-up before the handshake
//   if (SSL_accept(tls.ssl()) == 1) ...
//
// The session is bound to `sock` but never closes it; the destructor frees the
// session and its context. Failures to load the files are left to show in
// the handshake, as a test's assertions on it expect.
#ifndef OXLEN_TESTS_NETWORKING_OPENSSL_SERVER_SESSION_H
#define OXLEN_TESTS_NETWORKING_OPENSSL_SERVER_SESSION_H

#include <string>

#include <openssl/ssl.h>

namespace oxlen {
namespace testing_util {

class OpensslServerSession {
public:
    // `minVersion` 0 leaves OpenSSL's lowest version; else, for instance
    // TLS1_3_VERSION, the server refuses anything older.
    OpensslServerSession(int sock, const std::string& certFile, const std::string& keyFile,
                         int minVersion = 0) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (minVersion != 0) SSL_CTX_set_min_proto_version(ctx_, minVersion);
        SSL_CTX_use_certificate_file(ctx_, certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, sock);
    }
    ~OpensslServerSession() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    OpensslServerSession(const OpensslServerSession&) = delete;
    OpensslServerSession& operator=(const OpensslServerSession&) = delete;

    SSL* ssl() const { return ssl_; }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

} // namespace testing_util
} // namespace oxlen

#endif // OXLEN_TESTS_NETWORKING_OPENSSL_SERVER_SESSION_H
