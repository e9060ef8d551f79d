// The whole trelvane_export command, black-box, against the test node on
// PostgreSQL: texts, exit codes, node choice, statements sent and the bytes
// of the files, compared with psql's own COPY output.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kUser = "exporter";
const char* const kPassword = "exporter-pass";

TEST(ExportCommand, HelpVersionAndMalformedCommandLines) {
    WorkDir dir;
    RunResult help = runExport(dir, {"--help"});
    EXPECT_EQ(0, help.code);
    EXPECT_EQ("", help.out);
    EXPECT_EQ(0u, help.err.find("Usage: trelvane_export [options] tablename fileprefix\n\n        "
                                "Exports data from the given table."));
    EXPECT_TRUE(contains(help.err, "  -? [ --help ]"));
    EXPECT_TRUE(contains(help.err, "--password-prompt"));
    EXPECT_TRUE(contains(help.err,
                         "\nExit status:\n\n\tThe following exit values shall be "
                         "returned:\n\n\t0\ttrelvane_export terminated successfully."));
    EXPECT_FALSE(contains(help.err, "Exit code:"));

    // A named map file, even a missing one, turns --help into the map-file help.
    RunResult mapHelp = runExport(dir, {"-?", "--map-file=test.cfg", "-D", "too long"});
    EXPECT_EQ(0, mapHelp.code);
    EXPECT_EQ(0u, mapHelp.err.find("\nExporting from Multiple Tables\n\n With trelvane_export"));

    RunResult version = runExport(dir, {"--version"});
    EXPECT_EQ(0, version.code);
    EXPECT_EQ("trelvane_export 07.00.00.00( revision number : 63672 )\n\n", version.err);

    // Help and version come before any value is checked.
    for (const Args& args : {Args{"--help", "-t", "abc"}, Args{"-?", "-p", "0"}}) {
        RunResult r = runExport(dir, args);
        EXPECT_EQ(0, r.code) << args[0];
        EXPECT_EQ(help.err, r.err) << args[0];
    }
    RunResult mapHelpBadPort = runExport(dir, {"-?", "-m", "test.cfg", "-p", "0"});
    EXPECT_EQ(0, mapHelpBadPort.code);
    EXPECT_EQ(mapHelp.err, mapHelpBadPort.err);
    RunResult versionBadPort = runExport(dir, {"-V", "-p", "0"});
    EXPECT_EQ(0, versionBadPort.code);
    EXPECT_EQ(version.err, versionBadPort.err);

    RunResult malformed = runExport(dir, {"--help", "--no-such-option"});
    EXPECT_EQ(3, malformed.code);
    EXPECT_EQ(
        "ERROR: Malformed command line options. Use '--help' or '-?' for valid options.\n"
        "Exit code: 3\n",
        malformed.err);

    RunResult noPassword = runExport(dir, {"t", "p"});
    EXPECT_EQ(3, noPassword.code);
    EXPECT_EQ(
        "ERROR: Either a password needs to be provided or a password prompt requested.\n"
        "Exit code: 3\n",
        noPassword.err);

    // A map-file value the JSON library cannot read as text: an internal error.
    dir.write("number.json", "{\"hostname\": 5}");
    RunResult internal = runExport(dir, {"-w", "x", "-m", "number.json", "t", "p"});
    EXPECT_EQ(2, internal.code);
    EXPECT_EQ("An internal error to trelvane_export was detected.\nExit code: 2\n", internal.err);

    dir.write("bad.json", "{\"exportconfig\": [{\"table\": \"t\"}]}");
    RunResult badMap = runExport(dir, {"-w", "x", "-m", "bad.json"});
    EXPECT_EQ(3, badMap.code);
    EXPECT_EQ(
        "ERROR: Each \"exportconfig\" entry of the map file needs a non-empty "
        "\"fileprefix\".\nExit code: 3\n",
        badMap.err);
}

// A refused port or time-out ends the run before any connection, wherever
// the value comes from and even when a stronger value overrides it. Taken
// as Settings::getInt reads them, these values would reach the listener: the
// port by its low 16 bits, "1x" as one second.
TEST(ExportCommand, RefusedPortOrTimeoutConnectsNowhere) {
    const std::string badPort =
        "ERROR: Invalid value for \"--port\": it must be a whole number from 1 to 65535.";
    const std::string badMapPort =
        "ERROR: Invalid value for \"port\" in the map file: it must be a whole number from 1 "
        "to 65535.";
    struct Case {
        Args args;           // "{port}" and "{wrapped}" stand for the listener's port
        std::string mapFile; // written to map.json when not empty
        std::string message;
    };
    const Case cases[] = {
        {{"-p", "{wrapped}", "-t", "1"}, "", badPort},
        {{"-p", "{port}", "-t", "1x"},
         "",
         "ERROR: Invalid value for \"--timeout\": it must be a whole number from 0 to "
         "4294967295."},
        {{"-t", "1", "-m", "map.json"}, R"({"port": {wrapped}})", badMapPort},
        {{"-p", "{port}", "-t", "1", "-m", "map.json"}, R"({"port": 0})", badMapPort},
    };
    WorkDir dir;
    for (const Case& c : cases) {
        bool connected = false;
        RunResult r;
        {
            testing_util::ScriptedServer listener([&connected](int) { connected = true; });
            const auto fill = [&listener](std::string text) {
                const std::pair<std::string, int> holes[] = {{"{port}", 0}, {"{wrapped}", 65536}};
                for (const auto& hole : holes) {
                    const size_t at = text.find(hole.first);
                    if (at != std::string::npos)
                        text.replace(at, hole.first.size(),
                                     std::to_string(listener.port() + hole.second));
                }
                return text;
            };
            Args args{"-h", "127.0.0.1", "-U", kUser, "-w", kPassword};
            for (const std::string& a : c.args) args.push_back(fill(a));
            args.insert(args.end(), {"stdin_log", "out"});
            if (!c.mapFile.empty()) dir.write("map.json", fill(c.mapFile));
            r = runExport(dir, args);
        } // the listener has taken any connection once it is gone
        SCOPED_TRACE(c.message);
        EXPECT_EQ(3, r.code);
        EXPECT_EQ(c.message + "\nExit code: 3\n", r.err);
        EXPECT_FALSE(connected);
        EXPECT_FALSE(dir.exists("out"));
    }
}

// The run of the map file `map.json` of `dir` against a loopback listener;
// on return `connected` tells whether the run made any connection to it
// (the listener has taken every connection once it is gone, at the return).
RunResult runMapFileAgainstListener(WorkDir& dir, bool& connected) {
    connected = false;
    testing_util::ScriptedServer listener([&connected](int) { connected = true; });
    return runExport(dir, {"-h", "127.0.0.1", "-p", std::to_string(listener.port()), "-U", kUser,
                           "-w", kPassword, "-t", "1", "-m", "map.json"});
}

// Two map files joined into one: the second value is refused with the
// reader's own words, before any connection and before any file is made.
TEST(ExportCommand, MapFileWithMoreAfterItsValueConnectsNowhere) {
    WorkDir dir;
    dir.write("map.json",
              "{ \"exportconfig\": [ { \"table\": \"sales.orders\", \"fileprefix\": \"a\" } ] }\n"
              "{ \"exportconfig\": [ { \"table\": \"sales.orders\", \"fileprefix\": \"b\" } ] "
              "}\n");
    bool connected = false;
    const RunResult r = runMapFileAgainstListener(dir, connected);
    EXPECT_EQ(3, r.code);
    EXPECT_EQ(
        "ERROR: Unable to parse map file:\n* Line 2, Column 1\n  Extra non-whitespace after JSON "
        "value.\n\nExit code: 3\n",
        r.err);
    EXPECT_FALSE(connected);
    EXPECT_FALSE(dir.exists("a"));
    EXPECT_FALSE(dir.exists("b"));
}

// A key given twice: the first value is not dropped without a word but the
// file refused, before any connection and before any file is made.
TEST(ExportCommand, MapFileWithAKeyGivenTwiceConnectsNowhere) {
    WorkDir dir;
    dir.write("map.json",
              "{\"exportconfig\":[{\"table\":\"sales.orders\",\"fileprefix\":\"outA\"}],\n"
              " \"exportconfig\":[{\"table\":\"sales.orders\",\"fileprefix\":\"outB\"}]}\n");
    bool connected = false;
    const RunResult r = runMapFileAgainstListener(dir, connected);
    EXPECT_EQ(3, r.code);
    const std::string head =
        "ERROR: Unable to parse map file:\n* Line 2, Column 2\n  Duplicate key: 'exportconfig'\n";
    EXPECT_EQ(head, r.err.substr(0, head.size()));
    const std::string tail = "\nExit code: 3\n";
    EXPECT_TRUE(r.err.size() >= head.size() + tail.size() &&
                r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
        << r.err;
    EXPECT_FALSE(connected);
    EXPECT_FALSE(dir.exists("outA"));
    EXPECT_FALSE(dir.exists("outB"));
}

TEST(ExportCommand, ExportsThroughALoaderByteForByte) {
    WorkDir dir;
    std::map<std::string, std::string> c = defaultCluster();
    RunResult r = runExport(dir, defaultQueenOptions() + Args{"copy_escapes", "escapes.txt"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(psqlOutput(dir, "COPY copy_escapes TO STDOUT"), dir.read("escapes.txt"));
    // The first probed loader answers; the node line shows no port.
    const std::string tried = r.err.substr(0, r.err.find('\n'));
    EXPECT_TRUE(tried == "Trying to connect to the loader '" + c["loader1.address"] + "'." ||
                tried == "Trying to connect to the loader '" + c["loader2.address"] + "'.")
        << r.err;
    const std::string node = tried.substr(tried.find('\''));
    EXPECT_TRUE(contains(r.err, "\nExporting tuples using node " + node + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "\n16 tuples were successfully exported from table "
                         "'copy_escapes'.\n"));
    EXPECT_FALSE(contains(r.err, "Exit code"));

    RunResult csv = runExport(dir, defaultQueenOptions() + Args{"-c", "-C", "id, label,body",
                                                                "copy_escapes", "escapes.csv"});
    ASSERT_EQ(0, csv.code) << csv.err;
    EXPECT_EQ(psqlOutput(dir, "COPY copy_escapes (id, label, body) TO STDOUT WITH CSV"),
              dir.read("escapes.csv"));

    RunResult options =
        runExport(dir, defaultQueenOptions() + Args{"-c", "-D", "|", "-q", "'\\''", "-n", "NULL",
                                                    "copy_escapes", "opts.csv"});
    ASSERT_EQ(0, options.code) << options.err;
    EXPECT_EQ(psqlOutput(dir,
                         "COPY copy_escapes TO STDOUT WITH DELIMITER '|' NULL 'NULL' CSV "
                         "QUOTE ''''"),
              dir.read("opts.csv"));

    // No file prefix: the data go to standard output, the messages do not.
    RunResult out = runExport(dir, defaultQueenOptions() + Args{"\"Mixed Case\""});
    ASSERT_EQ(0, out.code) << out.err;
    EXPECT_EQ(psqlOutput(dir, "COPY \"Mixed Case\" TO STDOUT"), out.out);
    EXPECT_TRUE(contains(out.err,
                         "2 tuples were successfully exported from table '\"Mixed "
                         "Case\"'.\n"));
}

// The NULL string as the help of --null and --null-backslash-escapes
// promises, and COPY OUTs whose NULL string or quoted names hold FROM STDIN.
TEST(ExportCommand, NullStringsAndQuotedWordsByteForByte) {
    WorkDir dir;
    const struct {
        Args args;
        const char* psql;
    } cases[] = {
        {{"-n", "from stdin", "copy_escapes"},
         "COPY copy_escapes TO STDOUT WITH NULL AS E'from stdin'"},
        // A leading backslash taken literally.
        {{"-n", "\\N", "copy_escapes"}, "COPY copy_escapes TO STDOUT WITH (NULL '\\N')"},
        {{"-n", "a\\\\b", "copy_escapes"}, "COPY copy_escapes TO STDOUT WITH (NULL 'a\\\\b')"},
        {{"--null-backslash-escapes", "-n", "\\x4e", "copy_escapes"},
         "COPY copy_escapes TO STDOUT WITH (NULL 'N')"},
        // A lone backslash, which must not escape the closing quote of E'...'.
        {{"--null-backslash-escapes", "-n", "\\", "copy_escapes"},
         "COPY copy_escapes TO STDOUT WITH (NULL '\\')"},
        {{"-C", "\"copy from stdin\"", "\"from stdin\""},
         "COPY \"from stdin\" (\"copy from stdin\") TO STDOUT"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.psql);
        const std::string out = "out" + std::to_string(++row);
        RunResult r = runExport(dir, defaultQueenOptions() + c.args + Args{out});
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(psqlOutput(dir, c.psql), dir.exists(out) ? dir.read(out) : "<no file>");
    }
}

TEST(ExportCommand, ClosedStandardOutputIsAnIoError) {
    WorkDir dir;
    RunResult closed = runExport(dir, defaultQueenOptions() + Args{"stdin_log"}, "", "", ">&-");
    EXPECT_EQ(3, closed.code);
    EXPECT_TRUE(contains(closed.err, "Error occurred while writing to stream for file --stdout--"))
        << closed.err;
    EXPECT_FALSE(contains(closed.err, "successfully"));
}

TEST(ExportCommand, RowLimitSeries) {
    WorkDir dir;
    const std::string all = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(all));
    std::vector<std::string> rows;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        rows.push_back(all.substr(at, end - at));
        at = end;
    }
    ASSERT_EQ(4u, rows.size());
    struct Case {
        const char* limit;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"3", {rows[0] + rows[1] + rows[2], rows[3]}},
        {"2", {rows[0] + rows[1], rows[2] + rows[3]}},
        {"0", {"", all}},
        {"-5", {all}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        WorkDir run;
        RunResult r =
            runExport(run, defaultQueenOptions() + Args{"-M", c.limit, "stdin_log", "log"});
        ASSERT_EQ(0, r.code) << r.err;
        for (size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(c.files[i], run.read("log_" + std::to_string(i)));
        EXPECT_FALSE(run.exists("log_" + std::to_string(c.files.size())));
        EXPECT_FALSE(run.exists("log"));
        EXPECT_TRUE(contains(r.err,
                             "\n4 tuples were successfully exported from table "
                             "'stdin_log'.\n"));
    }
}

TEST(ExportCommand, MapFileWithScriptsAndLimits) {
    WorkDir dir;
    std::map<std::string, std::string> c = defaultCluster();
    dir.write("begin.sql", "SET search_path TO sales, public;\n\nSELECT 1;\n");
    dir.write("map.json", R"({
        // connection settings of the file; the command line's -w is kept
        "hostname": ")" + c["queen.address"] +
                              R"(", "port": )" + c["queen.port"] + R"(,
        "username": "exporter", "password": "wrong",
        "exportconfig": [
            {"table": "orders", "fileprefix": "orders.txt", "begin-script": "begin.sql"},
            {"table": "stdin_log", "fileprefix": "log", "maxtuplesperfile": 3},
            {"table": "empty_table", "fileprefix": "empty", "maxtuplesperfile": 0}
        ]})");
    RunResult r = runExport(dir, {"-w", kPassword, "-m", "map.json"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(psqlOutput(dir, "COPY sales.orders TO STDOUT"), dir.read("orders.txt"));
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("log_0") + dir.read("log_1"));
    EXPECT_EQ("", dir.read("empty"));
    EXPECT_TRUE(contains(r.err,
                         "\n3 tuples were exported from table 'orders'\n4 tuples were "
                         "exported from table 'stdin_log'\n0 tuples were exported from "
                         "table 'empty_table'\n7 tuples were successfully exported from 3 "
                         "tables.\n"))
        << r.err;
}

// Rows written in a run are never truncated by a later table of the same run
// given the same file (by the same name, another name, a file of a series,
// or the file that standard output is redirected to): that table fails and
// the earlier rows stay. Devices are no files of the run's own, and tables
// may follow one another on standard output.
TEST(ExportCommand, AFileWrittenInTheRunIsNotOverwritten) {
    struct Case {
        const char* label;
        const char* entries;
        int code;
        const char* file;                    // the file that must hold the rows of ...
        std::vector<const char*> statements; // ... these COPYs by psql
    };
    const char* const kLog = "COPY stdin_log TO STDOUT";
    const Case cases[] = {
        {"a series file named again",
         R"({"table": "stdin_log", "fileprefix": "out", "maxtuplesperfile": 2},
            {"table": "sales.orders", "fileprefix": "out_1"})",
         3,
         "out_1",
         {"COPY (SELECT * FROM stdin_log OFFSET 2) TO STDOUT"}},
        {"the same name twice",
         R"({"table": "stdin_log", "fileprefix": "same"},
            {"table": "sales.orders", "fileprefix": "same"})",
         3,
         "same",
         {kLog}},
        {"another name of the same file",
         R"({"table": "stdin_log", "fileprefix": "same"},
            {"table": "sales.orders", "fileprefix": "./same"})",
         3,
         "same",
         {kLog}},
        // The runner sends standard output to the file .stdout.
        {"standard output, then the file behind it",
         R"({"table": "stdin_log", "fileprefix": "--stdout--"},
            {"table": "sales.orders", "fileprefix": ".stdout"})",
         3,
         ".stdout",
         {kLog}},
        {"the file behind standard output, then standard output",
         R"({"table": "stdin_log", "fileprefix": ".stdout"},
            {"table": "sales.orders", "fileprefix": "--stdout--"})",
         3,
         ".stdout",
         {kLog}},
        {"standard output twice",
         R"({"table": "stdin_log", "fileprefix": "--stdout--"},
            {"table": "sales.orders", "fileprefix": "--stdout--"})",
         0,
         ".stdout",
         {kLog, "COPY sales.orders TO STDOUT"}},
        {"a device twice",
         R"({"table": "stdin_log", "fileprefix": "/dev/null"},
            {"table": "sales.orders", "fileprefix": "/dev/null"})",
         0,
         "",
         {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.label);
        WorkDir dir;
        dir.write("map.json", std::string(R"({"exportconfig": [)") + t.entries + "]}");
        RunResult r = runExport(dir, defaultQueenOptions() + Args{"-m", "map.json"});
        EXPECT_EQ(t.code, r.code) << r.err;
        if (t.code == 0) {
            EXPECT_TRUE(contains(r.err, "\n7 tuples were successfully exported from 2 tables.\n"))
                << r.err;
        } else {
            EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
            EXPECT_TRUE(contains(
                r.err,
                " for writing, error is: this run has already written to it\nExit code: 3\n"))
                << r.err;
        }
        std::string expected;
        for (const char* statement : t.statements) expected += psqlOutput(dir, statement);
        if (*t.file != '\0') {
            EXPECT_EQ(expected, dir.read(t.file));
        }
    }
}

// A cluster of the test's own, with a clean request log.
std::string nodeConfig(const std::string& queenExtra, const std::string& loaderExtra, int loaders) {
    std::string config = R"({"nodes": [{"name": "queen", "role": "queen", "users": {"exporter":
        "exporter-pass"})" +
                         queenExtra + "}";
    for (int i = 1; i <= loaders; ++i) {
        config += R"(, {"name": "loader)" + std::to_string(i) +
                  R"(", "role": "loader", "users": {"exporter": "exporter-pass"})" + loaderExtra +
                  "}";
    }
    return config + "]}";
}

Args clusterOptions(const testnode::NodeCluster& cluster, const std::string& node = "queen") {
    return {"-h", cluster.address(node),
            "-p", std::to_string(cluster.port(node)),
            "-U", kUser,
            "-w", kPassword};
}

TEST(ExportCommand, StatementsInOrderThroughTheNodeInformationRoad) {
    testnode::NodeCluster cluster(nodeConfig("", "", 1));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    dir.write("begin.sql", "SELECT 1;\n\nSELECT 2;");
    dir.write("end.sql", "SELECT 3;\n");
    RunResult r = runExport(dir, clusterOptions(cluster) +
                                     Args{"-B", "begin.sql", "-E", "end.sql", "sales.orders", "o"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("Trying to connect to the loader '" + cluster.address("loader1") +
                  "'.\nExporting tuples using node '" + cluster.address("loader1") +
                  "'.\n3 tuples were successfully exported from table 'sales.orders'.\n",
              r.err);
    NodeRequests queen = requestsOf(cluster.requestLog(), "queen");
    EXPECT_EQ(std::vector<std::string>{}, queen.statements);
    NodeRequests loader = requestsOf(cluster.requestLog(), "loader1");
    EXPECT_EQ((std::vector<std::string>{"/* NOVXL */SHOW enable_copy_null_backslash_escapes;",
                                        "SET SESSION enable_copy_null_backslash_escapes = 'f';",
                                        "SELECT 1;", "", "SELECT 2;",
                                        "COPY sales.orders TO STDOUT ;", "SELECT 3;"}),
              loader.statements);
}

// A script line that would start a COPY exchange refuses its whole script
// before any line of it is sent, also when the COPY follows another
// statement of the line; a server-side COPY to a file is no such line, nor
// is a COPY inside a literal.
TEST(ExportCommand, ScriptWithACopyIsRefusedBeforeItRuns) {
    testnode::NodeCluster cluster(nodeConfig("", "", 0));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    const std::string kSjisCopyLine = "SELECT E'\x95\x5C'; COPY stdin_log TO STDOUT; --'";
    // PostgreSQL itself runs that COPY when the client speaks SJIS.
    const std::string rows = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(rows));
    EXPECT_TRUE(contains(psqlOutput(dir, kSjisCopyLine, "SJIS"), rows));
    const std::vector<std::string> login = {
        "/* NOVXL */SHOW enable_copy_null_backslash_escapes;",
        "SET SESSION enable_copy_null_backslash_escapes = 'f';"};
    auto sentSoFar = [&cluster]() { return requestsOf(cluster.requestLog(), "queen").statements; };
    auto statementsSince = [&sentSoFar](size_t from) {
        std::vector<std::string> all = sentSoFar();
        return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
    };
    const std::string node = "Exporting tuples using node '" + cluster.address("queen") + "'.\n";

    struct Case {
        std::string script;
        std::string refused; // the place and the line of the message
    };
    const Case cases[] = {
        {"SELECT 1;\nCOPY stdin_log TO STDOUT;\nSELECT 2;\n",
         "b.sql:2: COPY cannot run in a begin or end script: 'COPY stdin_log TO STDOUT;'"},
        {"SELECT 1;\nSELECT 1; COPY sales.orders TO STDOUT;\n",
         "b.sql:2: COPY cannot run in a begin or end script: 'SELECT 1; COPY sales.orders TO "
         "STDOUT;'"},
        {"SELECT 'a;b';\nSELECT 1;(COPY stdin_log FROM STDIN);\n",
         "b.sql:2: COPY cannot run in a begin or end script: 'SELECT 1;(COPY stdin_log FROM "
         "STDIN);'"},
        {"SELECT 1; INSTALL FILE 'x';\n",
         "b.sql:1: COPY cannot run in a begin or end script: 'SELECT 1; INSTALL FILE 'x';'"},
        // PostgreSQL sends the rows of TO STDIN as those of TO STDOUT, and
        // waits for the data of FROM STDOUT as for that of FROM STDIN.
        {"COPY stdin_log TO STDIN;\n",
         "b.sql:1: COPY cannot run in a begin or end script: 'COPY stdin_log TO STDIN;'"},
        {"SELECT 1;\ncopy \"stdin_log\" to stdin with (format csv)\n",
         "b.sql:2: COPY cannot run in a begin or end script: 'copy \"stdin_log\" to stdin with "
         "(format csv)'"},
        {"COPY(SELECT 1)TO STDOUT;\n",
         "b.sql:1: COPY cannot run in a begin or end script: 'COPY(SELECT 1)TO STDOUT;'"},
        {"SELECT 1; COPY BINARY stdin_log FROM STDOUT;\n",
         "b.sql:1: COPY cannot run in a begin or end script: 'SELECT 1; COPY BINARY stdin_log "
         "FROM STDOUT;'"},
        // The session takes the whole line for a COPY OUT: it would wait for
        // rows that the server does not send, after the line had run.
        {"COPY stdin_log TO '/dev/null'; SET application_name TO stdout;\n",
         "b.sql:1: COPY cannot run in a begin or end script: 'COPY stdin_log TO '/dev/null'; SET "
         "application_name TO stdout;'"},
        // With standard_conforming_strings off the server ends the literal
        // after a\' and runs the COPY.
        {"SET standard_conforming_strings = off;\nSELECT 'a\\''; COPY stdin_log TO STDOUT; --'\n",
         "b.sql:2: COPY cannot run in a begin or end script: 'SELECT 'a\\''; COPY stdin_log TO "
         "STDOUT; --''"},
        // Under SJIS the server takes 0x95 0x5C for one character, so the
        // escape string ends at its second quote and the COPY runs.
        {"SET client_encoding TO 'SJIS';\n" + kSjisCopyLine + "\n",
         "b.sql:2: COPY cannot run in a begin or end script: '" + kSjisCopyLine + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        dir.write("b.sql", c.script);
        const size_t before = sentSoFar().size();
        RunResult begin =
            runExport(dir, clusterOptions(cluster) + Args{"-B", "b.sql", "stdin_log", "x"});
        EXPECT_EQ(3, begin.code);
        EXPECT_EQ(node + "ERROR: " + c.refused + "\nExit code: 3\n", begin.err);
        EXPECT_FALSE(dir.exists("x"));
        EXPECT_EQ(login, statementsSince(before));
    }

    dir.write("e.sql", "  copy stdin_log from stdin;\n");
    const size_t before = sentSoFar().size();
    RunResult end = runExport(dir, clusterOptions(cluster) + Args{"-E", "e.sql", "stdin_log", "y"});
    EXPECT_EQ(3, end.code);
    EXPECT_EQ(node +
                  "ERROR: e.sql:1: COPY cannot run in a begin or end script: 'copy stdin_log "
                  "from stdin;'\nExit code: 3\n",
              end.err);
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("y"));
    std::vector<std::string> sent = login;
    sent.push_back("COPY stdin_log TO STDOUT ;");
    EXPECT_EQ(sent, statementsSince(before));

    dir.write("s.sql",
              "COPY stdin_log TO '/dev/null';\nSELECT 'x; COPY t TO STDOUT'; SELECT 2;\n"
              "SELECT 1 AS stdout, 'COPY t TO STDIN' FROM stdin_log; -- COPY t TO STDIN\n"
              "CREATE TEMP TABLE w (stdout integer);\n"
              "COPY w FROM '/dev/null' WHERE 1 IS DISTINCT FROM stdout;\n");
    RunResult server =
        runExport(dir, clusterOptions(cluster) + Args{"-B", "s.sql", "stdin_log", "z"});
    EXPECT_EQ(0, server.code) << server.err;
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("z"));
}

TEST(ExportCommand, QueryRoadDeadLoadersAndTheQueenFallback) {
    testnode::NodeCluster cluster(nodeConfig(R"(, "node_info": false)", R"(, "absent": true)", 2));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    RunResult r = runExport(dir, clusterOptions(cluster) + Args{"stdin_log", "log"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(contains(r.err, "Trying to connect to the loader '" + cluster.address("loader1")));
    EXPECT_TRUE(contains(r.err, "Trying to connect to the loader '" + cluster.address("loader2")));
    EXPECT_TRUE(contains(
        r.err, "Exporting tuples using node '" + cluster.address("queen") + "'.\n4 tuples"));
    NodeRequests queen = requestsOf(cluster.requestLog(), "queen");
    ASSERT_FALSE(queen.statements.empty());
    EXPECT_EQ(
        "/* NOVXL */select ipaddr, loaderip from qz_physical_node_state where type = "
        "'loader' and state = 'active';",
        queen.statements[0]);
    EXPECT_NE(std::find(queen.logins.begin(), queen.logins.end(), "_dun_internal"),
              queen.logins.end());
}

// Four loaders that cannot be reached, listed in order by the node
// information: the unseeded runtime generator (41, 18467, 6334) swaps only
// the last two, so they are probed as 1, 2, 4, 3; the queen is then taken
// without a probe.
TEST(ExportCommand, ProbeOrderIsTheShuffleOfTheUnseededRuntime) {
    testnode::NodeCluster cluster(nodeConfig("", R"(, "absent": true)", 4));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    RunResult r = runExport(dir, clusterOptions(cluster) + Args{"stdin_log", "log"});
    ASSERT_EQ(0, r.code) << r.err;
    std::string expected;
    for (const char* loader : {"loader1", "loader2", "loader4", "loader3"})
        expected += "Trying to connect to the loader '" + cluster.address(loader) + "'.\n";
    expected += "Exporting tuples using node '" + cluster.address("queen") +
                "'.\n4 tuples were successfully exported from table 'stdin_log'.\n";
    EXPECT_EQ(expected, r.err);
}

// A row that holds a NUL byte is written whole, in every file of a series.
TEST(ExportCommand, RowsWithNulBytesAreWrittenWhole) {
    testnode::NodeCluster cluster(nodeConfig(
        R"(, "blast": {"table": "nul_rows", "rows": 3, "row": "a\u0000b\tc\n"})", "", 0));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    RunResult r = runExport(dir, clusterOptions(cluster) + Args{"-M", "2", "nul_rows", "n"});
    ASSERT_EQ(0, r.code) << r.err;
    const std::string row("a\0b\tc\n", 6);
    EXPECT_EQ(row + row, dir.read("n_0"));
    EXPECT_EQ(row, dir.read("n_1"));
    EXPECT_FALSE(dir.exists("n_2"));
    EXPECT_TRUE(contains(r.err, "\n3 tuples were successfully exported from table 'nul_rows'.\n"));
}

// The row count is the server's word: a sign, or a count the summary cannot
// add up, is no row count, and such a run never ends in success. One cluster
// serves every case, a queen of its own for each status: a cluster's start
// is slow on a loaded machine, and seven in a row could outlast the test's
// time-out.
TEST(ExportCommand, ServerRowCountsOutOfRangeAreNotSuccess) {
    struct Case {
        const char* status;
        int tables; // the blast table once from the command line, or twice from a map file
        int code;
        const char* summary; // when the run succeeds
    };
    const Case cases[] = {
        {"COPY -1", 1, 2, ""},
        {"COPY +3", 1, 2, ""},
        {"COPY 9223372036854775808", 1, 2, ""},
        {"COPY 18446744073709551615", 1, 2, ""},
        {"COPY 9223372036854775807", 1, 0,
         "\n9223372036854775807 tuples were successfully exported from table 'nul_rows'.\n"},
        {"COPY 9223372036854775807", 2, 2, ""},
        {"COPY 4611686018427387903", 2, 0,
         "\n9223372036854775806 tuples were successfully exported from 2 tables.\n"},
    };
    auto queenOf = [](size_t i) { return "queen" + std::to_string(i); };
    std::string nodes;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        nodes += std::string(i == 0 ? "" : ", ") + R"({"name": ")" + queenOf(i) +
                 R"(", "role": "queen", "users": {"exporter": "exporter-pass"}, )"
                 R"("blast": {"table": "nul_rows", "rows": 3, "row": "a\tb\n", "status": ")" +
                 cases[i].status + R"("}})";
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + nodes + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.status) + " x" + std::to_string(c.tables));
        WorkDir dir;
        Args args = clusterOptions(cluster, queenOf(i));
        if (c.tables == 1) {
            args = args + Args{"nul_rows", "n"};
        } else {
            dir.write("map.json", R"({"exportconfig": [{"table": "nul_rows", "fileprefix": "a"},
                                                       {"table": "nul_rows", "fileprefix": "b"}]})");
            args = args + Args{"-m", "map.json"};
        }
        RunResult r = runExport(dir, args);
        EXPECT_EQ(c.code, r.code) << r.err;
        if (c.code == 0) {
            EXPECT_TRUE(contains(r.err, c.summary)) << r.err;
        } else {
            EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
            EXPECT_TRUE(contains(r.err,
                                 "\nAn internal error to trelvane_export was detected.\n"
                                 "Exit code: 2\n"))
                << r.err;
        }
    }
}

TEST(ExportCommand, PreferredForcedAndUnknownLoaders) {
    WorkDir dir;
    std::map<std::string, std::string> c = defaultCluster();
    RunResult preferred = runExport(
        dir, defaultQueenOptions() + Args{"-l", c["loader2.address"], "sales.orders", "o"});
    ASSERT_EQ(0, preferred.code) << preferred.err;
    EXPECT_EQ(0u, preferred.err.find("Trying to connect to the loader '" + c["loader2.address"] +
                                     "'.\nExporting tuples using node '" + c["loader2.address"]));

    RunResult unknown =
        runExport(dir, defaultQueenOptions() + Args{"-l", "127.0.250.9", "sales.orders", "o"});
    ASSERT_EQ(0, unknown.code) << unknown.err;
    EXPECT_EQ(0u, unknown.err.find("Invalid preferred loader: '127.0.250.9'. Ignoring setting.\n"));

    RunResult forced = runExport(
        dir, defaultQueenOptions() + Args{"-f", "-l", "127.0.250.9", "sales.orders", "o"});
    EXPECT_EQ(3, forced.code);
    EXPECT_EQ(
        "Exporting tuples using node '127.0.250.9'.\nCould not connect to database "
        "'dunmere' on preferred loader '127.0.250.9'. Are these settings correct?\nExit "
        "code: 3\n",
        forced.err);

    RunResult forcedLoader = runExport(
        dir, defaultQueenOptions() + Args{"-f", "-l", c["loader1.address"], "sales.orders", "o"});
    ASSERT_EQ(0, forcedLoader.code) << forcedLoader.err;
    EXPECT_EQ(0u, forcedLoader.err.find("Exporting tuples using node '" + c["loader1.address"]));
}

TEST(ExportCommand, RefusedPasswordWithoutAPromptEndsTheRun) {
    WorkDir dir;
    std::map<std::string, std::string> c = defaultCluster();
    const Args connection{"-h", c["queen.address"], "-p", c["queen.port"], "-U", kUser};
    RunResult wrong = runExport(dir, connection + Args{"-w", "nope", "sales.orders", "o"});
    EXPECT_EQ(5, wrong.code);
    EXPECT_TRUE(contains(wrong.err,
                         "'.\nERROR: Invalid user name and/or password\nExit code: "
                         "5\n"))
        << wrong.err;
}

// With -W the typed password is first used by discovery's login to the queen.
// A refused one is asked for again there, before any node is chosen, so that
// a mistyped password does not send the export to the queen while loaders
// are up. A password the queen takes but the chosen node refuses is asked
// for again at the export login, for the same node.
TEST(ExportCommand, PasswordPromptAsksAgainBeforeTheNodeIsChosen) {
    const std::string prompt = "Enter password for user exporter: \n";
    const std::string refused = "ERROR: Invalid user name and/or password\n";
    struct Case {
        const char* name;
        std::string queenExtra;
        std::string loaderPassword;
        std::string typed;
        int code;
        std::string shownBeforeTheNodeLines;
        std::string shownAfter;
    };
    const Case cases[] = {
        {"node information road", "", kPassword, "nope\nexporter-pass\n", 0,
         prompt + refused + prompt, ""},
        {"loader query road", R"(, "node_info": false)", kPassword, "nope\nexporter-pass\n", 0,
         prompt + refused + prompt, ""},
        {"refused by the loader only", "", "loader-pass", "exporter-pass\nloader-pass\n", 0, prompt,
         refused + prompt},
        // At the end of the input the empty password gets one more try.
        {"input ended, the empty password", "", "", "exporter-pass\n", 0, prompt, refused + prompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testnode::NodeCluster cluster(
            R"({"nodes": [{"name": "queen", "role": "queen", "users": {"exporter":
            "exporter-pass"})" +
            c.queenExtra + R"(}, {"name": "loader1", "role": "loader", "users": {"exporter": ")" +
            c.loaderPassword + R"("}}]})");
        ASSERT_TRUE(cluster.started()) << cluster.failure();
        WorkDir dir;
        const Args options{"-h", cluster.address("queen"),
                           "-p", std::to_string(cluster.port("queen")),
                           "-U", kUser,
                           "-W", "sales.orders",
                           "o"};
        RunResult r = runExport(dir, options, c.typed, "OSTYPE=msys");
        EXPECT_EQ(c.code, r.code) << r.err;
        const std::string loader = cluster.address("loader1");
        EXPECT_EQ(c.shownBeforeTheNodeLines + "Trying to connect to the loader '" + loader +
                      "'.\nExporting tuples using node '" + loader + "'.\n" + c.shownAfter +
                      "3 tuples were successfully exported from table 'sales.orders'.\n",
                  r.err);
        const std::string copy = "COPY sales.orders TO STDOUT ;";
        const std::vector<std::string> onQueen =
            requestsOf(cluster.requestLog(), "queen").statements;
        EXPECT_EQ(std::find(onQueen.begin(), onQueen.end(), copy), onQueen.end());
        const std::vector<std::string> onLoader =
            requestsOf(cluster.requestLog(), "loader1").statements;
        EXPECT_NE(std::find(onLoader.begin(), onLoader.end(), copy), onLoader.end());
    }

    // Only a refused password asks again: discovery's login failing for
    // another reason (its type catalogue answered with status 1 and no
    // error) falls back to the queen with the password typed once.
    {
        testnode::NodeCluster cluster(
            R"({"nodes": [{"name": "queen", "role": "queen", "users": {"exporter":
            "exporter-pass"}, "faults": [{"name": "status1_empty_message", "method": 7,
            "count": 1}]}, {"name": "loader1", "role": "loader", "users": {"exporter":
            "exporter-pass"}}]})");
        ASSERT_TRUE(cluster.started()) << cluster.failure();
        WorkDir dir;
        const std::string queen = cluster.address("queen");
        RunResult r = runExport(dir,
                                {"-h", queen, "-p", std::to_string(cluster.port("queen")), "-U",
                                 kUser, "-W", "sales.orders", "o"},
                                "exporter-pass\n", "OSTYPE=msys");
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(prompt +
                      "Failed to connect to the queen database or to retrieve loader information. "
                      "Will use the queen node.\nExporting tuples using node '" +
                      queen +
                      "'.\n3 tuples were successfully exported from table 'sales.orders'.\n",
                  r.err);
    }

    // The input ends: the empty password is refused by discovery's login and
    // the run ends there, before any node is chosen.
    WorkDir dir;
    std::map<std::string, std::string> c = defaultCluster();
    RunResult ended = runExport(
        dir,
        {"-h", c["queen.address"], "-p", c["queen.port"], "-U", kUser, "-W", "sales.orders", "o"},
        "", "OSTYPE=msys");
    EXPECT_EQ(5, ended.code);
    EXPECT_EQ(prompt + refused + "Exit code: 5\n", ended.err);
}

TEST(ExportCommand, FailedTablesAndScripts) {
    WorkDir dir;
    dir.write("map.json", R"({"exportconfig": [
        {"table": "sales.orders", "fileprefix": "first"},
        {"table": "no_such_table", "fileprefix": "second", "end-script": "end.sql"},
        {"table": "stdin_log", "fileprefix": "third"}]})");
    // The failed table's end script does not run: were it run, its own
    // error would be the one reported.
    dir.write("end.sql", "SELEC 1;\n");
    RunResult failed = runExport(dir, defaultQueenOptions() + Args{"-m", "map.json"});
    EXPECT_EQ(5, failed.code);
    EXPECT_TRUE(contains(failed.err,
                         "\n3 tuples were exported from table 'sales.orders'\n"
                         "ERROR:  relation \"no_such_table\" does not exist\n"
                         "Last table processed was: 'no_such_table'\nExit code: 5\n"))
        << failed.err;
    EXPECT_TRUE(dir.exists("first"));
    EXPECT_FALSE(dir.exists("second"));
    EXPECT_FALSE(dir.exists("third"));

    dir.write("syntax.sql", "SELECT 1;\nSELEC 2;\nSELECT 3;\n");
    RunResult syntax =
        runExport(dir, defaultQueenOptions() + Args{"-B", "syntax.sql", "stdin_log", "x"});
    EXPECT_EQ(5, syntax.code);
    EXPECT_TRUE(contains(syntax.err,
                         "syntax.sql:2: Failed to execute command: 'SELEC 2;'\n"
                         "ERROR:  syntax error at or near \"SELEC\"\n\nExit code: 5\n"))
        << syntax.err;
    EXPECT_FALSE(dir.exists("x"));

    dir.write("other.sql", "\nSELECT * FROM no_such_table;\n");
    RunResult other =
        runExport(dir, defaultQueenOptions() + Args{"-E", "other.sql", "stdin_log", "y"});
    EXPECT_EQ(3, other.code);
    EXPECT_TRUE(contains(other.err,
                         "other.sql:2: Failed to execute command: 'SELECT * FROM "
                         "no_such_table;'\nERROR:  relation \"no_such_table\" does not "
                         "exist\n\nExit code: 3\n"))
        << other.err;
    EXPECT_FALSE(contains(other.err, "successfully"));

    RunResult missing = runExport(dir, defaultQueenOptions() + Args{"-B", ".", "stdin_log", "z"});
    EXPECT_EQ(3, missing.code);
    EXPECT_TRUE(contains(missing.err, "Error opening file: .\nExit code: 3\n")) << missing.err;

    // A table is reported as exported only once its end script has run.
    dir.write("ends.json", R"({"exportconfig": [
        {"table": "sales.orders", "fileprefix": "fourth", "end-script": "end.sql"},
        {"table": "stdin_log", "fileprefix": "fifth"}]})");
    RunResult failedEnd = runExport(dir, defaultQueenOptions() + Args{"-m", "ends.json"});
    EXPECT_EQ(5, failedEnd.code);
    EXPECT_TRUE(contains(failedEnd.err,
                         "'.\nend.sql:1: Failed to execute command: 'SELEC 1;'\n"
                         "ERROR:  syntax error at or near \"SELEC\"\n\nExit code: 5\n"))
        << failedEnd.err;
    EXPECT_FALSE(contains(failedEnd.err, "tuples were exported")) << failedEnd.err;
    EXPECT_FALSE(dir.exists("fifth"));
}

// A script is read and checked when its turn comes, not before the run: the
// file of the table before it is written by then, and stays.
TEST(ExportCommand, ScriptsAreCheckedWhenTheirTurnComes) {
    const std::string orders = "\n3 tuples were exported from table 'sales.orders'\n";
    const std::string laterTable =
        R"({"exportconfig": [{"table": "sales.orders", "fileprefix": "first"},
            {"table": "stdin_log", "fileprefix": "second", "begin-script": ")";
    struct Case {
        const char* label;
        Args args;
        std::string tail; // the end of standard error
    };
    const Case cases[] = {
        {"a later table's begin script with a COPY",
         {"-m", "copy.json"},
         orders + "ERROR: copy.sql:2: COPY cannot run in a begin or end script: 'COPY "
                  "stdin_log TO STDOUT;'\nExit code: 3\n"},
        {"a later table's begin script that cannot be opened",
         {"-m", "absent.json"},
         orders + "Error opening file: absent.sql\nExit code: 3\n"},
        {"an end script that cannot be opened",
         {"-E", "absent.sql", "sales.orders", "first"},
         "Error opening file: absent.sql\nExit code: 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WorkDir dir;
        dir.write("copy.sql", "SELECT 1;\nCOPY stdin_log TO STDOUT;\n");
        dir.write("copy.json", laterTable + R"(copy.sql"}]})");
        dir.write("absent.json", laterTable + R"(absent.sql"}]})");
        RunResult r = runExport(dir, defaultQueenOptions() + c.args);
        EXPECT_EQ(3, r.code);
        EXPECT_TRUE(contains(r.err, c.tail)) << r.err;
        EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
        EXPECT_EQ(psqlOutput(dir, "COPY sales.orders TO STDOUT"),
                  dir.exists("first") ? dir.read("first") : "<no file>");
        EXPECT_FALSE(dir.exists("second"));
    }
}

TEST(ExportCommand, ServerWithoutTheSessionParameterOrAsExecutionEngine) {
    testnode::NodeCluster cluster(
        nodeConfig(R"(, "session_param": false, "server_type": "Oxlen Execution Engine")", "", 0));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    RunResult r = runExport(dir, clusterOptions(cluster) + Args{"stdin_log", "log"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("Exporting tuples using node '" + cluster.address("queen") +
                  "'.\n4 tuples were successfully exported from table 'stdin_log'.\n",
              r.err);
    EXPECT_EQ((std::vector<std::string>{"/* NOVXL */SHOW enable_copy_null_backslash_escapes;",
                                        "ABORT;", "BEGIN;", "COPY stdin_log TO STDOUT ;"}),
              requestsOf(cluster.requestLog(), "queen").statements);

    RunResult wanted = runExport(
        dir, clusterOptions(cluster) + Args{"--null-backslash-escapes", "stdin_log", "l"});
    EXPECT_EQ(3, wanted.code);
    EXPECT_TRUE(contains(wanted.err,
                         "ERROR: database server does not support parameter "
                         "enable_copy_null_backslash_escapes\nExit code: 3\n"));

    const std::string engineRefusal = "Exporting tuples using node '" + cluster.address("queen") +
                                      "'.\nERROR: The -f and -l options are not applicable for "
                                      "Oxlen Execution Engine.\nExit code: 3\n";
    // Either loader option alone is refused.
    for (const Args& loaderOption : {Args{"-l", cluster.address("queen")}, Args{"-f"}}) {
        SCOPED_TRACE(loaderOption[0]);
        RunResult refused =
            runExport(dir, clusterOptions(cluster) + loaderOption + Args{"stdin_log", "l"});
        EXPECT_EQ(3, refused.code);
        EXPECT_EQ(engineRefusal, refused.err);
    }
    // So is either key in an entry of the map file.
    for (const std::string& key : {R"("loader": ")" + cluster.address("queen") + R"(")",
                                   std::string(R"("force-loader": true)")}) {
        SCOPED_TRACE(key);
        dir.write("map.json",
                  R"({"exportconfig": [{"table": "stdin_log", "fileprefix": "m", )" + key + "}]}");
        RunResult refused = runExport(dir, clusterOptions(cluster) + Args{"-m", "map.json"});
        EXPECT_EQ(3, refused.code);
        EXPECT_EQ(engineRefusal, refused.err);
        EXPECT_FALSE(dir.exists("m"));
    }
}

// No COMMIT is ever sent. On a server that knows the session parameter no
// transaction is opened either, so what a begin or an end script changes
// stays; on one without it the refused probe is followed by "ABORT;" and
// "BEGIN;", and the changes go with the session. PostgreSQL says which
// tables are there afterwards.
TEST(ExportCommand, ScriptChangesStayUnlessTheServerLacksTheSessionParameter) {
    struct Case {
        const char* name;
        const char* queenExtra;
        bool stays;
    };
    const Case cases[] = {
        {"parameter", "", true},
        {"no_parameter", R"(, "session_param": false)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testnode::NodeCluster cluster(nodeConfig(c.queenExtra, "", 0));
        ASSERT_TRUE(cluster.started()) << cluster.failure();
        WorkDir dir;
        // Names of this process alone: pg_class is searched in every schema.
        const std::string own = std::string(c.name) + "_" + std::to_string(getpid());
        const std::string begin = "script_change_begin_" + own;
        const std::string end = "script_change_end_" + own;
        const std::string drop = "DROP TABLE IF EXISTS " + begin + ", " + end;
        ASSERT_TRUE(psqlSucceeded(psqlOutput(dir, drop)));
        dir.write("b.sql", "CREATE TABLE " + begin + " (a integer);\n");
        dir.write("e.sql", "CREATE TABLE " + end + " (a integer);\n");
        const RunResult r = runExport(
            dir, clusterOptions(cluster) + Args{"-B", "b.sql", "-E", "e.sql", "stdin_log", "x"});
        EXPECT_EQ(0, r.code) << r.err;
        const std::string there =
            psqlOutput(dir, "COPY (SELECT relname FROM pg_class WHERE relname IN ('" + begin +
                                "', '" + end + "') ORDER BY relname) TO STDOUT");
        EXPECT_EQ(c.stays ? begin + "\n" + end + "\n" : std::string(), there);
        psqlOutput(dir, drop);
    }
}

TEST(ExportCommand, SilentQueenEndsAtTheTimeout) {
    testnode::NodeCluster cluster(nodeConfig(R"(, "silent": true)", "", 0));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    const auto start = std::chrono::steady_clock::now();
    RunResult r = runExport(dir, clusterOptions(cluster) + Args{"-t", "1", "stdin_log", "log"});
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(5, r.code);
    EXPECT_EQ(
        "Failed to connect to the queen database or to retrieve loader information. Will "
        "use the queen node.\nExporting tuples using node '" +
            cluster.address("queen") + "'.\nCould not connect to database 'dunmere' on loader '" +
            cluster.address("queen") +
            "'. Is the database correct and the loader IP for this node configured "
            "correctly?\nExit code: 5\n",
        r.err);
    // Not a measurement: only a guard against waiting without end.
    EXPECT_LT(seconds, 60);
}

TEST(ExportCommand, TlsWithTheNodesCertificateAsCa) {
    testnode::NodeCluster cluster(nodeConfig("", "", 1));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    const std::string ca = cluster.stateDir() + "/node_cert.pem";
    RunResult r =
        runExport(dir, clusterOptions(cluster) +
                           Args{"--enable-ssl", "--ssl-trusted-ca-file", ca, "copy_escapes", "e"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(contains(r.err, "Exporting tuples using node '" + cluster.address("loader1")));
    EXPECT_EQ(psqlOutput(dir, "COPY copy_escapes TO STDOUT"), dir.read("e"));

    // A CA that did not sign the node's certificate: no node can be used.
    dir.write("other_ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    RunResult refused =
        runExport(dir, clusterOptions(cluster) +
                           Args{"--enable-ssl", "--ssl-trusted-ca-file", "other_ca.pem", "t", "f"});
    EXPECT_EQ(5, refused.code);
    EXPECT_FALSE(contains(refused.err, "successfully"));
}

TEST(ExportCommand, ServerDyingMidTableIsNoSuccess) {
    testnode::NodeCluster cluster(nodeConfig(R"(, "faults": [{"name": "close_mid_copy"}])", "", 0));
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    RunResult r = runExport(dir, clusterOptions(cluster) + Args{"volume_rows", "v"});
    EXPECT_NE(0, r.code);
    EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
    EXPECT_TRUE(contains(r.err, "Exit code: ")) << r.err;
}

TEST(ExportCommand, SingleSignOnIgnoresTheGssPathButAMissingOneFails) {
    WorkDir dir;
    RunResult r =
        runExport(dir, defaultQueenOptions() + Args{"--enable-sso", "--gss-lib-path",
                                                    "/nonexistent/gss", "stdin_log", "l"});
    EXPECT_EQ(5, r.code);
    EXPECT_EQ(0u, r.err.find("WARN: Flag --gss-lib-path will be ignored for this platform\n"
                             "WARN: Flag -U will be ignored when --enable-sso is specified\n"
                             "WARN: Flag -w will be ignored when --enable-sso is specified\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "'. Error: ")) << r.err;
    EXPECT_FALSE(contains(r.err, "successfully"));
}

// -W is announced as ignored with single sign-on, and nothing is asked for,
// though a typed line waits on standard input (where OSTYPE=msys has the
// prompt read and write). The login then fails without a KDC.
TEST(ExportCommand, SingleSignOnAsksForNoPassword) {
    WorkDir dir;
    std::map<std::string, std::string> c = defaultCluster();
    RunResult r = runExport(dir,
                            {"-h", c["queen.address"], "-p", c["queen.port"], "--enable-sso", "-W",
                             "-t", "3", "sales.orders", "o"},
                            "typed\n", "OSTYPE=msys");
    EXPECT_EQ(5, r.code) << r.err;
    EXPECT_EQ(0u, r.err.find("WARN: Flag -W will be ignored when --enable-sso is specified\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Enter password")) << r.err;
    EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
}

// A map file sums up in tables, even when it names one table.
TEST(ExportCommand, MapFileOfOneTableSumsUpInTables) {
    WorkDir dir;
    dir.write("map.json", R"({"exportconfig": [{"table": "sales.orders", "fileprefix": "o"}]})");
    RunResult r = runExport(dir, defaultQueenOptions() + Args{"-m", "map.json"});
    ASSERT_EQ(0, r.code) << r.err;
    const std::string tail =
        "'.\n3 tuples were exported from table 'sales.orders'\n"
        "3 tuples were successfully exported from 1 tables.\n";
    EXPECT_TRUE(r.err.size() >= tail.size() &&
                r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
        << r.err;
    EXPECT_EQ(psqlOutput(dir, "COPY sales.orders TO STDOUT"), dir.read("o"));
}

// A server-side COPY whose query reads a table named after STDIN is a
// statement like any other in a script: the server writes its own file.
TEST(ExportCommand, ScriptCopyOfATableNamedAfterStdinRuns) {
    WorkDir dir;
    // The server may run as another user; it writes into the scratch folder.
    boost::filesystem::permissions(dir.path(),
                                   boost::filesystem::add_perms | boost::filesystem::others_all);
    dir.write("s.sql", "COPY (SELECT * FROM stdin_log) TO '" + dir.file("server.txt") + "';\n");
    RunResult r = runExport(dir, defaultQueenOptions() + Args{"-B", "s.sql", "sales.orders", "o"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"),
              dir.exists("server.txt") ? dir.read("server.txt") : "<no file>");
    EXPECT_EQ(psqlOutput(dir, "COPY sales.orders TO STDOUT"), dir.read("o"));
}

// The time-out bounds connecting and logging in, not the statements after
// the login: a script statement that lasts longer runs to its end. The
// time-out is the generous one of a hang guard, since every connection and
// login of the run must get through within it however busy the machine; the
// statement outlasts it by its own sleep, which no machine makes shorter.
TEST(ExportCommand, StatementOutlastingTheTimeoutRuns) {
    WorkDir dir;
    dir.write("s.sql", "SELECT pg_sleep(24);\n");
    RunResult r =
        runExport(dir, defaultQueenOptions() + Args{"-t", "20", "-B", "s.sql", "stdin_log", "log"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("log"));
    EXPECT_TRUE(contains(r.err, "\n4 tuples were successfully exported from table 'stdin_log'.\n"))
        << r.err;
}

} // namespace
} // namespace exporttest
} // namespace oxlen
