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

#include <cstdint>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "tests/sso/kdc_port.h"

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

    // True once a request has come to any of them (a connection waits on a
    // listener, or a datagram on a UDP socket; neither is ever taken, so it
    // stays true), waiting at most `msecs` for one.
    bool contacted(int msecs) const {
        std::vector<pollfd> waiting;
        for (int sock : sockets_) waiting.push_back(pollfd{sock, POLLIN, 0});
        return ::poll(waiting.data(), waiting.size(), msecs) > 0;
    }

private:
    bool addOne() {
        int tcp = -1;
        int udp = -1;
        uint16_t port = 0;
        if (!bindLoopbackKdcPort(tcp, udp, port)) return false;
        sockets_.push_back(tcp);
        sockets_.push_back(udp);
        addresses_.push_back("127.0.0.1:" + std::to_string(port));
        return true;
    }

    std::vector<int> sockets_;
    std::vector<std::string> addresses_;
    bool ok_ = false;
};

} // namespace test
} // namespace oxlen

#endif
