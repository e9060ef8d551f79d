#include "common/networking/ssl_context.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "common/networking/inbound_reader.h"
#include "common/platform/socket.h"
#include "tests/networking/dated_certificate.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/networking/openssl_server_session.h"

namespace oxlen {
namespace net {
namespace {

using testing_util::connectLoopback;
using testing_util::handshake;
using testing_util::OpensslServerSession;
using testing_util::readToEnd;
using testing_util::ScriptedServer;
using testing_util::TestCertificates;

// Module-wide settings back to their defaults around every test.
class SslTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs_ = new TestCertificates(); }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(certs_->ok()) << "the openssl command could not make the test certificates";
        reset();
    }
    void TearDown() override { reset(); }
    static void reset() {
        sslTrustedCAFile = "";
        sslTrustedCADir = "";
        sslAllowSelfSigned = false;
        sslRequirePeerCert = false;
    }
    static std::string file(const std::string& name) { return certs_->file(name); }

    // A TLS server with the given certificate; after its handshake it runs
    // `then` (when the handshake succeeded) and records its own result.
    struct TlsServer {
        std::atomic<int> result{-1};
        std::atomic<int> status{-1};
        std::unique_ptr<ScriptedServer> server;
        TlsServer(const std::string& cert, const std::string& key,
                  std::function<void(const Ptr<SslContext>&)> then = nullptr) {
            server.reset(new ScriptedServer([this, cert, key, then](int sock) {
                Ptr<SocketHandle> handle = SocketHandle::adopt(::dup(sock));
                Ptr<SslContext> ctx =
                    SslContext::create(handle, true, cert.c_str(), key.c_str(), 1);
                result = handshake(ctx, false);
                status = ctx->sslHandshakeStatus();
                if (result == SslContext::Done && then) then(ctx);
                if (result != SslContext::Done) return;
                // Wait for the client to finish; keeps the connection up.
                char b[256];
                int n = 0;
                while (ctx->read(b, sizeof b, n) == SslContext::Done) {}
            }));
        }
        uint16_t port() const { return server->port(); }
    };

    static TestCertificates* certs_;
};

TestCertificates* SslTest::certs_ = nullptr;

// With a trusted CA the chain decides alone: a certificate the CA signed is
// accepted whatever names it carries (loaders are reached at the addresses
// the cluster reports), one of another CA is refused.
TEST_F(SslTest, PeerCertificateJudgement) {
    struct Case {
        const char* name;
        const char* cert; // server certificate (and key of the same name)
        bool trustCa;     // ca.crt as trusted CA file
        bool allowSelfSigned;
        int result;
        int status;
    } cases[] = {
        {"self-signed allowed", "self", false, true, SslContext::Done,
         SslContext::HS_SELFSIGNEDCERT},
        {"self-signed refused by default", "self", false, false, SslContext::Failed,
         SslContext::HS_SELFSIGNEDCERT},
        {"self-signed allowed with a CA configured", "self", true, true, SslContext::Done,
         SslContext::HS_SELFSIGNEDCERT},
        {"CA-issued with the connected IP", "ip", true, false, SslContext::Done,
         SslContext::HS_DONE},
        {"CA-issued for a DNS name only, reached by IP", "dns", true, false, SslContext::Done,
         SslContext::HS_DONE},
        {"CA-issued but no CA trusted", "ip", false, true, SslContext::Failed, SslContext::HS_DONE},
        {"issued by another CA", "foreign", true, true, SslContext::Failed, SslContext::HS_DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.trustCa) sslTrustedCAFile = file("ca.crt").c_str();
        sslAllowSelfSigned = c.allowSelfSigned;
        TlsServer server(file(std::string(c.cert) + ".crt"), file(std::string(c.cert) + ".key"));
        Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
        Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
        EXPECT_EQ("", std::string(client->setupError()));
        EXPECT_EQ(c.result, handshake(client, true));
        EXPECT_EQ(c.status, client->sslHandshakeStatus());
        handle->close();
    }
}

// A certificate counts only within its validity period, the peer's own and
// its CA's alike, in both directions: expired, or not valid yet. Each period
// ends or starts a day away from now, so no clock skew of the machine makes a
// case pass or fail on its own. A peer's certificate of a period that holds,
// made the same way, is accepted: the refusals are the periods' doing.
TEST_F(SslTest, CertificatesOutsideTheirValidityPeriodAreRefused) {
    using testing_util::kDay;
    using testing_util::makeDatedCertificate;
    using testing_util::Validity;
    const Validity current{-kDay, 30 * kDay}, expired{-30 * kDay, -kDay},
        notYetValid{kDay, 30 * kDay};
    struct Case {
        const char* name;
        Validity caValidity; // the trusted CA's
        Validity validity;   // the server's certificate's, issued by that CA
        int result;
    } cases[] = {
        {"current certificate of a current CA", current, current, SslContext::Done},
        {"expired certificate", current, expired, SslContext::Failed},
        {"certificate not valid yet", current, notYetValid, SslContext::Failed},
        {"current certificate of an expired CA", expired, current, SslContext::Failed},
        {"current certificate of a CA not valid yet", notYetValid, current, SslContext::Failed},
    };
    testing_util::TempDir dir;
    const std::string ca = dir.file("ca"), server = dir.file("server");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(makeDatedCertificate(ca, "", c.caValidity, true));
        ASSERT_TRUE(makeDatedCertificate(server, ca, c.validity, false));
        sslTrustedCAFile = (ca + ".crt").c_str();
        TlsServer tls(server + ".crt", server + ".key");
        Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(tls.port()));
        Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
        EXPECT_EQ("", std::string(client->setupError()));
        EXPECT_EQ(c.result, handshake(client, true));
        EXPECT_EQ(SslContext::HS_DONE, client->sslHandshakeStatus());
        handle->close();
    }
}

// The trusted CA may also come as a directory of hashed certificates.
TEST_F(SslTest, TrustedCaDirectory) {
    testing_util::TempDir dir;
    ASSERT_TRUE(testing_util::run("cp '" + file("ca.crt") + "' '" + dir.file("ca.pem") +
                                  "' && openssl rehash '" + dir.path() + "'"));
    sslTrustedCADir = dir.path().c_str();
    for (const char* cert : {"dns", "foreign"}) {
        SCOPED_TRACE(cert);
        TlsServer server(file(std::string(cert) + ".crt"), file(std::string(cert) + ".key"));
        Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
        Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
        EXPECT_EQ(std::string(cert) == "dns" ? SslContext::Done : SslContext::Failed,
                  handshake(client, true));
        handle->close();
    }
}

// A completed exchange, the judgement re-checked before each transfer, and
// the close notification sent before the socket is closed.
TEST_F(SslTest, TransfersFollowTheCurrentSettingsAndCloseNotifies) {
    sslAllowSelfSigned = true;
    std::atomic<int> serverReadAfterClose{-1};
    std::string serverGot;
    TlsServer server(file("self.crt"), file("self.key"), [&](const Ptr<SslContext>& ctx) {
        EXPECT_EQ(SslContext::HS_NOPEERCERT,
                  ctx->sslHandshakeStatus()); // no client certificate asked for
        char buf[64];
        int n = 0;
        if (ctx->read(buf, sizeof buf, n) == SslContext::Done)
            serverGot.assign(buf, static_cast<size_t>(n));
        int w = 0;
        ctx->write("pong", 4, w);
        serverReadAfterClose = ctx->read(buf, sizeof buf, n);
    });
    Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
    Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
    ASSERT_EQ(SslContext::Done, handshake(client, true));
    int n = 0;
    ASSERT_EQ(SslContext::Done, client->write("ping", 4, n));
    EXPECT_EQ(4, n);
    char buf[8];
    ASSERT_EQ(SslContext::Done, client->read(buf, sizeof buf, n));
    EXPECT_EQ("pong", std::string(buf, static_cast<size_t>(n)));

    sslAllowSelfSigned = false; // the judgement of the handshake no longer holds
    n = 12345;
    EXPECT_EQ(SslContext::Failed, client->write("x", 1, n));
    EXPECT_EQ(12345, n);
    sslAllowSelfSigned = true;

    handle->close(); // the context's close notification goes first
    server.server.reset();
    EXPECT_EQ("ping", serverGot);
    EXPECT_EQ(SslContext::Closed, serverReadAfterClose.load());
    EXPECT_EQ(-1, handle->sock());
}

// Read-ahead stays off: a TLS record followed at once by plain bytes on the
// same socket leaves the plain bytes for the plain reader.
TEST_F(SslTest, PlainBytesAfterARecordAreLeftInTheSocket) {
    sslAllowSelfSigned = true;
    const std::string plain = "PLAIN-BYTES-AFTER-THE-RECORD";
    TlsServer server(file("self.crt"), file("self.key"), [&](const Ptr<SslContext>& ctx) {
        int n = 0;
        ctx->write("hello", 5, n);
        testing_util::sendAll(ctx->socket()->sock(), plain);
    });
    Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
    Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
    ASSERT_EQ(SslContext::Done, handshake(client, true));
    // Wait until record and plain bytes have both arrived, so that a library
    // reading ahead would find the plain bytes there to take. The limit only
    // ends a test whose server never sends them.
    auto bothArrived = [&](const std::string& peeked) {
        return peeked.size() >= plain.size() &&
               peeked.compare(peeked.size() - plain.size(), plain.size(), plain) == 0;
    };
    std::string peeked;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bothArrived(peeked) && std::chrono::steady_clock::now() < giveUp) {
        char buf[4096];
        ssize_t n = ::recv(handle->sock(), buf, sizeof buf, MSG_PEEK);
        if (n <= 0) break;
        peeked.assign(buf, static_cast<size_t>(n));
        if (!bothArrived(peeked)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(bothArrived(peeked)) << "the plain bytes never came";
    char buf[64];
    int n = 0;
    ASSERT_EQ(SslContext::Done, client->read(buf, sizeof buf, n));
    EXPECT_EQ("hello", std::string(buf, static_cast<size_t>(n)));
    Ptr<InboundReader> reader = InboundReader::create(handle);
    // Bytes taken by the library would never come: fail, not hang. The
    // deadline also bounds the receive of the bytes already there, so it is
    // long enough for any machine.
    ASSERT_EQ(0, handle->timeoutMsecsIs(60000));
    ASSERT_EQ(static_cast<int64_t>(plain.size()),
              reader->require(static_cast<int64_t>(plain.size())));
    EXPECT_EQ(plain, std::string(reinterpret_cast<const char*>(reader->data()), plain.size()));
    handle->close();
}

TEST_F(SslTest, SetupFailuresAreReportedNotFatal) {
    struct Case {
        const char* name;
        bool server;
        std::string cert, key, caFile;
        const char* check;
    } cases[] = {
        {"unreadable certificate", false, "/nonexistent/cert.pem", file("self.key"), "",
         "SSL_CTX_use_certificate_file"},
        {"key of another certificate", false, file("self.crt"), file("ca.key"), "",
         "certAndPrivateKey"},
        {"certificate without key", false, file("self.crt"), "", "", "\"\" != pKeyFile"},
        {"unreadable CA file", false, "", "", "/nonexistent/ca.pem",
         "SSL_CTX_load_verify_locations"},
        {"server: CA checked before the certificate names", true, "", "", "/nonexistent/ca.pem",
         "SSL_CTX_load_verify_locations"},
        {"server without certificate", true, "", file("self.key"), "", "\"\" != certFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sslTrustedCAFile = c.caFile.c_str();
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        Ptr<SocketHandle> handle = SocketHandle::adopt(fds[0]);
        Ptr<SslContext> ctx =
            SslContext::create(handle, c.server, c.cert.c_str(), c.key.c_str(), 1);
        EXPECT_NE(std::string::npos, std::string(ctx->setupError()).find(c.check))
            << ctx->setupError();
        EXPECT_EQ(0u, std::string(ctx->setupError()).find("common/networking/cpp/SslContext:"));
        EXPECT_EQ(SslContext::Failed, c.server ? ctx->accept() : ctx->connect());
        EXPECT_EQ(SslContext::HS_FAILED, ctx->sslHandshakeStatus());
        ::close(fds[1]);
    }
}

TEST_F(SslTest, StepsOutOfOrderFailWithoutTransfer) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    Ptr<SocketHandle> handle = SocketHandle::adopt(fds[0]);
    Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
    Ptr<SslContext> server =
        SslContext::create(handle, true, file("self.crt").c_str(), file("self.key").c_str(), 1);
    int n = 77;
    char b[4];
    EXPECT_EQ(SslContext::Failed, client->read(b, 4, n));
    EXPECT_EQ(SslContext::Failed, client->write("x", 1, n));
    EXPECT_EQ(77, n);
    EXPECT_EQ(SslContext::Failed, client->accept());
    EXPECT_EQ(SslContext::Failed, server->connect());
    EXPECT_EQ(SslContext::HS_NONE, client->sslHandshakeStatus());
    ::close(fds[1]);
}

// The client stops at TLS 1.2: a server that speaks only TLS 1.3 (whose
// session tickets would mix with the plain bytes of the socket) is refused.
TEST_F(SslTest, TlsAboveOnePointTwoIsNotNegotiated) {
    sslAllowSelfSigned = true;
    const std::string cert = file("self.crt"), key = file("self.key");
    for (bool onlyTls13 : {true, false}) {
        SCOPED_TRACE(onlyTls13 ? "server speaks only TLS 1.3" : "server speaks TLS 1.2 and 1.3");
        std::atomic<int> version{0};
        std::unique_ptr<ScriptedServer> server(new ScriptedServer([&](int sock) {
            OpensslServerSession tls(sock, cert, key, onlyTls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
            if (SSL_accept(tls.ssl()) == 1) version = SSL_version(tls.ssl());
            readToEnd(sock);
        }));
        Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server->port()));
        Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
        int r = handshake(client, true);
        handle->close();
        server.reset();
        if (onlyTls13) {
            EXPECT_NE(SslContext::Done, r);
            EXPECT_EQ(0, version.load());
        } else {
            EXPECT_EQ(SslContext::Done, r);
            EXPECT_EQ(TLS1_2_VERSION, version.load());
        }
    }
}

// The client names no server (SNI), with or without a trusted CA.
TEST_F(SslTest, NoServerNameIsSent) {
    sslTrustedCAFile = file("ca.crt").c_str();
    const std::string cert = file("dns.crt"), key = file("dns.key");
    std::string serverName = "<none>";
    {
        ScriptedServer server([&](int sock) {
            OpensslServerSession tls(sock, cert, key);
            if (SSL_accept(tls.ssl()) == 1) {
                const char* name = SSL_get_servername(tls.ssl(), TLSEXT_NAMETYPE_host_name);
                serverName = name ? name : "";
            }
            readToEnd(sock);
        });
        Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
        Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
        EXPECT_EQ(SslContext::Done, handshake(client, true));
        handle->close();
    }
    EXPECT_EQ("", serverName);
}

// A peer that closes during the handshake ends it; it never turns into an
// endless retry.
TEST_F(SslTest, PeerClosingDuringTheHandshakeFails) {
    ScriptedServer server([](int) {});
    Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
    Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
    int r = handshake(client, true);
    EXPECT_TRUE(r == SslContext::Failed || r == SslContext::Closed) << r;
    EXPECT_EQ(SslContext::HS_FAILED, client->sslHandshakeStatus());
}

// An expired wait ends a TLS step once: the socket's own wait (its receive
// or send time-out) is the step's only one, with no second wait for
// readiness after it.
TEST_F(SslTest, AnExpiredDeadlineEndsEachStepAfterOneWait) {
    sslAllowSelfSigned = true;
    enum Road { Handshake, Read, Write };
    for (Road road : {Handshake, Read, Write}) {
        SCOPED_TRACE(road == Handshake ? "handshake" : road == Read ? "read" : "write");
        std::atomic<bool> done{false};
        std::unique_ptr<ScriptedServer> server;
        if (road == Handshake) {
            server.reset(new ScriptedServer([](int sock) { readToEnd(sock); }));
        } else {
            // Completes the handshake, then neither writes nor reads until
            // the client is done.
            const std::string cert = file("self.crt"), key = file("self.key");
            server.reset(new ScriptedServer([&, cert, key](int sock) {
                Ptr<SocketHandle> handle = SocketHandle::adopt(::dup(sock));
                Ptr<SslContext> ctx =
                    SslContext::create(handle, true, cert.c_str(), key.c_str(), 1);
                if (handshake(ctx, false) != SslContext::Done) return;
                while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }));
        }
        Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server->port()));
        Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
        if (road != Handshake) {
            ASSERT_EQ(SslContext::Done, handshake(client, true));
        }
        ASSERT_EQ(0, handle->timeoutMsecsIs(300));
        const uint64_t waitsBefore = platform::socketCallCounts().waits;
        int r;
        if (road == Handshake) {
            r = handshake(client, true);
        } else if (road == Read) {
            char b[16];
            int n = 0;
            r = client->read(b, sizeof b, n);
        } else {
            // Writes until the peer's and our own socket buffers are full.
            std::string block(1 << 16, 'w');
            int n = 0;
            int steps = 0;
            do {
                r = client->write(block.data(), static_cast<int>(block.size()), n);
            } while (r == SslContext::Done && ++steps < 100000);
        }
        EXPECT_EQ(SslContext::Failed, r);
        EXPECT_TRUE(handle->deadlineExpired());
        EXPECT_EQ(waitsBefore, platform::socketCallCounts().waits) << "a second wait followed";
        done = true;
        handle->close();
    }
}

// A peer that sends a record's bytes one at a time, each well within the
// deadline, cannot stretch a read past it: every read the library makes
// within the step gets only what is left of the deadline.
TEST_F(SslTest, ATricklingPeerCannotStretchAReadPastTheDeadline) {
    sslAllowSelfSigned = true;
    std::atomic<bool> deadlineSet{false};
    std::atomic<bool> done{false};
    const std::string cert = file("self.crt"), key = file("self.key");
    ScriptedServer server([&, cert, key](int sock) {
        Ptr<SocketHandle> handle = SocketHandle::adopt(::dup(sock));
        Ptr<SslContext> ctx = SslContext::create(handle, true, cert.c_str(), key.c_str(), 1);
        if (handshake(ctx, false) != SslContext::Done) return;
        // An application-data record of 64 bytes, its body trickled over
        // about 3 seconds counted from the deadline's start, however late
        // either thread runs.
        while (!deadlineSet && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        testing_util::sendAll(sock, std::string("\x17\x03\x03\x00\x40", 5));
        for (int i = 0; i < 64 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            testing_util::sendAll(sock, "x");
        }
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
    Ptr<SslContext> client = SslContext::create(handle, false, "", "", 1);
    const bool shook = handshake(client, true) == SslContext::Done;
    const bool set = shook && handle->timeoutMsecsIs(400) == 0;
    deadlineSet = true;
    if (!set) done = true;
    ASSERT_TRUE(shook);
    ASSERT_TRUE(set);
    char b[128];
    int n = 0;
    EXPECT_EQ(SslContext::Failed, client->read(b, sizeof b, n));
    EXPECT_TRUE(handle->deadlineExpired());
    done = true;
    handle->close();
}

} // namespace
} // namespace net
} // namespace oxlen
