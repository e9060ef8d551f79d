#include "common/base/iobuffer.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oxlen {
namespace {

// The buffer's bytes, read straight from the slice windows (independent of
// the accessor).
std::string contents(const Ptr<IOBuffer>& b) {
    std::string out;
    for (int32 i = 0; i < b->sliceCount(); ++i) {
        const IOBuffer::Element& e = b->slice(i);
        out.append(e.objectData() + e.startOffset, static_cast<size_t>(e.len));
    }
    return out;
}

void appendText(const Ptr<IOBuffer>& b, const std::string& text) {
    b->insert(b->size(), text.data(), static_cast<int32>(text.size()));
}

Ptr<IOBuffer> fromText(const std::string& text) {
    Ptr<IOBuffer> b(new IOBuffer());
    appendText(b, text);
    return b;
}

// A buffer whose slices are the given texts, each its own String object with
// no spare room.
Ptr<IOBuffer> fromSlices(const std::vector<std::string>& texts) {
    Ptr<IOBuffer> b(new IOBuffer());
    for (const std::string& t : texts) {
        Ptr<String> s(new String(t));
        b->insert(b->size(), s, 0);
    }
    return b;
}

// A slice over a String where the window is [window, window + len) of text.
void appendWindow(const Ptr<IOBuffer>& b, const std::string& text, int32 window, int32 len) {
    Ptr<String> s(new String(text));
    b->insert(b->size(), s, window, Maybe<int32>(len));
}

template <class F>
std::string resourceMessage(F f) {
    try {
        f();
    } catch (const ResourceException& e) {
        return e.message();
    }
    return "<no exception>";
}

TEST(IOBuffer, NewBlockSizes) {
    struct Case {
        int32 n, blockSize;
    } cases[] = {{1, 4096}, {2047, 4096}, {2048, 8192}, {5000, 8192}, {6143, 8192}, {6144, 12288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.blockSize, IOBuffer::blockSizeFor(c.n));
        Ptr<IOBuffer> b = fromText(std::string(static_cast<size_t>(c.n), 'x'));
        ASSERT_EQ(1, b->sliceCount());
        EXPECT_EQ(static_cast<uint64>(c.blockSize), b->slice(0).buf->size());
        EXPECT_EQ(
            0, b->slice(0).startOffset); // appends into an empty buffer start at the block's start
        EXPECT_EQ(c.n, b->size());
    }
}

TEST(IOBuffer, SmallAppendsFillOneBlockInPlace) {
    Ptr<IOBuffer> b(new IOBuffer());
    std::string expected;
    for (int i = 0; i < 4096; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        b->insert(b->size(), &c, 1);
        expected.push_back(c);
    }
    ASSERT_EQ(1, b->sliceCount());
    EXPECT_EQ(4096u, b->slice(0).buf->size());
    b->insert(b->size(), "!", 1);
    expected.push_back('!');
    ASSERT_EQ(2, b->sliceCount());
    EXPECT_EQ(4096u, b->slice(1).buf->size());
    EXPECT_EQ(expected, contents(b));
}

TEST(IOBuffer, FrontInsertionsFillRoomBeforeTheData) {
    Ptr<IOBuffer> b = fromText("abc");
    b->insert(0, "xy", 2);
    ASSERT_EQ(2, b->sliceCount());
    EXPECT_EQ(4096 - 2, b->slice(0).startOffset); // at the new block's end
    b->insert(0, "w", 1);
    EXPECT_EQ(2, b->sliceCount());
    EXPECT_EQ(4096 - 3, b->slice(0).startOffset);
    // More than the room: the last bytes fill it, the first get a new block.
    b->insert(0, std::string(4094, 'z').data(), 4094);
    EXPECT_EQ(3, b->sliceCount());
    EXPECT_EQ(std::string(4094, 'z') + "wxyabc", contents(b));
}

TEST(IOBuffer, MiddleInsertions) {
    // Inside one slice: it is split; the halves share their block, so the bytes
    // go to a new block, centred, between them.
    Ptr<IOBuffer> b = fromText("abcdef");
    b->insert(3, "XY", 2);
    ASSERT_EQ(3, b->sliceCount());
    EXPECT_EQ((4096 - 2) / 2, b->slice(1).startOffset);
    EXPECT_EQ("abcXYdef", contents(b));

    // Between two writeable slices: the last bytes go in front of the next
    // slice, the first after the previous one, the rest into a new block.
    struct Case {
        std::string data;
        int32 slices;
    } cases[] = {
        {"123", 2},          // fits in front of the next slice
        {"1234", 2},         // exactly the room in front
        {"123456789", 2},    // 4 in front, 5 after the previous slice
        {"123456789ABC", 3}, // 4 in front, 6 after, 2 in a new block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Ptr<IOBuffer> m(new IOBuffer());
        appendWindow(m, "xy______", 0, 2); // 6 bytes of room after
        appendWindow(m, "____ab", 4, 2);   // 4 bytes of room before
        m->insert(2, c.data.data(), static_cast<int32>(c.data.size()));
        EXPECT_EQ("xy" + c.data + "ab", contents(m));
        EXPECT_EQ(c.slices, m->sliceCount());
        EXPECT_EQ(static_cast<int32>(c.data.size()) + 4, m->size());
    }
}

TEST(IOBuffer, SharedSlicesAreCopiedBeforeWriting) {
    Ptr<IOBuffer> b = fromText("abc");
    Ptr<IOBuffer> a(new IOBuffer());
    EXPECT_EQ(3, a->append(b));
    EXPECT_EQ(b->slice(0).buf, a->slice(0).buf);
    EXPECT_FALSE(a->writeable(0));

    // An insertion at the end makes a new block instead of writing into the
    // shared one.
    b->insert(3, "d", 1);
    EXPECT_EQ(2, b->sliceCount());
    EXPECT_EQ("abc", contents(a));
    a->insert(3, "e", 1);
    EXPECT_EQ("abce", contents(a));
    EXPECT_EQ("abcd", contents(b));

    // replace gives the touched slice a private copy; the other keeps its bytes.
    a->replace(1, "X", 1);
    EXPECT_EQ("aXce", contents(a));
    EXPECT_EQ("abcd", contents(b));
    EXPECT_NE(a->slice(0).buf, b->slice(0).buf);
    EXPECT_TRUE(a->writeable(0));

    // The same for String slices.
    Ptr<IOBuffer> s = fromSlices({"hello"});
    Ptr<IOBuffer> t = s->clone();
    t->replace(0, "J", 1);
    EXPECT_EQ("Jello", contents(t));
    EXPECT_EQ("hello", contents(s));
}

TEST(IOBuffer, ReplaceAcrossSlices) {
    Ptr<IOBuffer> b = fromSlices({"abc", "def", "gh"});
    b->replace(2, "XYZW", 4);
    EXPECT_EQ("abXYZWgh", contents(b));
    EXPECT_EQ(3, b->sliceCount());
    EXPECT_EQ(8, b->size());
    b->replace(7, "!", 1);
    EXPECT_EQ("abXYZWg!", contents(b));
}

TEST(IOBuffer, SubBuffer) {
    Ptr<IOBuffer> b = fromSlices({"abc", "defgh", "ij"});
    struct Case {
        int32 start, length;
        std::string expected;
        int32 slices;
    } cases[] = {
        {4, 0, "", 0},         {10, 0, "", 0},     {4, 3, "efg", 1},
        {1, 8, "bcdefghi", 3}, {3, 5, "defgh", 1}, {0, 10, "abcdefghij", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
        Ptr<IOBuffer> s = b->subBuffer(c.start, c.length);
        EXPECT_EQ(c.expected, contents(s));
        EXPECT_EQ(c.length, s->size());
        EXPECT_EQ(c.slices, s->sliceCount());
    }
    EXPECT_EQ("abcdefghij", contents(b));
}

TEST(IOBuffer, FindQueueSlotFromEitherEnd) {
    // Offsets below size/2 are searched from the front, the rest from the
    // back; both must agree with a plain walk, and skip the empty slice.
    Ptr<IOBuffer> b = fromSlices({"a", "bcd", "", "efgh", "ij", "k"});
    ASSERT_EQ(11, b->size());
    int32 beg = 0;
    for (int32 i = 0; i < b->sliceCount(); ++i) {
        for (int32 k = 0; k < b->slice(i).len; ++k) {
            int32 index = -5, begOffset = -5;
            b->findQueueSlot(beg + k, &index, &begOffset);
            EXPECT_EQ(i, index) << "offset " << beg + k;
            EXPECT_EQ(beg, begOffset) << "offset " << beg + k;
        }
        beg += b->slice(i).len;
    }
}

TEST(IOBuffer, TakingObjects) {
    Ptr<IOBuffer> b(new IOBuffer());
    Ptr<FixedBuffer> block = FixedBuffer::create(16);
    std::memcpy(block->data(), "0123456789abcdef", 16);
    FixedBuffer* raw = block.ptr();
    b->insert(0, block, 2, Maybe<int32>(4));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ("2345", contents(b));
    EXPECT_EQ(raw, b->slice(0).buf.ptr());
    EXPECT_EQ(1, raw->references());
    EXPECT_TRUE(b->writeable(0));
    // Its spare room now takes the next bytes in place.
    EXPECT_EQ(2, b->spareRoom(0, true));
    EXPECT_EQ(10, b->spareRoom(0, false));
    b->insert(4, "XY", 2);
    b->insert(0, "W", 1);
    EXPECT_EQ(1, b->sliceCount());
    EXPECT_EQ("W2345XY", contents(b));

    // Without a length the window runs to the object's end.
    Ptr<String> s(new String("hello"));
    b->insert(b->size(), s, 1);
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ("W2345XYello", contents(b));

    // The forms taking a pointer to the caller's Ptr take the object too.
    Ptr<String> s2(new String("!?"));
    b->insert(b->size(), &s2, 0);
    Ptr<FixedBuffer> block2 = FixedBuffer::create(1);
    block2->data()[0] = '#';
    b->insert(0, &block2, 0);
    EXPECT_EQ(nullptr, s2);
    EXPECT_EQ(nullptr, block2);
    EXPECT_EQ("#W2345XYello!?", contents(b));
}

TEST(IOBuffer, EmptyObjectMakesEmptySlice) {
    Ptr<IOBuffer> b = fromSlices({"ab", "cd"});
    Ptr<String> empty(new String());
    b->insert(2, empty, 0);
    ASSERT_EQ(3, b->sliceCount());
    EXPECT_EQ(0, b->slice(1).len);
    EXPECT_EQ(4, b->size());
    // Later insertions, searches and reads pass over it.
    b->insert(2, "--", 2);
    EXPECT_EQ("ab--cd", contents(b));
    IOBuffer::Accessor acc(b);
    String scratch;
    EXPECT_EQ("ab--cd", std::string(acc.data(6, &scratch), 6));
}

TEST(IOBuffer, FrontInsertionGoesBeforeLeadingEmptySlices) {
    // Offset 0 is the front even when the buffer holds only an empty slice.
    Ptr<IOBuffer> b(new IOBuffer());
    Ptr<String> empty(new String());
    b->insert(0, empty, 0);
    b->insert(0, "abc", 3);
    ASSERT_EQ(2, b->sliceCount());
    EXPECT_EQ(3, b->slice(0).len);
    EXPECT_EQ(0, b->slice(1).len);
    // An empty object taken at offset 0 of a filled buffer leads it.
    Ptr<String> lead(new String());
    b->insert(0, lead, 0);
    EXPECT_EQ(0, b->slice(0).len);
    EXPECT_EQ(3, b->slice(1).len);
    IOBuffer::Accessor acc(b);
    int32 len = -1;
    acc.data(&len);
    EXPECT_EQ(0, len);
    EXPECT_EQ("abc", contents(b));
}

TEST(IOBuffer, Erase) {
    Ptr<IOBuffer> b = fromSlices({"abc", "defgh", "ij"});
    b->erase(4, 2); // inside one slice: split, front of the second half trimmed
    EXPECT_EQ("abcdghij", contents(b));
    EXPECT_EQ(4, b->sliceCount());
    b->erase(0, 3); // a whole slice
    EXPECT_EQ("dghij", contents(b));
    EXPECT_EQ(3, b->sliceCount());
    b->erase(2, 2); // tail of one slice and head of the next
    EXPECT_EQ("dgj", contents(b));
    EXPECT_EQ(3, b->size());
}

TEST(IOBuffer, AppendToItselfDoubles) {
    Ptr<IOBuffer> b = fromSlices({"ab", "cde", "f"});
    for (int i = 0; i < 4; ++i) {
        b->append(b); // the queue grows while its slices are copied
    }
    std::string expected = "abcdef";
    for (int i = 0; i < 4; ++i) expected += expected;
    EXPECT_EQ(expected, contents(b));
    EXPECT_EQ(static_cast<int32>(expected.size()), b->size());
    EXPECT_EQ(48, b->sliceCount());
}

TEST(IOBuffer, GrowthBeyondInt32IsRefused) {
    const int32 kMax = std::numeric_limits<int32>::max();
    // A window longer than its object is not checked; it stands in for a
    // buffer of nearly 2 GiB without allocating one. Only sizes are used.
    Ptr<IOBuffer> big(new IOBuffer());
    Ptr<String> s(new String("x"));
    big->insert(0, s, 0, Maybe<int32>(kMax - 1));
    ASSERT_EQ(kMax - 1, big->size());

    Ptr<IOBuffer> two = fromText("ab");
    EXPECT_EQ("IOBuffer:",
              resourceMessage([&] { big->insert(big->size(), "ab", 2); }).substr(0, 9));
    EXPECT_THROW(big->insert(0, "ab", 2), ResourceException);
    EXPECT_THROW(big->append(two), ResourceException);
    EXPECT_THROW(big->append(big), ResourceException);
    Ptr<String> more(new String("ab"));
    EXPECT_THROW(big->insert(0, more, 0), ResourceException);
    EXPECT_NE(nullptr, more); // a refused object stays with the caller
    EXPECT_EQ(kMax - 1, big->size());
    EXPECT_EQ(1, big->sliceCount());

    // One more byte still fits.
    EXPECT_EQ(1, big->append(fromText("a")));
    EXPECT_EQ(kMax, big->size());
}

TEST(IOBufferDeathTest, TakingASharedObjectAborts) {
    Ptr<IOBuffer> b(new IOBuffer());
    Ptr<String> s(new String("abc"));
    Ptr<String> other = s;
    EXPECT_DEATH(b->insert(0, s, 0), "");
}

TEST(IOBufferDeathTest, OffsetsBeforeTheStartAbort) {
    // The lower-bound checks must fire, not just the upper ones.
    Ptr<IOBuffer> b = fromSlices({"abc", "defgh"});
    int32 index = 0, beg = 0;
    EXPECT_DEATH(b->findQueueSlot(-1, &index, &beg), "");
    EXPECT_DEATH(b->subBuffer(-1, 1), "");
    EXPECT_DEATH(b->subBuffer(0, -1), "");
    EXPECT_DEATH(b->insert(-1, "x", 1), "");
    EXPECT_DEATH(b->replace(-1, "x", 1), "");
    IOBuffer::Accessor acc(b);
    EXPECT_DEATH(acc.incrOffset(-1), "");
    acc.incrOffset(4);
    EXPECT_DEATH(acc.incrOffset(-5), "");
}

// ---- Accessor

TEST(IOBufferAccessor, EmptyBuffer) {
    Ptr<IOBuffer> b(new IOBuffer());
    IOBuffer::Accessor acc(b);
    int32 len = -1;
    EXPECT_EQ(nullptr, acc.data(&len));
    EXPECT_EQ(0, len);
    const char* next = "x";
    acc.peekNext(&next, &len);
    EXPECT_EQ(nullptr, next);
    EXPECT_EQ(0, len);
    acc.incrOffset(0);
    acc.seekTo(0);
    EXPECT_EQ(0, acc.offset());
}

TEST(IOBufferAccessor, MovesAcrossSlices) {
    Ptr<IOBuffer> b = fromSlices({"abc", "defgh"});
    IOBuffer::Accessor acc(b);
    int32 len = 0;
    acc.incrOffset(3);
    EXPECT_EQ(1, acc.queueIndex());
    EXPECT_EQ(3, acc.begOffset());
    const char* p = acc.data(&len);
    EXPECT_EQ("defgh", std::string(p, static_cast<size_t>(len)));

    acc.incrOffset(-1); // onto the last byte of the first slice
    EXPECT_EQ(2, acc.offset());
    EXPECT_EQ(0, acc.queueIndex());
    EXPECT_EQ(0, acc.begOffset());
    EXPECT_EQ('c', *acc.data(&len));
    EXPECT_EQ(1, len);

    acc.incrOffset(6); // exactly to the end
    EXPECT_EQ(8, acc.offset());
    EXPECT_EQ(2, acc.queueIndex());
    EXPECT_EQ(nullptr, acc.data(&len));
    acc.incrOffset(-1);
    EXPECT_EQ('h', *acc.data(&len));
    EXPECT_EQ(1, acc.queueIndex());

    acc.seekTo(8);
    EXPECT_EQ(2, acc.queueIndex());
    EXPECT_EQ(8, acc.begOffset());
    acc.seekTo(4);
    EXPECT_EQ('e', *acc.data(&len));
    acc.incrOffset(-4);
    EXPECT_EQ('a', *acc.data(&len));
}

TEST(IOBufferAccessor, ContiguousReads) {
    Ptr<IOBuffer> b = fromSlices({"abc", "defgh"});
    IOBuffer::Accessor acc(b);
    String scratch("old");

    // Inside one slice: a pointer into it, nothing copied.
    const char* p = acc.data(2, &scratch);
    EXPECT_EQ(b->slice(0).str->data(), p);
    EXPECT_TRUE(scratch.empty());

    // Across slices: whole slice remainders are copied; the cursor stays.
    acc.incrOffset(1);
    p = acc.data(4, &scratch);
    EXPECT_EQ(7u, scratch.size());
    EXPECT_EQ("bcdefgh", scratch);
    EXPECT_EQ(scratch.data(), p);
    EXPECT_EQ(1, acc.offset());

    scratch = "old";
    EXPECT_EQ(nullptr, acc.data(0, &scratch));
    EXPECT_TRUE(scratch.empty());

    // Shared scratch: made only when a copy is needed.
    Ptr<String> shared;
    EXPECT_EQ('b', *acc.data(2, shared));
    EXPECT_EQ(nullptr, shared);
    EXPECT_EQ("bcdefgh", std::string(acc.data(7, shared), 7));
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ("bcdefgh", *shared);
}

TEST(IOBufferAccessor, EveryReadMatchesTheBytes) {
    // Slices of assorted sizes, an empty one among them; every window of every
    // position reads as the plain bytes do, after forward and backward moves.
    Ptr<IOBuffer> b = fromSlices({"a", "bcd", "", "efgh", "ij", "klmnop", "q"});
    const std::string all = contents(b);
    const int32 size = b->size();
    String scratch;
    for (int32 from = 0; from <= size; ++from) {
        for (int32 to = 0; to <= size; ++to) {
            IOBuffer::Accessor acc(b);
            acc.incrOffset(from);
            acc.incrOffset(to - from);
            ASSERT_EQ(to, acc.offset());
            ASSERT_LE(acc.begOffset(), acc.offset()) << from << "->" << to;
            const int32 rest = size - to;
            const char* p = acc.data(rest, &scratch);
            ASSERT_EQ(all.substr(static_cast<size_t>(to)),
                      std::string(p ? p : "", static_cast<size_t>(rest)))
                << from << "->" << to;
        }
    }
}

TEST(IOBufferAccessor, BackwardOverEmptySliceStaysInsideASlice) {
    Ptr<IOBuffer> b = fromSlices({"abc", "", "de", ""});
    IOBuffer::Accessor acc(b);
    int32 len = 0;
    String scratch;
    acc.incrOffset(3); // rests at the start of the empty slice
    EXPECT_EQ("de", std::string(acc.data(2, &scratch), 2));
    acc.incrOffset(1);
    acc.incrOffset(-2);
    EXPECT_EQ(2, acc.offset());
    EXPECT_EQ(0, acc.queueIndex());
    EXPECT_EQ(0, acc.begOffset());
    EXPECT_EQ('c', *acc.data(&len));

    acc.incrOffset(3); // to the end, past the trailing empty slice
    EXPECT_EQ(5, acc.offset());
    acc.incrOffset(-1);
    EXPECT_EQ(3, acc.begOffset());
    EXPECT_EQ('e', *acc.data(&len));
    EXPECT_EQ(1, len);
}

TEST(IOBufferAccessor, SliceBySliceWriting) {
    // The way a body is written: the current slice, then peekNext until the
    // whole size is out.
    for (const std::vector<std::string>& slices :
         {std::vector<std::string>{"abc", "", "defgh", "ij"},
          std::vector<std::string>{"", "abc", "", "de"}}) {
        Ptr<IOBuffer> b = fromSlices(slices);
        IOBuffer::Accessor acc(b);
        int32 len = 0;
        const char* p = acc.data(&len);
        std::string out(p ? p : "", static_cast<size_t>(len));
        while (static_cast<int32>(out.size()) < acc.size()) {
            acc.peekNext(&p, &len);
            ASSERT_NE(nullptr, p);
            out.append(p, static_cast<size_t>(len));
        }
        EXPECT_EQ(contents(b), out);
    }
    Ptr<IOBuffer> b = fromSlices({"abc", "defgh", "ij"});
    IOBuffer::Accessor acc(b);
    int32 len = 0;
    const char* p = nullptr;
    acc.incrOffset(8);
    // peekNext in the last slice moves to the end.
    acc.peekNext(&p, &len);
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, len);
    EXPECT_EQ(acc.size(), acc.offset());
    EXPECT_EQ(nullptr, acc.data(&len));
    EXPECT_EQ(0, len);
}

} // namespace
} // namespace oxlen
