/*
 * Tests for the Buffer family. They cover how the constructors and resizing check sizes, how
 * offsets map to segment locations, how the default range walks split work across segments, and
 * how copies, fills and string conversion check their ranges. Two local subclasses stand in for
 * real storage: BlockBuffer wraps a block the test owns, and SegmentedBuffer holds separately
 * allocated segments whose declared size may differ from their total. Failures are checked through
 * the message of the thrown exception, which thrownMessage collects, and successes through byte
 * contents.
 */
#include "common/base/buffer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace oxlen {
namespace {

// A ContiguousBuffer over a block the test owns, refusing any size beyond the
// block (the way a buffer that adopts foreign blocks behaves).
class BlockBuffer : public ContiguousBuffer {
public:
    BlockBuffer(uint8* data, uint64 size, uint64 maxSize) : ContiguousBuffer(data, size, maxSize) {}
    // Growth past the adopted block is refused even when the maximum size would allow it.
    void checkExternalSize(uint64 newSize) override {
        if (newSize > physicalSize()) {
            throw ResourceException("BlockBuffer");
        }
    }
    using ContiguousBuffer::storageIs;
};

// A buffer of several segments, to exercise the default walks. The declared
// external size may differ from the segments' total to reach error paths.
class SegmentedBuffer : public Buffer {
public:
    // The declared size serves as both the external and the maximum size. Each segment gets
    // zero-filled storage and an offset equal to the sum of the lengths before it, so the lengths
    // {3, 0, 4} give offsets 0, 3 and 3.
    SegmentedBuffer(const std::vector<uint64>& lengths, uint64 externalSize)
        : Buffer(lengths.size(), externalSize, externalSize), lengths_(lengths) {
        uint64 offset = 0;
        for (uint64 len : lengths) {
            blocks_.emplace_back(len, 0);
            offsets_.push_back(offset);
            offset += len;
        }
    }
    explicit SegmentedBuffer(const std::vector<uint64>& lengths)
        : SegmentedBuffer(lengths, total(lengths)) {}

    void checkExternalSize(uint64) override {}
    Segment getInternalSegment(uint64 index) const override {
        return Segment{offsets_[index], const_cast<uint8*>(blocks_[index].data()), lengths_[index]};
    }

private:
    static uint64 total(const std::vector<uint64>& lengths) {
        uint64 t = 0;
        for (uint64 l : lengths) t += l;
        return t;
    }
    std::vector<uint64> lengths_;
    std::vector<uint64> offsets_;
    std::vector<std::vector<uint8>> blocks_;
};

// Records the length of every visit; may stop after the first.
class RecordingVisitor : public Buffer::ConstVisitor {
public:
    explicit RecordingVisitor(bool stopAtFirst = false) : stopAtFirst_(stopAtFirst) {}
    // stop is only ever set and never cleared, so a visitor that stops at the first call sees
    // exactly one visit.
    void visit(const uint8*, uint64 length, bool& stop) override {
        lengths.push_back(length);
        if (stopAtFirst_) stop = true;
    }
    std::vector<uint64> lengths;

private:
    bool stopAtFirst_;
};

// Runs f and returns the message of the Exception of class E it throws.
template <class E, class F>
std::string thrownMessage(F f) {
    // Only an exception of class E yields its message. Any other exception, or none, yields a
    // marker string, so a wrong class fails the comparison.
    try {
        f();
    } catch (const E& e) {
        return e.message();
    } catch (...) {
        return "<other exception>";
    }
    return "<no exception>";
}

Ptr<FixedBuffer> filled(uint64 size) {
    Ptr<FixedBuffer> b = FixedBuffer::create(size);
    for (uint64 i = 0; i < size; ++i) b->data()[i] = static_cast<uint8>(i);
    return b;
}

std::vector<uint8> bytes(const Ptr<FixedBuffer>& b) {
    return std::vector<uint8>(b->data(), b->data() + b->size());
}

TEST(Buffer, ConstructorRefusesInconsistentSizes) {
    struct Case {
        uint64 segments, externalSize, maxSize;
        bool ok;
    } cases[] = {
        {1, 0, 10, false}, // a segment but no bytes
        {0, 5, 10, false}, // bytes but no segment
        {1, 6, 5, false},  // above the maximum
        {0, 0, 0, true},   {1, 5, 5, true},
    };
    // A minimal Buffer that exists only to run the base constructor's size checks.
    struct Bare : Buffer {
        Bare(uint64 s, uint64 e, uint64 m) : Buffer(s, e, m) {}
        void checkExternalSize(uint64) override {}
        Segment getInternalSegment(uint64) const override { return Segment{0, nullptr, 0}; }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.segments << "/" << c.externalSize << "/" << c.maxSize);
        if (c.ok) {
            EXPECT_NO_THROW(Ptr<Buffer>(new Bare(c.segments, c.externalSize, c.maxSize)));
        } else {
            // All three refused cases throw the same OutOfRange from the base constructor.
            EXPECT_EQ("Buffer:35", thrownMessage<OutOfRange>(
                                       [&] { Bare b(c.segments, c.externalSize, c.maxSize); }));
        }
    }
}

TEST(FixedBuffer, ZeroSizedBufferHasBlockButNoSegment) {
    Ptr<FixedBuffer> b = FixedBuffer::create(0);
    EXPECT_EQ(0u, b->size());
    EXPECT_EQ(0u, b->maxSize());
    EXPECT_EQ(0u, b->internalSegmentCount());
    // A zero-sized buffer still has a block but no segment, since the constructor refuses a
    // segment that has no bytes.
    EXPECT_NE(nullptr, b->data());
    EXPECT_NO_THROW(b->externalSizeIs(0));
    // The maximum size of 0 refuses any growth with a ResourceException.
    EXPECT_EQ("Buffer:51", thrownMessage<ResourceException>([&] { b->externalSizeIs(1); }));
}

TEST(FixedBuffer, ExternalSizeStaysWithinBlock) {
    Ptr<FixedBuffer> b = FixedBuffer::create(8);
    EXPECT_EQ(1u, b->internalSegmentCount());
    b->externalSizeIs(7);
    EXPECT_EQ(7u, b->size());
    b->externalSizeIs(8);
    EXPECT_EQ("Buffer:51", thrownMessage<ResourceException>([&] { b->externalSizeIs(9); }));
    EXPECT_EQ(8u, b->size());
}

TEST(ContiguousBuffer, BlockChecks) {
    uint8 block[16] = {};
    // A null block is accepted only together with size 0.
    EXPECT_NO_THROW(BlockBuffer(nullptr, 0, 10));
    EXPECT_EQ("ContiguousBuffer:35",
              thrownMessage<InvalidArgument>([] { BlockBuffer(nullptr, 1, 10); }));

    BlockBuffer b(block, 10, ~0ULL);
    EXPECT_EQ("ContiguousBuffer:44",
              thrownMessage<InvalidArgument>([&] { b.storageIs(nullptr, 12); }));
    // Smaller than the external size, even with a real block.
    EXPECT_EQ("ContiguousBuffer:50",
              thrownMessage<InvalidArgument>([&] { b.storageIs(block, 9); }));
    // Refused storage changes leave both the block and the physical size untouched.
    EXPECT_EQ(block, b.data());
    EXPECT_EQ(10u, b.physicalSize());

    // Adopting a larger block, growing into it; the subclass refuses more.
    b.storageIs(block, 16);
    b.externalSizeIs(16);
    // 17 is within the maximum of ~0 but beyond the 16-byte block, so the subclass refuses it.
    EXPECT_THROW(b.externalSizeIs(17), ResourceException);
    EXPECT_EQ(16u, b.size());

    // Giving the block up: size first, then storage.
    b.externalSizeIs(0);
    // The external size was brought down to 0 first, because storage smaller than the external
    // size is refused, as the call with 9 bytes showed.
    b.storageIs(nullptr, 0);
    EXPECT_EQ(0u, b.internalSegmentCount());
    EXPECT_EQ(0u, b.usedSegmentCount());
}

TEST(ContiguousBuffer, AddressingOfTenBytes) {
    uint8 block[10] = {};
    BlockBuffer b(block, 10, 10);
    using L = Buffer::PhysicalLocation;
    EXPECT_EQ(1u, b.usedSegmentCount());
    // Offset 10 equals the size and maps to the position just past the only segment, {1, 0};
    // offset 11 lies beyond that and is refused.
    EXPECT_EQ((L{1, 0}), b.getPhysicalLocation(10));
    EXPECT_EQ((L{0, 4}), b.getPhysicalLocation(4));
    EXPECT_EQ("Buffer:278", thrownMessage<OutOfRange>([&] { b.getPhysicalLocation(11); }));

    struct Case {
        uint64 offset, amount;
        L begin, end;
    } ranges[] = {
        {0, 10, {0, 0}, {1, 0}},
        {2, 3, {0, 2}, {0, 5}},
        {9, 1, {0, 9}, {1, 0}},
    };
    // A range's end is exclusive: the range 9 + 1 ends at {1, 0}, just past segment 0.
    for (const Case& c : ranges) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.amount);
        Buffer::PhysicalRange r = b.getPhysicalRange(c.offset, Positive<uint64>(c.amount));
        EXPECT_EQ(c.begin, r.begin);
        EXPECT_EQ(c.end, r.end);
    }
    // 9 + 2 runs past the end, 10 starts at the end, and ~0 lies far beyond it, so all three are
    // refused.
    for (uint64 offset : {9ULL, 10ULL, ~0ULL}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ("Buffer:295", thrownMessage<OutOfRange>(
                                    [&] { b.getPhysicalRange(offset, Positive<uint64>(2)); }));
    }
}

TEST(ContiguousBuffer, ExternalSegmentIsCutToExternalSize) {
    uint8 block[16] = {};
    BlockBuffer b(block, 16, 16);
    b.externalSizeIs(10);
    Buffer::Segment s = b.getExternalSegment(0);
    EXPECT_EQ(block, s.data);
    EXPECT_EQ(10u, s.length);
    // The segment is cut to the external size of 10 rather than the block's 16, and a
    // ContiguousBuffer has no segment 1.
    EXPECT_EQ("Buffer:243", thrownMessage<OutOfRange>([&] { b.getExternalSegment(1); }));
    // A block present while the external size is 0.
    b.externalSizeIs(0);
    // With an external size of 0 there is no external segment, even though the block is still
    // there.
    EXPECT_EQ("Buffer:252", thrownMessage<OutOfRange>([&] { b.getExternalSegment(0); }));
}

TEST(Buffer, EmptyInstance) {
    Ptr<Buffer> e = Buffer::getEmptyInstance();
    EXPECT_EQ(e, Buffer::getEmptyInstance());
    EXPECT_EQ(0u, e->size());
    EXPECT_EQ(0u, e->usedSegmentCount());
    EXPECT_NO_THROW(e->externalSizeIs(0));
    // The maximum check answers before the buffer's own refusal.
    EXPECT_EQ("Buffer:51", thrownMessage<ResourceException>([&] { e->externalSizeIs(1); }));
    EXPECT_EQ("Buffer:437", thrownMessage<ResourceException>([&] { e->reserve(1); }));
}

TEST(Buffer, PositiveAndRangeRefuseEmptiness) {
    // Positive rejects 0, so the amount of a range can never be zero.
    EXPECT_EQ("Positive:39", thrownMessage<OutOfRange>([] { Positive<uint64> p(0); }));
    EXPECT_EQ(1u, Positive<uint64>(1).value());
    using L = Buffer::PhysicalLocation;
    EXPECT_EQ("Buffer:513", thrownMessage<OutOfRange>([] {
                  Buffer::PhysicalRange r(L{0, 3}, L{0, 3});
              }));
    // A range must run forward and must not be empty; the range from {0, 9} to {1, 0} covers one
    // byte.
    EXPECT_THROW(Buffer::PhysicalRange(L{1, 0}, L{0, 9}), OutOfRange);
    EXPECT_NO_THROW(Buffer::PhysicalRange(L{0, 9}, L{1, 0}));
}

TEST(Buffer, DefaultWalkOverSeveralSegments) {
    // Segments of 3, 0 and 4 bytes: the empty one never holds a byte.
    Ptr<SegmentedBuffer> b(new SegmentedBuffer({3, 0, 4}));
    using L = Buffer::PhysicalLocation;
    EXPECT_EQ((L{0, 2}), b->getPhysicalLocation(2));
    // Offset 3 skips the empty segment 1 and lands at the start of segment 2.
    EXPECT_EQ((L{2, 0}), b->getPhysicalLocation(3));
    EXPECT_EQ((L{2, 3}), b->getPhysicalLocation(6));
    // All three segments count as used, the empty one included.
    EXPECT_EQ(3u, b->usedSegmentCount());
    // Offset 7, the size, maps past the last segment to {3, 0}.
    EXPECT_EQ((L{3, 0}), b->getPhysicalLocation(7));

    // Segments that end before the declared size.
    Ptr<SegmentedBuffer> shortOne(new SegmentedBuffer({2, 2}, 6));
    // Offset 5 is below the declared size of 6 but beyond the 4 bytes the segments hold, so it is
    // refused.
    EXPECT_EQ("Buffer:493", thrownMessage<OutOfRange>([&] { shortOne->getPhysicalLocation(5); }));
}

TEST(BufferVisitors, WalkVisitsEachSegmentPieceOnce) {
    Ptr<SegmentedBuffer> b(new SegmentedBuffer({3, 4, 5}));
    struct Case {
        uint64 offset, amount;
        std::vector<uint64> visits;
    } cases[] = {
        {1, 1, {1}},        {1, 6, {2, 4, 0}}, // ends where a segment begins: a last visit of 0
        {1, 11, {2, 4, 5}},                    // ends at the buffer's end: no partial last visit
        {0, 12, {3, 4, 5}}, {2, 8, {1, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.amount);
        RecordingVisitor v;
        // The cast selects the const visitRange that takes a ConstVisitor. Example: the range {2,
        // 8} covers bytes 2 to 9, which is 1 byte of segment 0 (offsets 0-2), all 4 bytes of
        // segment 1 (3-6) and 3 bytes of segment 2 (7-11).
        static_cast<const Buffer&>(*b).visitRange(c.offset, v, c.amount);
        EXPECT_EQ(c.visits, v.lengths);
    }
    RecordingVisitor stopper(true);
    static_cast<const Buffer&>(*b).visitRange(0, stopper, 12);
    EXPECT_EQ(std::vector<uint64>{3}, stopper.lengths);

    // Copies in and out across the segments agree.
    const uint8 src[9] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    // The nine bytes from offset 2 span all three segments.
    b->sourceIs(2, src, 9);
    uint8 out[9] = {};
    b->destinationIs(2, out, 9);
    EXPECT_EQ(0, std::memcmp(src, out, 9));
    EXPECT_EQ(String("abcdefghi"), bufferToString(2, b, 9));
}

TEST(BufferVisitors, MemoryCopiesAndFill) {
    Ptr<FixedBuffer> b = filled(10);
    const uint8 p[3] = {0xA1, 0xA2, 0xA3};
    const std::vector<uint8> original = bytes(b);

    b->sourceIs(0, p, 0);
    EXPECT_EQ(original, bytes(b));
    // 8 + 3 runs past the 10 bytes, and offset 10 is refused even with nothing to copy. Neither
    // call writes anything.
    EXPECT_EQ("Buffer:314", thrownMessage<OutOfRange>([&] { b->sourceIs(8, p, 3); }));
    EXPECT_EQ("Buffer:314", thrownMessage<OutOfRange>([&] { b->sourceIs(10, p, 0); }));
    EXPECT_EQ(original, bytes(b));

    b->sourceIs(7, p, 3);
    EXPECT_EQ((std::vector<uint8>{0, 1, 2, 3, 4, 5, 6, 0xA1, 0xA2, 0xA3}), bytes(b));

    b->setRangeIs(2, 171, 3);
    EXPECT_EQ((std::vector<uint8>{0, 1, 171, 171, 171, 5, 6, 0xA1, 0xA2, 0xA3}), bytes(b));

    // Copying out is lenient at the end: only what is there.
    uint8 q[5] = {9, 9, 9, 9, 9};
    // Only two bytes exist from offset 8, so only two are copied and the rest of q keeps its 9s.
    // The offset itself must still lie inside the buffer.
    b->destinationIs(8, q, 5);
    EXPECT_EQ((std::vector<uint8>{0xA2, 0xA3, 9, 9, 9}), std::vector<uint8>(q, q + 5));
    EXPECT_EQ("Buffer:161", thrownMessage<OutOfRange>([&] { b->destinationIs(10, q, 0); }));
}

TEST(BufferVisitors, CopiesBetweenBuffersCheckBothRanges) {
    Ptr<FixedBuffer> b = filled(10);
    for (uint64 i = 0; i < 10; ++i) b->data()[i] = static_cast<uint8>(100 + i);

    Ptr<FixedBuffer> shortSrc = filled(8);
    // The arguments are the destination offset, the source buffer, the source offset and the
    // amount. Source bytes 5 to 9 do not all exist in an 8-byte buffer, so the copy is refused and
    // b is left unchanged.
    EXPECT_EQ("Buffer:127", thrownMessage<OutOfRange>([&] { b->sourceIs(0, shortSrc, 5, 5); }));
    EXPECT_EQ(100, b->data()[0]);

    Ptr<FixedBuffer> src = filled(10);
    b->sourceIs(0, src, 5, 5);
    EXPECT_EQ((std::vector<uint8>{5, 6, 7, 8, 9, 105, 106, 107, 108, 109}), bytes(b));

    Ptr<FixedBuffer> dst = filled(6);
    // b's bytes 0 to 2, which are now 5, 6 and 7, go into dst starting at offset 2.
    b->destinationIs(0, dst, 2, 3);
    EXPECT_EQ((std::vector<uint8>{0, 1, 5, 6, 7, 5}), bytes(dst));
    Ptr<FixedBuffer> tiny = filled(4);
    // The dst offset of 2 plus 3 bytes exceeds tiny's 4 bytes, so nothing is copied.
    EXPECT_EQ("Buffer:197", thrownMessage<OutOfRange>([&] { b->destinationIs(0, tiny, 2, 3); }));
    EXPECT_EQ((std::vector<uint8>{0, 1, 2, 3}), bytes(tiny));
}

TEST(BufferVisitors, BufferToStringKeepsZeroBytes) {
    Ptr<FixedBuffer> b = filled(5); // 00 01 02 03 04
    EXPECT_EQ(String(std::string("\0\1\2\3\4", 5)), bufferToString(0, b, 5));
    // Zero bytes taken from inside the buffer give an empty string, but offset 5, which equals the
    // size, is refused.
    EXPECT_EQ(String(), bufferToString(3, b, 0));
    EXPECT_EQ("Buffer:369", thrownMessage<OutOfRange>([&] { bufferToString(5, b, 0); }));
}

TEST(BufferVisitors, RangesEndAtExternalSizeNotAtBlock) {
    uint8 block[16] = {};
    Ptr<BlockBuffer> b(new BlockBuffer(block, 16, 16));
    b->externalSizeIs(10);
    const uint8 p[1] = {7};
    // Offset 10 is inside the 16-byte block but at the external size, so writing there is refused,
    // and so is a fill from 9 that reaches 10.
    EXPECT_THROW(b->sourceIs(10, p, 1), OutOfRange);
    EXPECT_THROW(b->setRangeIs(9, 1, 2), OutOfRange);
    EXPECT_EQ(0, block[10]);
}

TEST(BufferVisitors, EmptyInstanceRefusesEveryRange) {
    Ptr<Buffer> e = Buffer::getEmptyInstance();
    Ptr<FixedBuffer> other = filled(4);
    uint8 mem[1] = {};
    // Offset 0 is not inside a buffer of size 0, so every operation is refused, even one with an
    // amount of 0.
    EXPECT_EQ("Buffer:314", thrownMessage<OutOfRange>([&] { e->sourceIs(0, mem, 0); }));
    EXPECT_EQ("Buffer:314", thrownMessage<OutOfRange>([&] { e->setRangeIs(0, 1, 0); }));
    EXPECT_EQ("Buffer:161", thrownMessage<OutOfRange>([&] { e->destinationIs(0, mem, 0); }));
    EXPECT_EQ("Buffer:127", thrownMessage<OutOfRange>([&] { e->sourceIs(0, other, 0, 0); }));
    EXPECT_EQ("Buffer:197", thrownMessage<OutOfRange>([&] { e->destinationIs(0, other, 0, 0); }));
    EXPECT_EQ("Buffer:369", thrownMessage<OutOfRange>([&] { bufferToString(0, e, 0); }));
}

} // namespace
} // namespace oxlen
