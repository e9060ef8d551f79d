/*
 * Runs one CopyBuffer through a sequence: new and empty with no size cap, then given a 10-byte
 * block, its visible size narrowed and widened within that block, a size past the block refused,
 * and finally emptied by adopting nothing and by releasing.
 */
#include <gtest/gtest.h>

#include "common/mule/copy_buffer.h"

namespace oxlen {
namespace mule {
namespace {

TEST(CopyBufferTest, AdoptReleaseAndSizeLimit) {
    Ptr<CopyBuffer> buffer = CopyBuffer::create();
    EXPECT_EQ(buffer->size(), 0u);
    EXPECT_EQ(buffer->maxSize(), ~uint64(0));
    buffer->adopt(new uint8[10](), 10);
    EXPECT_EQ(buffer->size(), 10u);
    EXPECT_EQ(buffer->physicalSize(), 10u);
    buffer->externalSizeIs(4);
    buffer->externalSizeIs(10);
    try {
        // One byte past the adopted block's physical size of 10 is refused, and the size stays at
        // 10 afterwards.
        buffer->externalSizeIs(11);
        ADD_FAILURE() << "no exception";
    } catch (const ResourceException& e) {
        EXPECT_EQ(std::string(e.message()), "CopyBuffer:73");
    }
    EXPECT_EQ(buffer->size(), 10u);
    buffer->adopt(nullptr, 0); // frees the block, holds none
    EXPECT_EQ(buffer->size(), 0u);
    EXPECT_EQ(buffer->data(), nullptr);
    buffer->releaseBlock(); // nothing held: nothing happens
    buffer->adopt(new uint8[3](), 3);
    buffer->releaseBlock();
    EXPECT_EQ(buffer->size(), 0u);
}

} // namespace
} // namespace mule
} // namespace oxlen
