// Helpers for tests that talk to a real peer on loopback: a one-connection
// scripted server on a thread, a client connect, and certificates made with
// the openssl command in a temporary directory.
#ifndef OXLEN_TESTS_NETWORKING_LOOPBACK_TEST_UTIL_H
#define OXLEN_TESTS_NETWORKING_LOOPBACK_TEST_UTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/networking/ssl_context.h"
#include "common/platform/socket.h"
#include "tests/support/shell_quoted.h"

namespace oxlen {
namespace testing_util {

using testsupport::shellQuoted;

inline uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

// Listens on 127.0.0.1 on a free port; runs `script` on the first accepted
// connection in a thread, then closes that connection. The destructor joins
// the thread, so a script must end on its own (the client closing its end
// makes any blocking read of the script return). A client that has
// connected is served even if the thread has not accepted it by then.
class ScriptedServer {
public:
    using Script = std::function<void(int sock)>;

    explicit ScriptedServer(Script script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = loopbackAddress();
        sa.sin_port = 0;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 4) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        socklen_t len = sizeof sa;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this, script] {
            int sock = ::accept(listen_, nullptr, nullptr);
            if (sock < 0) return;
            script(sock);
            ::close(sock);
        });
    }

    ~ScriptedServer() {
        // Unblocks an accept that never got a client. A connection still
        // waiting to be accepted (the thread not yet run on a busy machine)
        // would be reset by it, and its script, whose effects the test may
        // be about to check, would never run.
        pollfd pending{listen_, POLLIN, 0};
        if (::poll(&pending, 1, 0) != 1) ::shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }

    uint16_t port() const { return port_; }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A blocking client socket connected to 127.0.0.1:port.
inline int connectLoopback(uint16_t port) {
    int sock = platform::tcpSocket();
    if (sock < 0 || platform::connectIpv4(sock, loopbackAddress(), port, 0) != 0) {
        ADD_FAILURE() << "cannot connect to loopback port " << port;
        if (sock >= 0) ::close(sock);
        return -1;
    }
    return sock;
}

// Sends all of `bytes`; false when the connection failed first.
inline bool sendAll(int sock, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer closes (or fails); returns what came.
inline std::string readToEnd(int sock) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
}

// Reads one HTTP request (head, then Content-Length body bytes) through
// `recvSome` (a count, or <= 0 when the connection ended). Returns what came,
// with any bytes that preceded the request.
inline std::string readRequest(const std::function<int(char*, int)>& recvSome) {
    std::string got;
    char buf[4096];
    for (;;) {
        size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The last Content-Length line of the head is the client's own.
            size_t at = got.rfind("Content-Length: ", end);
            size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
            if (got.size() >= end + 4 + length) return got;
        }
        int n = recvSome(buf, sizeof buf);
        if (n <= 0) return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

inline std::string readRequest(int sock) {
    return readRequest(
        [sock](char* b, int len) { return static_cast<int>(::recv(sock, b, len, 0)); });
}

// A temporary directory removed with its files at destruction.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/oxlen-test-XXXXXX";
        const char* made = ::mkdtemp(templ);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf " + shellQuoted(path_)).c_str());
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Steps a TLS handshake, as the client or the server, until it ends (or a
// thousand steps went by without an end): the context's last result.
inline int handshake(const Ptr<net::SslContext>& ctx, bool client) {
    int r;
    int steps = 0;
    do {
        r = client ? ctx->connect() : ctx->accept();
    } while (r == net::SslContext::Retry && ++steps < 1000);
    return r;
}

// Runs a shell command quietly; true on exit status 0.
inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Test certificates (2048-bit RSA), made by the openssl command:
//   self.crt/self.key  self-signed, CN and IP entry 127.0.0.1
//   ca.crt/ca.key      a CA
//   ip.crt/ip.key      issued by the CA for IP 127.0.0.1
//   dns.crt/dns.key    issued by the CA for DNS localhost only
//   other-ca.crt/.key  a second CA
//   foreign.crt/.key   issued by the second CA for IP 127.0.0.1
class TestCertificates {
public:
    TestCertificates() {
        const std::string d = dir_.path();
        ok_ = run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                  "subjectAltName=IP:127.0.0.1 -keyout " +
                  shellQuoted(d + "/self.key") + " -out " + shellQuoted(d + "/self.crt")) &&
              run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-CA -addext "
                  "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                  "-keyout " +
                  shellQuoted(d + "/ca.key") + " -out " + shellQuoted(d + "/ca.crt")) &&
              run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Other-CA -addext "
                  "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                  "-keyout " +
                  shellQuoted(d + "/other-ca.key") + " -out " + shellQuoted(d + "/other-ca.crt")) &&
              leaf(d, "ip", "IP:127.0.0.1", "ca") && leaf(d, "dns", "DNS:localhost", "ca") &&
              leaf(d, "foreign", "IP:127.0.0.1", "other-ca");
    }

    bool ok() const { return ok_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    static bool leaf(const std::string& d, const std::string& name, const std::string& san,
                     const std::string& ca) {
        std::string ext = d + "/" + name + ".ext";
        FILE* f = std::fopen(ext.c_str(), "w");
        if (!f) return false;
        std::fprintf(f, "subjectAltName=%s\nbasicConstraints=CA:FALSE\n", san.c_str());
        std::fclose(f);
        return run("openssl req -new -newkey rsa:2048 -nodes -subj /CN=leaf-" + name + " -keyout " +
                   shellQuoted(d + "/" + name + ".key") + " -out " +
                   shellQuoted(d + "/" + name + ".csr")) &&
               run("openssl x509 -req -days 2 -in " + shellQuoted(d + "/" + name + ".csr") +
                   " -CA " + shellQuoted(d + "/" + ca + ".crt") + " -CAkey " +
                   shellQuoted(d + "/" + ca + ".key") + " -CAcreateserial -extfile " +
                   shellQuoted(ext) + " -out " + shellQuoted(d + "/" + name + ".crt"));
    }

    TempDir dir_;
    bool ok_ = false;
};

} // namespace testing_util
} // namespace oxlen

#endif
