/*
 * Tests that CopyFormat's mode decides which optional strings may be present. Csv accepts all
 * four, Text only delimiter and null, Binary none, and any other mode value follows the Csv rule.
 * An invalid combination throws InvalidArgument from the constructor. The factories keep a present
 * empty string as present, and quote and escape throw LogicException outside Csv mode rather than
 * reporting absence.
 */
#include "common/database/copy_format.h"

#include <gtest/gtest.h>

#include "common/base/exceptions.h"

namespace oxlen {
namespace db {
namespace {

// A default-constructed Maybe, used for every absent option.
const Maybe<String> kAbsent;

TEST(CopyFormat, ModeDecidesWhichStringsAreAllowed) {
    struct Case {
        int32 mode;
        bool delimiter, null, quote, escape;
        bool valid;
    };
    const Case cases[] = {
        {CopyFormat::Csv, true, true, true, true, true},
        {CopyFormat::Csv, false, false, false, false, true},
        {CopyFormat::Text, true, true, false, false, true},
        {CopyFormat::Text, false, false, true, false, false},
        {CopyFormat::Text, false, false, false, true, false},
        {CopyFormat::Binary, false, false, false, false, true},
        {CopyFormat::Binary, true, false, false, false, false},
        {CopyFormat::Binary, false, true, false, false, false},
        {7, true, true, true, true, true}, // other values follow the Csv rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " " << c.delimiter << c.null << c.quote << c.escape);
        // The construction lives in a lambda so the same call runs in the accepted branch and
        // inside the try of the refused one.
        auto make = [&c]() {
            return Ptr<CopyFormat>(new CopyFormat(
                c.mode, c.delimiter ? Maybe<String>("|") : kAbsent,
                c.null ? Maybe<String>("") : kAbsent, c.quote ? Maybe<String>("\"") : kAbsent,
                c.escape ? Maybe<String>("\\") : kAbsent));
        };
        if (c.valid) {
            Ptr<CopyFormat> format = make();
            EXPECT_TRUE(format->isValid());
            EXPECT_EQ(format->delimiter().hasValue(), c.delimiter);
            EXPECT_EQ(format->null().hasValue(), c.null);
        } else {
            try {
                // The constructor itself throws, so no object is returned for an invalid
                // combination.
                make();
                ADD_FAILURE() << "accepted";
            } catch (const InvalidArgument& e) {
                EXPECT_EQ(e.message(), "CopyFormat:70");
            }
        }
    }
}

TEST(CopyFormat, FactoriesKeepPresentEmptyStrings) {
    // The empty delimiter must stay present with value "", not collapse to absent.
    Ptr<CopyFormat> text = CopyFormat::text(String(""), kAbsent);
    EXPECT_EQ(text->mode(), CopyFormat::Text);
    ASSERT_TRUE(text->delimiter().hasValue());
    EXPECT_EQ(text->delimiter().value(), "");
    EXPECT_FALSE(text->null().hasValue());

    Ptr<CopyFormat> csv = CopyFormat::csv(String(","), String("NULL"), String("'"), kAbsent);
    EXPECT_EQ(csv->mode(), CopyFormat::Csv);
    EXPECT_EQ(csv->quote().value(), "'");
    EXPECT_FALSE(csv->escape().hasValue());
    EXPECT_EQ(csv->null().value(), "NULL");
}

TEST(CopyFormat, QuoteAndEscapeOnlyForCsv) {
    Ptr<CopyFormat> text = CopyFormat::text(kAbsent, kAbsent);
    Ptr<CopyFormat> binary = CopyFormat::binary();
    EXPECT_FALSE(binary->delimiter().hasValue());
    EXPECT_FALSE(binary->null().hasValue());
    // quote and escape throw for both Text and Binary, each accessor with its own message.
    for (const Ptr<CopyFormat>& format : {text, binary}) {
        try {
            format->quote();
            ADD_FAILURE() << "quote of mode " << format->mode();
        } catch (const LogicException& e) {
            EXPECT_EQ(e.message(), "CopyFormat:86");
        }
        try {
            format->escape();
            ADD_FAILURE() << "escape of mode " << format->mode();
        } catch (const LogicException& e) {
            EXPECT_EQ(e.message(), "CopyFormat:102");
        }
    }
}

} // namespace
} // namespace db
} // namespace oxlen
