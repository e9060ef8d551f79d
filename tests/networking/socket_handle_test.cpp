// The connection deadline at its smallest: a wait that starts with less than
// a millisecond of it left must still have a limit. Every wait turns the time
// left into whole milliseconds, and 0 there means no limit at all to the
// socket's time-outs, to the wait for readiness (poll) and to the
// single-sign-on step; so the time left is rounded up, never down.
//
// Each row makes one call of the socket's own interface on a real loopback
// connection whose peer stays silent (its buffers full for the calls that
// send), started inside the deadline's last millisecond. Where that falls is
// known from clock readings around the setting of the deadline, never from
// the machine's speed: a round that misses it, or whose call finds the
// deadline already passed (it leaves the socket's limits as the deadline set
// them), is tried again and never counted. The verdict is what the call was
// given: the socket's time-outs as the kernel reports them, and the time-out
// handed to poll. A call given no limit would wait for ever; a watcher ends
// it by shutting the connection down as soon as it sees that, whatever the
// time.
#include "common/networking/socket_handle.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/networking/ssl_context.h"
#include "tests/networking/loopback_test_util.h"

namespace {

const int kNoPoll = INT_MIN;
// The descriptor whose waits for readiness are watched, and the time-out
// poll was last given for it (kNoPoll: none since the last reset).
std::atomic<int> watchedSocket{-1};
std::atomic<int> lastPollTimeout{kNoPoll};

} // namespace

// The networking tests are linked with --wrap=poll: each poll of the
// program's own code comes here, is noted, and is made as asked.
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
    if (count == 1 && fds[0].fd == watchedSocket.load()) lastPollTimeout = timeout;
    return __real_poll(fds, count, timeout);
}

namespace oxlen {
namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_util::connectLoopback;
using testing_util::handshake;
using testing_util::run;
using testing_util::ScriptedServer;
using testing_util::TempDir;

// The deadline of each round: long enough that the socket's time-outs for it
// read back unlike those of a 1 ms wait, whatever the kernel's tick (10 ms at
// the coarsest).
const milliseconds kDeadline(50);
// Rounds a row may take to start one call inside the last millisecond; one
// round in a few misses it on a busy machine.
const int kRounds = 200;

// The receive and send time-outs of a socket in microseconds, as the kernel
// reports them back (rounded up to its tick); 0 means none.
struct Limits {
    long recv = -1;
    long send = -1;
    bool operator!=(const Limits& other) const { return recv != other.recv || send != other.send; }
};

long timeoutOption(int sock, int option) {
    timeval tv{};
    socklen_t length = sizeof tv;
    if (::getsockopt(sock, SOL_SOCKET, option, &tv, &length) != 0) return -1;
    return static_cast<long>(tv.tv_sec) * 1000000L + static_cast<long>(tv.tv_usec);
}

Limits limitsOf(int sock) {
    Limits limits;
    limits.recv = timeoutOption(sock, SO_RCVTIMEO);
    limits.send = timeoutOption(sock, SO_SNDTIMEO);
    return limits;
}

// A self-signed certificate and key, made by the openssl command.
class SelfSigned {
public:
    SelfSigned() {
        ok_ =
            run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                "-keyout " +
                testing_util::shellQuoted(key()) + " -out " + testing_util::shellQuoted(cert()));
    }
    bool ok() const { return ok_; }
    std::string cert() const { return dir_.file("self.crt"); }
    std::string key() const { return dir_.file("self.key"); }

private:
    TempDir dir_;
    bool ok_ = false;
};

enum class Peer {
    Silent,    // reads nothing and sends nothing
    Full,      // the same, with the buffers of the connection filled up to it
    SilentTls, // completes a TLS handshake, then as Silent
    FullTls,   // completes a TLS handshake, then as Full
};

struct Row {
    const char* name;
    Peer peer;
    // The call, with the client's TLS context for the TLS rows; its result.
    std::function<int(SocketHandle&, SslContext*)> call;
    // The result is the limit the call hands on (prepareWait): -1 when it
    // found the deadline passed.
    bool resultIsLimit;
    // The call must come back with the deadline reported expired.
    bool reportsExpiry;
};

// Ends a row however it ends: lets the peer's script return and stops the
// watcher, before the connection and the server go.
struct RowEnd {
    std::atomic<bool>& done;
    std::thread& watcher;
    ~RowEnd() {
        done = true;
        if (watcher.joinable()) watcher.join();
        watchedSocket = -1;
    }
};

// Self-signed peers accepted for the life of the object.
struct SelfSignedAccepted {
    const bool before = sslAllowSelfSigned;
    SelfSignedAccepted() { sslAllowSelfSigned = true; }
    ~SelfSignedAccepted() { sslAllowSelfSigned = before; }
};

TEST(SocketHandleTest, AWaitThatStartsInTheLastMillisecondStillHasALimit) {
    char buffer[256];
    const platform::ByteSpan spans[2] = {{buffer, 100}, {buffer + 100, 100}};
    const Row rows[] = {
        // The single-sign-on step gets this as its limit, where 0 is none.
        {"prepareWait, the single-sign-on step's limit", Peer::Silent,
         [](SocketHandle& h, SslContext*) { return h.prepareWait(); }, true, false},
        {"receive", Peer::Silent,
         [&](SocketHandle& h, SslContext*) {
             return static_cast<int>(h.recv(buffer, sizeof buffer));
         },
         false, true},
        {"send", Peer::Full,
         [&](SocketHandle& h, SslContext*) {
             return static_cast<int>(h.send(buffer, sizeof buffer));
         },
         false, false},
        {"gathered send", Peer::Full,
         [&](SocketHandle& h, SslContext*) { return static_cast<int>(h.sendGathered(spans, 2)); },
         false, false},
        {"wait to read", Peer::Silent,
         [](SocketHandle& h, SslContext*) { return h.waitReady(false); }, false, true},
        {"wait to write", Peer::Full,
         [](SocketHandle& h, SslContext*) { return h.waitReady(true); }, false, false},
        // OpenSSL's own read and write on the descriptor, each narrowed
        // before the call.
        {"TLS read", Peer::SilentTls,
         [&](SocketHandle&, SslContext* tls) {
             int n = 0;
             return tls->read(buffer, sizeof buffer, n);
         },
         false, true},
        {"TLS write", Peer::FullTls,
         [&](SocketHandle&, SslContext* tls) {
             int n = 0;
             return tls->write(buffer, sizeof buffer, n);
         },
         false, false},
    };

    SelfSigned certificate;
    ASSERT_TRUE(certificate.ok()) << "the openssl command could not make a certificate";
    const SelfSignedAccepted selfSigned;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> done{false};
        std::atomic<bool> peerReady{false};
        const std::string cert = certificate.cert(), key = certificate.key();
        ScriptedServer server([&done, &peerReady, &row, cert, key](int sock) {
            // A small receive buffer that does not grow: the client's sends
            // fill it at once.
            int small = 4096;
            ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            peerReady = true;
            Ptr<SslContext> tls;
            if (row.peer == Peer::SilentTls || row.peer == Peer::FullTls) {
                Ptr<SocketHandle> own = SocketHandle::adopt(::dup(sock));
                tls = SslContext::create(own, true, cert.c_str(), key.c_str(), 1);
                if (handshake(tls, false) != SslContext::Done) return;
            }
            while (!done) std::this_thread::sleep_for(milliseconds(5));
        });
        Ptr<SocketHandle> handle = SocketHandle::adopt(connectLoopback(server.port()));
        Ptr<SslContext> tls;
        std::thread watcher;
        const RowEnd end{done, watcher};
        const int sock = handle->sock();
        ASSERT_GE(sock, 0);
        if (row.peer == Peer::SilentTls || row.peer == Peer::FullTls) {
            tls = SslContext::create(handle, false, "", "", 1);
            ASSERT_EQ(SslContext::Done, handshake(tls, true));
        }
        if (row.peer == Peer::Full || row.peer == Peer::FullTls) {
            // Until the socket stays unwritable: the peer's receive buffer
            // may still take some in after ours is first full.
            int small = 4096;
            ASSERT_EQ(0, ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
            while (!peerReady) std::this_thread::sleep_for(milliseconds(1));
            const std::string block(1 << 16, 'f');
            pollfd writable{sock, POLLOUT, 0};
            do {
                while (::send(sock, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {}
                ASSERT_EQ(EAGAIN, errno) << "the connection's buffers did not fill up";
            } while (::poll(&writable, 1, 100) != 0);
            // Then to the last byte that fits.
            while (::send(sock, "f", 1, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {}
        }

        // Ends a call that was given no limit.
        std::atomic<bool> armed{false};
        std::atomic<bool> ended{false};
        watchedSocket = sock;
        watcher = std::thread([&]() {
            while (!done) {
                if (armed) {
                    const Limits now = limitsOf(sock);
                    const int polled = lastPollTimeout;
                    if (now.recv == 0 || now.send == 0 || (polled != kNoPoll && polled < 0)) {
                        ended = true;
                        ::shutdown(sock, SHUT_RDWR);
                        return;
                    }
                }
                std::this_thread::sleep_for(milliseconds(1));
            }
        });

        bool landed = false;
        for (int round = 0; round < kRounds && !landed && !ended; ++round) {
            armed = false;
            lastPollTimeout = kNoPoll;
            const Clock::time_point before = Clock::now();
            ASSERT_EQ(0, handle->timeoutMsecsIs(static_cast<int>(kDeadline.count())));
            const Clock::time_point after = Clock::now();
            const Limits set = limitsOf(sock);
            armed = true;
            // From `lastMillisecond` on under 1 ms of the deadline is left;
            // before `passed` it cannot have passed yet.
            const Clock::time_point lastMillisecond = after + kDeadline - milliseconds(1);
            const Clock::time_point passed = before + kDeadline;
            std::this_thread::sleep_until(lastMillisecond - milliseconds(2));
            Clock::time_point start = Clock::now();
            while (start <= lastMillisecond) start = Clock::now();
            if (start >= passed) continue;

            errno = 0;
            const int result = row.call(*handle, tls.ptr());
            const int polled = lastPollTimeout;
            const Limits given = limitsOf(sock);
            landed =
                ended || given != set || polled != kNoPoll || (row.resultIsLimit && result >= 0);
            if (!landed) continue; // the call found the deadline passed before it waited

            EXPECT_FALSE(ended) << "the call was given no limit and waited until the test ended it";
            if (ended) break;
            EXPECT_NE(0, given.recv) << "the socket's receive time-out was none";
            EXPECT_NE(0, given.send) << "the socket's send time-out was none";
            // Under a millisecond was left, rounded up: 1, neither none nor
            // the whole deadline again.
            if (polled != kNoPoll) {
                EXPECT_EQ(1, polled) << "the wait for readiness was not given the time left";
            }
            if (row.resultIsLimit) {
                EXPECT_EQ(1, result);
            }
            if (row.reportsExpiry) {
                EXPECT_TRUE(handle->deadlineExpired());
            }
        }
        EXPECT_TRUE(landed) << "in " << kRounds
                            << " rounds no call started inside the deadline's last millisecond "
                               "and narrowed the socket's limits to the time left";
    }
}

} // namespace
} // namespace net
} // namespace oxlen
