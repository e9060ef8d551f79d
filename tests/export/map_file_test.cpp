#include "clients/export/map_file.h"

#include <fstream>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/support/thrown_message.h"

namespace oxlen {
namespace {

using testsupport::thrownMessage;

class MapFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("oxmapfile-%%%%%%%%");
        boost::filesystem::create_directories(dir_);
        state_.exportList = Ptr<Vector<ExportEntry>>(new Vector<ExportEntry>());
        setDefaultSettings(state_.settings);
    }
    void TearDown() override { boost::filesystem::remove_all(dir_); }

    String write(const std::string& content) {
        boost::filesystem::path p = dir_ / "map.json";
        std::ofstream(p.string(), std::ios::binary) << content;
        return String(p.string());
    }

    // The refusal text, "accepted", or "unexpected" for a failure outside the
    // system's exceptions (the run's internal-error road).
    std::string outcome(const std::string& content) {
        try {
            readMapFile(state_, write(content));
        } catch (const InvalidInput& e) {
            return e.message();
        } catch (const std::exception&) {
            return "unexpected";
        }
        return "accepted";
    }

    boost::filesystem::path dir_;
    ExportState state_;
};

TEST_F(MapFile, RootKeysBelowTheCommandLine) {
    state_.settings.set("username", "cmd", 3);
    EXPECT_EQ("accepted", outcome(R"({
        // comments are allowed
        "hostname": "h1", "dbname": null, "username": "file", "password": "pw",
        "port": 2406.9, "timeout": 45, "force-loader": "false", "loader": "10.0.0.1",
        /* the account of the loader query */
        "internal-user": "iu", "internal-password": "ip", "unknown": [1, 2]
    })"));
    const clientutils::Settings& s = state_.settings;
    EXPECT_EQ(String("h1"), s.text("hostname"));
    EXPECT_EQ(String(), s.text("dbname"));
    EXPECT_EQ(String("cmd"), s.text("username"));
    EXPECT_EQ(String("pw"), s.text("password"));
    EXPECT_EQ(2, s.priority("password").value());
    EXPECT_EQ(String("2406"), s.text("port"));
    EXPECT_EQ(String("45"), s.text("timeout"));
    EXPECT_EQ(String("10.0.0.1"), s.text("loader"));
    EXPECT_EQ(String("true"), s.text("force-loader")); // a non-empty string is true
    EXPECT_EQ(String("iu"), s.text("internal-user"));
    EXPECT_EQ(String("ip"), s.text("internal-password"));
    EXPECT_FALSE(state_.loaderOptions); // root keys do not set the flag
    EXPECT_FALSE(state_.multiTable);
    EXPECT_TRUE(state_.exportList->empty());
}

TEST_F(MapFile, ExportEntries) {
    EXPECT_EQ("accepted", outcome(R"({"exportconfig": [
        {"table": " t1 ", "fileprefix": " out/t1 "},
        {"table": "s.t2", "fileprefix": "p2", "maxtuplesperfile": 0, "columns": "a,b",
         "begin-script": "b.sql", "end-script": "e.sql"},
        {"table": "t3", "fileprefix": "p3", "maxtuplesperfile": -5, "loader": "x"},
        {"table": "t4", "fileprefix": "p4", "maxtuplesperfile": 100.7},
        {"table": "t5", "fileprefix": "p5", "maxtuplesperfile": true},
        {"table": "t6", "fileprefix": "p6", "maxtuplesperfile": false},
        {"table": "a.b.c", "fileprefix": "p7", "columns": "a,,b"}
    ]})"));
    EXPECT_TRUE(state_.multiTable);
    EXPECT_TRUE(state_.loaderOptions);
    ASSERT_EQ(7u, state_.exportList->size());
    const Vector<ExportEntry>& l = *state_.exportList;
    EXPECT_EQ(String("t1"), l[0].table);
    EXPECT_EQ(String(" out/t1 "), l[0].fileprefix); // a file name as written
    EXPECT_EQ(-1, l[0].maxTuples);
    EXPECT_EQ(String("a,b"), l[1].columns);
    EXPECT_EQ(-1, l[1].maxTuples); // 0 means no limit in the map file
    EXPECT_EQ(String("b.sql"), l[1].beginScript);
    EXPECT_EQ(String("e.sql"), l[1].endScript);
    EXPECT_EQ(-5, l[2].maxTuples);
    EXPECT_EQ(100, l[3].maxTuples);
    EXPECT_EQ(1, l[4].maxTuples);  // true counts as 1
    EXPECT_EQ(-1, l[5].maxTuples); // and false as 0
    // Names and column lists go to the server as written: the server, not
    // the command line's checks, judges them.
    EXPECT_EQ(String("a.b.c"), l[6].table);
    EXPECT_EQ(String("a,,b"), l[6].columns);
}

// "maxtuplesperfile" takes the signed 32-bit range, a fraction cut toward
// zero; a number beyond it, also by a fraction, is of the wrong type (the
// run's internal error).
TEST_F(MapFile, RowLimitIsASigned32BitNumber) {
    struct Case {
        const char* value;
        const char* outcome;
        int maxTuples;
    };
    const Case cases[] = {
        {"2147483647", "accepted", 2147483647},
        {"2147483647.9", "unexpected", 0},
        {"2147483648", "unexpected", 0},
        {"4294967295", "unexpected", 0},
        {"-2147483648", "accepted", -2147483647 - 1},
        {"-2147483648.9", "unexpected", 0},
        {"-2147483649", "unexpected", 0},
        {"-2.9", "accepted", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        state_.exportList->clear();
        EXPECT_EQ(c.outcome,
                  outcome(std::string(R"({"exportconfig": [{"table": "t", )") +
                          R"("fileprefix": "p", "maxtuplesperfile": )" + c.value + "}]}"));
        if (std::string(c.outcome) == "accepted") {
            ASSERT_EQ(1u, state_.exportList->size());
            EXPECT_EQ(c.maxTuples, (*state_.exportList)[0].maxTuples);
        }
    }
}

// File names are bytes: one in another encoding than UTF-8 is kept as
// written, 0xFF included, and the entries after it are read as well.
TEST_F(MapFile, FilePrefixBytesAsWritten) {
    EXPECT_EQ("accepted",
              outcome("{\"exportconfig\": [{\"table\": \"t1\", \"fileprefix\": "
                      "\"caf\xe9_\xff\"}, {\"table\": \"t2\", \"fileprefix\": \"p2\"}]}"));
    ASSERT_EQ(2u, state_.exportList->size());
    EXPECT_EQ(String("caf\xe9_\xff"), (*state_.exportList)[0].fileprefix);
    EXPECT_EQ(String("t2"), (*state_.exportList)[1].table);
}

TEST_F(MapFile, Refusals) {
    const std::string parseError = "ERROR: Unable to parse map file:\n";
    const std::string noPrefix =
        "ERROR: Each \"exportconfig\" entry of the map file needs a non-empty \"fileprefix\".";
    const std::string notArray =
        "ERROR: \"exportconfig\" in the map file must be an array of objects.";
    struct Case {
        std::string content;
        std::string text;
    };
    // `levels` JSON values, each but the innermost holding the next one. The
    // reader's stack limit is 1,000 levels.
    const auto nested = [](size_t levels, const std::string& open, const std::string& innermost,
                           const std::string& close) {
        std::string text;
        for (size_t i = 1; i < levels; ++i) text += open;
        text += innermost;
        for (size_t i = 1; i < levels; ++i) text += close;
        return text;
    };
    const Case cases[] = {
        {"", parseError},
        {nested(1000, "{\"a\":", "0", "}"), "accepted"},
        {nested(1001, "{\"a\":", "0", "}"), parseError},
        {nested(1001, "[", "[]", "]"), parseError},
        {nested(100000, "{\"a\":", "{}", "}"), parseError},
        {nested(100000, "[", "[]", "]"), parseError},
        {"{\"exportconfig\": " + nested(100000, "[", "[]", "]") + "}", parseError},
        {R"({"a": 1,})", parseError},
        {R"({"exportconfig": [{"table": "t", "fileprefix": "p"},]})", parseError},
        {R"({"exportconfig": {"table": "t"}})", notArray},
        {R"({"exportconfig": ["t"]})", notArray},
        {R"({"exportconfig": null})", notArray},
        {R"({"exportconfig": [{"fileprefix": "p"}]})",
         "ERROR: Each \"exportconfig\" entry of the map file needs a non-empty \"table\"."},
        {R"({"exportconfig": [{"table": "t", "fileprefix": "  "}]})", noPrefix},
        {R"({"exportconfig": [{"table": "t", "fileprefix": " \t\n "}]})", noPrefix},
        {R"({"exportconfig": [{"table": "t", "fileprefix": ""}]})", noPrefix},
        {R"({"port": "2406"})",
         "ERROR: Invalid value for \"port\" in the map file: it must be "
         "a whole number from 1 to 65535."},
        {R"({"timeout": -1})",
         "ERROR: Invalid value for \"timeout\" in the map file: it must "
         "be a whole number from 0 to 4294967295."},
        {R"({"hostname": 5})", "unexpected"},
        {R"({"exportconfig": [{"table": "t", "fileprefix": "p", "maxtuplesperfile": "9"}]})",
         "unexpected"},
        {"null", "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        std::string got = outcome(c.content);
        if (c.text == parseError)
            EXPECT_EQ(0u, got.find(parseError)) << got;
        else
            EXPECT_EQ(c.text, got);
    }
}

// After the one JSON value only white space and comments may follow: a
// second value or any other text is refused, not dropped.
TEST_F(MapFile, NothingButCommentsAfterTheValue) {
    const std::string one = R"({"exportconfig": [{"table": "sales.orders", "fileprefix": "a"}]})";
    const std::string two = R"({"exportconfig": [{"table": "sales.orders", "fileprefix": "b"}]})";
    const std::string extra = "  Extra non-whitespace after JSON value.\n";
    struct Case {
        std::string content;
        std::string text; // the refusal's error list, or "accepted"
    };
    const Case cases[] = {
        {one + "\n" + two + "\n", "* Line 2, Column 1\n" + extra},
        {one + two, "* Line 1, Column " + std::to_string(one.size() + 1) + "\n" + extra},
        {one + "\ngarbage", "* Line 2, Column 1\n" + extra},
        {one + "\n}", "* Line 2, Column 1\n" + extra},
        {one + "\n/* never closed\n", "* Line 2, Column 1\n" + extra},
        {one + "\n/* closed */ x", "* Line 2, Column 14\n" + extra},
        {one + " // the orders\n", "accepted"},
        {one + " // no line break at the end", "accepted"},
        {one + "\n/* the orders */\n// end\n/**/", "accepted"},
        {one + "\n\t \r\n", "accepted"},
        // A byte that no UTF-8 text holds neither ends the file nor hides
        // what follows it.
        {one + "\xff" + two, "* Line 1, Column " + std::to_string(one.size() + 1) + "\n" + extra},
        {one + "\n\xff", "* Line 2, Column 1\n" + extra},
        // Nor does a NUL byte, which the reader would take for the end of
        // the text; inside a comment it is the comment's.
        {one + "\n" + std::string(1, '\0') + two, "* Line 2, Column 1\n" + extra},
        {one + std::string(1, '\0'),
         "* Line 1, Column " + std::to_string(one.size() + 1) + "\n" + extra},
        {one + " // a" + std::string(1, '\0') + "b\n", "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        state_.exportList = Ptr<Vector<ExportEntry>>(new Vector<ExportEntry>());
        const std::string got = outcome(c.content);
        if (c.text == "accepted") {
            EXPECT_EQ("accepted", got);
            ASSERT_EQ(1u, state_.exportList->size());
            EXPECT_EQ(String("a"), (*state_.exportList)[0].fileprefix);
        } else {
            EXPECT_EQ("ERROR: Unable to parse map file:\n" + c.text, got);
            EXPECT_TRUE(state_.exportList->empty());
        }
    }
}

// A key given twice in one object, at any level, is refused with the reader's
// error list, whose first entry names the key where it is given the second
// time; keys that differ in letter case, or only in a NUL and a 0x01 byte
// (which the check of the text after the value reads alike), are two keys.
TEST_F(MapFile, KeyGivenTwiceInAnObject) {
    const std::string nul(1, '\0');
    const std::string entry = R"({"table": "sales.orders", "fileprefix": "p"})";
    struct Case {
        std::string content;
        std::string duplicate; // the error list's first entry, or "" when accepted
    };
    const Case cases[] = {
        {"{\"exportconfig\":[{\"table\":\"sales.orders\",\"fileprefix\":\"outA\"}],\n"
         " \"exportconfig\":[{\"table\":\"sales.orders\",\"fileprefix\":\"outB\"}]}",
         "* Line 2, Column 2\n  Duplicate key: 'exportconfig'\n"},
        {"{\"hostname\": \"h1\",\n  \"hostname\": \"h2\", \"exportconfig\": [" + entry + "]}",
         "* Line 2, Column 3\n  Duplicate key: 'hostname'\n"},
        {"{\"exportconfig\": [{\"table\": \"sales.orders\",\n  \"table\": \"sales.items\", "
         "\"fileprefix\": \"p\"}]}",
         "* Line 2, Column 3\n  Duplicate key: 'table'\n"},
        {"{\"exportconfig\": [" + entry +
             ",\n  {\"fileprefix\": \"q\", \"table\": \"t\",\n"
             "   \"fileprefix\": \"q\"}]}",
         "* Line 3, Column 4\n  Duplicate key: 'fileprefix'\n"},
        {"{\"exportconfig\": [{\"table\": \"t\", \"fileprefix\": \"p\", \"notes\": [{\"by\": "
         "\"x\",\n  \"by\": \"y\"}]}]}",
         "* Line 2, Column 3\n  Duplicate key: 'by'\n"},
        {"{\"unknown\": {\"a\": 1},\n \"exportconfig\": [" + entry + "],\n \"unknown\": 2}",
         "* Line 3, Column 2\n  Duplicate key: 'unknown'\n"},
        // The same key in two objects, or in letter cases of its own.
        {"{\"exportconfig\": [" + entry + ", " + entry + "], \"unknown\": " + entry + "}", ""},
        {"{\"Hostname\": \"h2\", \"hostname\": \"h1\", \"HOSTNAME\": \"h3\", \"exportconfig\": [" +
             entry + "]}",
         ""},
        // A NUL byte and its escape are one key; a NUL and a 0x01 byte are two.
        {"{\"a" + nul + "\": 1, \"a" + nul + "\": 2, \"exportconfig\": [" + entry + "]}",
         "* Line 1, Column 11\n  Duplicate key: 'a" + nul + "'\n"},
        {"{\"a\\u0000\": 1, \"a" + nul + "\": 2, \"exportconfig\": [" + entry + "]}",
         "* Line 1, Column 16\n  Duplicate key: 'a" + nul + "'\n"},
        {"{\"a" + nul + "\": 1, \"a\x01\": 2, \"exportconfig\": [" + entry + "]}", ""},
        {"{\"a" + nul + "\": 1, \"a\\u0001\": 2, \"exportconfig\": [" + entry + "]}", ""},
        {"{\"exportconfig\": [{\"table\": \"t\", \"fileprefix\": \"p\", \"x\x01\": 1, \"x" + nul +
             "\": 2}]}",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        state_ = ExportState();
        state_.exportList = Ptr<Vector<ExportEntry>>(new Vector<ExportEntry>());
        setDefaultSettings(state_.settings);
        const std::string got = outcome(c.content);
        if (c.duplicate.empty()) {
            EXPECT_EQ("accepted", got);
            EXPECT_FALSE(state_.exportList->empty());
            continue;
        }
        const std::string head = "ERROR: Unable to parse map file:\n" + c.duplicate;
        EXPECT_EQ(head, got.substr(0, head.size()));
        // Refused before anything of the file is taken.
        EXPECT_TRUE(state_.exportList->empty());
        EXPECT_FALSE(state_.multiTable);
        EXPECT_EQ(String("localhost"), state_.settings.text("hostname"));
    }
}

// Each value converts as the JSON library converts it (a fraction cut to its
// whole part, null and false 0, true 1); the number must then lie in the
// key's range.
TEST_F(MapFile, PortAndTimeoutWithinTheirRanges) {
    const std::string badPort =
        "ERROR: Invalid value for \"port\" in the map file: it must be a whole number from 1 "
        "to 65535.";
    const std::string badTimeout =
        "ERROR: Invalid value for \"timeout\" in the map file: it must be a whole number from "
        "0 to 4294967295.";
    struct Case {
        const char* key;
        const char* value;
        std::string stored; // the text in the store, or the refusal
    };
    const Case cases[] = {
        {"port", R"("abc")", badPort},
        {"port", R"("")", badPort},
        {"port", R"("2406 ")", badPort},
        {"port", "-1", badPort},
        {"port", "-0.5", badPort},
        {"port", "0", badPort},
        {"port", "0.5", badPort},
        {"port", "null", badPort},
        {"port", "false", badPort},
        {"port", "true", "1"},
        {"port", "1", "1"},
        {"port", "2406.9", "2406"},
        {"port", "65535", "65535"},
        {"port", "65535.9", "65535"},
        {"port", "65536", badPort},
        {"port", "70000", badPort},
        {"port", "4294967296", badPort},
        {"port", "[2406]", badPort},
        {"timeout", R"("30")", badTimeout},
        {"timeout", "-1", badTimeout},
        {"timeout", "null", "0"},
        {"timeout", "false", "0"},
        {"timeout", "0", "0"},
        {"timeout", "0.5", "0"},
        {"timeout", "30.7", "30"},
        {"timeout", "4294967295", "4294967295"},
        {"timeout", "4294967296", badTimeout},
        {"timeout", "{}", badTimeout},
    };
    for (const Case& c : cases) {
        const std::string content = std::string("{\"") + c.key + "\": " + c.value + "}";
        SCOPED_TRACE(content);
        state_.settings = clientutils::Settings();
        const std::string got = outcome(content);
        if (c.stored.compare(0, 6, "ERROR:") == 0) {
            EXPECT_EQ(c.stored, got);
            EXPECT_FALSE(state_.settings.value(c.key).hasValue());
        } else {
            EXPECT_EQ("accepted", got);
            EXPECT_EQ(String(c.stored), state_.settings.text(c.key));
        }
    }
}

// A value is checked even when the run would not use it: the command line
// gives the port, or a forced loader is reached at the loader port.
TEST_F(MapFile, UnusedPortIsCheckedAllTheSame) {
    state_.settings.set("port", "2406", clientutils::kCommandLinePriority);
    EXPECT_EQ(
        "ERROR: Invalid value for \"port\" in the map file: it must be a whole number from 1 "
        "to 65535.",
        outcome(R"({"port": 0})"));
    EXPECT_EQ(String("2406"), state_.settings.text("port"));
    EXPECT_EQ(
        "ERROR: Invalid value for \"port\" in the map file: it must be a whole number from 1 "
        "to 65535.",
        outcome(R"({"loader": "10.0.0.1", "force-loader": true, "port": 70000})"));
}

TEST_F(MapFile, RootThatIsNoObjectNamesThePath) {
    const String path = write("[1]");
    EXPECT_EQ("ERROR: Invalid map file :" + path + "\n",
              thrownMessage<InvalidInput>([&] { readMapFile(state_, path); }));
}

TEST_F(MapFile, MissingFileDirectoryEndlessSourceAndCommandLineTable) {
    EXPECT_EQ(String("ERROR: Map file does not exist."), thrownMessage<InvalidInput>([&] {
                  readMapFile(state_, String((dir_ / "none.json").string()));
              }));
    // A directory reads as empty text.
    EXPECT_EQ(0u, thrownMessage<InvalidInput>([&] {
                      readMapFile(state_, String(dir_.string()));
                  }).find("ERROR: Unable to parse map file:\n"));
    // A source that never ends is no map file.
    EXPECT_EQ(String("ERROR: Map file is too large (more than 64 MiB)."),
              thrownMessage<InvalidInput>([&] { readMapFile(state_, "/dev/zero"); }));
    state_.commandLineEntry.table = "t";
    EXPECT_EQ(
        "ERROR: Cannot specify a map file with \"exportconfig\" entries when table name "
        "is specified on the command-line.",
        outcome(R"({"hostname": "h2", "exportconfig": []})"));
    EXPECT_EQ(String("h2"), state_.settings.text("hostname")); // copied before the refusal
}

TEST(MapFileHelp, BeginsAndEndsAsDocumented) {
    const String help = mapFileHelpText(clientutils::exitCodeTable("trelvane_export"));
    EXPECT_EQ(0u, help.find("\nExporting from Multiple Tables\n\n With trelvane_export you can "
                            "export from multiple tables in a\n"));
    EXPECT_NE(std::string::npos, help.find("\n    {\n       \"exportconfig\" :\n       [\n      "
                                           "    {\n             \"table\" : \"exporttable1\",\n"));
    EXPECT_NE(std::string::npos, help.find("      ]\n    }\n\n    Each block must contain"));
    const std::string tail =
        "to be exported.\n\n 2. Run trelvane_export, passing the --map-file "
        "or -m option and\n    the name of your map file.\n";
    EXPECT_EQ(help.size() - tail.size(), help.rfind(tail));
}

} // namespace
} // namespace oxlen
