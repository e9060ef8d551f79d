// The COPY helper against a socket pair: the bytes the peer writes are the
// COPY messages of the worked examples; what the helper writes is read back
// from the peer's end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/copy_msg_util.h"
#include "common/mule/mule_copy_exception.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_connection.h"

namespace oxlen {
namespace mule {
namespace {

std::string frame(char type, const std::string& body) {
    uint32_t n = static_cast<uint32_t>(body.size() + 4);
    std::string out(1, type);
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    return out + body;
}

std::string header(char type, uint32_t length) {
    std::string out(1, type);
    out += static_cast<char>(length >> 24);
    out += static_cast<char>(length >> 16);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length);
    return out;
}

class CopyPeer {
public:
    CopyPeer() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer_ = fds[1];
        handle_ = net::SocketHandle::adopt(fds[0]);
        // Only a guard: every wait of these tests ends with the peer's bytes
        // or its close. It counts from here and bounds each receive of the
        // whole test, so it is long enough for any machine.
        handle_->timeoutMsecsIs(60000);
        reader_ = net::InboundReader::create(handle_);
        connection_ = Ptr<SyncConnection>(new SyncConnection(reader_));
        util_ = CopyMsgUtil::create(connection_);
    }
    ~CopyPeer() {
        if (peer_ >= 0) ::close(peer_);
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closePeer() {
        ::close(peer_);
        peer_ = -1;
    }
    // What the helper has written so far (without waiting for more).
    std::string written() {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // The bytes still unread on the helper's side.
    std::string unread() {
        std::string out(reinterpret_cast<const char*>(reader_->data()),
                        static_cast<size_t>(reader_->buffered()));
        reader_->consume(reader_->buffered());
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(handle_->sock(), buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    CopyMsgUtil& util() { return *util_; }

private:
    int peer_ = -1;
    Ptr<net::SocketHandle> handle_;
    Ptr<net::InboundReader> reader_;
    Ptr<SyncConnection> connection_;
    Ptr<CopyMsgUtil> util_;
};

std::string contents(const Ptr<CopyBuffer>& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer->data()),
                       static_cast<size_t>(buffer->size()));
}

// Every COPY OUT outcome: the result, the buffer afterwards and what stays
// unread, or the exception's text.
TEST(CopyMsgUtilTest, GetCopyDataCases) {
    struct Case {
        const char* label;
        std::string input;
        int32_t result;     // when no error
        std::string error;  // MuleCopyException text, empty: none
        std::string buffer; // contents afterwards ("prev" when unchanged)
        std::string unread;
    };
    const std::string done = frame('C', "");
    const std::vector<Case> cases = {
        {"five data bytes", frame('d', "abcde") + "Z", 5, "", "abcde", "Z"},
        {"CopyDone then CommandComplete", frame('c', "") + done + "Z", -1, "", "prev", "Z"},
        {"empty CopyData ends the data", frame('d', "") + done, -1, "", "prev", ""},
        // The server failed the COPY: a CopyFail without a body, then its
        // error, is the server's failure, not a broken stream.
        {"empty CopyFail then ErrorResponse", frame('f', "") + frame('E', "") + "Z", -2, "", "prev",
         "Z"},
        {"empty CopyFail then ErrorResponse with a body",
         frame('f', "") + frame('E', std::string("SERROR\0", 7)) + "Z", -2, "", "prev", "Z"},
        {"empty CopyFail then CommandComplete", frame('f', "") + done + "Z", -1, "", "prev", "Z"},
        {"empty CopyFail then neither", frame('f', "") + frame('d', "x"), 0,
         "Invalid message recieved when expecting CommandDone", "prev", ""},
        {"CopyDone then an error", frame('c', "") + frame('E', ""), 0,
         "Invalid message recieved when expecting CommandDone", "prev", ""},
        {"CopyFail with a body then ErrorResponse", frame('f', "why") + frame('E', "") + "Z", -2,
         "", "prev", "Z"},
        {"ErrorResponse body consumed",
         frame('f', "x") + frame('E', std::string("SERROR\0", 7)) + "Z", -2, "", "prev", "Z"},
        {"CommandComplete with its tag",
         frame('c', "") + frame('C', std::string("COPY 3\0", 7)) + "Z", -1, "", "prev", "Z"},
        {"wrong type", frame('H', "x"), 0, "Invalid COPY message type", "prev", ""},
        {"length below 4", header('d', 3), 0, "Invalid COPY Out message length", "prev", ""},
        {"CommandComplete length below 4", frame('c', "") + header('C', 2), 0,
         "Invalid COPY Done message length", "prev", ""},
        {"after CopyFail not 'E'", frame('f', "x") + done, 0,
         "Invalid COPY message recieved expecting CopyError", "prev", ""},
        {"length above the cap, nothing allocated", header('d', 0x7fffffff), 0,
         "Invalid COPY Out message length", "prev", ""},
        {"length above INT32_MAX", header('d', 0xffffffffu), 0, "Invalid COPY Out message length",
         "prev", ""},
        {"skipped body above its bound", header('c', 70000), 0, "Invalid COPY Out message length",
         "prev", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CopyPeer peer;
        peer.send(c.input);
        Ptr<CopyBuffer> buffer = CopyBuffer::create();
        uint8_t* prev = new uint8[5]{'p', 'r', 'e', 'v', 0};
        buffer->adopt(prev, 4);
        if (c.error.empty()) {
            EXPECT_EQ(peer.util().getCopyData(buffer), c.result);
            EXPECT_EQ(contents(buffer), c.buffer);
            if (c.result > 0) {
                EXPECT_EQ(buffer->data()[c.result], 0) << "NUL after the data";
            }
            EXPECT_EQ(peer.unread(), c.unread);
        } else {
            try {
                peer.util().getCopyData(buffer);
                ADD_FAILURE() << "no exception";
            } catch (const MuleCopyException& e) {
                EXPECT_EQ(std::string(e.message()), c.error);
            }
            EXPECT_EQ(contents(buffer), c.buffer);
        }
    }
}

TEST(CopyMsgUtilTest, NullBufferFailsBeforeReading) {
    CopyPeer peer;
    peer.send(frame('d', "x"));
    Ptr<CopyBuffer> none;
    EXPECT_THROW(peer.util().getCopyData(none), MuleCopyException);
    EXPECT_EQ(peer.unread(), frame('d', "x"));
}

// Many rows, read one by one; the buffer's block is reused between rows of
// the same or smaller size (runs of equal size take the shortest road), yet
// each row shows exactly its own bytes and size.
TEST(CopyMsgUtilTest, RowsInSequenceEachShowTheirOwnSize) {
    CopyPeer peer;
    const std::vector<std::string> rows = {"long row of data\n",
                                           "b\n",
                                           "c\n",
                                           "middle\n",
                                           "MIDDLE\n",
                                           "middle\n",
                                           std::string(100, 'z'),
                                           std::string(100, 'y')};
    std::string input;
    for (const std::string& row : rows) input += frame('d', row);
    input += frame('c', "") + frame('C', "");
    peer.send(input);
    Ptr<CopyBuffer> buffer = CopyBuffer::create();
    std::vector<std::string> seen;
    int32_t n;
    while ((n = peer.util().getCopyData(buffer)) > 0) {
        EXPECT_EQ(buffer->size(), static_cast<uint64>(n));
        EXPECT_EQ(buffer->physicalSize(), static_cast<uint64>(n));
        EXPECT_EQ(buffer->data()[n], 0);
        seen.push_back(contents(buffer));
        // The room kept for reuse is not the caller's.
        EXPECT_THROW(buffer->externalSizeIs(static_cast<uint64>(n) + 1), ResourceException);
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(seen, rows);
    EXPECT_EQ(contents(buffer), rows.back()) << "the end leaves the last row in place";
}

// A caller that gives the buffer other storage between two rows of one size
// gets the second row in a block of the reader's own, not in its storage.
TEST(CopyMsgUtilTest, RowAfterTheCallerReplacedTheBlock) {
    CopyPeer peer;
    peer.send(frame('d', "first\n") + frame('d', "again\n") + frame('d', "third\n") +
              frame('c', "") + frame('C', ""));
    Ptr<CopyBuffer> buffer = CopyBuffer::create();
    ASSERT_EQ(peer.util().getCopyData(buffer), 6);
    uint8* own = new uint8[6];
    std::memcpy(own, "mine!\n", 6);
    buffer->adopt(own, 6);
    ASSERT_EQ(peer.util().getCopyData(buffer), 6);
    EXPECT_EQ(contents(buffer), "again\n");
    EXPECT_EQ(buffer->data()[6], 0);
    buffer->releaseBlock();
    ASSERT_EQ(peer.util().getCopyData(buffer), 6);
    EXPECT_EQ(contents(buffer), "third\n");
    EXPECT_EQ(peer.util().getCopyData(buffer), -1);
}

// A caller that narrowed the buffer to none of the reader's block: an empty
// CopyData that follows is still the end of the data, never a row of 0 bytes.
TEST(CopyMsgUtilTest, EmptyCopyDataEndsTheDataWhateverTheBufferHolds) {
    CopyPeer peer;
    peer.send(frame('d', "row\n") + frame('d', "") + frame('C', ""));
    Ptr<CopyBuffer> buffer = CopyBuffer::create();
    ASSERT_EQ(peer.util().getCopyData(buffer), 4);
    buffer->externalSizeIs(0);
    buffer->storageIs(buffer->data(), 0);
    EXPECT_EQ(peer.util().getCopyData(buffer), -1);
}

// A connection lost inside a row: the half row does not stay in the buffer.
TEST(CopyMsgUtilTest, CloseInsideBodyReleasesTheBuffer) {
    CopyPeer peer;
    peer.send(frame('d', "whole\n") + header('d', 4 + 100) + "half");
    Ptr<CopyBuffer> buffer = CopyBuffer::create();
    ASSERT_EQ(peer.util().getCopyData(buffer), 6);
    peer.closePeer();
    EXPECT_THROW(peer.util().getCopyData(buffer), ConnectionClosed);
    EXPECT_EQ(buffer->size(), 0u);
    EXPECT_EQ(buffer->data(), nullptr);
}

TEST(CopyMsgUtilTest, ResponseReaders) {
    {
        CopyPeer peer;
        peer.send("Z");
        try {
            peer.util().getCopyOutResponse();
            ADD_FAILURE() << "no exception";
        } catch (const MuleCopyException& e) {
            EXPECT_EQ(std::string(e.message()), "Error in recieving COPY Out response");
        }
        EXPECT_EQ(peer.unread(), "Z") << "the byte stays unread";
    }
    {
        CopyPeer peer;
        peer.send(frame('E', "") + "rest");
        EXPECT_FALSE(peer.util().getCopyOutResponse());
        EXPECT_EQ(peer.unread(), "rest") << "exactly five bytes read";
    }
    // An ErrorResponse that carries its fields: the body is consumed, never
    // taken for the start of the next reply; a body above the bound is
    // refused.
    {
        CopyPeer peer;
        peer.send(frame('E', std::string("SERROR\0C42P01\0Mno such table\0\0", 30)) + "rest");
        EXPECT_FALSE(peer.util().getCopyOutResponse());
        EXPECT_EQ(peer.unread(), "rest");
    }
    {
        CopyPeer peer;
        peer.send(frame('E', "abc") + "rest");
        EXPECT_FALSE(peer.util().getCopyInResponse());
        EXPECT_EQ(peer.unread(), "rest");
    }
    {
        CopyPeer peer;
        peer.send(header('E', 4 + 70000));
        try {
            peer.util().getCopyOutResponse();
            ADD_FAILURE() << "no exception";
        } catch (const MuleCopyException& e) {
            EXPECT_EQ(std::string(e.message()), "Invalid COPY Out message length");
        }
    }
    {
        CopyPeer peer;
        peer.send(frame('H', std::string("\0\0\2\0\0\0\0", 7)) + "Z");
        EXPECT_TRUE(peer.util().getCopyOutResponse());
        EXPECT_EQ(peer.unread(), "Z");
    }
    {
        CopyPeer peer;
        peer.send(frame('G', std::string("\1\0\1\0\1", 5)) + "Z");
        EXPECT_TRUE(peer.util().getCopyInResponse());
        EXPECT_EQ(peer.unread(), "Z");
    }
    {
        CopyPeer peer;
        peer.send("H");
        EXPECT_THROW(peer.util().getCopyInResponse(), MuleCopyException);
    }
    // A response whose length disagrees with its column count is refused
    // rather than read by the count, which would leave the stream out of step.
    const struct {
        char type;
        std::string body;
        const char* text;
    } mismatched[] = {
        {'H', std::string("\0\0\2\0\0\0\0\0", 8), "Invalid COPY Out message length"},
        {'H', std::string("\0\0\2\0\0", 5), "Invalid COPY Out message length"},
        {'H', std::string("\0\xff\xff", 3), "Invalid COPY Out message length"},
        {'H', std::string("\0\0", 2), "Invalid COPY Out message length"},
        {'G', std::string("\1\0\1\0\1\0\1", 7), "Invalid COPY IN message length"},
    };
    for (const auto& c : mismatched) {
        SCOPED_TRACE(std::string(1, c.type) + " body of " + std::to_string(c.body.size()));
        CopyPeer peer;
        peer.send(frame(c.type, c.body) + "Z");
        try {
            if (c.type == 'H')
                peer.util().getCopyOutResponse();
            else
                peer.util().getCopyInResponse();
            ADD_FAILURE() << "no exception";
        } catch (const MuleCopyException& e) {
            EXPECT_EQ(std::string(e.message()), c.text);
        }
    }
}

// The batching examples: 8187 data bytes make a complete 8192-byte message,
// sent at once; 8186 stay buffered; a 20000-byte message behind 100
// buffered bytes first sends those, grows the block to 32768 and goes out at
// once.
TEST(CopyMsgUtilTest, PutCopyDataBatches) {
    {
        CopyPeer peer;
        peer.util().putCopyData(std::string(8187, 'a').data(), 8187);
        EXPECT_EQ(peer.written(), frame('d', std::string(8187, 'a')));
        EXPECT_EQ(peer.util().outLength(), 0);
    }
    {
        CopyPeer peer;
        peer.util().putCopyData(std::string(8186, 'a').data(), 8186);
        EXPECT_EQ(peer.written(), "");
        EXPECT_EQ(peer.util().outLength(), 8191);
    }
    {
        CopyPeer peer;
        peer.util().putCopyData(nullptr, 0);
        peer.util().putCopyData("x", -1);
        EXPECT_EQ(peer.util().outLength(), 0);
        peer.util().putCopyData(std::string(95, 'b').data(), 95);
        ASSERT_EQ(peer.util().outLength(), 100);
        EXPECT_EQ(peer.written(), "");
        peer.util().putCopyData(std::string(20000, 'c').data(), 20000);
        EXPECT_EQ(peer.util().outCapacity(), 32768);
        EXPECT_EQ(peer.written(),
                  frame('d', std::string(95, 'b')) + frame('d', std::string(20000, 'c')));
    }
}

TEST(CopyMsgUtilTest, PutCopyEndAndResult) {
    for (bool success : {true, false}) {
        SCOPED_TRACE(success);
        CopyPeer peer;
        peer.util().putCopyData("row\n", 4);
        peer.send(frame('C', std::string("COPY 1\0", 7)) + "Z");
        peer.util().putCopyEnd(success);
        EXPECT_EQ(peer.written(), frame('d', "row\n") + header(success ? 'c' : 'f', 4));
        EXPECT_EQ(peer.unread(), "Z");
    }
    {
        CopyPeer peer;
        peer.send("XY");
        peer.util().putCopyEnd(true);
        EXPECT_EQ(peer.unread(), "Y") << "another byte is consumed and the call returns";
    }
    {
        CopyPeer peer;
        peer.send(frame('E', ""));
        String text("old");
        peer.util().getCopyResult(text);
        EXPECT_EQ(std::string(text), "");
    }
    {
        CopyPeer peer;
        peer.send(frame('E', std::string("abc\0more", 8)));
        String text;
        peer.util().getCopyResult(text);
        EXPECT_EQ(std::string(text), "abc");
    }
    {
        CopyPeer peer;
        peer.send(frame('C', ""));
        String text;
        EXPECT_THROW(peer.util().getCopyResult(text), MuleCopyException);
    }
}

} // namespace
} // namespace mule
} // namespace oxlen
