// Every option that shapes the exported file, black-box: the format options
// (-c, -D, -n, -q, -e, --null-backslash-escapes), the column list, the row
// limit, the table and the file prefix in their short, long and positional
// forms, and the keys of a map file's "exportconfig" elements. Each option
// gets a value unlike its default and unlike the values of its siblings, on
// data that show the difference (copy_escapes holds the quote, the escape
// and the delimiter chosen here inside one value, backslashes and NULLs),
// and each is also left out while its siblings are given, so that an option
// dropped, swapped with a sibling or given another default changes the
// bytes. The reference is psql's own COPY with the same options.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <boost/filesystem.hpp>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kUser = "exporter";
const char* const kPassword = "exporter-pass";

// Values that differ from each other and from every default (tab, comma,
// double quote, \N and the empty string). The body of copy_escapes' row 11,
// 'a,b;c|d:e', holds the delimiter, the quote and the escape: in CSV it is
// quoted and its quote and escape are escaped; in text its delimiter is.
const char* const kDelimiter = "|";
const char* const kNull = "NIL";
const char* const kQuote = ";";
const char* const kEscape = ":";
const char* const kColumns = "note, body, id";

// The names in the scratch folder, but for the runner's and psql's own
// dot files.
std::set<std::string> filesIn(const WorkDir& dir) {
    std::set<std::string> names;
    for (const auto& item : boost::filesystem::directory_iterator(dir.path())) {
        const std::string name = item.path().filename().string();
        if (name[0] != '.') names.insert(name);
    }
    return names;
}

// psql's rows of `COPY table (columns) TO STDOUT WITH with` (`columns`
// empty: all of them) in pieces of `limit` rows: COPYs of the same query
// with LIMIT and OFFSET, up to the first empty one. The cut is at psql's own
// row ends (a value may hold a line break), and the pieces are checked to
// make up the table's COPY, so that they hold its rows in its order. Empty,
// with a failure, when they do not.
std::vector<std::string> psqlPieces(const WorkDir& dir, const std::string& table,
                                    const std::string& columns, const std::string& with,
                                    int limit) {
    std::vector<std::string> pieces;
    std::string joined;
    for (int offset = 0;; offset += limit) {
        const std::string piece =
            psqlOutput(dir, "COPY (SELECT " + (columns.empty() ? "*" : columns) + " FROM " + table +
                                " LIMIT " + std::to_string(limit) + " OFFSET " +
                                std::to_string(offset) + ") TO STDOUT WITH " + with);
        if (piece.empty() || piece == kPsqlFailed) break;
        pieces.push_back(piece);
        joined += piece;
    }
    const std::string whole =
        psqlOutput(dir, "COPY " + table + (columns.empty() ? "" : " (" + columns + ")") +
                            " TO STDOUT WITH " + with);
    if (whole != kPsqlFailed && joined == whole) return pieces;
    ADD_FAILURE() << "psql's pieces of " << table << " do not make up its COPY";
    return {};
}

// The command line, for a trace.
std::string commandLine(const Args& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + shellQuoted(a);
    return line;
}

// One run of the tool on the default cluster and the file it must write:
// `file` holds psql's output of `psql`, nothing else is written, and
// standard output stays empty; with `file` empty the rows go to standard
// output and no file is written.
struct OneFile {
    Args args;
    const char* psql;
    const char* file;
};

void expectOneFile(const OneFile& c) {
    WorkDir dir;
    const RunResult r = runExport(dir, defaultQueenOptions() + c.args);
    EXPECT_EQ(0, r.code) << r.err;
    const std::string expected = psqlOutput(dir, c.psql);
    ASSERT_TRUE(psqlSucceeded(expected));
    if (*c.file == '\0') {
        EXPECT_EQ(expected, r.out);
        EXPECT_EQ(std::set<std::string>{}, filesIn(dir));
    } else {
        EXPECT_EQ(expected, dir.exists(c.file) ? dir.read(c.file) : "<no file>");
        EXPECT_EQ(std::set<std::string>{c.file}, filesIn(dir));
        EXPECT_EQ("", r.out);
    }
}

TEST(ExportFileOptions, TextFormatColumnsTableAndPrefix) {
    const Args all{"-D", kDelimiter, "-n", kNull, "-C", kColumns};
    const char* const kAll =
        "COPY copy_escapes (note, body, id) TO STDOUT WITH (DELIMITER '|', NULL 'NIL')";
    const OneFile cases[] = {
        {all + Args{"copy_escapes", "out"}, kAll, "out"},
        // Each option left out while its siblings are given: its default.
        {{"-n", kNull, "-C", kColumns, "copy_escapes", "out"},
         "COPY copy_escapes (note, body, id) TO STDOUT WITH (NULL 'NIL')",
         "out"},
        {{"-D", kDelimiter, "-C", kColumns, "copy_escapes", "out"},
         "COPY copy_escapes (note, body, id) TO STDOUT WITH (DELIMITER '|')",
         "out"},
        {{"-D", kDelimiter, "-n", kNull, "copy_escapes", "out"},
         "COPY copy_escapes TO STDOUT WITH (DELIMITER '|', NULL 'NIL')",
         "out"},
        {{"copy_escapes", "out"}, "COPY copy_escapes TO STDOUT", "out"},
        // The long names, the table and the prefix among them.
        {{"--delimiter=|", "--null", kNull, "--columns=note, body, id", "--tablename=copy_escapes",
          "--fileprefix=out"},
         kAll,
         "out"},
        {{"--fileprefix=orders.txt", "sales.orders"}, "COPY sales.orders TO STDOUT", "orders.txt"},
        // Standard output: no prefix, the prefix that names it, and that
        // prefix as a positional argument after "--".
        {all + Args{"copy_escapes"}, kAll, ""},
        {all + Args{"--fileprefix=--stdout--", "copy_escapes"}, kAll, ""},
        {all + Args{"--", "copy_escapes", "--stdout--"}, kAll, ""},
        {{"--tablename=\"Mixed Case\""}, "COPY \"Mixed Case\" TO STDOUT", ""},
    };
    for (const OneFile& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        expectOneFile(c);
    }
}

TEST(ExportFileOptions, CsvFormatColumnsTableAndPrefix) {
    const Args all{"-c",       "-q", kQuote, "-e", kEscape, "-D",
                   kDelimiter, "-n", kNull,  "-C", kColumns};
    const char* const kAll =
        "COPY copy_escapes (note, body, id) TO STDOUT WITH (FORMAT csv, DELIMITER '|', NULL "
        "'NIL', QUOTE ';', ESCAPE ':')";
    const OneFile cases[] = {
        {all + Args{"copy_escapes", "out"}, kAll, "out"},
        // Each option left out while its siblings are given: its default.
        // Without -e the escape is the quote, whichever quote is given.
        {{"-c", "-e", kEscape, "-D", kDelimiter, "-n", kNull, "-C", kColumns, "copy_escapes",
          "out"},
         "COPY copy_escapes (note, body, id) TO STDOUT WITH (FORMAT csv, DELIMITER '|', NULL "
         "'NIL', ESCAPE ':')",
         "out"},
        {{"-c", "-q", kQuote, "-D", kDelimiter, "-n", kNull, "-C", kColumns, "copy_escapes", "out"},
         "COPY copy_escapes (note, body, id) TO STDOUT WITH (FORMAT csv, DELIMITER '|', NULL "
         "'NIL', QUOTE ';')",
         "out"},
        {{"-c", "-q", kQuote, "-e", kEscape, "-n", kNull, "-C", kColumns, "copy_escapes", "out"},
         "COPY copy_escapes (note, body, id) TO STDOUT WITH (FORMAT csv, NULL 'NIL', QUOTE ';', "
         "ESCAPE ':')",
         "out"},
        {{"-c", "-q", kQuote, "-e", kEscape, "-D", kDelimiter, "-C", kColumns, "copy_escapes",
          "out"},
         "COPY copy_escapes (note, body, id) TO STDOUT WITH (FORMAT csv, DELIMITER '|', QUOTE "
         "';', ESCAPE ':')",
         "out"},
        {{"-c", "-q", kQuote, "-e", kEscape, "-D", kDelimiter, "-n", kNull, "copy_escapes", "out"},
         "COPY copy_escapes TO STDOUT WITH (FORMAT csv, DELIMITER '|', NULL 'NIL', QUOTE ';', "
         "ESCAPE ':')",
         "out"},
        {{"-c", "copy_escapes", "out"}, "COPY copy_escapes TO STDOUT WITH (FORMAT csv)", "out"},
        // The long names, the table and the prefix among them.
        {{"--csv", "--quote=;", "--escape", kEscape, "--delimiter=|", "--null=NIL", "--columns",
          kColumns, "--tablename=copy_escapes", "--fileprefix=out"},
         kAll,
         "out"},
        {{"-c", "--fileprefix=orders.csv", "sales.orders"},
         "COPY sales.orders TO STDOUT WITH (FORMAT csv)",
         "orders.csv"},
        // Standard output: no prefix, the prefix that names it, and that
        // prefix as a positional argument after "--".
        {all + Args{"copy_escapes"}, kAll, ""},
        {all + Args{"--fileprefix=--stdout--", "copy_escapes"}, kAll, ""},
        {all + Args{"--", "copy_escapes", "--stdout--"}, kAll, ""},
        {{"-c", "--tablename=\"Mixed Case\""},
         "COPY \"Mixed Case\" TO STDOUT WITH (FORMAT csv)",
         ""},
    };
    for (const OneFile& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        expectOneFile(c);
    }
}

// The tool sets enable_copy_null_backslash_escapes to 't' with the flag and
// to 'f' without it; the node, like the server, then reads the backslashes
// of the NULL AS E'...' literal as escapes or as plain characters. So the
// NULL string is the -n value read as an escape string with the flag, and
// the value as written, every backslash kept, without it.
TEST(ExportFileOptions, NullBackslashEscapesInBothFormats) {
    const char* const kBackslashNull = "<\\x41>";
    const OneFile cases[] = {
        {{"-n", kBackslashNull, "-D", kDelimiter, "copy_escapes", "out"},
         "COPY copy_escapes TO STDOUT WITH (DELIMITER '|', NULL '<\\x41>')",
         "out"},
        {{"--null-backslash-escapes", "-n", kBackslashNull, "-D", kDelimiter, "copy_escapes",
          "out"},
         "COPY copy_escapes TO STDOUT WITH (DELIMITER '|', NULL E'<\\x41>')",
         "out"},
        {{"-c", "-n", kBackslashNull, "-q", kQuote, "copy_escapes", "out"},
         "COPY copy_escapes TO STDOUT WITH (FORMAT csv, NULL '<\\x41>', QUOTE ';')",
         "out"},
        {{"-c", "--null-backslash-escapes", "-n", kBackslashNull, "-q", kQuote, "copy_escapes",
          "out"},
         "COPY copy_escapes TO STDOUT WITH (FORMAT csv, NULL E'<\\x41>', QUOTE ';')",
         "out"},
    };
    for (const OneFile& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        expectOneFile(c);
    }
}

// A server that does not know enable_copy_null_backslash_escapes is never
// told how to read the NULL AS E'...' literal, and reads it as PostgreSQL
// does: its backslashes are escapes, with the flag (refused there) or
// without it. So -n '<\x41>' writes what psql's NULL E'<\x41>' writes.
TEST(ExportFileOptions, NullStringOnAServerWithoutTheParameter) {
    testnode::NodeCluster cluster(
        R"({"nodes": [{"name": "queen", "role": "queen", "session_param": false,
                       "users": {"exporter": "exporter-pass"}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const Args at = {"-h", cluster.address("queen"),
                     "-p", std::to_string(cluster.port("queen")),
                     "-U", kUser,
                     "-w", kPassword};
    struct Case {
        Args args;
        const char* psql;
    };
    const Case cases[] = {
        {{"-n", "<\\x41>", "-D", kDelimiter, "copy_escapes", "out"},
         "COPY copy_escapes TO STDOUT WITH (DELIMITER '|', NULL E'<\\x41>')"},
        {{"-c", "-n", "<\\x41>", "-q", kQuote, "copy_escapes", "out"},
         "COPY copy_escapes TO STDOUT WITH (FORMAT csv, NULL E'<\\x41>', QUOTE ';')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        WorkDir dir;
        const RunResult r = runExport(dir, at + c.args);
        EXPECT_EQ(0, r.code) << r.err;
        const std::string expected = psqlOutput(dir, c.psql);
        ASSERT_TRUE(psqlSucceeded(expected));
        // The escape was read: no backslash of the value is left.
        EXPECT_EQ(std::string::npos, expected.find("<\\x41>"));
        EXPECT_EQ(expected, dir.exists("out") ? dir.read("out") : "<no file>");
    }
}

// -M cuts psql's rows, in order, into files <prefix>_0, _1, ... of at most
// that many rows, whatever the format; every other format option still
// reaches each file.
TEST(ExportFileOptions, RowLimitSplitsPsqlsRowsInOrder) {
    struct Case {
        Args args;
        const char* columns;
        const char* with;
        int limit;
        size_t files; // of copy_escapes' 16 rows
    };
    const Case cases[] = {
        {{"-D", kDelimiter, "-n", kNull, "-C", kColumns, "-M", "5", "copy_escapes", "out"},
         kColumns,
         "(DELIMITER '|', NULL 'NIL')",
         5,
         4},
        {{"-c", "-q", kQuote, "-e", kEscape, "-D", kDelimiter, "-n", kNull, "-M", "6",
          "copy_escapes", "out"},
         "",
         "(FORMAT csv, DELIMITER '|', NULL 'NIL', QUOTE ';', ESCAPE ':')",
         6,
         3},
        {{"--csv", "--max-tuples-per-file=7", "--tablename=copy_escapes", "--fileprefix=out"},
         "",
         "(FORMAT csv)",
         7,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        WorkDir dir;
        const RunResult r = runExport(dir, defaultQueenOptions() + c.args);
        EXPECT_EQ(0, r.code) << r.err;
        const std::vector<std::string> pieces =
            psqlPieces(dir, "copy_escapes", c.columns, c.with, c.limit);
        ASSERT_EQ(c.files, pieces.size());
        std::set<std::string> names;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const std::string name = "out_" + std::to_string(i);
            names.insert(name);
            EXPECT_EQ(pieces[i], dir.exists(name) ? dir.read(name) : "<no file>") << name;
        }
        EXPECT_EQ(names, filesIn(dir));
        EXPECT_EQ("", r.out);
    }
}

// The statements a cluster's nodes ran from the log's line `from` on, a
// COPY cut before " TO STDOUT" (its table and column list as the map file
// gives them).
std::vector<std::string> statementsSince(const std::string& log, size_t from) {
    std::vector<std::string> statements;
    visitRequestLog(log, from, [&statements](const Json::Value& entry) {
        if (entry["method"].asInt() != 4) return;
        const std::string statement = entry["statement"].asString();
        statements.push_back(statement.compare(0, 5, "COPY ") == 0
                                 ? statement.substr(0, statement.find(" TO STDOUT"))
                                 : statement);
    });
    return statements;
}

// Four elements whose keys all differ: an element's columns, row limit or
// scripts must reach its own table only, and an element without them gets
// the defaults (all columns, one file, no script), also after one that has
// them. The command line's format reaches every element.
TEST(ExportFileOptions, MapFileElementsKeepTheirOwnKeys) {
    testnode::NodeCluster cluster(
        R"({"nodes": [{"name": "queen", "role": "queen", "users": {"exporter": "exporter-pass"}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    const Args connection{"-h", cluster.address("queen"),
                          "-p", std::to_string(cluster.port("queen")),
                          "-U", kUser,
                          "-w", kPassword};
    const std::string map = R"({"exportconfig": [
        {"table": "copy_escapes", "fileprefix": "a", "columns": "note, body, id",
         "maxtuplesperfile": 7, "begin-script": "a_begin.sql", "end-script": "a_end.sql"},
        {"table": "sales.orders", "fileprefix": "b"},
        {"table": "stdin_log", "fileprefix": "c", "columns": "line, id", "maxtuplesperfile": 3,
         "end-script": "c_end.sql"},
        {"table": "\"Mixed Case\"", "fileprefix": "d", "begin-script": "d_begin.sql"}]})";
    const std::vector<std::string> inputs = {"map.json", "a_begin.sql", "a_end.sql", "c_end.sql",
                                             "d_begin.sql"};
    const std::vector<std::string> statements = {
        "/* NOVXL */SHOW enable_copy_null_backslash_escapes;",
        "SET SESSION enable_copy_null_backslash_escapes = 'f';",
        "SELECT 'a begins';",
        "COPY copy_escapes (note, body, id)",
        "SELECT 'a ends';",
        "COPY sales.orders",
        "COPY stdin_log (line, id)",
        "SELECT 'c ends';",
        "SELECT 'd begins';",
        "COPY \"Mixed Case\""};
    struct Case {
        Args format;
        const char* with;
    };
    const Case cases[] = {
        {{"-D", kDelimiter, "-n", kNull}, "(DELIMITER '|', NULL 'NIL')"},
        // The command line's table options are not the file's tables'.
        {{"-D", kDelimiter, "-n", kNull, "-M", "2", "-C", "id", "-B", "absent.sql", "-E",
          "absent.sql"},
         "(DELIMITER '|', NULL 'NIL')"},
        {{"-c", "-q", kQuote, "-e", kEscape, "-D", kDelimiter, "-n", kNull},
         "(FORMAT csv, DELIMITER '|', NULL 'NIL', QUOTE ';', ESCAPE ':')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(commandLine(c.format));
        WorkDir dir;
        dir.write("map.json", map);
        dir.write("a_begin.sql", "SELECT 'a begins';\n");
        dir.write("a_end.sql", "SELECT 'a ends';\n");
        dir.write("c_end.sql", "SELECT 'c ends';\n");
        dir.write("d_begin.sql", "SELECT 'd begins';\n");
        const size_t from = requestLogLines(cluster.requestLog());
        const RunResult r = runExport(dir, connection + c.format + Args{"-m", "map.json"});
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(statements, statementsSince(cluster.requestLog(), from));

        const std::string with = std::string(" TO STDOUT WITH ") + c.with;
        std::map<std::string, std::string> expected = {
            {"b", psqlOutput(dir, "COPY sales.orders" + with)},
            {"d", psqlOutput(dir, "COPY \"Mixed Case\"" + with)}};
        const std::vector<std::string> a = psqlPieces(dir, "copy_escapes", kColumns, c.with, 7);
        ASSERT_EQ(3u, a.size());
        for (size_t i = 0; i < a.size(); ++i) expected["a_" + std::to_string(i)] = a[i];
        const std::vector<std::string> cPieces =
            psqlPieces(dir, "stdin_log", "line, id", c.with, 3);
        ASSERT_EQ(2u, cPieces.size());
        for (size_t i = 0; i < cPieces.size(); ++i) expected["c_" + std::to_string(i)] = cPieces[i];

        std::set<std::string> names(inputs.begin(), inputs.end());
        for (const auto& file : expected) {
            ASSERT_TRUE(psqlSucceeded(file.second));
            names.insert(file.first);
            EXPECT_EQ(file.second, dir.exists(file.first) ? dir.read(file.first) : "<no file>")
                << file.first;
        }
        EXPECT_EQ(names, filesIn(dir));
    }
}

// A map file's relative names (file prefixes and scripts) count from the
// folder the tool runs in, not from the map file's folder: each script name
// exists in both, with other statements, and a prefix with a folder in it
// lands below the current folder once, not twice.
TEST(ExportFileOptions, MapFileNamesCountFromTheCurrentFolder) {
    testnode::NodeCluster cluster(
        R"({"nodes": [{"name": "queen", "role": "queen", "users": {"exporter": "exporter-pass"}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    boost::filesystem::create_directory(dir.path() / "maps");
    dir.write("maps/map.json", R"({"exportconfig": [
        {"table": "sales.orders", "fileprefix": "orders", "begin-script": "b.sql",
         "end-script": "e.sql"},
        {"table": "stdin_log", "fileprefix": "maps/log"}]})");
    for (const char* folder : {"", "maps/"}) {
        const std::string place = *folder == '\0' ? "current" : "map";
        dir.write(std::string(folder) + "b.sql", "SELECT '" + place + " begins';\n");
        dir.write(std::string(folder) + "e.sql", "SELECT '" + place + " ends';\n");
    }
    const size_t from = requestLogLines(cluster.requestLog());
    const RunResult r = runExport(
        dir, Args{"-h", cluster.address("queen"), "-p", std::to_string(cluster.port("queen")), "-U",
                  kUser, "-w", kPassword, "-m", "maps/map.json"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ((std::vector<std::string>{"/* NOVXL */SHOW enable_copy_null_backslash_escapes;",
                                        "SET SESSION enable_copy_null_backslash_escapes = 'f';",
                                        "SELECT 'current begins';", "COPY sales.orders",
                                        "SELECT 'current ends';", "COPY stdin_log"}),
              statementsSince(cluster.requestLog(), from));
    const std::string orders = psqlOutput(dir, "COPY sales.orders TO STDOUT");
    const std::string log = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(orders));
    ASSERT_TRUE(psqlSucceeded(log));
    EXPECT_EQ(orders, dir.exists("orders") ? dir.read("orders") : "<no file>");
    EXPECT_EQ(log, dir.exists("maps/log") ? dir.read("maps/log") : "<no file>");
    EXPECT_EQ((std::set<std::string>{"b.sql", "e.sql", "maps", "orders"}), filesIn(dir));
    EXPECT_FALSE(dir.exists("maps/orders"));
    EXPECT_FALSE(dir.exists("maps/maps"));
}

} // namespace
} // namespace exporttest
} // namespace oxlen
