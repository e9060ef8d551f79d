// Counts past 2^31 and 2^32, black-box: per-file row limits that a 32-bit
// number would read as another one (-M and the map file's
// "maxtuplesperfile", whose bound is the signed 32-bit range), and row
// counts that the node reports in the COPY command tag, with the per-table
// lines and the summary that add them up. The rows themselves are few: the
// limits are checked with psql's COPY output, the counts are the node's word.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kInternalError =
    "An internal error to trelvane_export was detected.\nExit code: 2\n";

// What standard error says after the line that names the node (the default
// cluster's node choice takes one of its loaders), or the whole of it.
std::string afterNodeLine(const std::string& err) {
    const std::string line = "Exporting tuples using node '";
    const size_t at = err.find(line);
    if (at == std::string::npos) return err;
    const size_t end = err.find('\n', at);
    return end == std::string::npos ? err : err.substr(end + 1);
}

// -M and "maxtuplesperfile" beyond every count of rows a table of four can
// reach: one file holds them all, whatever 32 bits would make of the limit.
TEST(ExportCounts, RowLimitsPastThirtyTwoBits) {
    WorkDir reference;
    const std::string all = psqlOutput(reference, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(all));
    const std::string oneTable = "4 tuples were successfully exported from table 'stdin_log'.\n";
    const std::string mapFile =
        "4 tuples were exported from table 'stdin_log'\n"
        "4 tuples were successfully exported from 1 tables.\n";
    struct Case {
        const char* where; // "-M" or "map"
        const char* limit;
        bool exported; // else the map file is refused
    };
    const Case cases[] = {
        // 32 bits: negative; 0 (an empty _0, then the rows in _1); 1 (a
        // file per row); 2^32 - 1 and 1.
        {"-M", "2147483648", true},
        {"-M", "4294967296", true},
        {"-M", "4294967297", true},
        {"-M", "9223372036854775807", true},
        // The map file's bound: the signed 32-bit range.
        {"map", "2147483647", true},
        {"map", "-2147483648", true},
        {"map", "2147483648", false},
        {"map", "4294967297", false},
        {"map", "-2147483649", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.where) + " " + k.limit);
        WorkDir dir;
        Args args = defaultQueenOptions();
        if (std::string(k.where) == "-M") {
            args = args + Args{"-M", k.limit, "stdin_log", "log"};
        } else {
            dir.write("map.json", std::string(R"({"exportconfig": [{"table": "stdin_log",)") +
                                      R"( "fileprefix": "log", "maxtuplesperfile": )" + k.limit +
                                      "}]}");
            args = args + Args{"-m", "map.json"};
        }
        RunResult r = runExport(dir, args);
        if (k.exported) {
            EXPECT_EQ(0, r.code);
            EXPECT_EQ(std::string(k.where) == "-M" ? oneTable : mapFile, afterNodeLine(r.err));
            EXPECT_EQ(all, dir.exists("log_0") ? dir.read("log_0") : "<no file>");
            EXPECT_FALSE(dir.exists("log_1"));
        } else {
            EXPECT_EQ(2, r.code);
            EXPECT_EQ(kInternalError, r.err);
            EXPECT_FALSE(dir.exists("log_0"));
        }
    }
}

// Row counts that the node's command tag reports past 2^31 and 2^32: each
// table's line and the summary give them exactly, and the sum of two tables
// (past 2^32 every time) too. One queen per tag; each answers the COPY of its
// blast table with three rows and that tag.
TEST(ExportCounts, ServerRowCountsPastThirtyTwoBits) {
    struct Case {
        const char* count;
        const char* sumOfTwo;
    };
    const Case cases[] = {
        {"2147483648", "4294967296"},
        {"3000000000", "6000000000"},
        {"4294967297", "8589934594"},
    };
    std::string nodes;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        nodes += std::string(i == 0 ? "" : ", ") + R"({"name": "queen)" + std::to_string(i) +
                 R"(", "role": "queen", "users": {"exporter": "exporter-pass"}, )"
                 R"("blast": {"table": "wide", "rows": 3, "row": "a\tb\n", "status": "COPY )" +
                 cases[i].count + R"("}})";
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + nodes + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const std::string rows = "a\tb\na\tb\na\tb\n";
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.count);
        const std::string queen = "queen" + std::to_string(i);
        const Args reach{"-h", cluster.address(queen),
                         "-p", std::to_string(cluster.port(queen)),
                         "-U", "exporter",
                         "-w", "exporter-pass"};
        const std::string exported = "Exporting tuples using node '127.0.0.1'.\n";

        WorkDir one;
        RunResult r = runExport(one, reach + Args{"wide", "w"});
        EXPECT_EQ(0, r.code);
        EXPECT_EQ(exported + k.count + " tuples were successfully exported from table 'wide'.\n",
                  r.err);
        EXPECT_EQ(rows, one.read("w"));

        WorkDir two;
        two.write("map.json", R"({"exportconfig": [{"table": "wide", "fileprefix": "a"},
                                                   {"table": "wide", "fileprefix": "b"}]})");
        r = runExport(two, reach + Args{"-m", "map.json"});
        EXPECT_EQ(0, r.code);
        EXPECT_EQ(exported + k.count + " tuples were exported from table 'wide'\n" + k.count +
                      " tuples were exported from table 'wide'\n" + k.sumOfTwo +
                      " tuples were successfully exported from 2 tables.\n",
                  r.err);
        EXPECT_EQ(rows, two.read("a"));
        EXPECT_EQ(rows, two.read("b"));
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
