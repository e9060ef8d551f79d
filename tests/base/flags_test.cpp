/*
 * Tests cover the config flag registry: registering typed flags with aliases, parsing and printing
 * each supported type, applying command-line maps, and the help listing with its word wrapping.
 * Most tests use a FlagManager of their own, while the registry test reads the process-wide one
 * through static calls. Text goes through parseCommandLine into a map from key to optional value,
 * then applyFlags or setFlagValue resolves each key, name or alias, to a registered flag.
 * stringToFlagValue writes into the variable whose address was registered, and errors surface as
 * family exceptions that the failure helper turns into comparable strings.
 */
#include "common/base/flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/exceptions.h"

namespace oxlen {
namespace {

// Runs `f` and returns "<kind>: <message>" of the exception it throws, "" when
// none. The kind is the most derived class of those checked.
template <class F>
std::string failure(F f) {
    // Handlers run most derived first: NotPresent and Duplicate derive from InvalidArgument and
    // would otherwise be reported under it. Any other exception escapes to the test.
    try {
        f();
    } catch (const NotPresent& e) {
        return "NotPresent: " + e.message();
    } catch (const Duplicate& e) {
        return "Duplicate: " + e.message();
    } catch (const InvalidArgument& e) {
        return "InvalidArgument: " + e.message();
    } catch (const InvalidInput& e) {
        return "InvalidInput: " + e.message();
    }
    return "";
}

std::vector<std::string> strings(const Ptr<Vector<String>>& v) {
    std::vector<std::string> out;
    // A null vector, as returned when there are no aliases, becomes an empty list.
    if (v) out.assign(v->begin(), v->end());
    return out;
}

// A registry of its own per test, so the process's registry stays as the
// program's static initialisers left it.
class FlagsTest : public ::testing::Test {
protected:
    FlagManager manager;
};

// Type names are matched exactly, so "Bool" is refused just like "float", and a refused
// registration leaves no entry behind.
TEST_F(FlagsTest, RegistrationRefusesUnsupportedTypesAndCollidingAliases) {
    int32 n = 0;
    for (const char* type : {"Bool", "float"}) {
        EXPECT_EQ(
            std::string("InvalidInput: Flag n defined in file f.cpp has unsupported type ") + type,
            failure([&] { manager.registerFlag(type, "n", "", "f.cpp", "", &n); }));
    }
    EXPECT_FALSE(manager.lookupFlagInfo("n"));

    manager.registerFlag("int32", "n", "N.", "f.cpp", "b, a", &n);
    // Looking up an alias yields the flag's own info, whose alias list comes back sorted.
    Ptr<ConfigFlags::FlagInfo> info = manager.lookupFlagInfo("b");
    ASSERT_TRUE(info);
    EXPECT_EQ("n", info->name());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), strings(info->aliases()));

    // An alias listed twice: registered under the name and the first copy.
    bool twice = false;
    EXPECT_EQ("Duplicate: Multiple definitions of flag t found in files g.cpp and g.cpp",
              failure([&] { manager.registerFlag("bool", "twice", "", "g.cpp", "t,t", &twice); }));
    // Entries made before the duplicate was found stay registered; the throw does not roll them
    // back.
    EXPECT_TRUE(manager.lookupFlagInfo("twice"));
    EXPECT_TRUE(manager.lookupFlagInfo("t"));

    // An alias that is another flag's key names that flag's file first.
    bool other = false;
    EXPECT_EQ("Duplicate: Multiple definitions of flag a found in files f.cpp and h.cpp",
              failure([&] { manager.registerFlag("bool", "other", "", "h.cpp", "a", &other); }));

    // A malformed alias list registers nothing.
    EXPECT_EQ("InvalidInput: Aliases in x y contain whitespace",
              failure([&] { manager.registerFlag("bool", "spaced", "", "h.cpp", "x y", &other); }));
    EXPECT_FALSE(manager.lookupFlagInfo("spaced"));

    // flagNames lists main names only, none of the aliases, and "other" is present although its
    // alias clashed. Sorting removes any dependence on bucket order.
    EXPECT_EQ((std::vector<std::string>{"n", "other", "twice"}), [&] {
        std::vector<std::string> names = strings(manager.flagNames());
        std::sort(names.begin(), names.end());
        return names;
    }());
}

// A clash outside an alias list ends the process instead of throwing, whether the new name meets
// an existing name or an existing alias.
TEST_F(FlagsTest, RegisteringAKeyTwiceIsAProgramError) {
    bool v = false;
    manager.registerFlag("bool", "help", "", "f.cpp", "h", &v);
    EXPECT_DEATH(manager.registerFlag("bool", "help", "", "f.cpp", "", &v), "");
    EXPECT_DEATH(manager.registerFlag("bool", "h", "", "f.cpp", "", &v), "");
}

// Aliases are split at commas, trimmed, stripped of empty pieces and sorted byte-wise, so "a_1"
// falls between "a" and "ab" because '_' sorts before 'b'. Duplicates are kept here and refused
// only at registration.
TEST(FlagAliasesTest, SplitsSortsAndRefuses) {
    struct Case {
        const char* text;
        std::vector<std::string> aliases;
    };
    const Case cases[] = {
        {"a, b,c", {"a", "b", "c"}},
        {"x,,y", {"x", "y"}},
        {" x ,y ", {"x", "y"}},
        {"b, a", {"a", "b"}},
        {"ab,a_1,a", {"a", "a_1", "ab"}},
        {"a,a", {"a", "a"}},
        {",", {}},
        {" ", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ptr<Vector<String>> aliases = FlagManager::parseAliases(c.text);
        EXPECT_EQ(c.aliases.empty(), aliases == nullptr); // never an empty vector
        EXPECT_EQ(c.aliases, strings(aliases));
    }
    // A character outside the allowed set and a blank inside a name both throw InvalidInput.
    EXPECT_EQ("InvalidInput: Aliases x;yhave an invalid character ;",
              failure([] { FlagManager::parseAliases("x;y"); }));
    EXPECT_EQ("InvalidInput: Aliases in a b contain whitespace",
              failure([] { FlagManager::parseAliases("a b"); }));
}

TEST_F(FlagsTest, TextToValueAcceptsOnlyWhatTheTypeAllows) {
    bool b = false;
    int16 i16 = 0;
    uint16 u16 = 0;
    int32 i32 = 0;
    uint32 u32 = 0;
    int64 i64 = 0;
    uint64 u64 = 0;
    double d = 0;
    String s("old");
    struct Var {
        const char* type;
        void* ref;
    };
    const Var vars[] = {{"bool", &b},     {"int16", &i16},  {"uint16", &u16},
                        {"int32", &i32},  {"uint32", &u32}, {"int64", &i64},
                        {"uint64", &u64}, {"double", &d},   {"String", &s}};
    // Each flag is registered under its own type name, so a case can find its variable by type.
    for (const Var& v : vars) manager.registerFlag(v.type, v.type, "", "f.cpp", "", v.ref);

    struct Case {
        const char* type;
        const char* text;
        bool accepted;
        const char* shown; // the variable rendered afterwards
    };
    // A refused text leaves the variable as the previous accepted case set it, which is why the
    // rejected int16 rows still show -32768. Integers must be written canonically, with no plus
    // sign, leading zero, minus zero, blank or trailing character, and must fit the type's range.
    const Case cases[] = {
        {"int16", "32767", true, "32767"},
        {"int16", "-32768", true, "-32768"},
        {"int16", "32768", false, "-32768"},
        {"int16", "+1", false, "-32768"},
        {"int16", "007", false, "-32768"},
        {"int16", " 5", false, "-32768"},
        {"int16", "5 ", false, "-32768"},
        {"int16", "-0", false, "-32768"},
        {"int16", "5x", false, "-32768"},
        {"int16", "", false, "-32768"},
        {"uint16", "65535", true, "65535"},
        {"uint16", "-1", false, "65535"},
        {"uint16", "65536", false, "65535"},
        {"int32", "-2147483648", true, "-2147483648"},
        {"int32", "2147483648", false, "-2147483648"},
        {"uint32", "4294967295", true, "4294967295"},
        {"uint32", "4294967296", false, "4294967295"},
        {"int64", "-9223372036854775808", true, "-9223372036854775808"},
        {"int64", "9223372036854775808", false, "-9223372036854775808"},
        {"uint64", "18446744073709551615", true, "18446744073709551615"},
        {"uint64", "18446744073709551616", false, "18446744073709551615"},
        {"uint64", "0", true, "0"},
        {"double", "2.5", true, "2.5"},
        {"double", " 2.5", true, "2.5"},
        {"double", "1e3", true, "1000"},
        {"double", "0.1", true, "0.1"},
        {"double", "1000000", true, "1e+06"},
        {"double", "-.5", true, "-0.5"},
        {"double", "2.5x", false, "-0.5"},
        {"double", "2.5 ", false, "-0.5"},
        {"double", "", false, "-0.5"},
        {"bool", "1", true, "true"},
        {"bool", "0", true, "false"},
        {"bool", "true", true, "true"},
        {"bool", "false", true, "false"},
        {"bool", "True", false, "false"},
        {"bool", "yes", false, "false"},
        {"bool", "", false, "false"},
        {"String", "", true, ""},
        {"String", "a b", true, "a b"},
    };
    // Doubles allow a leading blank but not a trailing one and render in short general form, so
    // 1000000 shows as 1e+06. Bools take only 1, 0, true and false. Each case parses into the
    // matching variable, then renders it back through flagValueToString.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
        const Var* var = nullptr;
        for (const Var& v : vars) {
            if (std::string(v.type) == c.type) var = &v;
        }
        EXPECT_EQ(c.accepted, manager.stringToFlagValue(c.type, var->ref, new String(c.text)));
        EXPECT_EQ(c.shown, *manager.flagValueToString(c.type, var->ref));
    }
    // A bool given without a value is set to true.
    EXPECT_TRUE(manager.stringToFlagValue("bool", &b, Ptr<String>()));
    EXPECT_TRUE(b);
}

// A key given as an alias resolves to its flag, whose info carries the main name, yet errors quote
// the key exactly as passed, here "lvl".
TEST_F(FlagsTest, SetFlagValueReportsTheKeyAsGiven) {
    int16 level = 3;
    bool verbose = false;
    manager.registerFlag("int16", "level", "", "f.cpp", "lvl", &level);
    manager.registerFlag("bool", "verbose", "", "f.cpp", "", &verbose);

    EXPECT_EQ("level", manager.setFlagValue("lvl", new String("7"))->name());
    EXPECT_EQ(7, level);
    EXPECT_TRUE(manager.setFlagValue("verbose", Ptr<String>()));
    EXPECT_TRUE(verbose);

    EXPECT_EQ("NotPresent: Input flag nope not defined",
              failure([&] { manager.setFlagValue("nope", new String("1")); }));
    EXPECT_EQ("InvalidInput: No value specified for non-boolean flag lvl",
              failure([&] { manager.setFlagValue("lvl", Ptr<String>()); }));
    EXPECT_EQ("InvalidArgument: Invalid value 32768 specified for int16 flag lvl",
              failure([&] { manager.setFlagValue("lvl", new String("32768")); }));
    // A refused value leaves the variable at its last good value, 7.
    EXPECT_EQ(7, level);
}

// Reads the process-wide registry filled by static registrations. Only the last path component of
// the file is compared, since the registered path may include directories.
TEST(FlagRegistryTest, ProcessRegistryHoldsTheCoreFlags) {
    Ptr<ConfigFlags::FlagInfo> help = FlagManager::getFlagInfo("help");
    ASSERT_TRUE(help);
    EXPECT_EQ("bool", help->type());
    EXPECT_EQ("false", help->value());
    EXPECT_EQ("Show information about all config flags", help->description());
    EXPECT_EQ("flags.cpp", help->file().substr(help->file().rfind('/') + 1));
    EXPECT_FALSE(help->aliases());

    Ptr<ConfigFlags::FlagInfo> description = FlagManager::getFlagInfo("description");
    ASSERT_TRUE(description);
    EXPECT_EQ("String", description->type());
    EXPECT_EQ("", description->value());
    EXPECT_EQ("Description of the program.", description->description());

    EXPECT_FALSE(FlagManager::getFlagInfo("no-such-flag"));
    const std::vector<std::string> names = strings(FlagManager::getFlagNames());
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "help"));
}

// Three forms are read: "-name value", "-name" alone when the next argument starts another flag,
// and "--name=value" or "--name". A missing value is a null Ptr.
TEST(FlagCommandLineTest, ParsesTheThreeForms) {
    struct Case {
        std::vector<const char*> args;                           // after the program name
        std::vector<std::pair<std::string, const char*>> parsed; // null: no value
    };
    // A following argument that starts with '-' still counts as the value when it reads as a
    // number such as -5 or -.5, but -x and --x start new flags. The long form splits at its first
    // '=', while the short form never splits, so "-n=5" is a key with no value.
    const Case cases[] = {
        {{}, {}},
        {{"-v"}, {{"v", nullptr}}},
        {{"-n", "5", "-v"}, {{"n", "5"}, {"v", nullptr}}},
        {{"-n", "-5"}, {{"n", "-5"}}},
        {{"-n", "-.5"}, {{"n", "-.5"}}},
        {{"-n", "-x"}, {{"n", nullptr}, {"x", nullptr}}},
        {{"-n", "--x"}, {{"n", nullptr}, {"x", nullptr}}},
        {{"-n", ""}, {{"n", ""}}},
        {{"--n=5"}, {{"n", "5"}}},
        {{"--n="}, {{"n", ""}}},
        {{"--n=a=b"}, {{"n", "a=b"}}},
        {{"--n"}, {{"n", nullptr}}},
        {{"-n=5"}, {{"n=5", nullptr}}},
        {{"-a", "1", "--b=2"}, {{"a", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("prog")};
        std::string trace;
        for (const char* a : c.args) {
            argv.push_back(const_cast<char*>(a));
            trace += std::string(" '") + a + "'";
        }
        SCOPED_TRACE(trace);
        Ptr<FlagManager::CommandLineMap> parsed =
            FlagManager::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(c.parsed.size(), parsed->size());
        for (const auto& expected : c.parsed) {
            auto it = parsed->find(expected.first);
            ASSERT_TRUE(it != parsed->end()) << expected.first;
            if (expected.second == nullptr) {
                EXPECT_FALSE(it->second) << expected.first;
            } else {
                ASSERT_TRUE(it->second) << expected.first;
                EXPECT_EQ(expected.second, *it->second);
            }
        }
    }

    struct Refused {
        std::vector<const char*> args;
        const char* error;
    };
    // A bare word, a dash with no name and an empty long name are all refused. "--n 5" fails on
    // the 5 because the long form takes no following value. One flag given twice, in any mix of
    // forms, is a Duplicate.
    const Refused refused[] = {
        {{"x"}, "InvalidInput: Invalid command line input x"},
        {{"-"}, "InvalidInput: Invalid command line input -"},
        {{"--"}, "InvalidInput: Invalid command line input --"},
        {{"--=1"}, "InvalidInput: Invalid command line input --=1"},
        {{"--n", "5"}, "InvalidInput: Invalid command line input 5"},
        {{"-a", "1", "--a=2"}, "Duplicate: Flag a specified multiple times"},
    };
    for (const Refused& r : refused) {
        std::vector<char*> argv{const_cast<char*>("prog")};
        for (const char* a : r.args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(r.error, failure([&] {
                      FlagManager::parseCommandLine(static_cast<int>(argv.size()), argv.data());
                  }));
    }
}

// Builds a command-line map by hand; a null value marks a flag given without one.
Ptr<FlagManager::CommandLineMap> commandLine(
    std::initializer_list<std::pair<const char*, const char*>> entries) {
    Ptr<FlagManager::CommandLineMap> map = FlagManager::CommandLineMap::create();
    for (const auto& e : entries) {
        (*map)[e.first] = e.second ? Ptr<String>(new String(e.second)) : Ptr<String>();
    }
    return map;
}

// A name and its alias resolve to the same flag, so giving both in one map is refused.
TEST_F(FlagsTest, ApplyingRefusesTwoKeysForOneFlag) {
    int32 count = 0;
    String name;
    manager.registerFlag("int32", "count", "", "f.cpp", "c", &count);
    manager.registerFlag("String", "name", "", "f.cpp", "", &name);

    manager.applyFlags(commandLine({{"count", "4"}, {"name", "x"}}));
    EXPECT_EQ(4, count);
    EXPECT_EQ("x", name);
    manager.applyFlags(Ptr<FlagManager::CommandLineMap>()); // changes nothing

    // "count" (bucket 87) is applied before "c" (bucket 112), so "c" is the
    // one reported and its value is the one that stays.
    EXPECT_EQ("Duplicate: Flag c was previously specified as another alias", failure([&] {
                  manager.applyFlags(commandLine({{"c", "2"}, {"count", "1"}}));
              }));
    EXPECT_EQ(2, count);

    // A key that matches no registered name or alias is refused as NotPresent.
    EXPECT_EQ("NotPresent: Input flag zeta not defined", failure([&] {
                  manager.applyFlags(commandLine({{"zeta", "1"}}));
              }));
}

// A help flag set to false is applied like any other flag. A help flag given without a value
// prints the listing and ends the process with status 0.
TEST_F(FlagsTest, HelpPrintsTheListingAndExitsUnlessFalse) {
    bool help = false;
    int32 count = 0;
    manager.registerFlag("bool", "help", "Show information about all config flags", "f.cpp", "",
                         &help);
    manager.registerFlag("int32", "count", "How many.", "f.cpp", "", &count);

    manager.applyFlags(commandLine({{"help", "0"}, {"count", "3"}}));
    EXPECT_FALSE(help);
    EXPECT_EQ(3, count);

    // EXPECT_EXIT matches its pattern against the child's stderr, so stdout is redirected there
    // before the call.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf()); // the listing goes to stdout
            manager.applyFlags(commandLine({{"help", nullptr}, {"count", "9"}}));
        },
        ::testing::ExitedWithCode(0),
        // Not applied: count keeps 3; help is false again when listed.
        "  Flags from file f.cpp:\n    -count type: int32 default: 3\n        How many.\n"
        "    -help type: bool default: false\n");
}

// The listing groups flags by file and sorts names within each group. Each flag shows its type,
// its current value as the default with Strings in quotes, and its description indented by eight
// blanks.
TEST_F(FlagsTest, ListingOfTheProgramsThreeFlags) {
    bool help = false;
    bool verbose = false;
    String description;
    manager.registerFlag("bool", "help", "Show information about all config flags",
                         "base/flags.cpp", "", &help);
    manager.registerFlag("String", "description", "Description of the program.", "base/flags.cpp",
                         "", &description);
    manager.registerFlag("bool", "httpVerboseLogging",
                         "Whether or not to print out verbose logging message",
                         "networking/http_message.cpp", "", &verbose);
    std::ostringstream out;
    manager.printFlags(out);
    EXPECT_EQ(
        "  Flags from file base/flags.cpp:\n"
        "    -description type: String default: \"\"\n"
        "        Description of the program.\n"
        "    -help type: bool default: false\n"
        "        Show information about all config flags\n"
        "  Flags from file networking/http_message.cpp:\n"
        "    -httpVerboseLogging type: bool default: false\n"
        "        Whether or not to print out verbose logging message\n",
        out.str());

    // Once set, the description is shown on top but never as a default.
    manager.setFlagValue("description", new String("Copies tables."));
    // A bool set without a value becomes true, and the listing shows that as its default.
    manager.setFlagValue("httpVerboseLogging", Ptr<String>());
    std::ostringstream described;
    manager.printFlags(described);
    EXPECT_EQ(
        "  Description:\n"
        "        Copies tables.\n"
        "\n"
        "  Flags from file base/flags.cpp:\n"
        "    -description type: String default: \"\"\n"
        "        Description of the program.\n"
        "    -help type: bool default: false\n"
        "        Show information about all config flags\n"
        "  Flags from file networking/http_message.cpp:\n"
        "    -httpVerboseLogging type: bool default: true\n"
        "        Whether or not to print out verbose logging message\n",
        described.str());
}

// Aliases appear as bare lines just above their flag, in sorted order. Here a blank line separates
// an aliased flag from the entry before it in the same file.
TEST_F(FlagsTest, ListingShowsAliasesAboveTheirFlag) {
    int32 a = 1;
    int32 b = 2;
    String name("x y");
    manager.registerFlag("int32", "beta", "B.", "one.cpp", "bb, b", &b);
    manager.registerFlag("int32", "alpha", "A.", "one.cpp", "", &a);
    manager.registerFlag("String", "name", "N.", "two.cpp", "nm", &name);
    std::ostringstream out;
    manager.printFlags(out);
    EXPECT_EQ(
        "  Flags from file one.cpp:\n"
        "    -alpha type: int32 default: 1\n"
        "        A.\n"
        "\n"
        "    -b\n"
        "    -bb\n"
        "    -beta type: int32 default: 2\n"
        "        B.\n"
        "  Flags from file two.cpp:\n"
        "    -nm\n"
        "    -name type: String default: \"x y\"\n"
        "        N.\n",
        out.str());
}

// Returns what printWrapped writes for the text, including the eight-blank indent and the
// newlines.
std::string wrapped(const FlagManager& manager, const std::string& text) {
    std::ostringstream out;
    manager.printWrapped(out, String(text));
    return out.str();
}

// Any whitespace separates words and is written as one blank, and empty text prints nothing. A
// line ends before it would pass 79 bytes, indent included.
TEST_F(FlagsTest, WrappingBreaksBetweenWordsAtColumnEighty) {
    const std::string indent(8, ' ');
    EXPECT_EQ("", wrapped(manager, ""));
    EXPECT_EQ(indent + "a b c\n", wrapped(manager, "a\tb\nc"));

    // A word that crosses the edge moves whole; the blank before it stays.
    const std::string words70 = std::string(69, 'a') + " "; // 70 bytes
    // 8 + 70 = 78 bytes are used, so the ten-letter word would end at byte 88 and opens the next
    // line instead.
    EXPECT_EQ(indent + words70 + "\n" + indent + "bcdefghijk\n",
              wrapped(manager, words70 + "bcdefghijk"));

    // A blank at column 80 opens the next line: indent plus that blank.
    const std::string full(71, 'a');
    // 8 + 71 = 79 bytes fill the line exactly.
    EXPECT_EQ(indent + full + "\n" + indent + " b\n", wrapped(manager, full + " b"));

    // 200 letters in words of five: no line past 79 bytes, no word split.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += (i ? " " : "") + std::string(5, static_cast<char>('a' + i % 26));
    std::istringstream lines(wrapped(manager, text));
    std::string line;
    std::string rejoined;
    int count = 0;
    // Every line must keep the indent, stay within 79 bytes and hold only whole five-letter words,
    // and rejoining the words must give back the original text.
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_LE(line.size(), 79u);
        EXPECT_EQ(indent, line.substr(0, 8));
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            EXPECT_EQ(5u, word.size());
            rejoined += (rejoined.empty() ? "" : " ") + word;
        }
    }
    EXPECT_EQ(text, rejoined);
    EXPECT_EQ(4, count);
}

// A run longer than the 71 bytes left after the indent is cut at 71, and the rest continues on the
// next line, here 100 = 71 + 29.
TEST_F(FlagsTest, WrappingCutsARunTooLongForAnyLine) {
    const std::string indent(8, ' ');
    const std::string run(100, 'x');
    EXPECT_EQ(indent + std::string(71, 'x') + "\n" + indent + std::string(29, 'x') + "\n",
              wrapped(manager, run));
    // After a short word the long run first moves to a line of its own.
    EXPECT_EQ(indent + "y \n" + indent + std::string(71, 'x') + "\n" + indent +
                  std::string(29, 'x') + "\n",
              wrapped(manager, "y " + run));
}

} // namespace
} // namespace oxlen
