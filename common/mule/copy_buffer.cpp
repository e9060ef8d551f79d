#include "common/mule/copy_buffer.h"

#include "common/base/exceptions.h"

namespace oxlen {
namespace mule {

CopyBuffer::CopyBuffer() : ContiguousBuffer(nullptr, 0, ~uint64(0)) {}

CopyBuffer::~CopyBuffer() {
    freeBlock();
    delete[] pending_;
}

void CopyBuffer::freeBlock() {
    if (block_ == nullptr) return;
    externalSizeIs(0);
    storageIs(nullptr, 0);
    delete[] block_;
    block_ = nullptr;
    capacity_ = 0;
}

void CopyBuffer::adopt(uint8* block, uint64 length) {
    freeBlock();
    if (block == nullptr) return;
    storageIs(block, length);
    block_ = block;
    capacity_ = length;
    externalSizeIs(length);
}

void CopyBuffer::releaseBlock() { freeBlock(); }

void CopyBuffer::checkExternalSize(uint64 size) {
    // The advertised physical size is the data's size, not the block's: the
    // room kept for reuse is not the caller's to use.
    if (physicalSize() < size) OXLEN_THROW(ResourceException, "CopyBuffer", 73);
}

uint8* CopyBuffer::newBlockFor(uint64 length) {
    delete[] pending_;
    pending_ = nullptr;
    pendingCapacity_ = 0;
    if (block_ != nullptr && capacity_ > length) return block_;
    pending_ = new uint8[length + 1];
    pendingCapacity_ = length + 1;
    return pending_;
}

void CopyBuffer::commitChangedBlock(uint64 length) {
    if (pending_ != nullptr) {
        freeBlock();
        block_ = pending_;
        capacity_ = pendingCapacity_;
        pending_ = nullptr;
        pendingCapacity_ = 0;
        block_[length] = 0;
        storageIs(block_, length);
        externalSizeIs(length);
        return;
    }
    // The same block again: the external size may not exceed the storage
    // at any moment, so shrink before and grow after.
    block_[length] = 0;
    if (length < size()) externalSizeIs(length);
    storageIs(block_, length);
    externalSizeIs(length);
}

void CopyBuffer::abandonBlock() {
    delete[] pending_;
    pending_ = nullptr;
    pendingCapacity_ = 0;
    freeBlock();
}

} // namespace mule
} // namespace oxlen
