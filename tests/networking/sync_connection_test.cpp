#include "common/networking/sync_connection.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/networking/loopback_test_util.h"

namespace oxlen {
namespace {

using net::InboundReader;
using net::SocketHandle;
using testing_util::connectLoopback;
using testing_util::readToEnd;
using testing_util::ScriptedServer;
using testing_util::sendAll;

Ptr<SyncConnection> connectionTo(uint16_t port) {
    Ptr<InboundReader> reader = InboundReader::create(SocketHandle::adopt(connectLoopback(port)));
    return Ptr<SyncConnection>(new SyncConnection(reader));
}

std::string copyMessage(char type, uint32_t lengthField, const std::string& body = std::string()) {
    std::string m(1, type);
    m += static_cast<char>(lengthField >> 24);
    m += static_cast<char>(lengthField >> 16);
    m += static_cast<char>(lengthField >> 8);
    m += static_cast<char>(lengthField);
    return m + body;
}

void waitForClientClose(int sock) { readToEnd(sock); }

template <class E, class F>
void expectThrows(F f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(message, std::string(e.message()));
    }
}

TEST(SyncConnectionTest, PeeksLeaveBytesForReadExact) {
    ScriptedServer server([](int sock) {
        sendAll(sock, copyMessage('d', 10, "abcdef") + copyMessage('c', 4));
        waitForClientClose(sock);
    });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    EXPECT_EQ('d', conn->peekMessageType());
    EXPECT_EQ(6, conn->peekMessageHeader());
    uint8_t header[5];
    EXPECT_EQ(5U, conn->readExact(header, 5));
    EXPECT_EQ('d', header[0]);
    uint8_t body[6];
    EXPECT_EQ(6U, conn->readExact(body, 6));
    EXPECT_EQ("abcdef", std::string(reinterpret_cast<char*>(body), 6));
    EXPECT_EQ(0, conn->peekMessageHeader());
    EXPECT_EQ(0U, conn->readExact(body, 0));
    EXPECT_EQ('c', conn->peekMessageType());
}

TEST(SyncConnectionTest, PeerClosingMidReadIsConnectionClosedWithThePartInData) {
    ScriptedServer server([](int sock) { sendAll(sock, "xyz"); });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    uint8_t data[8] = {};
    expectThrows<ConnectionClosed>([&] { conn->readExact(data, 8); },
                                   "Connection Closed Unexpectedly");
    EXPECT_EQ("xyz", std::string(reinterpret_cast<char*>(data), 3));
}

// A peer that closes with only part of a header sent ends the peek instead
// of leaving it spinning on the partial header.
TEST(SyncConnectionTest, PartialHeaderThenCloseEndsPeekMessageHeader) {
    ScriptedServer server([](int sock) { sendAll(sock, std::string("d\0\0", 3)); });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    expectThrows<ConnectionClosed>([&] { conn->peekMessageHeader(); }, "SyncConnection:340");
    EXPECT_EQ('d', conn->peekMessageType());
}

TEST(SyncConnectionTest, PeekOnAClosedPeerIsConnectionClosed) {
    ScriptedServer server([](int) {});
    Ptr<SyncConnection> conn = connectionTo(server.port());
    expectThrows<ConnectionClosed>([&] { conn->peekMessageType(); }, "SyncConnection:197");
}

// The error check after each send looks only at what has arrived: a peer
// that reads without answering never holds the sender.
TEST(SyncConnectionTest, WriteExactDoesNotWaitForASilentReader) {
    ScriptedServer server([](int sock) { readToEnd(sock); });
    {
        Ptr<SyncConnection> conn = connectionTo(server.port());
        // Were the check to wait for the peer, this deadline would end the
        // wait instead of a hang, and be found expired. It counts from here
        // and bounds the send as well, so it is long enough for any machine.
        ASSERT_EQ(0, conn->reader()->socket()->timeoutMsecsIs(60000));
        const std::string payload = copyMessage('d', 9, "row 1") + copyMessage('d', 9, "row 2");
        EXPECT_EQ(payload.size(), conn->writeExact(reinterpret_cast<const uint8_t*>(payload.data()),
                                                   payload.size()));
        EXPECT_FALSE(conn->reader()->socket()->deadlineExpired()) << "the send waited for the peer";
        conn->reader()->socket()->close();
    }
}

TEST(SyncConnectionTest, WriteExactStopsAtAnErrorMessageWithABodyAndLeavesItUnread) {
    std::string errorMessage = copyMessage('E', 20, std::string("SERROR\0C42601\0Mx\0\0", 16));
    ScriptedServer server([&](int sock) {
        sendAll(sock, errorMessage);
        waitForClientClose(sock);
    });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    ASSERT_EQ('E', conn->peekMessageType()); // the error has arrived
    const uint8_t data[4] = {'d', 0, 0, 4};
    expectThrows<ConnectionClosed>([&] { conn->writeExact(data, 4); }, "SyncConnection:239");
    uint8_t back[21];
    EXPECT_EQ(21U, conn->readExact(back, 21));
    EXPECT_EQ(errorMessage, std::string(reinterpret_cast<char*>(back), 21));
}

TEST(SyncConnectionTest, WriteExactGoesOnPastAnEmptyErrorMessage) {
    ScriptedServer server([](int sock) {
        sendAll(sock, copyMessage('E', 4));
        waitForClientClose(sock);
    });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    ASSERT_EQ('E', conn->peekMessageType());
    const uint8_t data[4] = {'d', 0, 0, 4};
    EXPECT_EQ(4U, conn->writeExact(data, 4));
}

std::atomic<int> signalsSeen{0};
void countSignal(int) { ++signalsSeen; }

// Whether thread `tid` of this process is blocked in the system call that
// recv() makes, as the kernel reports it ("running" while it runs).
bool blockedInReceive(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_recvfrom;
}

// Signals that interrupt a blocked receive (no SA_RESTART) make it repeat;
// the read completes with the bytes sent afterwards.
TEST(SyncConnectionTest, InterruptedReceivesAreRepeated) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = countSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &sa, &old));
    signalsSeen = 0;
    std::atomic<bool> release{false};
    ScriptedServer server([&](int sock) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sendAll(sock, "12345678");
        waitForClientClose(sock);
    });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    const pthread_t reader = ::pthread_self();
    const pid_t readerId = ::gettid();
    std::atomic<bool> readEnded{false};
    std::atomic<int> interruptedWaits{0};
    // Each signal is sent only once the read is blocked in its receive, so
    // that each one interrupts a wait, however the two threads are run. The
    // limit only ends a test whose reader never blocks again.
    std::thread interrupter([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto waitFor = [&](const std::function<bool()>& done) {
            while (!done() && !readEnded && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        for (int i = 0; i < 5; ++i) {
            if (!waitFor([&] { return blockedInReceive(readerId); })) break;
            ::pthread_kill(reader, SIGUSR1);
            if (!waitFor([&] { return signalsSeen > i; })) break;
            ++interruptedWaits;
        }
        release = true;
    });
    uint8_t data[8] = {};
    try {
        EXPECT_EQ(8U, conn->readExact(data, 8));
    } catch (const Exception& e) {
        ADD_FAILURE() << "interrupted read failed: " << e.message();
    }
    readEnded = true;
    interrupter.join();
    EXPECT_EQ(5, interruptedWaits.load());
    EXPECT_EQ("12345678", std::string(reinterpret_cast<char*>(data), 8));
    conn->reader()->socket()->close();
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(SyncConnectionTest, DeadlineEndsAReadFromASilentPeer) {
    ScriptedServer server([](int sock) { waitForClientClose(sock); });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    ASSERT_EQ(0, conn->reader()->socket()->timeoutMsecsIs(100));
    uint8_t b;
    expectThrows<NetworkException>([&] { conn->readExact(&b, 1); }, "SyncConnection:158");
    EXPECT_TRUE(conn->reader()->socket()->deadlineExpired());
    conn->reader()->socket()->close();
}

// The deadline bounds the whole read, not each wait: a peer that sends one
// byte now and then, each well within it, does not stretch the read.
TEST(SyncConnectionTest, DeadlineEndsAReadFromATricklingPeer) {
    std::atomic<bool> deadlineSet{false};
    std::atomic<bool> done{false};
    ScriptedServer server([&](int sock) {
        // Counted from the deadline's start, the bytes take far longer than
        // it, however late either thread runs.
        while (!deadlineSet && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 64 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sendAll(sock, "x");
        }
        waitForClientClose(sock);
    });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    const bool set = conn->reader()->socket()->timeoutMsecsIs(400) == 0;
    deadlineSet = true;
    if (!set) done = true;
    ASSERT_TRUE(set);
    uint8_t data[64];
    expectThrows<NetworkException>([&] { conn->readExact(data, sizeof data); },
                                   "SyncConnection:158");
    EXPECT_TRUE(conn->reader()->socket()->deadlineExpired());
    done = true;
    conn->reader()->socket()->close();
}

TEST(SyncConnectionTest, ConstructionNeedsAnOpenSocketAndLeavesItOpen) {
    expectThrows<InvalidArgument>([] { SyncConnection c{Ptr<InboundReader>()}; },
                                  "SyncConnection:248");
    expectThrows<InvalidArgument>(
        [] { SyncConnection c(InboundReader::create(SocketHandle::adopt(-1))); },
        "SyncConnection:248");

    Ptr<SocketHandle> handle = SocketHandle::adopt(platform::tcpSocket());
    {
        Ptr<SyncConnection> conn(new SyncConnection(InboundReader::create(handle)));
        conn->shutdown(SHUT_RDWR); // not connected: no error
    }
    EXPECT_TRUE(handle->isOpen());
}

TEST(SyncConnectionTest, BufferFormsCheckTheirRange) {
    ScriptedServer server([](int sock) {
        sendAll(sock, "0123456789");
        waitForClientClose(sock);
    });
    Ptr<SyncConnection> conn = connectionTo(server.port());
    Ptr<FixedBuffer> buffer(new FixedBuffer(4));
    Ptr<ContiguousBuffer> block(buffer);
    expectThrows<OutOfRange>([&] { conn->readExact(block, 5); }, "SyncConnection:275");
    conn->readExact(block, 4);
    EXPECT_EQ("0123", std::string(reinterpret_cast<char*>(block->data()), 4));
    expectThrows<OutOfRange>([&] { conn->writeExact(block, 4, 0); }, "SyncConnection:286");
    expectThrows<OutOfRange>([&] { conn->writeExact(block, 1, 4); }, "SyncConnection:286");
}

TEST(SyncConnectionTest, ClientSocketBindsAnyLocalAddressButTheWildcard) {
    for (const char* local : {"0.0.0.0", "127.0.0.2"}) {
        SCOPED_TRACE(local);
        ScriptedServer server([](int sock) { waitForClientClose(sock); });
        IpAddress remote, localAddress;
        remote.textIs("127.0.0.1");
        localAddress.textIs(local);
        int sock = SyncConnection::clientSocket(remote, server.port(), localAddress);
        uint32_t address = 0;
        uint16_t port = 0;
        ASSERT_EQ(0, platform::localName(sock, address, port));
        EXPECT_EQ(std::string(local) == "0.0.0.0" ? "127.0.0.1" : local,
                  platform::dottedIpv4(address));
        ::close(sock);
    }
}

TEST(SyncConnectionTest, ClientSocketReportsARefusedConnect) {
    // A port that is bound but has no listener refuses connections. It stays
    // bound meanwhile: released, it could go to a listener of a test running
    // beside this one.
    int holder = platform::tcpSocket();
    ASSERT_EQ(0, platform::bindIpv4(holder, testing_util::loopbackAddress(), 0));
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(0, platform::localName(holder, address, port));
    IpAddress remote, any;
    remote.textIs("127.0.0.1");
    expectThrows<NetworkException>([&] { SyncConnection::clientSocket(remote, port, any); },
                                   "SyncConnection:106");
    ::close(holder);
}

} // namespace
} // namespace oxlen
