// The codec primitives: wire bytes of each basic type, both output targets,
// and every bounds check of the readers.
#include "common/networking/message_codec.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "common/networking/protocol_message.h"
#include "tests/networking/codec_test_util.h"

namespace oxlen {
namespace net {
namespace {

using testutil::bytes;
using testutil::contents;
using testutil::invalidInputText;

using PM = ProtocolMessage;

// Writes the same sequence into an IOBuffer and into a String and checks that
// both hold `expected`.
template <class Write>
void expectBothTargets(Write write, const std::string& expected) {
    // Each MessageOutputBuffer lives in its own block, so it has gone out of scope before its
    // target is inspected.
    Ptr<IOBuffer> buffer(new IOBuffer());
    {
        MessageOutputBuffer out(buffer);
        write(out);
        // size() counts the bytes written so far, so it must equal the expected byte string's
        // length.
        EXPECT_EQ(out.size(), static_cast<int32>(expected.size()));
    }
    EXPECT_EQ(contents(buffer), expected);

    // The second target is a String reached by pointer, and it must receive the same bytes.
    String text("");
    {
        MessageOutputBuffer out(&text);
        write(out);
    }
    EXPECT_EQ(std::string(text), expected);
}

// A tag is written bare as two little-endian bytes. A value gets a 4-byte little-endian length,
// then its bytes. Tag 2 gives 02 00, int32 5 gives 04 00 00 00 then 05 00 00 00, tag 1 gives 01
// 00, and "abc" gives 03 00 00 00 61 62 63: 19 bytes in all.
TEST(MessageCodecTest, FieldEncodingsOfTheWireExamples) {
    // An int32 field holding 5 with tag 2, then a String field "abc" with tag 1.
    expectBothTargets(
        [](MessageOutputBuffer& out) {
            PM::serializeBasicType<uint16>(2, false, out);
            PM::serializeBasicType<int32>(5, true, out);
            PM::serializeBasicType<uint16>(1, false, out);
            PM::serializeBasicType<String>(String("abc"), true, out);
        },
        bytes({0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, //
               0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}));
}

TEST(MessageCodecTest, EachTypeHasItsWidthAndLittleEndianBytes) {
    struct Case {
        const char* name;
        void (*write)(MessageOutputBuffer&);
        std::string expected;
    };
    // The second argument chooses whether the length prefix is written. Each width is fixed by
    // type: bool 1, uint16 2, int32 and uint32 4, int64 and uint64 8. A String's prefix is its
    // stored length, so an embedded NUL is kept and counted.
    const Case cases[] = {
        {"bool true", [](MessageOutputBuffer& o) { PM::serializeBasicType<bool>(true, true, o); },
         bytes({1, 0, 0, 0, 1})},
        {"bool false bare",
         [](MessageOutputBuffer& o) { PM::serializeBasicType<bool>(false, false, o); }, bytes({0})},
        {"uint16 tag",
         [](MessageOutputBuffer& o) { PM::serializeBasicType<uint16>(0x1234, false, o); },
         bytes({0x34, 0x12})},
        {"int32 -2", [](MessageOutputBuffer& o) { PM::serializeBasicType<int32>(-2, true, o); },
         bytes({4, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff})},
        {"uint32",
         [](MessageOutputBuffer& o) { PM::serializeBasicType<uint32>(0x01020304u, true, o); },
         bytes({4, 0, 0, 0, 4, 3, 2, 1})},
        {"int64 min",
         [](MessageOutputBuffer& o) {
             // The minimum int64 is 0x8000000000000000, so in little-endian order seven zero bytes
             // come before 0x80.
             PM::serializeBasicType<int64>(std::numeric_limits<int64>::min(), true, o);
         },
         bytes({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80})},
        {"uint64 max",
         [](MessageOutputBuffer& o) {
             PM::serializeBasicType<uint64>(std::numeric_limits<uint64>::max(), true, o);
         },
         bytes({8, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"empty String",
         [](MessageOutputBuffer& o) { PM::serializeBasicType<String>(String(""), true, o); },
         bytes({0, 0, 0, 0})},
        {"String with NUL",
         [](MessageOutputBuffer& o) { PM::serializeBasicType<String>(String("a\0b", 3), true, o); },
         bytes({3, 0, 0, 0, 'a', 0, 'b'})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectBothTargets(c.write, c.expected);
    }
}

// replace overwrites bytes at an offset without changing the size. Here the bare int32 placeholder
// 0 at offset 0 becomes 7 after the String has been written behind it, in both targets alike.
TEST(MessageCodecTest, ReplaceBackPatchesTheSameBytesInBothTargets) {
    expectBothTargets(
        [](MessageOutputBuffer& out) {
            PM::serializeBasicType<int32>(0, false, out);
            PM::serializeBasicType<String>(String("xyz"), true, out);
            const char word[4] = {7, 0, 0, 0};
            out.replace(0, word, 4);
        },
        bytes({7, 0, 0, 0, 3, 0, 0, 0, 'x', 'y', 'z'}));
}

TEST(MessageCodecTest, ExtremeValuesComeBackUnchanged) {
    String text;
    MessageOutputBuffer out(&text);
    PM::serializeBasicType<uint64>(std::numeric_limits<uint64>::max(), true, out);
    PM::serializeBasicType<int64>(std::numeric_limits<int64>::min(), true, out);
    PM::serializeBasicType<int32>(std::numeric_limits<int32>::min(), true, out);
    PM::serializeBasicType<uint32>(std::numeric_limits<uint32>::max(), true, out);

    // Reading back with prefixes expected, available() reaching 0 shows each read took exactly its
    // 4-byte prefix plus its width.
    MessageInputBuffer in(text.data(), static_cast<int32>(text.size()));
    uint64 u64 = 0;
    int64 i64 = 0;
    int32 i32 = 0;
    uint32 u32 = 0;
    PM::parseBasicType<uint64>(in, &u64, true);
    PM::parseBasicType<int64>(in, &i64, true);
    PM::parseBasicType<int32>(in, &i32, true);
    PM::parseBasicType<uint32>(in, &u32, true);
    EXPECT_EQ(u64, std::numeric_limits<uint64>::max());
    EXPECT_EQ(i64, std::numeric_limits<int64>::min());
    EXPECT_EQ(i32, std::numeric_limits<int32>::min());
    EXPECT_EQ(u32, std::numeric_limits<uint32>::max());
    EXPECT_EQ(in.available(), 0);
}

TEST(MessageCodecTest, AnyNonZeroBoolByteReadsTrue) {
    // Two prefixed bools: the first carries the byte 2 and reads true, the second carries 0 and
    // reads false.
    const std::string wire = bytes({1, 0, 0, 0, 2, 1, 0, 0, 0, 0});
    MessageInputBuffer in(wire.data(), static_cast<int32>(wire.size()));
    bool first = false;
    bool second = true;
    PM::parseBasicType<bool>(in, &first, true);
    PM::parseBasicType<bool>(in, &second, true);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

// Each bad read: the text it throws, how many bytes it consumed, and that the
// destination kept its old value.
TEST(MessageCodecTest, ReadsRefuseShortOrMismatchedInput) {
    struct Case {
        const char* name;
        std::string wire;
        // which picks the read: types 0 and 1 are bare, without a prefix, and the rest expect a
        // 4-byte prefix.
        int which; // 0 uint16 bare, 1 int32 bare, 2 int64, 3 uint64, 4 int32, 5 bool, 6 String
        const char* error;
        int32 consumed;
    };
    // When even the fixed part is short, the read consumes nothing. When a complete 4-byte prefix
    // is read and then fails its check, whether the length is wrong for the type, too long for
    // what is left or negative, those 4 bytes stay consumed. The two String cases with huge or
    // negative prefixes share one message.
    const Case cases[] = {
        {"tag with one byte left", bytes({1}), 0, "ProtocolMessage:430", 0},
        {"bare int32 with three bytes", bytes({1, 2, 3}), 1, "ProtocolMessage:430", 0},
        {"prefix itself short", bytes({8, 0}), 2, "ProtocolMessage:430", 0},
        {"int64 whose prefix says 4 although 8 follow", bytes({4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
         2, "ProtocolMessage:426", 4},
        {"int64 prefix 8 with 7 bytes", bytes({8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}), 2,
         "ProtocolMessage:426", 4},
        {"uint64 prefix 8 with 7 bytes", bytes({8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}), 3,
         "ProtocolMessage:426", 4},
        {"int32 with prefix 8", bytes({8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), 4,
         "ProtocolMessage:426", 4},
        {"int32 with negative prefix", bytes({0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}), 4,
         "ProtocolMessage:426", 4},
        {"bool with prefix 4", bytes({4, 0, 0, 0, 1, 0, 0, 0}), 5, "ProtocolMessage:426", 4},
        {"String with negative prefix", bytes({0xff, 0xff, 0xff, 0xff, 'a'}), 6,
         "ProtocolMessage:523", 4},
        {"String one longer than what is left", bytes({3, 0, 0, 0, 'a', 'b'}), 6,
         "ProtocolMessage:523", 4},
        {"String with huge prefix", bytes({0xff, 0xff, 0xff, 0x7f, 'a'}), 6, "ProtocolMessage:523",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Through an accessor over one byte per slice, and over a flat range.
        for (int flat = 0; flat < 2; ++flat) {
            // Input is rebuilt on each pass, since a failed read may already have consumed bytes.
            Ptr<IOBuffer> buffer = testutil::bytePerSlice(c.wire);
            Ptr<IOBuffer::Accessor> accessor(new IOBuffer::Accessor(buffer));
            MessageInputBuffer viaAccessor(accessor);
            MessageInputBuffer viaRange(c.wire.data(), static_cast<int32>(c.wire.size()));
            MessageInputBuffer& in = flat ? viaRange : viaAccessor;

            // These starting values act as sentinels. Because they must survive the failed read, a
            // read may only write its destination after every check has passed.
            uint16 u16 = 77;
            int32 i32 = 77;
            int64 i64 = 77;
            uint64 u64 = 77;
            bool b = false;
            String s("old");
            const std::string error = invalidInputText([&] {
                switch (c.which) {
                    case 0: PM::parseBasicType<uint16>(in, &u16, false); break;
                    case 1: PM::parseBasicType<int32>(in, &i32, false); break;
                    case 2: PM::parseBasicType<int64>(in, &i64, true); break;
                    case 3: PM::parseBasicType<uint64>(in, &u64, true); break;
                    case 4: PM::parseBasicType<int32>(in, &i32, true); break;
                    case 5: PM::parseBasicType<bool>(in, &b, true); break;
                    default: PM::parseBasicType<String>(in, &s, true); break;
                }
            });
            EXPECT_EQ(error, c.error);
            // Consumed bytes are the wire length minus what the input still has available.
            EXPECT_EQ(static_cast<int32>(c.wire.size()) - in.available(), c.consumed);
            EXPECT_EQ(u16, 77);
            EXPECT_EQ(i32, 77);
            EXPECT_EQ(i64, 77);
            EXPECT_EQ(u64, 77u);
            EXPECT_FALSE(b);
            EXPECT_EQ(s, "old");
        }
    }
}

TEST(MessageCodecTest, ValuesSpanningSlicesReadLikeContiguousOnes) {
    // An int64 field split 3 + 9 across two slices, followed by a String that
    // lies inside the second slice: the scratch copy of the first must not
    // disturb the second.
    const std::string wire = bytes({8, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, //
                                    2, 0, 0, 0, 'o', 'k'});
    // The split at 7 leaves the prefix and three value bytes in the first slice. The other five
    // value bytes and the whole String sit in the second slice. The value bytes 88 77 66 55 44 33
    // 22 11, read little-endian, give 0x1122334455667788.
    Ptr<IOBuffer> buffer = testutil::slicedBuffer({wire.substr(0, 7), wire.substr(7)});
    Ptr<IOBuffer::Accessor> accessor(new IOBuffer::Accessor(buffer));
    MessageInputBuffer in(accessor);
    int64 value = 0;
    String text;
    PM::parseBasicType<int64>(in, &value, true);
    PM::parseBasicType<String>(in, &text, true);
    EXPECT_EQ(value, INT64_C(0x1122334455667788));
    EXPECT_EQ(text, "ok");
    EXPECT_EQ(in.available(), 0);
}

TEST(MessageCodecTest, EmptyStringReadsAsEmptyAndReplacesOldText) {
    const std::string wire = bytes({0, 0, 0, 0});
    MessageInputBuffer in(wire.data(), 4);
    // The old text must be replaced, not appended to, even when the new String is empty.
    String text("previous");
    PM::parseBasicType<String>(in, &text, true);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(in.available(), 0);
}

} // namespace
} // namespace net
} // namespace oxlen
