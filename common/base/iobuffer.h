// IOBuffer: a byte sequence held as an ordered queue of slices, each slice a
// window (startOffset, len) onto a String or a ContiguousBuffer that the slice
// holds by reference. Every protocol message, RPC header and HTTP body is
// written into and read from one.
//
// Sharing: append, subBuffer and clone copy slices, not bytes, so several
// buffers may refer to one object. A slice is written in place only while its
// object has exactly one reference (the slice's own); replace gives a shared
// slice a private copy first, so other holders keep their bytes. New blocks
// are FixedBuffers with spare room on the side where the next bytes are
// likely to go.
//
// Sizes and offsets are int32: a buffer holds at most 2,147,483,647 bytes. An
// append or insert that would go beyond that throws ResourceException and
// changes nothing. Every other precondition is an assertion.
//
// A buffer and the accessors over it are used by one thread at a time. A
// buffer must not change while an Accessor over it is in use.
#ifndef OXLEN_COMMON_BASE_IOBUFFER_H
#define OXLEN_COMMON_BASE_IOBUFFER_H

#include <deque>
#include <type_traits>

#include "common/base/buffer.h"
#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {

class IOBuffer : public PtrInterface<IOBuffer> {
public:
    // One slice. Exactly one of str and buf is set. Copying an Element shares
    // the object behind it.
    struct Element {
        int32 startOffset = 0; // first byte of the window inside the object
        int32 len = 0;         // bytes of the window
        Ptr<String> str;
        Ptr<ContiguousBuffer> buf;

        // The object's byte count (String size or ContiguousBuffer size()).
        uint64 objectSize() const { return buf ? buf->size() : str->size(); }
        // The object's first byte.
        const char* objectData() const {
            return buf ? reinterpret_cast<const char*>(buf->data()) : str->data();
        }
    };

    class Accessor;

    IOBuffer() : size_(0) {}
    ~IOBuffer() override {}

    int32 size() const { return size_; }

    // Number of slices and read access to one of them (index below
    // sliceCount()).
    int32 sliceCount() const { return static_cast<int32>(queue_.size()); }
    const Element& slice(int32 index) const { return queue_[index]; }

    // Adds other's slices at the end, sharing their objects; no byte is
    // copied. Returns other's size. Appending a buffer to itself doubles it.
    int32 append(const Ptr<IOBuffer>& other);

    // A new buffer sharing all slices of this one.
    Ptr<IOBuffer> clone();

    // Removes all slices.
    void clear();

    // A new buffer holding bytes [startOffset, startOffset + length) of this
    // one, sharing the slices. Neither buffer writes the shared objects in
    // place afterwards.
    Ptr<IOBuffer> subBuffer(int32 startOffset, int32 length);

    // Takes the object as one slice at startOffset: the window starts at
    // bufOffset and runs for length bytes, or to the object's end when length
    // is empty. The caller's Ptr must hold the only reference (asserted) and
    // is null afterwards; the slice is then writeable. The window is not
    // checked against the object.
    void insert(int32 startOffset, Ptr<String>& buf, int32 bufOffset,
                const Maybe<int32>& length = Maybe<int32>());
    void insert(int32 startOffset, Ptr<ContiguousBuffer>& buf, int32 bufOffset,
                const Maybe<int32>& length = Maybe<int32>());
    // The same for a Ptr to a class derived from ContiguousBuffer
    // (Ptr<FixedBuffer>).
    template <class B, class = std::enable_if_t<std::is_base_of<ContiguousBuffer, B>::value &&
                                                !std::is_same<B, ContiguousBuffer>::value>>
    void insert(int32 startOffset, Ptr<B>& buf, int32 bufOffset,
                const Maybe<int32>& length = Maybe<int32>()) {
        Ptr<ContiguousBuffer> base(buf);
        buf = nullptr;
        // base holds the caller's former reference; the references check in
        // the non-template form sees exactly that one.
        insert(startOffset, base, bufOffset, length);
    }

    // The same with a pointer to the caller's Ptr. (Without these a pointer to
    // a Ptr would silently bind to the byte-copying form below.)
    void insert(int32 startOffset, Ptr<String>* buf, int32 bufOffset,
                const Maybe<int32>& length = Maybe<int32>()) {
        insert(startOffset, *buf, bufOffset, length);
    }
    template <class B, class = std::enable_if_t<std::is_base_of<ContiguousBuffer, B>::value>>
    void insert(int32 startOffset, Ptr<B>* buf, int32 bufOffset,
                const Maybe<int32>& length = Maybe<int32>()) {
        insert(startOffset, *buf, bufOffset, length);
    }

    // Copies dataLen bytes from data in at startOffset (0 front, size() end,
    // anything between middle). Bytes go into the spare room of writeable
    // neighbouring slices first, then into one new block.
    void insert(int32 startOffset, const void* data, int32 dataLen);

    // Overwrites dataLen bytes from startOffset on; the size does not change.
    // startOffset must be below size() even when dataLen is 0.
    void replace(int32 startOffset, const void* data, int32 dataLen);

    // Removes length bytes from startOffset on (startOffset below size()). No
    // byte is moved.
    void erase(int32 startOffset, int32 length);

    // Index of the slice that holds byte offset (0 <= offset < size()) and the
    // buffer offset where that slice begins. Never a slice of length 0.
    void findQueueSlot(int32 offset, int32* queueIndex, int32* begOffset) const;

    // Cuts slice index in two after its first firstSplitLen bytes; both halves
    // share the object.
    void splitSlot(int32 index, int32 firstSplitLen);

    // Puts newElmt into the queue so that its first byte becomes byte
    // startOffset.
    void insertInternal(int32 startOffset, const Element& newElmt);

    // Whether slice index's object has exactly one reference.
    bool writeable(int32 index) const;

    // Spare room of slice index before its window (atFront) or after it; 0
    // when the slice is not writeable.
    int32 spareRoom(int32 index, bool atFront) const;

    // Writes into slice index's object at startOffset (from the object's first
    // byte) and widens the window over what was written. The slice must be
    // writeable and the write inside or adjacent to its window.
    void writeData(int32 index, int32 startOffset, const void* data, int32 dataLen);

    // Asserts the slice invariants.
    void sanityCheck() const;

    // Size of the block made for n new bytes: the multiple of 4096 nearest to
    // n (an exact half goes up) plus 4096, so 2,049 to 6,144 bytes spare.
    // Capped at 2,147,483,647 for the largest n.
    static int32 blockSizeFor(int32 n);

private:
    friend class Accessor;

    // Throws ResourceException unless extra more bytes keep the size within
    // int32.
    void checkGrowth(int64 extra) const;
    // A new block holding the bytes, taken as a slice at startOffset with its
    // window at blockOffset.
    void insertNewBlock(int32 startOffset, const char* data, int32 dataLen, int32 blockSize,
                        int32 blockOffset);
    template <class T>
    void insertObject(int32 startOffset, Ptr<T>& buf, int32 bufOffset, const Maybe<int32>& length);

    int32 size_;
    std::deque<Element> queue_;
};

// Read cursor over an IOBuffer. Hands out pointers into the slices and copies
// only values that span slices, into a scratch String the caller keeps.
// Pointers stay valid while the slice's object (or the scratch String) is
// unchanged. Moves past either end and reads beyond the bytes left are
// assertions: callers test size() - offset() first.
class IOBuffer::Accessor : public PtrInterface<IOBuffer::Accessor> {
public:
    // Starts at offset 0 and keeps the buffer alive.
    explicit Accessor(const Ptr<IOBuffer>& buffer);
    ~Accessor() override {}

    int32 size() const { return iobuf_->size_; }
    int32 offset() const { return offset_; }
    // Index of the slice the cursor stands in (the slice count at the end) and
    // the buffer offset where it begins.
    int32 queueIndex() const { return queueIndex_; }
    int32 begOffset() const { return begOffset_; }

    // Moves by val bytes, forward or backward (negative).
    void incrOffset(int32 val);

    // Puts the cursor at offset (0 <= offset <= size()).
    void seekTo(int32 offset);

    // The byte at the cursor and, in *contiguousLen, the bytes from there to
    // the end of its slice; null and 0 at the end. The cursor does not move.
    const char* data(int32* contiguousLen) const;
    const char* data(int32& contiguousLen) const { return data(&contiguousLen); }

    // len contiguous bytes from the cursor (len <= size() - offset()): a
    // pointer into the slice when they lie in one, else into *scratch, into
    // which they are copied. *scratch is emptied on every call, so an earlier
    // pointer into it is invalid; after a copy it may hold more than len bytes
    // (whole slice remainders), its first len bytes being the ones asked for.
    // Null for len 0. The cursor does not move.
    const char* data(int32 len, String* scratch) const;
    // The same with a shared scratch String; a null scratch gets a new String
    // when a copy is needed.
    const char* data(int32 len, Ptr<String>& scratch) const;

    // Moves to the start of the next slice, wherever the cursor stood in the
    // current one, and gives its bytes and length; null and 0 when there is
    // no next slice (the cursor is then at the end).
    void peekNext(const char** nextData, int32* nextLen);

private:
    Ptr<IOBuffer> iobuf_;
    int32 offset_;
    int32 queueIndex_;
    int32 begOffset_;
};

} // namespace oxlen

#endif // OXLEN_COMMON_BASE_IOBUFFER_H
