/*
 * Checks the binary and text serialisers of integral values against in-memory streams. Binary
 * output is the value's bytes in host order with no length or separator. A binary read takes
 * exactly the type's size and throws IoException when fewer bytes remain. Text output is formatted
 * insertion with nothing between values, and a text read throws only when the stream had already
 * failed before the call. ioFailure turns each expected throw into its message, so each case
 * compares one string and a missing throw shows as "".
 */
#include "common/base/serialization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace oxlen {
namespace {

// Runs `f` and returns the message of the IoException it throws ("" if none).
template <class F>
std::string ioFailure(F f) {
    // Only IoException is caught; any other exception escapes and fails the test, so a case cannot
    // pass by throwing the wrong type.
    try {
        f();
    } catch (const IoException& e) {
        return e.message();
    }
    return "";
}

TEST(SerializationTest, BinaryFormIsTheHostBytesWithoutFraming) {
    std::ostringstream os;
    serializeBinary(os, static_cast<std::uint16_t>(0x1234));
    serializeBinary(os, static_cast<std::int32_t>(-2));
    serializeBinary(os, static_cast<std::uint8_t>(0xAB));
    serializeBinary(os, static_cast<std::int64_t>(1));
    // A bool takes four bytes, as the last group of the expected string shows; 2 + 4 + 1 + 8 + 4
    // gives the length 19 below, which keeps the embedded zero bytes in the string.
    serializeBinary(os, true);
    // Little-endian host.
    const std::string expected(
        "\x34\x12"
        "\xFE\xFF\xFF\xFF"
        "\xAB"
        "\x01\x00\x00\x00\x00\x00\x00\x00"
        "\x01\x00\x00\x00",
        19);
    EXPECT_EQ(expected, os.str());

    std::istringstream is(expected);
    EXPECT_EQ(0x1234, deserializeBinary(is, std::uint16_t()));
    EXPECT_EQ(0xFFFFFFFEu, deserializeBinary(is, std::uint32_t())); // same bytes, other sign
    // The single byte 0xAB read as int8 is 171 - 256 = -85.
    EXPECT_EQ(-85, deserializeBinary(is, std::int8_t()));
    EXPECT_EQ(1, deserializeBinary(is, std::int64_t()));
    // The last four bytes, 1 0 0 0, read back as true.
    EXPECT_TRUE(deserializeBinary(is, false));
}

TEST(SerializationTest, BoolReadsAnyNonZeroIntegerAsTrue) {
    // Eight bytes feed two bool reads: the first four hold 2, the next four hold 0.
    std::istringstream is(std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_TRUE(deserializeBinary(is, false));
    EXPECT_FALSE(deserializeBinary(is, true));
}

TEST(SerializationTest, ShortBinaryReadThrowsAndConsumesWhatWasThere) {
    std::istringstream is(std::string("\x01\x02\x03", 3));
    // Only three of the four bytes a uint32 needs are present; the read still consumes all three
    // (gcount 3) and leaves the stream at its end.
    EXPECT_EQ("Serializable:41", ioFailure([&] { deserializeBinary(is, std::uint32_t()); }));
    EXPECT_EQ(3, is.gcount());
    EXPECT_TRUE(is.eof());

    std::istringstream one("\x01");
    // A one-character literal gives a one-byte stream, short of the four bytes a bool takes.
    EXPECT_EQ("Serializable:41", ioFailure([&] { deserializeBinary(one, false); }));
}

TEST(SerializationTest, WritesToABrokenStreamThrow) {
    std::ostringstream os;
    os.setstate(std::ios::badbit);
    // The binary and text writers each check the stream and throw with messages of their own.
    EXPECT_EQ("Serializable:29", ioFailure([&] { serializeBinary(os, std::uint16_t(1)); }));
    EXPECT_EQ("Serializable:53", ioFailure([&] { serializeText(os, std::int32_t(1)); }));
}

TEST(SerializationTest, TextFormIsFormattedOutputWithoutSeparators) {
    std::ostringstream os;
    serializeText(os, static_cast<std::int8_t>(65));
    serializeText(os, static_cast<std::int32_t>(1));
    serializeText(os, static_cast<std::int32_t>(2));
    serializeText(os, static_cast<std::int16_t>(-32768));
    serializeText(os, static_cast<std::uint64_t>(18446744073709551615ULL));
    // The int8 65 is inserted as the character 'A', not as digits, and 1 then 2 run together as
    // "12", since nothing separates values.
    EXPECT_EQ("A12-3276818446744073709551615", os.str());
}

TEST(SerializationTest, TextReadSkipsBlanksAndChecksOnlyTheStateBefore) {
    std::istringstream is(" 42 B 7");
    EXPECT_EQ(42, deserializeText(is, std::int32_t(-1)));
    // A uint8 is read as one character, so 'B' is taken as is rather than parsed as a number.
    EXPECT_EQ('B', deserializeText(is, std::uint8_t(0)));
    EXPECT_EQ(7, deserializeText(is, std::int16_t(0)));
    // The last read hit the end of the text: the next call refuses to read.
    EXPECT_EQ("Serializable:63", ioFailure([&] { deserializeText(is, std::int32_t(0)); }));

    // A text that is no number does not throw at once; the next call does.
    std::istringstream letters("abc");
    // The state check comes before extraction, so the failed parse here sets failbit without
    // throwing; the value 5 passed in is not what is being tested.
    EXPECT_EQ("", ioFailure([&] { deserializeText(letters, std::int32_t(5)); }));
    EXPECT_EQ("Serializable:63", ioFailure([&] { deserializeText(letters, std::int32_t(5)); }));

    // Out of range for the type fails the stream the same way.
    std::istringstream big("32768 1");
    // 32768 is past int16's 32767, so this extraction fails the stream without a throw, and the
    // following call finds it failed before reading "1".
    deserializeText(big, std::int16_t(0));
    EXPECT_EQ("Serializable:63", ioFailure([&] { deserializeText(big, std::int16_t(0)); }));
}

} // namespace
} // namespace oxlen
