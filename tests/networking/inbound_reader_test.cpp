#include "common/networking/inbound_reader.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/networking/loopback_test_util.h"

namespace oxlen {
namespace net {
namespace {

using testing_util::connectLoopback;
using testing_util::ScriptedServer;
using testing_util::sendAll;

// A stream with a recognisable byte at every position.
std::string patternBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

Ptr<InboundReader> readerFor(uint16_t port, int64_t capacity = InboundReader::kDefaultCapacity) {
    return InboundReader::create(SocketHandle::adopt(connectLoopback(port)), capacity);
}

// Mixed read sizes (below and above half the capacity, so both the buffered
// and the direct path run), interleaved with require/consume, must hand out
// the stream exactly once and in order.
TEST(InboundReaderTest, MixedReadsReassembleTheStreamInOrder) {
    const std::string sent = patternBytes(300000);
    ScriptedServer server([&](int sock) {
        // Uneven writes so that receives end at arbitrary points.
        size_t at = 0, step = 1;
        while (at < sent.size()) {
            size_t n = std::min(sent.size() - at, step);
            sendAll(sock, sent.substr(at, n));
            at += n;
            step = step * 3 % 9973 + 1;
        }
    });
    Ptr<InboundReader> reader = readerFor(server.port(), 4096);
    std::string got;
    const int64_t sizes[] = {1, 5, 2048, 4096, 70000, 3, 10000};
    size_t turn = 0;
    while (got.size() < sent.size()) {
        int64_t want =
            std::min<int64_t>(sizes[turn++ % 7], static_cast<int64_t>(sent.size() - got.size()));
        if (turn % 5 == 0) {
            ASSERT_EQ(want, reader->require(want));
            got.append(reinterpret_cast<const char*>(reader->data()), static_cast<size_t>(want));
            reader->consume(want);
            continue;
        }
        std::vector<char> buf(static_cast<size_t>(want));
        int64_t n = reader->read(buf.data(), want);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, want);
        got.append(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_TRUE(got == sent);
    char byte;
    EXPECT_EQ(0, reader->read(&byte, 1)); // the server closed after the stream
    EXPECT_TRUE(reader->peerClosed());
}

// What one receive brings beyond a caller's need stays for the next caller.
TEST(InboundReaderTest, BytesBeyondWhatWasAskedStayBuffered) {
    ScriptedServer server([](int sock) {
        sendAll(sock, "HEAD|BODY|COPY-DATA");
        char b;
        ::recv(sock, &b, 1, 0); // hold the connection until the client is done
    });
    Ptr<InboundReader> reader = readerFor(server.port());
    ASSERT_EQ(19, reader->require(19));
    reader->consume(5);
    char body[5];
    ASSERT_EQ(5, reader->read(body, 5));
    EXPECT_EQ("BODY|", std::string(body, 5));
    ASSERT_EQ(9, reader->buffered());
    EXPECT_EQ("COPY-DATA", std::string(reinterpret_cast<const char*>(reader->data()), 9));
}

// A require larger than the buffer grows it, after the bytes already
// consumed have been compacted away, without losing the unread ones.
TEST(InboundReaderTest, RequireBeyondCapacityGrowsAndKeepsUnreadBytes) {
    const std::string sent = patternBytes(1000);
    ScriptedServer server([&](int sock) { sendAll(sock, sent); });
    Ptr<InboundReader> reader = readerFor(server.port(), 64);
    ASSERT_EQ(10, reader->require(10));
    reader->consume(10);
    ASSERT_EQ(900, reader->require(900));
    EXPECT_GE(reader->capacity(), 900);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(reader->data()), 900) ==
                sent.substr(10, 900));
}

TEST(InboundReaderTest, RequireReportsAPeerThatClosesEarlyAndKeepsWhatCame) {
    ScriptedServer server([](int sock) { sendAll(sock, "abc"); });
    Ptr<InboundReader> reader = readerFor(server.port());
    EXPECT_EQ(0, reader->require(5));
    ASSERT_EQ(3, reader->buffered());
    EXPECT_EQ('a', reader->data()[0]);
    errno = 0;
    EXPECT_EQ(-1, reader->require(InboundReader::kMaxRequire + 1));
    EXPECT_EQ(EMSGSIZE, errno);
}

// An empty COPY body asks for 0 bytes: that is had at once, without a
// receive, and the answer must not be the closed-peer 0, neither on a silent
// open connection nor once the peer has closed.
TEST(InboundReaderTest, RequireOfNothingSucceedsWithoutAReceive) {
    ScriptedServer server([](int sock) {
        sendAll(sock, "E");
        char b;
        ::recv(sock, &b, 1, 0); // silent until the client closes
    });
    Ptr<InboundReader> reader = readerFor(server.port());
    // A guard: a receive would wait on the silent peer and end in a deadline
    // failure instead of hanging the test. It also covers the wait for the
    // server thread's "E", so it is long enough for any machine.
    ASSERT_EQ(0, reader->socket()->timeoutMsecsIs(60000));
    ASSERT_EQ(1, reader->require(1));
    reader->consume(1);
    for (int64_t n : {int64_t(0), int64_t(-1), INT64_MIN}) {
        SCOPED_TRACE(n);
        EXPECT_GT(reader->require(n), 0);
        EXPECT_FALSE(reader->socket()->deadlineExpired());
        EXPECT_EQ(0, reader->buffered());
        EXPECT_FALSE(reader->peerClosed());
    }
    reader->socket()->close();

    ScriptedServer closing([](int sock) { sendAll(sock, "ab"); });
    Ptr<InboundReader> after = readerFor(closing.port());
    EXPECT_EQ(0, after->require(3));
    ASSERT_TRUE(after->peerClosed());
    EXPECT_GT(after->require(0), 0);
    EXPECT_EQ(2, after->buffered());
}

TEST(InboundReaderTest, FillAvailableDoesNotWaitForASilentPeer) {
    ScriptedServer server([](int sock) {
        char b;
        ::recv(sock, &b, 1, 0);
    });
    Ptr<InboundReader> reader = readerFor(server.port());
    // A guard: were the call to block, the deadline would end it with a
    // deadline failure instead of hanging the test.
    ASSERT_EQ(0, reader->socket()->timeoutMsecsIs(5000));
    errno = 0;
    EXPECT_EQ(-1, reader->fillAvailable());
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_FALSE(reader->socket()->deadlineExpired());
}

TEST(InboundReaderTest, DeadlineEndsAWaitOnASilentPeer) {
    ScriptedServer server([](int sock) {
        char b;
        ::recv(sock, &b, 1, 0);
    });
    Ptr<InboundReader> reader = readerFor(server.port());
    ASSERT_EQ(0, reader->socket()->timeoutMsecsIs(100));
    errno = 0;
    EXPECT_EQ(-1, reader->fill());
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_TRUE(reader->socket()->deadlineExpired());
}

TEST(SocketHandleTest, ClosesOnceAndRunsTheHookFirst) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    Ptr<SocketHandle> handle = SocketHandle::adopt(fds[0]);
    int hookSawOpen = -1;
    int owner = 0;
    handle->beforeCloseIs(&owner, [&] { hookSawOpen = handle->isOpen() ? 1 : 0; });
    handle->close();
    EXPECT_EQ(1, hookSawOpen);
    EXPECT_EQ(-1, handle->sock());
    handle->close(); // no second close of a number that may be reused
    char b = 0;
    EXPECT_EQ(-1, handle->send(&b, 1));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0, ::recv(fds[1], &b, 1, 0)); // the peer saw the close
    ::close(fds[1]);
}

TEST(SocketHandleTest, ClosingEndsTheStreamEvenWhileACopyOfTheDescriptorLives) {
    // A copy as a child process would inherit it: close() alone would leave
    // the connection open, and the peer would wait for an end that never
    // comes.
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    int copy = ::dup(fds[0]);
    ASSERT_GE(copy, 0);
    SocketHandle::adopt(fds[0])->close();
    char b = 0;
    EXPECT_EQ(0, ::recv(fds[1], &b, 1, MSG_DONTWAIT)) << "the peer saw the end of the stream";
    ::close(copy);
    ::close(fds[1]);
}

} // namespace
} // namespace net
} // namespace oxlen
