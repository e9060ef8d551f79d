// A connect with a deadline tells the outcomes of a connection attempt
// apart: connected, refused, and unanswered until the deadline (-1 with
// EAGAIN). An attempt that outlasts its deadline is never taken for a
// connection, and the socket is in blocking mode again whatever the outcome.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/socket.h"
#include "tests/support/stopwatch.h"

namespace oxlen {
namespace platform {
namespace {

uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// A socket bound to 127.0.0.1 on a free port, listening with `backlog`, or
// not listening at all (backlog < 0), so that a connection attempt is
// refused. The port stays ours for the object's life.
class LoopbackPort {
public:
    explicit LoopbackPort(int backlog) {
        sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = loopback();
        socklen_t len = sizeof sa;
        if (sock_ < 0 || ::bind(sock_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            (backlog >= 0 && ::listen(sock_, backlog) != 0) ||
            ::getsockname(sock_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            failure_ = "cannot take a loopback port: " + errorText(errno);
            return;
        }
        port_ = ntohs(sa.sin_port);
    }
    ~LoopbackPort() {
        if (sock_ >= 0) ::close(sock_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int sock() const { return sock_; }
    uint16_t port() const { return port_; }
    const std::string& failure() const { return failure_; }

protected:
    int sock_ = -1;
    uint16_t port_ = 0;
    std::string failure_;
};

// A listener that never accepts, its accept queue filled by connections of
// its own. Linux drops a SYN that finds the accept queue full, with or
// without SYN cookies, and each retry of the client finds it full again, so
// a connect to port() stays unanswered for minutes. Whether the queue is
// full is read from the kernel (TCP_INFO of a listener: tcpi_unacked the
// connections queued, tcpi_sacked the limit), not guessed from how long a
// connect takes; full() is false, with failure(), when it did not fill.
class FullAcceptQueue : public LoopbackPort {
public:
    FullAcceptQueue() : LoopbackPort(0) {
        if (!failure_.empty()) return;
        // A filler is added only once every earlier one is queued, so each
        // finds room and none is left half-open. The minute is only a hang
        // guard: on loopback the kernel completes a handshake at once.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            tcp_info info{};
            socklen_t len = sizeof info;
            if (::getsockopt(sock_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
                failure_ = "TCP_INFO of the listener: " + errorText(errno);
                return;
            }
            if (info.tcpi_unacked > info.tcpi_sacked) return;
            if (info.tcpi_unacked == fillers_.size() && !addFiller()) return;
            if (std::chrono::steady_clock::now() > guard) {
                failure_ = "the accept queue did not fill within a minute: " +
                           std::to_string(info.tcpi_unacked) + " queued, limit " +
                           std::to_string(info.tcpi_sacked);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FullAcceptQueue() {
        for (int filler : fillers_) ::close(filler);
    }

    bool full() const { return failure_.empty(); }

private:
    bool addFiller() {
        if (fillers_.size() == 16) {
            failure_ = "16 connections queued and the accept queue is still not full";
            return false;
        }
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0) {
            failure_ = "filler socket: " + errorText(errno);
            return false;
        }
        fillers_.push_back(filler);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = loopback();
        sa.sin_port = htons(port_);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
            errno != EINPROGRESS) {
            failure_ = "filler connect: " + errorText(errno);
            return false;
        }
        return true;
    }

    std::vector<int> fillers_;
};

TEST(SocketConnectTest, ADeadlineTellsConnectedRefusedAndUnansweredApart) {
    const LoopbackPort listening(4); // completes the handshake; nobody need accept
    const LoopbackPort refusing(-1);
    const FullAcceptQueue unanswered;
    ASSERT_EQ(listening.failure(), "");
    ASSERT_EQ(refusing.failure(), "");
    ASSERT_TRUE(unanswered.full()) << unanswered.failure();

    struct Case {
        const char* name;
        uint16_t port;
        int deadlineMsecs;
        int err; // 0: connected
    };
    // Only the unanswered attempt waits for its deadline; for the others the
    // kernel answers, and their minute is a hang guard.
    const Case cases[] = {
        {"listening", listening.port(), 60000, 0},
        {"refused", refusing.port(), 60000, ECONNREFUSED},
        {"unanswered", unanswered.port(), 200, EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sock = tcpSocket();
        ASSERT_GE(sock, 0);
        errno = 0;
        const testsupport::Stopwatch watch;
        const int rc = connectIpv4(sock, loopback(), c.port, c.deadlineMsecs);
        const int err = rc == 0 ? 0 : errno;
        const auto took = watch.elapsed();
        EXPECT_EQ(rc, c.err == 0 ? 0 : -1);
        EXPECT_EQ(err, c.err) << errorText(err);
        if (c.err == EAGAIN) {
            EXPECT_TRUE(isDeadlineExpired(err));
            EXPECT_TRUE(
                testsupport::lastedAtLeast(took, std::chrono::milliseconds(c.deadlineMsecs)));
        }
        // Connected exactly when the peer took the connection.
        uint32_t peerAddress = 0;
        uint16_t peerPort = 0;
        EXPECT_EQ(peerName(sock, peerAddress, peerPort), c.err == 0 ? 0 : -1);
        if (c.err == 0) {
            EXPECT_EQ(peerPort, c.port);
        }
        EXPECT_EQ(::fcntl(sock, F_GETFL, 0) & O_NONBLOCK, 0) << "left in non-blocking mode";
        closeSocket(sock);
    }
}

} // namespace
} // namespace platform
} // namespace oxlen
