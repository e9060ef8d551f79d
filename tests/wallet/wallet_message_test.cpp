// Message formatting, UTF-16 to UTF-8 conversion and the unbounded counter.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <utf8.h>

#include "common/wallet/unbounded_counter.h"
#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_message.h"

namespace {

using Morvenic_QvWallet::formatWalletMessage;
using Morvenic_QvWallet::UnboundedCounter;
using Morvenic_QvWallet::wideToUtf8;

// The case table holds only text arguments, so number directives and a number given for %s are
// checked after the loop.
TEST(WalletMessageTest, FormatsDirectivesAndLeavesOtherPercentSignsAlone) {
    const std::uint32_t maxU32 = 4294967295u;
    struct Case {
        const char* pattern;
        std::vector<std::string> texts; // used when the case has no numbers
        std::string expected;
    } cases[] = {
        {"plain text", {}, "plain text"},
        {"Cannot load the \"%s\" library%s",
         {"/x/lib.so", " because: gone"},
         "Cannot load the \"/x/lib.so\" library because: gone"},
        {"Cannot load the \"%s\" library%s",
         {"/x/lib.so", ""},
         "Cannot load the \"/x/lib.so\" library"},
        {"100%% sure", {}, "100% sure"},
        {"a%%s", {"unused"}, "a%s"}, // a doubled percent sign then s: no substitution
        {"%s", {"%s%u"}, "%s%u"},    // inserted text is not scanned again
        {"end %", {}, "end %"},
        {"%q %l %lx %", {}, "%q %l %lx %"},
        {"%s and %s", {"one"}, "one and %s"},      // missing argument: left as it is
        {"[%s]", {std::string("a\0b", 3)}, "[a]"}, // a text argument ends at its NUL
        {"\xc3\xbc %s \xe2\x82\xac",
         {"\xf0\x9f\x98\x80"},
         "\xc3\xbc \xf0\x9f\x98\x80 \xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string result;
        // Only zero, one or two texts are passed on; a case with more texts would give just its
        // first two to the formatter.
        if (c.texts.size() == 0) {
            result = formatWalletMessage(c.pattern);
        } else if (c.texts.size() == 1) {
            result = formatWalletMessage(c.pattern, {c.texts[0]});
        } else {
            result = formatWalletMessage(c.pattern, {c.texts[0], c.texts[1]});
        }
        // Each result is compared whole, so a change in how a directive or stray percent sign is
        // kept breaks the matching case.
        EXPECT_EQ(c.expected, result);
    }
    // Traced: %u prints the full unsigned 4294967295, %d gives -5, %ld takes a long -7, %X prints
    // 255 as uppercase FF, and a zero value prints as "0" rather than nothing.
    EXPECT_EQ("4294967295|-5|-7|FF|0",
              formatWalletMessage("%u|%d|%ld|%X|%X", {maxU32, std::int32_t(-5), -7L,
                                                      std::uint32_t(255), std::uint32_t(0)}));
    // Parentheses and the period in the pattern pass through as they are; only %u is replaced.
    EXPECT_EQ("Cannot format message (GetLastError() returned 5).",
              formatWalletMessage("Cannot format message (GetLastError() returned %u).",
                                  {std::uint32_t(5)}));
    // A number where a text is expected is not taken.
    EXPECT_EQ("%s", formatWalletMessage("%s", {std::uint32_t(1)}));
}

TEST(WalletMessageTest, MalformedUtf8IsAConversionError) {
    // A lone 0xff byte in the pattern itself is rejected as invalid_utf8, so the pattern is
    // checked as UTF-8 and not only the arguments.
    EXPECT_THROW(formatWalletMessage("bad \xff"), utf8::invalid_utf8);
    // A two-byte sequence cut after its lead byte, inside an argument, throws; only the base
    // utf8::exception type is required here.
    EXPECT_THROW(formatWalletMessage("%s", {"cut \xc3"}), utf8::exception);
}

TEST(WalletMessageTest, WideToUtf8) {
    EXPECT_EQ("", wideToUtf8(u""));
    EXPECT_EQ("A\xc3\xa9\xe2\x82\xac", wideToUtf8(std::u16string(u"A\u00e9\u20ac")));
    // U+1F600 lies outside the 16-bit range, so the literal holds two code units that must be
    // joined into one code point before encoding.
    EXPECT_EQ("\xf0\x9f\x98\x80", wideToUtf8(u"\U0001F600")); // a surrogate pair: 4 bytes
    // A high surrogate 0xD800 with no low half cannot be joined, so conversion throws
    // invalid_utf16.
    EXPECT_THROW(wideToUtf8(std::u16string(1, char16_t(0xd800))), utf8::invalid_utf16);
}

// Limbs are stored least significant first: {max, max} plus one carries through both into a new
// third limb, giving {0, 0, 1}, and one decrement takes it back.
TEST(UnboundedCounterTest, CarriesAndBorrowsAcrossLimbs) {
    const std::uint64_t max = ~std::uint64_t(0);
    UnboundedCounter counter;
    EXPECT_TRUE(counter.isZero());
    counter.increment();
    EXPECT_TRUE(counter.isOne());
    counter.decrement();
    EXPECT_TRUE(counter.isZero());
    // Zero is held as no limbs at all, so after returning to zero the vector is empty rather than
    // {0}.
    EXPECT_TRUE(counter.limbs().empty());

    UnboundedCounter big({max, max});
    big.increment();
    EXPECT_EQ((std::vector<std::uint64_t>{0, 0, 1}), big.limbs());
    big.decrement();
    EXPECT_EQ((std::vector<std::uint64_t>{max, max}), big.limbs());

    // {0, 1} is 2^64; decrementing borrows from the upper limb, which then becomes zero and is
    // dropped, leaving the single limb {max}.
    UnboundedCounter two64({0, 1});
    EXPECT_FALSE(two64.isOne());
    two64.decrement();
    EXPECT_EQ((std::vector<std::uint64_t>{max}), two64.limbs());
}

// The check holds in every build, release builds included.
TEST(UnboundedCounterDeathTest, DecrementOfZeroStopsTheProcess) {
    UnboundedCounter zero;
    // The empty pattern matches any output, so only the end of the process is checked, not its
    // message.
    EXPECT_DEATH(zero.decrement(), "");
}

} // namespace
