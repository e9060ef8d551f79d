/*
 * Tests the prioritised key-value store and the helpers that copy JSON map-file members into it. A
 * set replaces the stored value only at an equal or higher priority, so a later but lower source
 * cannot override an earlier, higher one. getInt and getBool read the stored text leniently and
 * never throw. copy_uint and copy_string write at priority 2; they either refuse a value of the
 * wrong JSON type or let the library's error pass.
 */
#include "common/clientutils/settings.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/support/thrown_message.h"

namespace oxlen {
namespace clientutils {
namespace {

using testsupport::thrownMessage;

TEST(Settings, HigherOrEqualPriorityReplacesLowerDoesNot) {
    Settings s;
    s.set("port", "2406", 1);
    s.set("port", "5000", 3); // command line
    // Priority 2 is below the stored 3, so this write is dropped even though it comes last.
    s.set("port", "6000", 2); // map file, read later
    EXPECT_EQ(String("5000"), s.text("port"));
    EXPECT_EQ(3, s.priority("port").value());
    s.set("password", "dunmere", 1);
    s.set("password", "frommap", 2);
    EXPECT_EQ(String("frommap"), s.text("password"));
    s.set("password", "typed", 4);
    s.set("password", "again", 4); // equal priority: last write wins
    EXPECT_EQ(String("again"), s.text("password"));
    // A missing key has no priority and no value, its text is empty, and hasPriority is false for
    // it at any priority.
    EXPECT_FALSE(s.priority("never").hasValue());
    EXPECT_FALSE(s.value("never").hasValue());
    EXPECT_EQ(String(), s.text("never"));
    EXPECT_TRUE(s.hasPriority("password", 4));
    EXPECT_FALSE(s.hasPriority("never", 1));
}

TEST(Settings, GetIntAndGetBoolNeverThrow) {
    struct Case {
        const char* text;
        uint32 asInt;
        bool asBool;
    };
    // getInt takes leading digits after leading space ("12abc" gives 12). It returns 0 when there
    // are no digits or the number overflows 32 bits, and it wraps "-1" to 4294967295. getBool is
    // true for "TRUE", "True" or a nonzero getInt result, so "yes" stays false.
    const Case cases[] = {
        {"12abc", 12, true},       {"abc", 0, false},         {"", 0, false},
        {"99999999999", 0, false}, {" 7", 7, true},           {"70000", 70000, true},
        {"TRUE", 0, true},         {"True", 0, true},         {"2", 2, true},
        {"False", 0, false},       {"no", 0, false},          {"yes", 0, false},
        {"0", 0, false},           {"-1", 4294967295u, true}, {"1", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s;
        s.set("k", c.text, 1);
        EXPECT_EQ(c.asInt, s.getInt("k"));
        EXPECT_EQ(c.asBool, s.getBool("k"));
    }
    Settings empty;
    EXPECT_EQ(0u, empty.getInt("missing"));
    EXPECT_FALSE(empty.getBool("missing"));
    // A port of 70000 keeps its low 16 bits where a port is taken.
    Settings p;
    p.set("port", "70000", 3);
    // 70000 minus 65536 leaves 4464 once the value is cast to 16 bits.
    EXPECT_EQ(4464, static_cast<uint16>(p.getInt("port")));
}

Json::Value parse(const char* text) {
    Json::Value root;
    Json::Reader reader;
    // A parse failure only marks the test as failed; the root is still returned to the caller.
    EXPECT_TRUE(reader.parse(text, root));
    return root;
}

TEST(Settings, CopyFromJsonMembers) {
    Json::Value root = parse(
        R"({"timeout": 45, "port": 2406.9, "dbname": null, "hostname": "h", "force": true,
            "zero": null, "big": 4294967295})");
    const WholeNumberRange any{0, 4294967295u};
    Settings s;
    // Priority 3 outranks the priority 2 that copy_uint writes with, so the JSON port cannot
    // replace this value.
    s.set("port", "1", 3);
    copy_uint(s, root, "timeout", any);
    copy_uint(s, root, "port", any);
    // A JSON null is stored as "0" by copy_uint and as empty text by copy_string, both at priority
    // 2; an absent member stores nothing.
    copy_uint(s, root, "zero", any);
    copy_uint(s, root, "big", any);
    copy_string(s, root, "dbname");
    copy_string(s, root, "hostname");
    copy_string(s, root, "force");
    copy_string(s, root, "absent");
    EXPECT_EQ(String("45"), s.text("timeout"));
    EXPECT_EQ(2, s.priority("timeout").value());
    EXPECT_EQ(String("1"), s.text("port")); // the command line's value stays
    EXPECT_EQ(String("0"), s.text("zero"));
    EXPECT_EQ(String("4294967295"), s.text("big"));
    EXPECT_EQ(String(), s.text("dbname"));
    EXPECT_EQ(2, s.priority("dbname").value());
    EXPECT_EQ(String("h"), s.text("hostname"));
    EXPECT_EQ(String("true"), s.text("force"));
    EXPECT_FALSE(s.priority("absent").hasValue());
}

TEST(Settings, CopyUintRefusesWhatIsNoUnsignedNumber) {
    // Each member is negative, not a number, or above 4294967295. Each one throws InvalidInput
    // before anything is stored, so the key gets no priority.
    const char* const members[] = {R"({"timeout": -1})",         R"({"timeout": "2406"})",
                                   R"({"timeout": [1]})",        R"({"timeout": {}})",
                                   R"({"timeout": 4294967296})", R"({"timeout": -0.5})"};
    for (const char* text : members) {
        SCOPED_TRACE(text);
        Settings s;
        EXPECT_EQ(String("ERROR: Invalid value for \"timeout\" in the map file: it must be a "
                         "whole number from 0 to 4294967295."),
                  thrownMessage<InvalidInput>([&] {
                      copy_uint(s, parse(text), "timeout", {0, 4294967295u});
                  }));
        EXPECT_FALSE(s.priority("timeout").hasValue());
    }
}

TEST(Settings, CopyStringLetsTheJsonErrorPass) {
    Settings s;
    // Numbers and arrays make the JSON library throw, and no entry is stored; a boolean, by
    // contrast, is turned into text.
    EXPECT_THROW(copy_string(s, parse(R"({"hostname": 5})"), "hostname"), std::exception);
    EXPECT_THROW(copy_string(s, parse(R"({"hostname": [1]})"), "hostname"), std::exception);
    EXPECT_FALSE(s.priority("hostname").hasValue());
}

} // namespace
} // namespace clientutils
} // namespace oxlen
