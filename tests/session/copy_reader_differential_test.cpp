// The COPY OUT reader against a framing of its own: seeded random streams of
// CopyData messages of random sizes (rows larger than the inbound buffer
// among them), ended every way the server ends them or cut at a random
// point, sent in pieces of random size. Both roads read each stream: the
// session's getCopyData, with a caller that adopts, releases and narrows its
// buffer between rows, and the export's getCopyRows, with a sink that now
// and then stops early. Each must hand out exactly the rows the framing below
// finds, then the same end (or ConnectionClosed for a cut stream), and leave
// unread exactly what follows the end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "common/mule/copy_msg_util.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_connection.h"

namespace oxlen {
namespace mule {
namespace {

std::string frame(char type, const std::string& body) {
    const uint32_t n = static_cast<uint32_t>(body.size() + 4);
    const char header[5] = {type, static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8), static_cast<char>(n)};
    return std::string(header, 5) + body;
}

// What a correct reader makes of a stream: its rows, then -1, -2 or (cut)
// a closed connection, and the bytes after the end.
struct Expected {
    std::vector<std::string> rows;
    int32_t end = 0; // -1, -2, or 0 for ConnectionClosed
    std::string after;
};

// The independent framing: walks the bytes by the message format alone.
Expected frameIndependently(const std::string& s, size_t cut) {
    Expected e;
    auto length = [&](size_t at) {
        return (uint32_t(uint8_t(s[at + 1])) << 24) | (uint32_t(uint8_t(s[at + 2])) << 16) |
               (uint32_t(uint8_t(s[at + 3])) << 8) | uint32_t(uint8_t(s[at + 4]));
    };
    auto whole = [&](size_t at) { return at + 5 <= cut && at + 1 + length(at) <= cut; };
    size_t at = 0;
    for (;;) {
        if (!whole(at)) return e; // cut: end 0
        const char type = s[at];
        const uint32_t n = length(at) - 4;
        if (type == 'd' && n > 0) {
            e.rows.push_back(s.substr(at + 5, n));
            at += 5 + n;
            continue;
        }
        // 'c', an empty 'd', or 'f': one more message decides.
        const size_t next = at + 5 + n;
        if (!whole(next)) return e;
        e.end = (type == 'f' && s[next] == 'E') ? -2 : -1;
        e.after = s.substr(next + 5 + (length(next) - 4), cut - (next + 5 + (length(next) - 4)));
        return e;
    }
}

struct Stream {
    std::string bytes;
    size_t cut; // bytes sent; < bytes.size() for a cut stream
};

Stream randomStream(std::mt19937& rng, int64_t capacity) {
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    Stream s;
    const uint32_t rows = pick(0, 60);
    for (uint32_t i = 0; i < rows; ++i) {
        // Mostly short rows; now and then one larger than the inbound buffer.
        const uint32_t n =
            pick(0, 9) == 0 ? pick(uint32_t(capacity), uint32_t(capacity) * 3) : pick(1, 200);
        std::string body(n, '\0');
        for (char& c : body) c = static_cast<char>(pick(0, 255));
        s.bytes += frame('d', body);
    }
    switch (pick(0, 4)) {
        case 0: s.bytes += frame('c', "") + frame('C', std::string("COPY 1\0", 7)); break;
        case 1: s.bytes += frame('d', "") + frame('C', ""); break;
        case 2: s.bytes += frame('f', "") + frame('E', std::string("SERROR\0", 7)); break;
        case 3: s.bytes += frame('f', "why") + frame('E', ""); break;
        default: s.bytes += frame('c', "") + frame('C', ""); break;
    }
    s.bytes += std::string(pick(0, 3), 'Z'); // the next reply's first bytes
    s.cut = pick(0, 3) == 0 ? pick(0, uint32_t(s.bytes.size() - 1)) : s.bytes.size();
    return s;
}

// One reader of a stream: the connection over one end of a socket pair, a
// thread writing the other end in pieces of random size.
class ReaderRun {
public:
    ReaderRun(const Stream& s, int64_t capacity, uint32_t seed) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        handle_ = net::SocketHandle::adopt(fds[0]);
        // Only a guard: the writer always ends the stream. It covers the
        // writer thread's whole run, so it is far beyond any machine's need.
        handle_->timeoutMsecsIs(60000);
        reader_ = net::InboundReader::create(handle_, capacity);
        util_ = CopyMsgUtil::create(Ptr<SyncConnection>(new SyncConnection(reader_)));
        const int peer = fds[1];
        writer_ = std::thread([peer, s, seed] {
            std::mt19937 rng(seed);
            size_t at = 0;
            while (at < s.cut) {
                size_t n = std::uniform_int_distribution<size_t>(1, 700)(rng);
                n = std::min(n, s.cut - at);
                const ssize_t w = ::write(peer, s.bytes.data() + at, n);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
                if (rng() % 4 == 0) std::this_thread::yield();
            }
            ::close(peer);
        });
    }
    ~ReaderRun() {
        if (writer_.joinable()) writer_.join();
    }
    CopyMsgUtil& util() { return *util_; }
    // Everything not read, once the writer is done.
    std::string unread() {
        writer_.join();
        std::string out(reinterpret_cast<const char*>(reader_->data()),
                        static_cast<size_t>(reader_->buffered()));
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(handle_->sock(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    Ptr<net::SocketHandle> handle_;
    Ptr<net::InboundReader> reader_;
    Ptr<CopyMsgUtil> util_;
    std::thread writer_;
};

struct CollectingSink {
    std::vector<std::string>* rows;
    std::mt19937* rng;
    bool row(const uint8_t* data, uint32_t n) noexcept {
        rows->emplace_back(reinterpret_cast<const char*>(data), n);
        return (*rng)() % 8 != 0; // now and then stop after this row
    }
};

TEST(CopyReaderDifferentialTest, BothRoadsAgreeWithAnIndependentFraming) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const int64_t capacity = std::vector<int64_t>{16, 64, 300, 4096}[rng() % 4];
        const Stream s = randomStream(rng, capacity);
        const Expected expected = frameIndependently(s.bytes, s.cut);

        for (bool rowsRoad : {false, true}) {
            SCOPED_TRACE(rowsRoad ? "getCopyRows" : "getCopyData");
            ReaderRun run(s, capacity, seed);
            std::vector<std::string> rows;
            int32_t end = 0;
            bool closed = false;
            try {
                if (rowsRoad) {
                    CollectingSink sink{&rows, &rng};
                    int32_t n;
                    while ((n = run.util().getCopyRows(sink)) > 0) {}
                    end = n;
                } else {
                    Ptr<CopyBuffer> buffer = CopyBuffer::create();
                    int32_t n;
                    while ((n = run.util().getCopyData(buffer)) > 0) {
                        ASSERT_EQ(buffer->size(), uint64(n));
                        ASSERT_EQ(buffer->physicalSize(), uint64(n));
                        ASSERT_EQ(buffer->data()[n], 0) << "NUL after the data";
                        rows.emplace_back(reinterpret_cast<const char*>(buffer->data()), n);
                        // What a caller may do with its buffer between rows.
                        switch (rng() % 6) {
                            case 0: {
                                const uint64 size = rng() % 300 + 1;
                                buffer->adopt(new uint8[size], size);
                                break;
                            }
                            case 1: buffer->releaseBlock(); break;
                            case 2:
                                buffer->externalSizeIs(uint64(n) / 2);
                                buffer->storageIs(buffer->data(), uint64(n) / 2);
                                break;
                            default: break;
                        }
                    }
                    end = n;
                }
            } catch (const ConnectionClosed&) {
                closed = true;
            }
            EXPECT_EQ(rows, expected.rows);
            if (expected.end == 0) {
                EXPECT_TRUE(closed) << "a cut stream ends in ConnectionClosed";
            } else {
                EXPECT_FALSE(closed);
                EXPECT_EQ(end, expected.end);
                EXPECT_EQ(run.unread(), expected.after);
            }
        }
    }
}

} // namespace
} // namespace mule
} // namespace oxlen
