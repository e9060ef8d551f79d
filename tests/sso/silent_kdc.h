// KDC addresses where nothing ever answers, for tests of a login that must
// not wait for the Kerberos library's own retries: each is a UDP socket that
// is bound and never read and a TCP socket on the same loopback port that
// listens and never accepts (the kernel completes the handshake, so the
// library sends its request and waits for a reply that never comes). The
// library gives every such KDC its full wait, so several of them make an
// unbounded step take far longer than any deadline a test sets.
//
// A test whose process keeps a library call that waits on them (one that
// was given up on) should keep them open until the process ends.
#ifndef OXLEN_TESTS_SSO_SILENT_KDC_H
#define OXLEN_TESTS_SSO_SILENT_KDC_H

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oxlen {
namespace test {

class SilentKdcs {
public:
    // `count` addresses on 127.0.0.1; ok() is false when the sockets could
    // not be made.
    explicit SilentKdcs(int count) {
        for (int i = 0; i < count; ++i) {
            if (!addOne()) return;
        }
        ok_ = true;
    }
    ~SilentKdcs() {
        for (int sock : sockets_) ::close(sock);
    }
    SilentKdcs(const SilentKdcs&) = delete;
    SilentKdcs& operator=(const SilentKdcs&) = delete;

    bool ok() const { return ok_; }
    // "127.0.0.1:<port>" each, for the KDC lines of a krb5.conf.
    const std::vector<std::string>& addresses() const { return addresses_; }

private:
    // A TCP listener on a free port, then a UDP socket on the same port; a
    // port whose UDP side is taken is given up and another one tried.
    bool addOne() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
            if (tcp < 0) return false;
            socklen_t length = sizeof(address);
            if (::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                ::listen(tcp, 16) != 0 ||
                ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                ::close(tcp);
                return false;
            }
            int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
            if (udp < 0) {
                ::close(tcp);
                return false;
            }
            if (::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                ::close(udp);
                ::close(tcp);
                continue;
            }
            sockets_.push_back(tcp);
            sockets_.push_back(udp);
            addresses_.push_back("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
            return true;
        }
        return false;
    }

    std::vector<int> sockets_;
    std::vector<std::string> addresses_;
    bool ok_ = false;
};

} // namespace test
} // namespace oxlen

#endif
