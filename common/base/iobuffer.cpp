/*
 * Keeps a byte sequence as a deque of slices, each a window (startOffset, len) over one String or
 * ContiguousBuffer object, with size_ equal to the sum of the window lengths. append(), clone()
 * and subBuffer() copy slice descriptors, so several slices and buffers can share one object.
 * Bytes are written only into an object whose reference count is 1: into its spare room just
 * before or after a window, or, in replace(), into a private copy made first. Inserting raw bytes
 * fills the spare room at the insertion point before allocating a FixedBuffer block sized by
 * blockSizeFor(). findQueueSlot() turns a byte offset into a slice index and that slice's starting
 * offset, the edits build on it and on splitSlot(), and Accessor is a read cursor that keeps its
 * offset, slice index and slice start in step.
 */
#include "common/base/iobuffer.h"

#include <cstring>
#include <limits>
#include <type_traits>

#include "common/base/assertions.h"

namespace oxlen {

namespace {

// Upper bound on the buffer's total size and on any one slice, since offsets and lengths are
// int32.
constexpr int32 kMaxSize = std::numeric_limits<int32>::max();

// Writable first byte of a slice's object; the slice must be writeable.
char* objectBytes(IOBuffer::Element* elmt) {
    // The pointer is to the object's byte 0, not to the window; callers pass object-relative
    // positions.
    if (elmt->buf) {
        return reinterpret_cast<char*>(elmt->buf->data());
    }
    return &(*elmt->str)[0];
}

// First byte of a slice's window, for reading.
const char* windowBytes(const IOBuffer::Element& elmt) {
    if (elmt.buf) {
        return reinterpret_cast<const char*>(elmt.buf->data()) + elmt.startOffset;
    }
    OXLEN_ASSERT(elmt.str);
    return elmt.str->data() + elmt.startOffset;
}

// These overloads let insertObject() store either kind of object through one template body.
void setObject(IOBuffer::Element* elmt, const Ptr<String>& str) { elmt->str = str; }
void setObject(IOBuffer::Element* elmt, const Ptr<ContiguousBuffer>& buf) { elmt->buf = buf; }

} // namespace

// ---- IOBuffer

int32 IOBuffer::blockSizeFor(int32 n) {
    // Rounds n + 2048 down to a multiple of 4096 and adds 4096, so a block has more than 2048
    // spare bytes: n = 100 gives 4096, n = 3000 gives 8192, and n = 2047 gives 4096 with 2049 to
    // spare.
    const int64 size = ((static_cast<int64>(n) + 2048) & ~static_cast<int64>(4095)) + 4096;
    // Near the int32 limit the rounded size no longer fits the slice
    // bookkeeping; such a block gets what fits (still at least n bytes).
    return size > kMaxSize ? kMaxSize : static_cast<int32>(size);
}

// Throws ResourceException when size_ + extra would pass the int32 limit; the sum is formed in
// int64, and callers check before changing anything.
void IOBuffer::checkGrowth(int64 extra) const {
    if (extra > static_cast<int64>(kMaxSize) - size_) {
        OXLEN_THROW(ResourceException, "IOBuffer", __LINE__);
    }
}

// Shares the other buffer's objects slice by slice rather than copying bytes; returns the number
// of bytes added.
int32 IOBuffer::append(const Ptr<IOBuffer>& other) {
    const int32 otherSize = other->size_;
    checkGrowth(otherSize);
    if (other.ptr() == this) {
        // Inserting into the queue being iterated would invalidate the
        // iterators: append a snapshot instead.
        const std::deque<Element> snapshot(queue_);
        queue_.insert(queue_.end(), snapshot.begin(), snapshot.end());
    } else {
        queue_.insert(queue_.end(), other->queue_.begin(), other->queue_.end());
    }
    size_ += otherSize;
    return otherSize;
}

// The copy shares every object with this buffer, so while both hold one, neither sees it as
// writeable, and later writes go to new blocks or private copies.
Ptr<IOBuffer> IOBuffer::clone() {
    Ptr<IOBuffer> copy(new IOBuffer());
    copy->queue_ = queue_;
    copy->size_ = size_;
    return copy;
}

void IOBuffer::clear() {
    queue_.clear();
    size_ = 0;
}

// Example: slices of 5 and 5 bytes, startOffset 3, length 4. Both slices are copied (firstBeg 0,
// lastBeg 5), the front is trimmed to start 3 bytes in with len 2, and the back is cut to 3 + 4 -
// 5 = 2 bytes.
Ptr<IOBuffer> IOBuffer::subBuffer(int32 startOffset, int32 length) {
    OXLEN_ASSERT_GE(startOffset, 0);
    OXLEN_ASSERT_GE(length, 0);
    OXLEN_ASSERT_LE(startOffset + length, size_);
    Ptr<IOBuffer> buf(new IOBuffer());
    if (length > 0) {
        int32 firstIndex, firstBeg, lastIndex, lastBeg;
        findQueueSlot(startOffset, &firstIndex, &firstBeg);
        findQueueSlot(startOffset + length - 1, &lastIndex, &lastBeg);
        // Slices between the first and the last, empty ones included, are taken whole.
        buf->queue_.insert(buf->queue_.end(), queue_.begin() + firstIndex,
                           queue_.begin() + lastIndex + 1);
        Element& front = buf->queue_.front();
        front.startOffset += startOffset - firstBeg;
        front.len -= startOffset - firstBeg;
        OXLEN_ASSERT_GT(buf->queue_.front().len, 0);
        // With one slice, the trimmed front still runs to the old slice's end, so its length is
        // set directly.
        if (buf->queue_.size() == 1) {
            front.len = length;
        } else {
            buf->queue_.back().len = startOffset + length - lastBeg;
            OXLEN_ASSERT_GT(buf->queue_.back().len, 0);
        }
        buf->size_ = length;
    }
    return buf;
}

// Takes over the caller's only reference to the object and makes it a slice; without `length` the
// slice runs from bufOffset to the object's end.
template <class T>
void IOBuffer::insertObject(int32 startOffset, Ptr<T>& bufRef, int32 bufOffset,
                            const Maybe<int32>& length) {
    Ptr<T>* buf = &bufRef;
    OXLEN_ASSERT_EQ((*buf)->references(), 1U);
    // Formed in int64 so that an object larger than int32 allows does not wrap.
    const int64 len = length.hasValue()
                          ? length.value()
                          : static_cast<int64>((*buf)->size()) - static_cast<int64>(bufOffset);
    // Refused before the caller's reference is taken, so nothing changes.
    if (len > kMaxSize) {
        OXLEN_THROW(ResourceException, "IOBuffer", __LINE__);
    }
    checkGrowth(len);
    Element newElmt;
    newElmt.startOffset = bufOffset;
    newElmt.len = static_cast<int32>(len);
    setObject(&newElmt, *buf);
    *buf = nullptr;
    insertInternal(startOffset, newElmt);
}

void IOBuffer::insert(int32 startOffset, Ptr<String>& buf, int32 bufOffset,
                      const Maybe<int32>& length) {
    insertObject(startOffset, buf, bufOffset, length);
}

void IOBuffer::insert(int32 startOffset, Ptr<ContiguousBuffer>& buf, int32 bufOffset,
                      const Maybe<int32>& length) {
    insertObject(startOffset, buf, bufOffset, length);
}

// The slice covers [blockOffset, blockOffset + dataLen) of a blockSize block, leaving blockOffset
// bytes of room before it and the rest after it.
void IOBuffer::insertNewBlock(int32 startOffset, const char* data, int32 dataLen, int32 blockSize,
                              int32 blockOffset) {
    const int32 buflen = blockSize;
    OXLEN_ASSERT_GE(buflen, dataLen);
    Ptr<ContiguousBuffer> block(new FixedBuffer(static_cast<uint64>(buflen)));
    std::memcpy(block->data() + blockOffset, data, static_cast<size_t>(dataLen));
    insert(startOffset, block, blockOffset, Maybe<int32>(dataLen));
}

// Inserts a copy of dataLen bytes at startOffset, reusing spare room at the insertion point first;
// the three branches handle the front, the end and the middle.
void IOBuffer::insert(int32 startOffset, const void* bytes, int32 dataLen) {
    OXLEN_ASSERT_GE(startOffset, 0);
    OXLEN_ASSERT_LE(startOffset, size_);
    OXLEN_ASSERT_GE(dataLen, 0);
    checkGrowth(dataLen);
    const char* data = static_cast<const char*>(bytes);
    const int32 expectedSize = size_ + dataLen;

    if (startOffset == 0) {
        // Front: fill the room before the first slice, from its end backwards.
        if (!queue_.empty()) {
            const int32 room = spareRoom(0, true);
            if (room > 0) {
                if (dataLen <= room) {
                    // The bytes end exactly at the window start, so writeData() widens the window
                    // backwards: room 100 and dataLen 30 put them at 70..99.
                    writeData(0, room - dataLen, data, dataLen);
                    dataLen = 0;
                } else {
                    // The last `room` bytes fill the room; the first dataLen - room bytes then go
                    // into a new block placed in front.
                    writeData(0, 0, data + dataLen - room, room);
                    dataLen -= room;
                }
            }
        }
        if (dataLen > 0) {
            const int32 blockSize = blockSizeFor(dataLen);
            // Into an empty buffer the bytes go to the block's start, so that
            // appends find room after them; in front of existing bytes they go
            // to its end, so that further front insertions find room before.
            insertNewBlock(0, data, dataLen, blockSize, size_ == 0 ? 0 : blockSize - dataLen);
        }
    } else if (startOffset == size_) {
        // End: fill the room after the last slice, then one new block.
        const int32 last = static_cast<int32>(queue_.size()) - 1;
        // size_ is above 0 here (an empty buffer takes the front branch), so the queue has a last
        // slice.
        const int32 room = spareRoom(last, false);
        const int32 lastEnd = queue_[last].startOffset + queue_[last].len;
        if (dataLen < room) {
            writeData(last, lastEnd, data, dataLen);
        } else {
            writeData(last, lastEnd, data, room);
            dataLen -= room;
            if (dataLen > 0) {
                // writeData() has already raised size_, so size_ is the offset just after the
                // bytes written into the room.
                insertNewBlock(size_, data + room, dataLen, blockSizeFor(dataLen), 0);
            }
        }
    } else {
        // Middle: the last bytes go in front of the following slice, the
        // first ones after the preceding slice, the rest into a new block
        // centred between them.
        int32 queueIndex, begOffset;
        // startOffset lies strictly inside the buffer here, as findQueueSlot() requires.
        findQueueSlot(startOffset, &queueIndex, &begOffset);
        if (begOffset < startOffset) {
            // Both halves share one object now, so neither takes bytes.
            splitSlot(queueIndex, startOffset - begOffset);
            ++queueIndex;
        }
        const int32 room = spareRoom(queueIndex, true);
        if (dataLen < room) {
            // The data ends at the window start, and the window grows backwards as in the front
            // case.
            writeData(queueIndex, queue_[queueIndex].startOffset - dataLen, data, dataLen);
            dataLen = 0;
        } else {
            writeData(queueIndex, 0, data + dataLen - room, room);
            dataLen -= room;
        }
        // startOffset is above 0 and is now a slice boundary, so a preceding slice exists.
        OXLEN_ASSERT_GT(queueIndex, 0);
        const int32 prev = queueIndex - 1;
        const int32 room2 = spareRoom(prev, false);
        const int32 prevEnd = queue_[prev].startOffset + queue_[prev].len;
        // The first bytes go right after the preceding window, which keeps them in order before
        // the bytes just placed in the following slice.
        if (dataLen < room2) {
            writeData(prev, prevEnd, data, dataLen);
        } else {
            writeData(prev, prevEnd, data, room2);
            dataLen -= room2;
            if (dataLen > 0) {
                const int32 blockSize = blockSizeFor(dataLen);
                // The block starts after the room2 bytes already placed, and the data is centred
                // so both sides keep room: dataLen 1000 gets a 4096-byte block with the data at
                // 1548.
                insertNewBlock(startOffset + room2, data + room2, dataLen, blockSize,
                               (blockSize - dataLen) / 2);
            }
        }
    }
    OXLEN_ASSERT_EQ(size_, expectedSize);
}

// Overwrites dataLen bytes from startOffset in place; the range must lie inside the buffer, and
// the size does not change.
void IOBuffer::replace(int32 startOffset, const void* bytes, int32 dataLen) {
    OXLEN_ASSERT_GE(startOffset, 0);
    OXLEN_ASSERT_LE(startOffset + dataLen, size_);
    const char* data = static_cast<const char*>(bytes);
    int32 queueIndex, begOffset;
    findQueueSlot(startOffset, &queueIndex, &begOffset);
    while (dataLen > 0) {
        OXLEN_ASSERT_LT(queueIndex * 1U, queue_.size());
        Element* elmt = &queue_[queueIndex];
        if (elmt->len == 0) {
            ++queueIndex;
            continue;
        }
        if (!writeable(queueIndex)) {
            // Copy on write: the slice gets an object of its own and every
            // other holder keeps the old bytes.
            if (elmt->buf) {
                // The copy has the old object's size and keeps the window at the same position, so
                // startOffset and len stay valid; only the window's bytes are copied.
                Ptr<ContiguousBuffer> copy(new FixedBuffer(elmt->buf->size()));
                std::memcpy(copy->data() + elmt->startOffset, elmt->buf->data() + elmt->startOffset,
                            static_cast<size_t>(elmt->len));
                elmt->buf = copy;
            } else {
                OXLEN_ASSERT(elmt->str);
                elmt->str = Ptr<String>(new String(*elmt->str));
            }
            OXLEN_ASSERT(writeable(queueIndex));
        }
        // Counts the bytes of this slice from startOffset on: a slice starting at 10 with len 5
        // and startOffset 12 gives 3.
        const int32 inSlice = begOffset + elmt->len - startOffset;
        const int32 n = dataLen < inSlice ? dataLen : inSlice;
        writeData(queueIndex, elmt->startOffset + startOffset - begOffset, data, n);
        data += n;
        startOffset += n;
        dataLen -= n;
        // From here on startOffset equals the next slice's start, so later slices are written from
        // their first byte.
        begOffset += elmt->len;
        ++queueIndex;
    }
}

// Removes length bytes from startOffset by trimming, splitting or dropping slices; no object's
// bytes change.
void IOBuffer::erase(int32 startOffset, int32 length) {
    int32 queueIndex, begOffset;
    findQueueSlot(startOffset, &queueIndex, &begOffset);
    const int32 expectedSize = size_ - length;
    while (length >= 1) {
        Element* elmt = &queue_[queueIndex];
        if (elmt->len == 0) {
            // An empty slice inside the range holds nothing to erase.
            queue_.erase(queue_.begin() + queueIndex);
            continue;
        }
        OXLEN_ASSERT_GE(startOffset, begOffset);
        OXLEN_ASSERT_LT(startOffset, begOffset + elmt->len);
        if (begOffset < startOffset) {
            // When the range lies strictly inside the slice, the slice is split at the range start
            // so the next pass trims the front of the second half. Erasing 3 bytes at 3 from a
            // 10-byte slice splits it into 3 and 7, then the 7 loses its first 3.
            if (startOffset + length < begOffset + elmt->len) {
                splitSlot(queueIndex, startOffset - begOffset);
                ++queueIndex;
                begOffset = startOffset;
            } else {
                // When the range runs past this slice, its tail from startOffset is dropped and
                // the range goes on at the next slice.
                const int32 tail = begOffset + elmt->len - startOffset;
                elmt->len -= tail;
                size_ -= tail;
                length -= tail;
                OXLEN_ASSERT_GE(length, 0);
                startOffset = begOffset + elmt->len;
                begOffset = startOffset;
                ++queueIndex;
            }
            continue;
        }
        OXLEN_ASSERT_EQ(startOffset, begOffset);
        if (length < elmt->len) {
            elmt->startOffset += length;
            elmt->len -= length;
            size_ -= length;
            break;
        }
        length -= elmt->len;
        size_ -= elmt->len;
        OXLEN_ASSERT_GE(length, 0);
        // queueIndex and begOffset stay as they are: the next slice moves into this index and
        // starts where the removed one did.
        queue_.erase(queue_.begin() + queueIndex);
    }
    OXLEN_ASSERT_EQ(size_, expectedSize);
}

// Scans from whichever end is nearer, summing lengths, and never settles on an empty slice. With
// lengths 4, 0, 6, offset 4 scans forward and gives index 2, begOffset 4; offset 7 scans back and
// gives the same slice.
void IOBuffer::findQueueSlot(int32 offset, int32* queueIndex, int32* begOffset) const {
    OXLEN_ASSERT_GE(offset, 0);
    OXLEN_ASSERT_LT(offset, size_);
    *queueIndex = -1;
    const int32 count = static_cast<int32>(queue_.size());
    if (offset < size_ / 2) {
        int32 beg = 0;
        for (int32 i = 0; i < count; ++i) {
            const int32 len = queue_[i].len;
            if (beg + len > offset) {
                *queueIndex = i;
                *begOffset = beg;
                break;
            }
            beg += len;
        }
    } else {
        int32 end = size_;
        for (int32 i = count - 1; i >= 0; --i) {
            const int32 beg = end - queue_[i].len;
            if (beg <= offset) {
                *queueIndex = i;
                *begOffset = beg;
                break;
            }
            end = beg;
        }
    }
    OXLEN_ASSERT_GE(*queueIndex, 0);
}

// Both halves share the object: the first keeps firstSplitLen bytes, the second the rest, and
// size_ is unchanged.
void IOBuffer::splitSlot(int32 index, int32 firstSplitLen) {
    OXLEN_ASSERT_LT(firstSplitLen, queue_[index].len);
    const Element copy = queue_[index];
    queue_.insert(queue_.begin() + index + 1, copy);
    queue_[index].len = firstSplitLen;
    queue_[index + 1].startOffset += firstSplitLen;
    queue_[index + 1].len -= firstSplitLen;
}

// Places a slice at a byte offset, splitting the slice that holds that offset when the offset
// falls inside it.
void IOBuffer::insertInternal(int32 startOffset, const Element& newElmt) {
    OXLEN_ASSERT_GE(startOffset, 0);
    OXLEN_ASSERT_LE(startOffset, size_);
    // Offset 0 is the front, also when the buffer holds only empty slices;
    // an empty queue takes its first slice at the back, since a deque's first
    // push_front allocates a second node for nothing.
    if (startOffset == 0 && !queue_.empty()) {
        queue_.push_front(newElmt);
    } else if (startOffset == size_) {
        queue_.push_back(newElmt);
    } else {
        int32 queueIndex, begOffset;
        findQueueSlot(startOffset, &queueIndex, &begOffset);
        OXLEN_ASSERT_GE(startOffset, begOffset);
        if (startOffset != begOffset) {
            splitSlot(queueIndex, startOffset - begOffset);
            ++queueIndex;
        }
        queue_.insert(queue_.begin() + queueIndex, newElmt);
    }
    size_ += newElmt.len;
}

// Only a sole holder may write, and every slice must have an object.
bool IOBuffer::writeable(int32 index) const {
    const Element& elmt = queue_[index];
    OXLEN_ASSERT(elmt.buf || elmt.str);
    if (elmt.buf) {
        return elmt.buf->references() == 1;
    }
    OXLEN_ASSERT(elmt.str);
    return elmt.str->references() == 1;
}

// Gives the free bytes before the window (its startOffset) or after it, and 0 for a shared object;
// the room after is capped at kMaxSize because the object can be larger than int32 allows.
int32 IOBuffer::spareRoom(int32 index, bool atFront) const {
    if (!writeable(index)) {
        return 0;
    }
    const Element& elmt = queue_[index];
    if (atFront) {
        return elmt.startOffset;
    }
    const int64 after = static_cast<int64>(elmt.objectSize()) - elmt.startOffset - elmt.len;
    return after > kMaxSize ? kMaxSize : static_cast<int32>(after);
}

// startOffset is object-relative. After the copy the window widens to cover the bytes and size_
// grows by the new ones, while bytes inside the window only overwrite. Callers here write inside
// or directly next to the window, so it stays one range: window 70 with len 30 and a 10-byte write
// at 60 give window 60, len 40, and size_ + 10.
void IOBuffer::writeData(int32 index, int32 startOffset, const void* data, int32 dataLen) {
    if (dataLen == 0) {
        return;
    }
    OXLEN_ASSERT(writeable(index));
    OXLEN_ASSERT_GE(startOffset, 0);
    Element* elmt = &queue_[index];
    if (elmt->buf) {
        OXLEN_ASSERT_LE(startOffset + dataLen * 1U, elmt->buf->size());
    } else {
        OXLEN_ASSERT_LE(startOffset + dataLen * 1U, elmt->str->size());
        OXLEN_ASSERT(elmt->str);
    }
    std::memcpy(objectBytes(elmt) + startOffset, data, static_cast<size_t>(dataLen));
    if (startOffset < elmt->startOffset) {
        const int32 grow = elmt->startOffset - startOffset;
        elmt->len += grow;
        size_ += grow;
        elmt->startOffset = startOffset;
    }
    const int32 end = startOffset + dataLen;
    const int32 sliceEnd = elmt->startOffset + elmt->len;
    if (end > sliceEnd) {
        size_ += end - sliceEnd;
        elmt->len = end - elmt->startOffset;
    }
}

// Checks that each slice is non-empty, has exactly one object and lies inside it, and that size_
// equals their total, summed in int64.
void IOBuffer::sanityCheck() const {
    OXLEN_ASSERT_GE(size_, 0);
    int64 totalSize = 0;
    for (const Element& elmt : queue_) {
        OXLEN_ASSERT_GT(elmt.len, 0);
        OXLEN_ASSERT_GE(elmt.startOffset, 0);
        OXLEN_ASSERT(elmt.buf || elmt.str);
        OXLEN_ASSERT(elmt.buf == nullptr || elmt.str == nullptr);
        if (elmt.buf) {
            OXLEN_ASSERT_LE(elmt.startOffset + elmt.len * 1U, elmt.buf->size());
        } else {
            OXLEN_ASSERT_LE(elmt.startOffset + elmt.len * 1U, elmt.str->size());
        }
        totalSize += elmt.len;
    }
    OXLEN_ASSERT_EQ(size_, totalSize);
}

// ---- IOBuffer::Accessor

IOBuffer::Accessor::Accessor(const Ptr<IOBuffer>& buffer)
    : iobuf_(buffer), offset_(0), queueIndex_(0), begOffset_(0) {}

// Keeps queueIndex_ and begOffset_ on the slice that holds offset_. Going forward, reaching a
// slice's end moves on to the next slice, so at the buffer's end queueIndex_ is the slice count:
// slices 4 and 6, moving from 0 by 4, give offset 4, index 1.
void IOBuffer::Accessor::incrOffset(int32 val) {
    const std::deque<Element>& queue = iobuf_->queue_;
    if (val >= 0) {
        OXLEN_ASSERT_LE(static_cast<int64>(offset_) + val, size());
        while (val > 0) {
            OXLEN_ASSERT_LT(queueIndex_ * 1U, iobuf_->queue_.size());
            const int32 len = queue[queueIndex_].len;
            const int32 rest = begOffset_ + len - offset_;
            if (val < rest) {
                offset_ += val;
                return;
            }
            offset_ += rest;
            val -= rest;
            begOffset_ += len;
            ++queueIndex_;
        }
        return;
    }
    // The cursor may go back to offset 0 but not before it.
    OXLEN_ASSERT_GE(static_cast<int64>(offset_) + val, 0);
    int64 n = -static_cast<int64>(val);
    while (n > 0) {
        OXLEN_ASSERT_GE(queueIndex_, 0);
        const int32 back = offset_ - begOffset_;
        // Example: slices 4 and 6, offset 5 and val -3. back is 1, so the cursor goes to byte 3 of
        // slice 0 with 1 left, then to byte 2.
        if (n <= back) {
            offset_ -= static_cast<int32>(n);
            return;
        }
        OXLEN_ASSERT_GT(queueIndex_, 0);
        // Onto the last byte of the previous slice that has bytes; empty
        // slices are passed over so the cursor never stands before its slice.
        offset_ -= back + 1;
        n -= back + 1;
        do {
            --queueIndex_;
            OXLEN_ASSERT_GE(queueIndex_, 0);
            begOffset_ -= queue[queueIndex_].len;
        } while (queue[queueIndex_].len == 0);
    }
}

// At the end the cursor goes past the last slice, the same state incrOffset() reaches; an empty
// buffer accepts only 0 and leaves the cursor as it is.
void IOBuffer::Accessor::seekTo(int32 offset) {
    if (iobuf_->queue_.empty()) {
        OXLEN_ASSERT_EQ(offset, 0);
        return;
    }
    offset_ = offset;
    if (offset == size()) {
        begOffset_ = offset;
        queueIndex_ = static_cast<int32>(iobuf_->queue_.size());
        return;
    }
    iobuf_->findQueueSlot(offset, &queueIndex_, &begOffset_);
}

// Returns a pointer to the byte at the cursor and the number of bytes left in its slice, or null
// and 0 at the end.
const char* IOBuffer::Accessor::data(int32* contiguousLen) const {
    const int32 bufSize = size();
    if (bufSize == 0 || offset_ == bufSize) {
        *contiguousLen = 0;
        return nullptr;
    }
    // At the start of an empty slice this gives 0 bytes; the slice writer
    // relies on it, since its next peekNext steps to the following slice.
    const Element& elmt = iobuf_->queue_[queueIndex_];
    *contiguousLen = begOffset_ + elmt.len - offset_;
    return windowBytes(elmt) + (offset_ - begOffset_);
}

// Does not move the cursor. When the bytes span slices they are copied into scratch, later slices
// whole, so scratch can be longer than len: slices 4 and 6, cursor 2, len 5 give 2 + 6 = 8 bytes.
const char* IOBuffer::Accessor::data(int32 len, String* scratch) const {
    OXLEN_ASSERT_LE(static_cast<int64>(offset_) + len, size());
    scratch->clear();
    if (len == 0) {
        return nullptr;
    }
    int32 contiguousLen;
    const char* p = data(&contiguousLen);
    if (len <= contiguousLen) {
        return p;
    }
    const std::deque<Element>& queue = iobuf_->queue_;
    int32 queueIndex = queueIndex_;
    int32 copyOffset = offset_;
    int32 begOffset = begOffset_;
    for (;;) {
        OXLEN_ASSERT_LT(queueIndex * 1U, iobuf_->queue_.size());
        const Element& elmt = queue[queueIndex];
        const int32 n = begOffset + elmt.len - copyOffset;
        if (n > 0) {
            scratch->append(windowBytes(elmt) + (copyOffset - begOffset), static_cast<size_t>(n));
        }
        len -= n;
        if (len <= 0) {
            break;
        }
        begOffset += elmt.len;
        copyOffset = begOffset;
        ++queueIndex;
    }
    return scratch->data();
}

// An empty scratch gets a String only when the bytes span slices; otherwise the slice pointer
// comes back and scratch stays empty.
const char* IOBuffer::Accessor::data(int32 len, Ptr<String>& scratch) const {
    if (!scratch) {
        // Make a scratch String only when the bytes really span slices.
        OXLEN_ASSERT_LE(static_cast<int64>(offset_) + len, size());
        if (len == 0) {
            return nullptr;
        }
        int32 contiguousLen;
        const char* p = data(&contiguousLen);
        if (len <= contiguousLen) {
            return p;
        }
        scratch = new String();
    }
    return data(len, scratch.ptr());
}

// Moves the cursor to the start of the next slice and hands out that whole window, skipping the
// rest of the current one. From the last slice it moves to the end and hands out null and 0; at
// the end, or on an empty queue, nothing moves.
void IOBuffer::Accessor::peekNext(const char** nextData, int32* nextLen) {
    *nextData = nullptr;
    *nextLen = 0;
    const std::deque<Element>& queue = iobuf_->queue_;
    const int32 bufSize = size();
    if (queue.empty() || offset_ == bufSize) {
        return;
    }
    if (queueIndex_ == static_cast<int32>(queue.size()) - 1) {
        ++queueIndex_;
        begOffset_ = bufSize;
        offset_ = bufSize;
        return;
    }
    begOffset_ += queue[queueIndex_].len;
    ++queueIndex_;
    offset_ = begOffset_;
    const Element& newElmt = queue[queueIndex_];
    if (!newElmt.buf) {
        OXLEN_ASSERT(newElmt.str);
    }
    *nextData = windowBytes(newElmt);
    *nextLen = newElmt.len;
}

} // namespace oxlen
