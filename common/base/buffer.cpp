/*
 * Turns byte offsets into segment positions and enforces the size rules of Buffer,
 * ContiguousBuffer and FixedBuffer. Buffer checks sizes and ranges, then defers to subclass hooks:
 * externalSizeIs consults checkExternalSize before storing, and locations come from
 * getInternalPhysicalLocation, whose default walks getInternalSegment from segment 0.
 * ContiguousBuffer maps every offset straight to {0, offset} in its single block. FixedBuffer
 * allocates its block, then adopts it with storageIs followed by externalSizeIs. A shared
 * EmptyBuffer backs getEmptyInstance.
 */
#include "common/base/buffer.h"

#include "common/base/assertions.h"

namespace oxlen {

// ---- Buffer

Buffer::Buffer(uint64 internalSegmentCount, uint64 externalSize, uint64 maxSize)
    : internalSegmentCount_(internalSegmentCount), externalSize_(externalSize), maxSize_(maxSize) {
    // Emptiness must agree both ways: Buffer(1, 0, 8) and Buffer(0, 4, 8) both throw, as does
    // Buffer(1, 9, 8), whose size is above its maximum.
    if ((externalSize == 0 && internalSegmentCount != 0) ||
        (externalSize != 0 && internalSegmentCount == 0) || externalSize > maxSize) {
        OXLEN_THROW(OutOfRange, "Buffer", 35);
    }
}

void Buffer::externalSizeIs(uint64 newSize) {
    // The early return comes before the maximum check and the hook, so setting the current size
    // never throws, even on a buffer whose hook always refuses.
    if (newSize == externalSize_) {
        return;
    }
    if (newSize > maxSize_) {
        OXLEN_THROW(ResourceException, "Buffer", 51);
    }
    // The subclass may refuse; the size is stored only once it has agreed.
    checkExternalSize(newSize);
    externalSize_ = newSize;
}

// With an external size of 10, offset 10 with amount 0 is refused, and an empty buffer accepts no
// range at all.
bool Buffer::isValidRange(uint64 bufferOffset, uint64 amount) const {
    // Written so that no sum can wrap: amount must fit behind bufferOffset.
    return bufferOffset < externalSize_ && amount <= externalSize_ - bufferOffset;
}

uint64 Buffer::usedSegmentCount() const {
    if (externalSize_ == 0) {
        return 0;
    }
    return getInternalPhysicalLocation(externalSize_ - 1).segmentIndex + 1;
}

Buffer::Segment Buffer::getExternalSegment(uint64 index) {
    if (index >= internalSegmentCount_) {
        OXLEN_THROW(OutOfRange, "Buffer", 243);
    }
    Segment segment = getInternalSegment(index);
    if (segment.bufferOffset >= externalSize_) {
        OXLEN_THROW(OutOfRange, "Buffer", 252);
    }
    // Only the segment holding the last external byte is cut: with external size 10, segment 2 at
    // offset 8 of length 4 comes back with length 2.
    if (segment.length > externalSize_ - segment.bufferOffset) {
        segment.length = externalSize_ - segment.bufferOffset;
    }
    return segment;
}

Buffer::ConstSegment Buffer::getExternalSegment(uint64 index) const {
    Segment segment = const_cast<Buffer*>(this)->getExternalSegment(index);
    return ConstSegment{segment.bufferOffset, segment.data, segment.length};
}

Buffer::PhysicalLocation Buffer::getPhysicalLocation(uint64 bufferOffset) const {
    if (bufferOffset > externalSize_) {
        OXLEN_THROW(OutOfRange, "Buffer", 278);
    }
    if (bufferOffset == externalSize_) {
        return PhysicalLocation{usedSegmentCount(), 0};
    }
    return getInternalPhysicalLocation(bufferOffset);
}

Buffer::PhysicalRange Buffer::getPhysicalRange(uint64 bufferOffset, Positive<uint64> amount) const {
    const uint64 n = amount.value();
    if (!isValidRange(bufferOffset, n)) {
        OXLEN_THROW(OutOfRange, "Buffer", 295);
    }
    // A range reaching the end cannot look up its end offset: that offset equals the external size
    // and would fail the internal lookup's assertion, so the past-the-end location is used
    // instead. With segments of 4, 4 and 4 bytes and size 10, offset 2 with amount 8 gives {0,2}
    // to {3,0}, while amount 5 gives {0,2} to {1,3}.
    if (n == externalSize_ - bufferOffset) {
        PhysicalLocation begin = getPhysicalLocation(bufferOffset);
        return PhysicalRange(begin, PhysicalLocation{usedSegmentCount(), 0});
    }
    return getInternalPhysicalRange(bufferOffset, n);
}

Buffer::PhysicalLocation Buffer::getInternalPhysicalLocation(uint64 bufferOffset) const {
    OXLEN_ASSERT(bufferOffset < externalSize_);
    // Full segment lengths, not cut back to the external size.
    uint64 remainder = bufferOffset;
    for (uint64 i = 0; i < internalSegmentCount_; ++i) {
        const Segment segment = getInternalSegment(i);
        if (segment.length > remainder) {
            return PhysicalLocation{i, remainder};
        }
        remainder -= segment.length;
    }
    // Reached only when the segments together hold no more than bufferOffset bytes.
    OXLEN_THROW(OutOfRange, "Buffer", 493);
}

Buffer::PhysicalRange Buffer::getInternalPhysicalRange(uint64 bufferOffset, uint64 amount) const {
    OXLEN_ASSERT(bufferOffset + amount >= bufferOffset);
    OXLEN_ASSERT(bufferOffset + amount < externalSize_);
    const PhysicalLocation end = getInternalPhysicalLocation(bufferOffset + amount);
    const PhysicalLocation begin = getInternalPhysicalLocation(bufferOffset);
    return PhysicalRange(begin, end);
}

Buffer::PhysicalRange::PhysicalRange(const PhysicalLocation& b, const PhysicalLocation& e)
    : begin(b), end(e) {
    if (!(begin < end)) {
        OXLEN_THROW(OutOfRange, "Buffer", 513);
    }
}

namespace {

// The buffer behind getEmptyInstance(): no segments, nothing accepted.
class EmptyBuffer : public Buffer {
public:
    EmptyBuffer() : Buffer(0, 0, 0) {}

    void checkExternalSize(uint64) override { OXLEN_THROW(ResourceException, "Buffer", 437); }

    // Never reached: with no internal segments, getExternalSegment throws before asking for one.
    Segment getInternalSegment(uint64) const override { OXLEN_NOT_REACHED(); }
};

} // namespace

Ptr<Buffer> Buffer::getEmptyInstance() {
    // Made on first use and shared by every caller afterwards.
    static Ptr<Buffer> instance(new EmptyBuffer());
    return instance;
}

// ---- ContiguousBuffer

ContiguousBuffer::ContiguousBuffer(uint8* data, uint64 size, uint64 maxSize)
    : Buffer(size > 0 ? 1 : 0, size, maxSize), data_(data), physicalSize_(size) {
    if (size > 0 && data == nullptr) {
        OXLEN_THROW(InvalidArgument, "ContiguousBuffer", 35);
    }
}

Buffer::Segment ContiguousBuffer::getInternalSegment(uint64) const {
    return Segment{0, data_, physicalSize_};
}

Buffer::PhysicalLocation ContiguousBuffer::getInternalPhysicalLocation(uint64 bufferOffset) const {
    return PhysicalLocation{0, bufferOffset};
}

void ContiguousBuffer::storageIs(uint8* data, uint64 size) {
    if (size > 0 && data == nullptr) {
        OXLEN_THROW(InvalidArgument, "ContiguousBuffer", 44);
    }
    if (size < this->size()) {
        OXLEN_THROW(InvalidArgument, "ContiguousBuffer", 50);
    }
    if (data != data_ || size != physicalSize_) {
        data_ = data;
        physicalSize_ = size;
        internalSegmentCountIs(size > 0 ? 1 : 0);
    }
}

// ---- FixedBuffer

FixedBuffer::FixedBuffer(uint64 size) : ContiguousBuffer(nullptr, 0, size) {
    uint8* block = new uint8[size];
    // A throwing constructor runs no destructor, so the block is freed here or it would leak.
    try {
        storageIs(block, size);
        externalSizeIs(size);
    } catch (...) {
        delete[] block;
        throw;
    }
}

FixedBuffer::~FixedBuffer() { delete[] data(); }

} // namespace oxlen
