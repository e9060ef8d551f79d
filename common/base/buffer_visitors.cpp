// The range walk of Buffer and the copy, fill and to-string operations built
// on it. Each operation has a visitor of its own that does the work for one
// segment piece at a time.
#include <cstring>
#include <sstream>

#include "common/base/buffer.h"

namespace oxlen {

namespace {

// The walk shared by both visitRange forms. Seg is Segment or ConstSegment,
// fetched through the matching getExternalSegment.
template <class BufferT, class VisitorT>
void walkRange(BufferT& buffer, uint64 bufferOffset, VisitorT& visitor, uint64 amount) {
    const Buffer::PhysicalRange range =
        buffer.getPhysicalRange(bufferOffset, Positive<uint64>(amount));
    bool stop = false;
    // One segment holds the whole range, as with a ContiguousBuffer range that stops short of the
    // end: offset 2 with amount 5 gives {0,2} to {0,7}, so there is one visit of 5 bytes.
    if (range.begin.segmentIndex == range.end.segmentIndex) {
        auto segment = buffer.getExternalSegment(range.begin.segmentIndex);
        visitor.visit(segment.data + range.begin.segmentOffset, amount, stop);
        return;
    }
    {
        // The first piece runs from the start offset to the end of its segment, cut to the
        // external size: segments of 4, 4 and 4 bytes, size 10, offset 2 and amount 5 give a
        // 2-byte first piece.
        auto first = buffer.getExternalSegment(range.begin.segmentIndex);
        visitor.visit(first.data + range.begin.segmentOffset,
                      first.length - range.begin.segmentOffset, stop);
        if (stop) {
            return;
        }
    }
    // Middle segments are visited whole; with the same segments and amount 8, segment 1 gives 4
    // bytes and segment 2, cut, gives 2.
    for (uint64 i = range.begin.segmentIndex + 1; i < range.end.segmentIndex; ++i) {
        auto segment = buffer.getExternalSegment(i);
        visitor.visit(segment.data, segment.length, stop);
        if (stop) {
            return;
        }
    }
    // A range that ends at the end of the buffer has no partial last segment:
    // its end is the location past the last used segment.
    if (amount < buffer.size() - bufferOffset) {
        // The last piece is end.segmentOffset bytes from the segment's start: for amount 5 that is
        // 3 bytes of segment 1, which with the 2 before makes 5. Skipping this when the range
        // reaches the end matters, since end.segmentIndex then names no used segment and
        // getExternalSegment would throw.
        auto last = buffer.getExternalSegment(range.end.segmentIndex);
        visitor.visit(last.data, range.end.segmentOffset, stop);
    }
}

} // namespace

void Buffer::visitRange(uint64 bufferOffset, Visitor& visitor, uint64 amount) {
    if (!isValidRange(bufferOffset, amount)) {
        OXLEN_THROW(OutOfRange, "Buffer", 314);
    }
    // The empty range returns before walkRange, whose Positive would throw OutOfRange for 0.
    if (amount == 0) {
        return;
    }
    walkRange(*this, bufferOffset, visitor, amount);
}

void Buffer::visitRange(uint64 bufferOffset, ConstVisitor& visitor, uint64 amount) const {
    if (!isValidRange(bufferOffset, amount)) {
        OXLEN_THROW(OutOfRange, "Buffer", 369);
    }
    if (amount == 0) {
        return;
    }
    walkRange(*this, bufferOffset, visitor, amount);
}

void Buffer::sourceIs(uint64 bufferOffset, const uint8* source, uint64 amount) {
    class MemcpyInVisitor : public Visitor {
    public:
        explicit MemcpyInVisitor(const uint8* source) : source_(source) {}
        // Each piece advances the source by its length, so consecutive pieces read consecutive
        // source bytes; none of these visitors sets stop, so every piece is visited.
        void visit(uint8* data, uint64 length, bool&) override {
            std::memcpy(data, source_, length);
            source_ += length;
        }

    private:
        const uint8* source_;
    };
    MemcpyInVisitor visitor(source);
    visitRange(bufferOffset, visitor, amount);
}

void Buffer::setRangeIs(uint64 bufferOffset, uint8 value, uint64 amount) {
    class MemsetVisitor : public Visitor {
    public:
        explicit MemsetVisitor(uint8 value) : value_(value) {}
        void visit(uint8* data, uint64 length, bool&) override {
            std::memset(data, value_, length);
        }

    private:
        uint8 value_;
    };
    MemsetVisitor visitor(value);
    visitRange(bufferOffset, visitor, amount);
}

void Buffer::sourceIs(uint64 bufferOffset, const Ptr<const Buffer>& source, uint64 sourceOffset,
                      uint64 amount) {
    // Checking both ranges first means no partial copy happens when the source is too short.
    if (!isValidRange(bufferOffset, amount) || !source->isValidRange(sourceOffset, amount)) {
        OXLEN_THROW(OutOfRange, "Buffer", 127);
    }
    class BufferCopyInVisitor : public Visitor {
    public:
        BufferCopyInVisitor(const Ptr<const Buffer>& source, uint64 sourceOffset)
            : source_(source), sourceOffset_(sourceOffset) {}
        void visit(uint8* data, uint64 length, bool&) override {
            // Each piece is pulled through the source's memory form of destinationIs; the source
            // range was checked, so its clamping never shortens a piece.
            source_->destinationIs(sourceOffset_, data, length);
            sourceOffset_ += length;
        }

    private:
        Ptr<const Buffer> source_;
        uint64 sourceOffset_;
    };
    BufferCopyInVisitor visitor(source, sourceOffset);
    visitRange(bufferOffset, visitor, amount);
}

void Buffer::destinationIs(uint64 bufferOffset, uint8* destination, uint64 amount) const {
    // Only the start is checked: with size 10, offset 6 and amount 8, count becomes 4 and 4 bytes
    // are copied.
    if (bufferOffset >= size()) {
        OXLEN_THROW(OutOfRange, "Buffer", 161);
    }
    // Lenient at the end: only the bytes the buffer holds are copied.
    const uint64 available = size() - bufferOffset;
    const uint64 count = amount < available ? amount : available;
    class MemcpyOutVisitor : public ConstVisitor {
    public:
        explicit MemcpyOutVisitor(uint8* destination) : destination_(destination) {}
        void visit(const uint8* data, uint64 length, bool&) override {
            std::memcpy(destination_, data, length);
            destination_ += length;
        }

    private:
        uint8* destination_;
    };
    MemcpyOutVisitor visitor(destination);
    visitRange(bufferOffset, visitor, count);
}

void Buffer::destinationIs(uint64 bufferOffset, const Ptr<Buffer>& destination,
                           uint64 destinationOffset, uint64 amount) const {
    if (!isValidRange(bufferOffset, amount) ||
        !destination->isValidRange(destinationOffset, amount)) {
        OXLEN_THROW(OutOfRange, "Buffer", 197);
    }
    class BufferCopyOutVisitor : public ConstVisitor {
    public:
        BufferCopyOutVisitor(const Ptr<Buffer>& destination, uint64 destinationOffset)
            : destination_(destination), destinationOffset_(destinationOffset) {}
        void visit(const uint8* data, uint64 length, bool&) override {
            // Each piece is pushed through the destination's memory form of sourceIs, which checks
            // its own range again; the check above already guarantees it passes.
            destination_->sourceIs(destinationOffset_, data, length);
            destinationOffset_ += length;
        }

    private:
        Ptr<Buffer> destination_;
        uint64 destinationOffset_;
    };
    BufferCopyOutVisitor visitor(destination, destinationOffset);
    visitRange(bufferOffset, visitor, amount);
}

String bufferToString(uint64 bufferOffset, const Ptr<const Buffer>& buffer, uint64 amount) {
    class BufferCopyToStringVisitor : public Buffer::ConstVisitor {
    public:
        void visit(const uint8* data, uint64 length, bool&) override {
            // A write with an explicit length keeps NUL bytes, where a C-string insertion would
            // stop at the first one.
            stream_.write(reinterpret_cast<const char*>(data),
                          static_cast<std::streamsize>(length));
            if (stream_.fail() || stream_.bad()) {
                OXLEN_THROW(InternalException, "Buffer", 532);
            }
        }
        String text() const { return String(stream_.str()); }

    private:
        std::ostringstream stream_;
    };
    BufferCopyToStringVisitor visitor;
    // The range checks and the empty-range return of visitRange apply, so amount 0 at an offset
    // inside the buffer yields an empty String.
    buffer->visitRange(bufferOffset, visitor, amount);
    return visitor.text();
}

} // namespace oxlen
