// Byte buffers: reference-counted stores of bytes with a logical length (the
// external size), kept in one or more internal segments.
//
// Buffer is the abstract addressing layer: it knows the external size, the
// number of segments and the largest external size it accepts, and turns byte
// offsets into (segment, offset) positions. ContiguousBuffer keeps all bytes
// in one block that it is handed and never frees; FixedBuffer allocates its
// block when it is made and frees it when it is destroyed.
//
// All sizes, counts and offsets are uint64. Failures throw OutOfRange,
// InvalidArgument or ResourceException with a source-position message;
// broken internal invariants are assertions.
#ifndef OXLEN_COMMON_BASE_BUFFER_H
#define OXLEN_COMMON_BASE_BUFFER_H

#include "common/base/exceptions.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {

// A value that is never zero. Made from a zero value it throws OutOfRange
// "Positive:39".
template <class T>
class Positive {
public:
    Positive(T value) : value_(value) {
        if (value_ == T(0)) {
            throwZero();
        }
    }
    T value() const { return value_; }

private:
    [[noreturn]] static void throwZero() { OXLEN_THROW(OutOfRange, "Positive", 39); }

    T value_;
};

class Buffer : public PtrInterface<Buffer> {
public:
    // One internal segment. Segment i begins at bufferOffset, right where
    // segments 0 .. i-1 end.
    struct Segment {
        uint64 bufferOffset;
        uint8* data;
        uint64 length;
    };
    // The same with read-only bytes.
    struct ConstSegment {
        uint64 bufferOffset;
        const uint8* data;
        uint64 length;
    };

    // The position of one byte: a segment and an offset inside it. Ordered by
    // segment first, then by offset.
    struct PhysicalLocation {
        uint64 segmentIndex;
        uint64 segmentOffset;

        bool operator<(const PhysicalLocation& o) const {
            return segmentIndex < o.segmentIndex ||
                   (segmentIndex == o.segmentIndex && segmentOffset < o.segmentOffset);
        }
        bool operator==(const PhysicalLocation& o) const {
            return segmentIndex == o.segmentIndex && segmentOffset == o.segmentOffset;
        }
        bool operator!=(const PhysicalLocation& o) const { return !(*this == o); }
    };

    // The locations of the first byte of a range and of the position just past
    // its last byte. Never empty: begin < end, or the constructor throws
    // OutOfRange.
    struct PhysicalRange {
        PhysicalRange(const PhysicalLocation& b, const PhysicalLocation& e);
        PhysicalLocation begin;
        PhysicalLocation end;
    };

    // Receives writable pieces of a range, in buffer order; may set stop to
    // end the walk.
    class Visitor : private NonCopyableMixin {
    public:
        virtual ~Visitor() {}
        virtual void visit(uint8* data, uint64 length, bool& stop) = 0;
    };
    // The same for read-only pieces.
    class ConstVisitor : private NonCopyableMixin {
    public:
        virtual ~ConstVisitor() {}
        virtual void visit(const uint8* data, uint64 length, bool& stop) = 0;
    };

    ~Buffer() override {}

    // The external size: the number of bytes users of the buffer see.
    uint64 size() const { return externalSize_; }
    uint64 maxSize() const { return maxSize_; }
    uint64 internalSegmentCount() const { return internalSegmentCount_; }

    // Sets the external size. An unchanged size does nothing. A size above the
    // maximum throws ResourceException "Buffer:51"; otherwise the subclass's
    // checkExternalSize (alias reserve) is asked first and may refuse by
    // throwing. On any throw the size stays as it was. Shrinking never touches
    // the storage.
    void externalSizeIs(uint64 newSize);

    // The growth hook called by externalSizeIs with the new size before it is
    // stored. A subclass that cannot hold that many bytes throws
    // ResourceException. Subclasses override checkExternalSize; reserve is the
    // same hook under its other name.
    virtual void checkExternalSize(uint64 newSize) = 0;
    void reserve(uint64 newSize) { checkExternalSize(newSize); }

    // True when [bufferOffset, bufferOffset + amount) does not overflow, starts
    // inside the buffer and ends within it.
    bool isValidRange(uint64 bufferOffset, uint64 amount) const;

    // 0 for an empty buffer, else the segment index of the last external byte
    // plus 1.
    uint64 usedSegmentCount() const;

    // Segment index cut back to the external size. Throws OutOfRange when the
    // index is not below the segment count ("Buffer:243") or the segment
    // starts at or after the external size ("Buffer:252").
    Segment getExternalSegment(uint64 index);
    ConstSegment getExternalSegment(uint64 index) const;

    // Location of a byte; also accepts the external size itself, which gives
    // {usedSegmentCount(), 0}, the position past the last byte. Larger offsets
    // throw OutOfRange "Buffer:278".
    PhysicalLocation getPhysicalLocation(uint64 bufferOffset) const;

    // Locations of a non-empty range that may end at the end of the buffer.
    // A range that overflows or leaves the buffer throws OutOfRange
    // "Buffer:295".
    PhysicalRange getPhysicalRange(uint64 bufferOffset, Positive<uint64> amount) const;

    // Segment number index, uncut. Only called with indexes that exist.
    virtual Segment getInternalSegment(uint64 index) const = 0;
    // Location of a byte below the external size (asserted). The default walks
    // the segments from the first one.
    virtual PhysicalLocation getInternalPhysicalLocation(uint64 bufferOffset) const;
    // Locations of a range whose end lies on a byte inside the buffer
    // (asserted).
    virtual PhysicalRange getInternalPhysicalRange(uint64 bufferOffset, uint64 amount) const;

    // ---- Range operations (visitors). Each checks its range before any byte
    // is touched and throws OutOfRange with the site's message; the start must
    // lie inside the buffer even when the amount is 0.

    // Hands each segment piece of [bufferOffset, bufferOffset + amount) to the
    // visitor, in order.
    void visitRange(uint64 bufferOffset, Visitor& visitor, uint64 amount);
    void visitRange(uint64 bufferOffset, ConstVisitor& visitor, uint64 amount) const;

    // Copies amount bytes from memory into the buffer at bufferOffset.
    void sourceIs(uint64 bufferOffset, const uint8* source, uint64 amount);
    // Copies amount bytes of source, from sourceOffset on, into this buffer.
    // Both ranges are checked before anything is copied.
    void sourceIs(uint64 bufferOffset, const Ptr<const Buffer>& source, uint64 sourceOffset,
                  uint64 amount);
    // Sets amount bytes from bufferOffset on to value.
    void setRangeIs(uint64 bufferOffset, uint8 value, uint64 amount);
    // Copies up to amount bytes from bufferOffset on into memory: only the
    // bytes the buffer holds are copied, and the caller is not told how many.
    void destinationIs(uint64 bufferOffset, uint8* destination, uint64 amount) const;
    // Copies amount bytes from bufferOffset on into destination at
    // destinationOffset. Both ranges are checked before anything is copied.
    void destinationIs(uint64 bufferOffset, const Ptr<Buffer>& destination,
                       uint64 destinationOffset, uint64 amount) const;

    // The shared buffer of no bytes and maximum size 0.
    static Ptr<Buffer> getEmptyInstance();

protected:
    // Throws OutOfRange "Buffer:35" when the segment count and the external
    // size disagree about emptiness or the external size exceeds the maximum.
    Buffer(uint64 internalSegmentCount, uint64 externalSize, uint64 maxSize);

    void internalSegmentCountIs(uint64 count) { internalSegmentCount_ = count; }

private:
    uint64 internalSegmentCount_;
    uint64 externalSize_;
    uint64 maxSize_;
};

// The bytes of buffer in [bufferOffset, bufferOffset + amount), NUL bytes
// included. The range checks of visitRange apply.
String bufferToString(uint64 bufferOffset, const Ptr<const Buffer>& buffer, uint64 amount);

// A buffer over one block that it is handed and never frees. One internal
// segment while the block has bytes, none otherwise. The block never gets
// smaller than the external size.
class ContiguousBuffer : public Buffer {
public:
    ~ContiguousBuffer() override {}

    // The block, for reading and writing the bytes in place.
    uint8* data() const { return data_; }
    // The size of the block (at least the external size).
    uint64 physicalSize() const { return physicalSize_; }

    // {0, data_, physicalSize_}, whatever the index.
    Segment getInternalSegment(uint64 index) const override;
    // {0, bufferOffset}, unchecked.
    PhysicalLocation getInternalPhysicalLocation(uint64 bufferOffset) const override;

    // Hands over a new block (or none: null and 0). Throws InvalidArgument for
    // a null block with a size ("ContiguousBuffer:44") and for a block smaller
    // than the external size ("ContiguousBuffer:50"). The external size is not
    // changed: adopt with storageIs then externalSizeIs; give up with
    // externalSizeIs(0) then storageIs(nullptr, 0).
    void storageIs(uint8* data, uint64 size);

protected:
    // Throws OutOfRange when size > maxSize and InvalidArgument
    // "ContiguousBuffer:35" for a null block with a size.
    ContiguousBuffer(uint8* data, uint64 size, uint64 maxSize);

private:
    uint8* data_;
    uint64 physicalSize_;
};

// A ContiguousBuffer that owns a block of a size fixed at construction
// (external size = block size = maximum size). The bytes are not cleared.
class FixedBuffer : public ContiguousBuffer {
public:
    explicit FixedBuffer(uint64 size);
    ~FixedBuffer() override;

    static Ptr<FixedBuffer> create(uint64 size) { return Ptr<FixedBuffer>(new FixedBuffer(size)); }

    // Accepts every size: the maximum equals the block size, so
    // externalSizeIs never asks for more.
    void checkExternalSize(uint64) override {}
};

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_BUFFER_H
