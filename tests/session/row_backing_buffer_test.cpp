/*
 * Checks that RowBackingBuffer lays each row out as a 4-byte big-endian length followed by its
 * bytes, and indexes each row's start, size and body. It reads an IOBuffer of one slice in place,
 * copies one of several slices, and refuses malformed length records.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/mule/row_backing_buffer.h"

namespace oxlen {
namespace mule {
namespace {

// Appends each string as its own slice at the buffer's end, so the number of parts sets how many
// slices create sees.
Ptr<IOBuffer> slices(const std::vector<std::string>& parts) {
    Ptr<IOBuffer> io(new IOBuffer());
    for (const std::string& part : parts) {
        Ptr<String> s(new String(part));
        io->insert(io->size(), s, 0);
    }
    return io;
}

TEST(RowBackingBufferTest, FromRowStrings) {
    Vector<String> rows;
    rows.push_back("abc");
    rows.push_back("");
    Ptr<RowBackingBuffer> buffer = RowBackingBuffer::create(rows);
    ASSERT_NE(buffer, nullptr);
    // Two rows give 11 bytes: length 3 and "abc" make 4+3, then length 0 with no body adds 4.
    EXPECT_EQ(std::string(buffer->data(), static_cast<size_t>(buffer->dataSize())),
              std::string("\0\0\0\3abc\0\0\0\0", 11));
    ASSERT_EQ(buffer->rowCount(), 2);
    // start points at the row's length field, not its body: row 0 starts at 0 and its body() at 4,
    // and row 1 starts at 4+3 = 7.
    EXPECT_EQ(buffer->rows()[0].start - buffer->data(), 0);
    EXPECT_EQ(buffer->rows()[0].size, 3);
    EXPECT_EQ(std::string(buffer->rows()[0].body(), 3), "abc");
    EXPECT_EQ(buffer->rows()[1].start - buffer->data(), 7);
    EXPECT_EQ(buffer->rows()[1].size, 0);

    // An empty row list still yields a buffer with zero rows, not null.
    Ptr<RowBackingBuffer> empty = RowBackingBuffer::create(Vector<String>());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->rowCount(), 0);
}

TEST(RowBackingBufferTest, OneSliceInPlaceSeveralCopiedOnce) {
    const std::string bytes("\0\0\0\3abc\0\0\0\2de", 13);
    Ptr<RowBackingBuffer> one = RowBackingBuffer::create(slices({bytes}));
    ASSERT_NE(one, nullptr);
    EXPECT_FALSE(one->copied());
    Ptr<RowBackingBuffer> two =
        RowBackingBuffer::create(slices({bytes.substr(0, 5), bytes.substr(5)}));
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(two->copied());
    ASSERT_EQ(two->rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(one->rows()[i].start - one->data(), two->rows()[i].start - two->data());
        EXPECT_EQ(one->rows()[i].size, two->rows()[i].size);
    }
    EXPECT_EQ(std::string(two->rows()[1].body(), 2), "de");
}

// Row lengths come from the peer: every malformed payload is refused, never
// read past its end.
TEST(RowBackingBufferTest, MalformedRecordsAreRefused) {
    // In "length past the end" the field says 5 but only 3 bytes follow; the all-ones field reads
    // as -1, and "huge length" claims 2147483647 bytes with none present.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"length field cut short", std::string("\0\0\0\1a\0\0", 7)},
        {"negative length", std::string("\xff\xff\xff\xff", 4)},
        {"length past the end", std::string("\0\0\0\5abc", 7)},
        {"huge length", std::string("\x7f\xff\xff\xff", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Both entry points must refuse each case: create returns null and findRowOffsets returns
        // false.
        EXPECT_EQ(RowBackingBuffer::create(slices({c.second})), nullptr);
        std::vector<RowBackingBuffer::RowEntry> entries;
        EXPECT_FALSE(RowBackingBuffer::findRowOffsets(
            c.second.data(), static_cast<int64>(c.second.size()), entries));
    }
}

} // namespace
} // namespace mule
} // namespace oxlen
