/*
 * Tests String's binary framing: a start marker, a version byte, a four-byte big-endian length,
 * the bytes themselves and an end marker. It also covers text output, word reading, integer
 * conversions and the value operations around them. Failure cases assert the exact exception type
 * and message of each failure site, and what the target string holds afterwards. LimitedSink makes
 * an output stream fail after a chosen number of bytes, so each write check can be reached in
 * turn.
 */
#include "common/base/string.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"

namespace oxlen {
namespace {

// Builds a string from byte values, so zero bytes and bytes above 0x7F can be written as plain
// ints.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string binaryOf(const String& s) {
    std::ostringstream os;
    s.writeBinary(os);
    return os.str();
}

// An output sink that accepts only `capacity` bytes and then fails, so each
// write failure site of the serialisation can be reached.
class LimitedSink : public std::streambuf {
public:
    explicit LimitedSink(size_t capacity) : capacity_(capacity) {}
    std::string written;

protected:
    // With no put area set up, the stream calls overflow for every byte, so written grows one byte
    // at a time until capacity. Returning eof then makes the ostream set badbit.
    int_type overflow(int_type c) override {
        // An eof argument asks only for a flush; not_eof reports success without storing anything.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (written.size() >= capacity_) return traits_type::eof();
        written.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    size_t capacity_;
};

TEST(StringBinary, EncodesMarkersBigEndianLengthAndBytes) {
    struct Case {
        String text;
        std::string encoded;
    };
    // The last case checks byte order: the length 0x0102 (258) is written 0, 0, 1, 2, most
    // significant byte first.
    const Case cases[] = {
        {String(), bytes({0xFC, 0x01, 0, 0, 0, 0, 0xFD})},
        {String("abc"), bytes({0xFC, 0x01, 0, 0, 0, 3, 0x61, 0x62, 0x63, 0xFD})},
        {String("a\0b", 3), bytes({0xFC, 0x01, 0, 0, 0, 3, 0x61, 0x00, 0x62, 0xFD})},
        {String(0x0102, 'x'),
         bytes({0xFC, 0x01, 0, 0, 1, 2}) + std::string(0x0102, 'x') + bytes({0xFD})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.encoded));
        EXPECT_EQ(binaryOf(c.text), c.encoded);
        // back starts non-empty, so a read that kept or appended to old text would fail the
        // comparison.
        String back("previous");
        std::istringstream is(c.encoded);
        back.read(is);
        EXPECT_EQ(back, c.text);
        // The read must stop right after the end marker, leaving nothing unread.
        EXPECT_EQ(is.peek(), std::char_traits<char>::eof());
    }
}

TEST(StringBinary, RoundTripsAcrossChunkBoundaries) {
    // Lengths just below, at and above 10240, and past three multiples of it, put the text's end
    // on each side of the chunk boundaries the test name refers to.
    for (uint32 len : {10239u, 10240u, 10241u, 3u * 10240u + 7u}) {
        SCOPED_TRACE(len);
        String text;
        // i * 7 + i / 251 shifts the byte pattern as the text grows, so bytes read into the wrong
        // place do not compare equal by chance.
        for (uint32 i = 0; i < len; ++i) text.push_back(static_cast<char>(i * 7 + i / 251));
        // The appended "tail" shows that read consumes exactly the encoded bytes and no more.
        std::istringstream is(binaryOf(text) + "tail");
        String back;
        back.read(is);
        EXPECT_EQ(back, text);
        std::string rest;
        is >> rest;
        EXPECT_EQ(rest, "tail");
    }
}

TEST(StringBinary, ReadFailuresNameTheirSiteAndLeaveTheTextAsFarAsItGot) {
    struct Case {
        const char* name;
        std::string input;
        bool ioFailure; // IoException, else InvalidInput
        const char* message;
        std::string textAfter;
    };
    const std::string before = "before";
    // Marker and version errors throw InvalidInput, and an early end of stream throws IoException.
    // The old text survives until the header is complete; after that it is replaced, so a cut
    // inside the bytes leaves "" and a bad or missing end marker leaves the bytes already read
    // ("a").
    const Case cases[] = {
        {"no bytes", "", false, "String:184", before},
        {"wrong start marker", bytes({0xFB, 0x01, 0, 0, 0, 0, 0xFD}), false, "String:184", before},
        {"wrong version", bytes({0xFC, 0x02, 0, 0, 0, 0, 0xFD}), false, "String:192", before},
        {"ends after version", bytes({0xFC, 0x01}), true, "String:202", before},
        {"ends inside length", bytes({0xFC, 0x01, 0, 0}), true, "String:202", before},
        {"ends inside text", bytes({0xFC, 0x01, 0, 0, 0, 3, 0x61, 0x62}), true, "String:232", ""},
        {"wrong end marker", bytes({0xFC, 0x01, 0, 0, 0, 1, 0x61, 0xFE}), false, "String:245", "a"},
        {"missing end marker", bytes({0xFC, 0x01, 0, 0, 0, 1, 0x61}), false, "String:245", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String text(before);
        std::istringstream is(c.input);
        try {
            text.read(is);
            ADD_FAILURE() << "read succeeded";
        } catch (const IoException& e) {
            EXPECT_TRUE(c.ioFailure);
            EXPECT_EQ(e.message(), c.message);
        } catch (const InvalidInput& e) {
            EXPECT_FALSE(c.ioFailure);
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(text, c.textAfter);
    }
}

TEST(StringBinary, ReadFromFailedStreamThrowsBeforeReading) {
    std::istringstream is(binaryOf(String("abc")));
    // The stream is failed before the call, so read must throw without consuming anything, and the
    // target keeps its text.
    is.setstate(std::ios::failbit);
    String text("keep");
    try {
        text.read(is);
        FAIL();
    } catch (const IoException& e) {
        EXPECT_EQ(e.message(), "String:176");
    }
    EXPECT_EQ(text, "keep");
}

TEST(StringBinary, HugeAnnouncedLengthDoesNotReserveIt) {
    // A peer announcing 4 GiB - 1 and sending three bytes must cost an
    // I/O error, not a 4 GiB allocation.
    std::istringstream is(bytes({0xFC, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x62, 0x63}));
    String text;
    EXPECT_THROW(text.read(is), IoException);
    // 2u << 20 is 2,097,152 bytes: the buffer may grow with the bytes actually read, but the
    // announced length must not be reserved up front.
    EXPECT_LE(text.capacity(), 2u << 20);
}

TEST(StringBinary, WriteFailuresNameTheirSite) {
    struct Case {
        size_t capacity;
        const char* message;
    };
    // Header is 6 bytes, then the 3 text bytes, then the end marker.
    const Case cases[] = {
        {0, "String:151"}, {5, "String:151"}, {6, "String:162"}, {8, "String:162"}};
    // Capacities 0 and 5 fail inside the 6-byte header, 6 and 8 inside the text bytes; each region
    // reports its own message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        LimitedSink sink(c.capacity);
        std::ostream os(&sink);
        try {
            String("abc").writeBinary(os);
            FAIL();
        } catch (const IoException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Room for all but the end marker: its failure is not examined.
    LimitedSink sink(9);
    std::ostream os(&sink);
    EXPECT_NO_THROW(String("abc").writeBinary(os));

    std::ostringstream failed;
    // eofbit alone on an output stream is enough for writeBinary to refuse before writing
    // anything.
    failed.setstate(std::ios::eofbit);
    try {
        String("abc").writeBinary(failed);
        FAIL();
    } catch (const IoException& e) {
        EXPECT_EQ(e.message(), "String:137");
    }
}

TEST(StringText, WritesBytesIncludingNul) {
    std::ostringstream os;
    // writeText writes all five bytes, the NUL included, with no framing.
    String("a\0b c", 5).writeText(os);
    EXPECT_EQ(os.str(), std::string("a\0b c", 5));

    std::istringstream is("  first word");
    String word("old");
    // readWord skips the leading blanks, stops at the next blank and replaces the old text.
    word.readWord(is);
    EXPECT_EQ(word, "first");
}

TEST(StringText, WriteFailuresNameTheirSite) {
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    try {
        String("abc").writeText(failed);
        FAIL();
    } catch (const IoException& e) {
        EXPECT_EQ(e.message(), "String:106");
    }
    LimitedSink sink(2);
    std::ostream os(&sink);
    try {
        // With room for two bytes the write fails on the third; the two already written stay in
        // the sink, as checked below.
        String("abc").writeText(os);
        FAIL();
    } catch (const IoException& e) {
        EXPECT_EQ(e.message(), "String:115");
    }
    EXPECT_EQ(sink.written, "ab");
    // An empty text writes nothing and does not touch the stream.
    LimitedSink none(0);
    std::ostream empty(&none);
    EXPECT_NO_THROW(String().writeText(empty));
}

TEST(StringConversion, FromStringInt32) {
    struct Case {
        const char* text;
        bool ok;
        int32 value;
    };
    // Leading whitespace and trailing non-digits are accepted, with the number taken from the
    // leading digits. Empty, blank, non-numeric and out-of-range texts throw ConversionException,
    // as does a sign separated from its digits.
    const Case cases[] = {
        {"42", true, 42},
        {" 42", true, 42},
        {"\t\n42", true, 42},
        {"42abc", true, 42},
        {"+42", true, 42},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"- 1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(fromString<int32>(c.text), c.value);
            // toInt32 is compared only on texts that fromString accepts.
            EXPECT_EQ(String(c.text).toInt32(), c.value);
        } else {
            EXPECT_THROW(fromString<int32>(c.text), String::ConversionException);
        }
    }
}

TEST(StringConversion, FromStringUnsignedLimits) {
    // Each type's maximum parses; one past it throws instead of wrapping.
    EXPECT_EQ(fromString<uint64>("18446744073709551615"), std::numeric_limits<uint64>::max());
    EXPECT_THROW(fromString<uint64>("18446744073709551616"), String::ConversionException);
    EXPECT_EQ(fromString<uint32>("4294967295"), 4294967295u);
    EXPECT_THROW(fromString<uint32>("4294967296"), String::ConversionException);
    EXPECT_THROW(fromString<uint32>("x1"), String::ConversionException);
}

TEST(StringConversion, ToStringAndIntegerConstructor) {
    EXPECT_EQ(toString<int64>(std::numeric_limits<int64>::min()), "-9223372036854775808");
    EXPECT_EQ(toString<uint64>(std::numeric_limits<uint64>::max()), "18446744073709551615");
    EXPECT_EQ(toString<uint32>(4294967295u), "4294967295");
    EXPECT_EQ(toString<int32>(-7), "-7");
    EXPECT_EQ(toString<int32>(1234567), "1234567");
    // An integer argument selects the constructor that writes the value's decimal digits.
    EXPECT_EQ(String(0), "0");
    EXPECT_EQ(String(int64(-12)), "-12");
    EXPECT_EQ(String(uint64(18446744073709551615u)), "18446744073709551615");
}

TEST(StringValue, ConstructorsAndSize) {
    // Without a length, the C string ends at its first NUL; with length 3, all three bytes are
    // kept.
    EXPECT_EQ(String("a\0b").size(), 1u);
    EXPECT_EQ(String("a\0b", 3).size(), 3u);
    const String source("hello");
    // A start equal to the size gives "", and a count past the end is cut at the end; only a start
    // beyond the size throws out_of_range.
    EXPECT_EQ(String(source, 5, 2), "");
    EXPECT_EQ(String(source, 3, 100), "lo");
    EXPECT_EQ(String(source, 1, 3), "ell");
    EXPECT_THROW(String(source, 6, 1), std::out_of_range);
    EXPECT_EQ(String(3, 'z'), "zzz");
}

TEST(StringValue, SwapExchangesTextsOnly) {
    Ptr<String> a(new String("first"));
    Ptr<String> extra(a);
    String b("second");
    // swap exchanges the texts but not the reference counts: a keeps its two Ptr holders, and b,
    // which lives on the stack, stays at zero.
    swap(*a, b);
    EXPECT_EQ(*a, "second");
    EXPECT_EQ(b, "first");
    EXPECT_EQ(a->references(), 2);
    EXPECT_EQ(b.references(), 0);
}

TEST(StringValue, Utf8Substring) {
    // 0xC3 0xA9 forms one two-byte UTF-8 character, so the positions and lengths below count
    // characters rather than bytes.
    const String text(bytes({0xC3, 0xA9, 0x61, 0x62}));
    const uint64 toEnd = std::numeric_limits<uint64>::max();
    EXPECT_EQ(text.utf8Substring(1, 1), "a");
    EXPECT_EQ(text.utf8Substring(0, 1), bytes({0xC3, 0xA9}));
    EXPECT_EQ(text.utf8Substring(0, toEnd), text);
    EXPECT_EQ(text.utf8Substring(2, toEnd), "b");
    // A start beyond the last character gives "", and a NUL ends the text as far as utf8Substring
    // is concerned.
    EXPECT_EQ(text.utf8Substring(9, 1), "");
    EXPECT_EQ(String("ab\0cd", 5).utf8Substring(0, toEnd), "ab");
}

TEST(StringValue, DiagnosticRenderingEscapesBytes) {
    std::ostringstream os;
    PrintTo(String("a\"\\\x01\xFF", 5), &os);
    // Quote and backslash get a backslash before them, and bytes 0x01 and 0xFF become lower-case
    // \x escapes, all inside double quotes.
    EXPECT_EQ(os.str(), "\"a\\\"\\\\\\x01\\xff\"");
}

} // namespace
} // namespace oxlen
