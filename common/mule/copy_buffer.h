// mule::CopyBuffer: the bytes of one received CopyData message.
//
// The buffer owns one block from new[] and frees it with delete[] when it
// adopts another, when it is released and when it is destroyed. After each
// message its size (external and physical) is the message's byte count n,
// and the byte after the data is NUL, so the data can be read as a C string.
// The size can only be set within that block: asking for more throws
// ResourceException "CopyBuffer:73".
//
// The COPY reader may keep a block larger than n and reuse it for the next
// message that fits (reuseBlock); the extra room is invisible to users of
// the buffer, who see exactly what adopt() would have given them.
//
// A CopyBuffer belongs to one thread.
#ifndef OXLEN_COMMON_MULE_COPY_BUFFER_H
#define OXLEN_COMMON_MULE_COPY_BUFFER_H

#include "common/base/buffer.h"

namespace oxlen {
namespace mule {

class CopyBuffer : public ContiguousBuffer {
public:
    // Empty: no block, size 0, no maximum size.
    CopyBuffer();
    ~CopyBuffer() override;

    static Ptr<CopyBuffer> create() { return Ptr<CopyBuffer>(new CopyBuffer()); }

    // Frees the current block, then, when `block` is not null, takes it (from
    // new[]) as the storage with physical and external size `length`.
    void adopt(uint8* block, uint64 length);

    // Frees the block, if any: size 0, no storage. (Not named release():
    // that name is the reference count's, which Ptr calls.)
    void releaseBlock();

    // Accepts a size within the held block; otherwise ResourceException
    // "CopyBuffer:73".
    void checkExternalSize(uint64 size) override;

    // For the COPY reader: a block of at least `length` + 1 bytes (the data
    // and a NUL after it) into which `length` bytes are about to be read. The
    // held block is reused when it has the room; otherwise a new one of that
    // size is allocated (std::bad_alloc when none can be had) and the held
    // one is kept until commitBlock.
    uint8* blockFor(uint64 length) {
        // Inline for the usual case, once per row: the held block has the
        // room and no new block is pending.
        if (pending_ == nullptr && block_ != nullptr && capacity_ > length) return block_;
        return newBlockFor(length);
    }
    // Makes the block returned by blockFor the storage with size `length`
    // and writes the NUL after the data.
    void commitBlock(uint64 length) {
        // Inline for the usual case: the held block again, for a message of
        // the size of the last one, so only the NUL changes.
        if (pending_ == nullptr && block_ != nullptr && data() == block_ && size() == length &&
            physicalSize() == length) {
            block_[length] = 0;
            return;
        }
        commitChangedBlock(length);
    }
    // For the COPY reader's steady state, once per row: the held block when
    // it already holds a message of exactly `length` bytes and has the room
    // for the NUL after it. The NUL is written again; the size stays. Null
    // otherwise (then blockFor and commitBlock).
    uint8* sameSizeBlock(uint64 length) {
        if (pending_ == nullptr && block_ != nullptr && capacity_ > length && data() == block_ &&
            size() == length && physicalSize() == length) {
            block_[length] = 0;
            return block_;
        }
        return nullptr;
    }
    // Drops a block returned by blockFor that will not be committed (a read
    // failed in the middle of a body): the buffer is released, so no half row
    // stays in it. A reused block has been overwritten in part by then.
    void abandonBlock();

private:
    // blockFor and commitBlock when the block or the size changes.
    uint8* newBlockFor(uint64 length);
    void commitChangedBlock(uint64 length);
    void freeBlock();

    uint8* block_ = nullptr;   // owned, from new[]
    uint64 capacity_ = 0;      // bytes of block_ (at least size + 1 when held by the reader)
    uint8* pending_ = nullptr; // a new block from blockFor, not yet committed
    uint64 pendingCapacity_ = 0;
};

} // namespace mule
} // namespace oxlen

#endif
