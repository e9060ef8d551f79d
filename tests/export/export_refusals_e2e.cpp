// Every rule by which trelvane_export refuses what it is given, black-box,
// one row per flag or key that a rule names, with what the user sees: the
// exit code, the whole standard error and no file; a refusal that comes
// before any connection reaches no node at all, one that comes after the
// login sends no COPY. Beside them: what meets each rule that can be met
// (each such run exports the table), the exit code of each road of the node
// choice when the export's own login fails, and a script file that cannot be
// opened, for each way of naming one.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <boost/filesystem.hpp>

#include "tests/export/export_runner.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kPassword = "exporter-pass";
const char* const kTable = "sales.orders";
const char* const kCopy = "COPY sales.orders TO STDOUT ;";

const std::string kMalformed =
    "ERROR: Malformed command line options. Use '--help' or '-?' for valid options.";
const std::string kBadPort =
    "ERROR: Invalid value for \"--port\": it must be a whole number from 1 to 65535.";
const std::string kBadTimeout =
    "ERROR: Invalid value for \"--timeout\": it must be a whole number from 0 to 4294967295.";
const std::string kBadMapPort =
    "ERROR: Invalid value for \"port\" in the map file: it must be a whole number from 1 to "
    "65535.";
const std::string kBadMapTimeout =
    "ERROR: Invalid value for \"timeout\" in the map file: it must be a whole number from 0 to "
    "4294967295.";
const std::string kNoCredentials =
    "ERROR: Either a password needs to be provided or a password prompt requested.";
const std::string kNoEntries = "ERROR: No export entries were specified.";
const std::string kNotAnArray =
    "ERROR: \"exportconfig\" in the map file must be an array of objects.";
const std::string kInternal = "An internal error to trelvane_export was detected.";
const std::string kMapBesideTable =
    "ERROR: Cannot specify a map file with \"exportconfig\" entries when table name is "
    "specified on the command-line.";
const std::string kSslIsolated =
    "ERROR: Flag --enable-ssl can not be used in isolation. One of the following flags must be "
    "specified\n (1) --ssl-self-signed-peer (2) --ssl-trusted-ca-file (3) "
    "--ssl-trusted-ca-dir\nPlease refer to the Trelvane documentation for details. \n";
const std::string kBadFiletype = "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2";
const std::string kFiletypeIgnored =
    "WARN: Flag --ssl-cert-filetype is used only when accompanied by ssl-private-key-path and "
    "ssl-certificate-path. Flag will be ignored.\n";

std::string withoutSsl(const std::string& flag) {
    return "ERROR: Flag --" + flag + " can not be specified without --enable-ssl\n";
}

std::string needsText(const std::string& key) {
    return "ERROR: Each \"exportconfig\" entry of the map file needs a non-empty \"" + key + "\".";
}

// A map file of one entry, the table into the file "out", with `more` (keys
// of the entry) and `root` (keys of the root) added.
std::string oneEntry(const std::string& more = "", const std::string& root = "") {
    return "{" + root + (root.empty() ? "" : ", ") +
           R"("exportconfig": [{"table": "sales.orders", "fileprefix": "out")" +
           (more.empty() ? "" : ", " + more) + "}]}";
}

using Holes = std::vector<std::pair<std::string, std::string>>;

std::string filled(std::string text, const Holes& holes) {
    for (const auto& hole : holes) {
        for (size_t at = text.find(hole.first); at != std::string::npos;
             at = text.find(hole.first, at + hole.second.size()))
            text.replace(at, hole.first.size(), hole.second);
    }
    return text;
}

Args filled(const Args& args, const Holes& holes) {
    Args result;
    for (const std::string& a : args) result.push_back(filled(a, holes));
    return result;
}

std::string joined(const Args& args, const std::string& mapFile) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    if (mapFile.empty()) return text;
    return text + (text.empty() ? "" : " ") + "map " + mapFile;
}

// The files a run made in its scratch folder: every name but the runner's
// own (they begin with a dot) and the test's inputs.
std::vector<std::string> filesMade(const WorkDir& dir, const std::vector<std::string>& inputs) {
    std::vector<std::string> made;
    for (boost::filesystem::directory_iterator it(dir.path()), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name[0] != '.' && std::find(inputs.begin(), inputs.end(), name) == inputs.end())
            made.push_back(name);
    }
    std::sort(made.begin(), made.end());
    return made;
}

// A refusal that comes before any connection. The arguments follow
// "-h 127.0.0.1"; the map file, when not empty, is map.json; "{port}" stands
// for the port of a listener that notes any connection, "{wrapped}" for that
// port plus 65536 (the same port in its low 16 bits).
struct EarlyRefusal {
    Args args;
    std::string mapFile;
    std::string message; // the whole standard error before the "Exit code: " line
    int code = 3;
};

// Connection options that reach the listener, with a password. The listener
// closes the one connection it takes and leaves any later one unanswered: a
// run that wrongly gets through waits for this time-out there, no longer.
const Args kReach = {"-p", "{port}", "-w", kPassword, "-t", "3"};
const Args kReachWithoutTimeout = {"-p", "{port}", "-w", kPassword};

void checkEarlyRefusals(const std::vector<EarlyRefusal>& rows) {
    for (const EarlyRefusal& row : rows) {
        WorkDir dir;
        bool connected = false;
        RunResult r;
        {
            testing_util::ScriptedServer listener([&connected](int) { connected = true; });
            const Holes holes = {{"{port}", std::to_string(listener.port())},
                                 {"{wrapped}", std::to_string(listener.port() + 65536)}};
            if (!row.mapFile.empty()) dir.write("map.json", filled(row.mapFile, holes));
            r = runExport(dir, Args{"-h", "127.0.0.1"} + filled(row.args, holes));
        } // the listener has taken any connection once it is gone
        SCOPED_TRACE(joined(row.args, row.mapFile));
        EXPECT_EQ(row.code, r.code);
        EXPECT_EQ(row.message + "\nExit code: " + std::to_string(row.code) + "\n", r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(std::vector<std::string>{}, filesMade(dir, {"map.json"}));
        EXPECT_FALSE(connected);
    }
}

// The requests of one node from a line of the cluster's request log on.
struct NodeTrace {
    bool asked = false;
    std::vector<std::string> statements;
};

NodeTrace traceOf(const std::string& log, size_t from, const std::string& node) {
    NodeTrace trace;
    visitRequestLog(log, from, [&](const Json::Value& entry) {
        if (entry["node"].asString() != node) return;
        trace.asked = true;
        if (entry["method"].asInt() == 4) trace.statements.push_back(entry["statement"].asString());
    });
    return trace;
}

bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string via(const std::string& node) { return "Exporting tuples using node '" + node + "'.\n"; }

const std::string kDone = "3 tuples were successfully exported from table 'sales.orders'.\n";
const std::string kDoneFromMap =
    "3 tuples were exported from table 'sales.orders'\n"
    "3 tuples were successfully exported from 1 tables.\n";

// One cluster for the suite, started by the first test that needs it (the
// refusals before any connection need none). Three
// queens that report no loader, so a run goes through the queen it names:
// "plain", "engine" (an execution engine) and "no_param" (no session
// parameter). The queen "finder" reports the loaders "broken", whose every
// login fails at its type catalogue, and "spare", a sound one; the probe of
// "broken", the first, refused for its password before that, takes it.
// "dead" listens nowhere.
class ExportRefusals : public ::testing::Test {
protected:
    static void TearDownTestSuite() { cluster_.reset(); }

    static testnode::NodeCluster& cluster() {
        if (!cluster_) {
            const std::string users = R"("users": {"exporter": "exporter-pass"})";
            const std::string lone = R"("role": "queen", "node_info_rows": [], )" + users;
            cluster_.reset(new testnode::NodeCluster(
                R"({"nodes": [{"name": "plain", )" + lone + R"(},
                {"name": "engine", "server_type": "Oxlen Execution Engine", )" +
                lone + R"(},
                {"name": "no_param", "session_param": false, )" +
                lone + R"(},
                {"name": "finder", "role": "queen", )" +
                users + R"(, "node_info_rows": [["{broken}", "loader", "active", ""],
                                                ["{spare}", "loader", "active", ""]]},
                {"name": "broken", "role": "loader", )" +
                users + R"(, "faults": [{"name": "status1_empty_message", "method": 7}]},
                {"name": "spare", "role": "loader", )" +
                users + R"(},
                {"name": "dead", "role": "loader", "absent": true}]})"));
        }
        return *cluster_;
    }

    // "{plain}", "{engine}", "{finder}", "{broken}", "{spare}", "{dead}":
    // the nodes' addresses.
    static Holes addresses() {
        Holes holes;
        for (const char* node :
             {"plain", "engine", "no_param", "finder", "broken", "spare", "dead"})
            holes.emplace_back(std::string("{") + node + "}", cluster().address(node));
        return holes;
    }

    // Host, port and user of a queen, without a password.
    static Args at(const std::string& queen) {
        return {"-h", cluster().address(queen),
                "-p", std::to_string(cluster().port(queen)),
                "-U", "exporter"};
    }

    static std::unique_ptr<testnode::NodeCluster> cluster_;
};

std::unique_ptr<testnode::NodeCluster> ExportRefusals::cluster_;

// Each rule of the command line, with every flag it names, ends the run
// before any connection: exit 3, or 5 for a forced loader whose name does
// not resolve.
TEST_F(ExportRefusals, CommandLineRulesConnectNowhere) {
    std::vector<EarlyRefusal> rows = {
        // What the option parser itself refuses.
        {kReach + Args{"--no-such-option", kTable, "out"}, "", kMalformed},
        {kReach + Args{kTable, "out", "third"}, "", kMalformed},
        {kReach + Args{"-d", "a", "-d", "b", kTable, "out"}, "", kMalformed},
        {kReach + Args{"-M", "ten", kTable, "out"}, "", kMalformed},
        {kReach + Args{kTable, "out", "-U"}, "", kMalformed},
        // A table, its syntax and that of the column list.
        {kReach, "", "ERROR: Table name not specified."},
        {kReach + Args{"  "}, "", "ERROR: Table name not specified."},
        {kReach + Args{"a.b.c", "out"}, "", "ERROR: Invalid syntax for table name: a.b.c"},
        {kReach + Args{"-C", "a,,b", kTable, "out"}, "",
         "ERROR: Invalid syntax for column list: a,,b"},
        // The COPY characters and the NULL string.
        {kReach + Args{"-D", "ab", kTable, "out"}, "",
         "ERROR:  COPY delimiter must be a single ASCII character"},
        {kReach + Args{"-c", "-q", "ab", kTable, "out"}, "",
         "ERROR:  COPY quote must be a single ASCII character"},
        {kReach + Args{"-c", "-e", "ab", kTable, "out"}, "",
         "ERROR:  COPY escape must be a single ASCII character"},
        {kReach + Args{"-n", "'abc", kTable, "out"}, "",
         "ERROR: Invalid syntax for COPY null: ''abc'"},
        // Quote and escape belong to CSV.
        {kReach + Args{"-q", "x", kTable, "out"}, "",
         "ERROR: Options '--quote' and '--escape' can only be specified in CSV mode."},
        {kReach + Args{"-e", "x", kTable, "out"}, "",
         "ERROR: Options '--quote' and '--escape' can only be specified in CSV mode."},
        // A row limit with the rows going to standard output.
        {kReach + Args{"-M", "10", kTable}, "",
         "ERROR: Max Tuples cannot be specified with implied stdout."},
        {kReach + Args{"--max-tuples-per-file=0", kTable}, "",
         "ERROR: Max Tuples cannot be specified with implied stdout."},
        // Port and time-out outside their ranges.
        {{"-w", kPassword, "-t", "3", "-p", "0", kTable, "out"}, "", kBadPort},
        {{"-w", kPassword, "-t", "3", "-p", "65536", kTable, "out"}, "", kBadPort},
        {{"-w", kPassword, "-t", "3", "-p", "{wrapped}", kTable, "out"}, "", kBadPort},
        {{"-w", kPassword, "-t", "3", "--port=-1", kTable, "out"}, "", kBadPort},
        {{"-w", kPassword, "-t", "3", "-p", "", kTable, "out"}, "", kBadPort},
        {kReachWithoutTimeout + Args{"--timeout=-1", kTable, "out"}, "", kBadTimeout},
        {kReachWithoutTimeout + Args{"-t", "4294967296", kTable, "out"}, "", kBadTimeout},
        {kReachWithoutTimeout + Args{"-t", "1.5", kTable, "out"}, "", kBadTimeout},
        // TLS: --enable-ssl alone and with flags that do not meet it, a
        // client certificate without its key and the other way round, a
        // file type other than 1 or 2.
        {kReach + Args{"--enable-ssl", kTable, "out"}, "", kSslIsolated},
        {kReach + Args{"--enable-ssl", "--ssl-encrypt-reads", kTable, "out"}, "", kSslIsolated},
        {kReach + Args{"--enable-ssl", "--ssl-certificate-path", "c", "--ssl-private-key-path", "k",
                       kTable, "out"},
         "", kSslIsolated},
        {kReach + Args{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-certificate-path", "c",
                       kTable, "out"},
         "", "ERROR: Flag --ssl-certificate-path must be accompanied by --ssl-private-key-path\n"},
        {kReach + Args{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-private-key-path", "k",
                       kTable, "out"},
         "", "ERROR: Flag --ssl-private-key-path must be accompanied by --ssl-certificate-path\n"},
        {kReach + Args{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "3", kTable,
                       "out"},
         "", kFiletypeIgnored + kBadFiletype},
        {kReach + Args{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "x", kTable,
                       "out"},
         "", kFiletypeIgnored + kBadFiletype},
        {kReach + Args{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-certificate-path", "c",
                       "--ssl-private-key-path", "k", "--ssl-cert-filetype", "0", kTable, "out"},
         "", kBadFiletype},
        // A forced loader is looked up, with the host, before any connection.
        {kReach + Args{"-f", "-l", "", kTable, "out"}, "", "Failed to resolve the hostname", 5},
        // No password, no prompt and no single sign-on.
        {{"-p", "{port}", "-t", "3", kTable, "out"}, "", kNoCredentials},
        {{"-p", "{port}", "-t", "3", "-U", "exporter", kTable, "out"}, "", kNoCredentials},
    };
    // Each TLS flag but --enable-ssl needs it, on its own.
    const std::vector<Args> tlsFlags = {
        {"--ssl-encrypt-reads"},         {"--ssl-self-signed-peer"},
        {"--ssl-private-key-path", "k"}, {"--ssl-certificate-path", "c"},
        {"--ssl-trusted-ca-dir", "d"},   {"--ssl-trusted-ca-file", "f"},
        {"--ssl-cert-filetype", "1"}};
    for (const Args& flag : tlsFlags)
        rows.push_back({kReach + flag + Args{kTable, "out"}, "", withoutSsl(flag[0].substr(2))});
    checkEarlyRefusals(rows);
}

// Each rule of the map file, with every key it names, ends the run before
// any connection: exit 3, or 2 for a value the JSON library cannot convert.
TEST_F(ExportRefusals, MapFileRulesConnectNowhere) {
    const Args map = kReach + Args{"-m", "map.json"};
    const std::string entry = R"({"table": "sales.orders", "fileprefix": "out"})";
    std::vector<EarlyRefusal> rows = {
        {kReach + Args{"-m", "none.json"}, "", "ERROR: Map file does not exist."},
        {map, R"({"port": 1,})",
         "ERROR: Unable to parse map file:\n* Line 1, Column 12\n  Missing '}' or object member "
         "name\n"},
        {map, "[1]", "ERROR: Invalid map file :map.json\n"},
        {map, R"("text")", "ERROR: Invalid map file :map.json\n"},
        // Beside a table on the command line, a map file may give only root
        // keys: "exportconfig" is refused, also with no entry in it.
        {map + Args{kTable, "out"}, oneEntry(), kMapBesideTable},
        {map + Args{kTable, "out"}, R"({"exportconfig": []})", kMapBesideTable},
        {map + Args{kTable, "out"}, R"({"exportconfig": null})", kMapBesideTable},
        // Entries: a list of objects, each with a table and a file prefix.
        {map, R"({"exportconfig": {"table": "sales.orders", "fileprefix": "out"}})", kNotAnArray},
        {map, R"({"exportconfig": "sales.orders"})", kNotAnArray},
        {map, R"({"exportconfig": null})", kNotAnArray},
        {map, R"({"exportconfig": ["sales.orders"]})", kNotAnArray},
        {map, R"({"exportconfig": [null]})", kNotAnArray},
        {map, R"({"exportconfig": [[]]})", kNotAnArray},
        {map, R"({"exportconfig": [)" + entry + ", 5]}", kNotAnArray},
        {map, R"({"exportconfig": [{}]})", needsText("table")},
        {map, R"({"exportconfig": [{"fileprefix": "out"}]})", needsText("table")},
        {map, R"({"exportconfig": [{"table": "", "fileprefix": "out"}]})", needsText("table")},
        {map, R"({"exportconfig": [{"table": " \t ", "fileprefix": "out"}]})", needsText("table")},
        {map, R"({"exportconfig": [{"table": null, "fileprefix": "out"}]})", needsText("table")},
        {map, R"({"exportconfig": [{"table": "sales.orders"}]})", needsText("fileprefix")},
        {map, R"({"exportconfig": [{"table": "sales.orders", "fileprefix": ""}]})",
         needsText("fileprefix")},
        {map, R"({"exportconfig": [{"table": "sales.orders", "fileprefix": " \n "}]})",
         needsText("fileprefix")},
        {map, R"({"exportconfig": [{"table": "sales.orders", "fileprefix": null}]})",
         needsText("fileprefix")},
        {map, R"({"exportconfig": [)" + entry + R"(, {"table": "stdin_log"}]})",
         needsText("fileprefix")},
        // No entry at all.
        {map, "{}", kNoEntries},
        {map, R"({"exportconfig": []})", kNoEntries},
        {map, R"({"hostname": "127.0.0.1"})", kNoEntries},
        // Port and time-out outside their ranges, also when the command
        // line's value overrides them.
        {map, oneEntry("", R"("port": 0)"), kBadMapPort},
        {map, oneEntry("", R"("port": 65536)"), kBadMapPort},
        {map, oneEntry("", R"("port": -1)"), kBadMapPort},
        {map, oneEntry("", R"("port": "2406")"), kBadMapPort},
        {map, oneEntry("", R"("port": [2406])"), kBadMapPort},
        {{"-w", kPassword, "-t", "3", "-m", "map.json"},
         oneEntry("", R"("port": {wrapped})"),
         kBadMapPort},
        {map, oneEntry("", R"("timeout": -1)"), kBadMapTimeout},
        {map, oneEntry("", R"("timeout": 4294967296)"), kBadMapTimeout},
        {map, oneEntry("", R"("timeout": "30")"), kBadMapTimeout},
        // The password rule, which the map file's entries do not meet.
        {{"-p", "{port}", "-t", "3", "-m", "map.json"}, oneEntry(), kNoCredentials},
        {{"-p", "{port}", "-t", "3", "-m", "map.json"},
         oneEntry("", R"("username": "exporter")"),
         kNoCredentials},
    };
    // A value of a type the JSON library cannot read as the key's.
    for (const char* key : {"hostname", "dbname", "username", "password", "loader", "internal-user",
                            "internal-password"})
        rows.push_back({map, oneEntry("", std::string("\"") + key + "\": 5"), kInternal, 2});
    rows.push_back({map, R"({"exportconfig": [{"table": 5, "fileprefix": "out"}]})", kInternal, 2});
    rows.push_back(
        {map, R"({"exportconfig": [{"table": "sales.orders", "fileprefix": 5}]})", kInternal, 2});
    for (const char* key : {"columns", "begin-script", "end-script"})
        rows.push_back({map, oneEntry(std::string("\"") + key + "\": 5"), kInternal, 2});
    rows.push_back({map, oneEntry(R"("maxtuplesperfile": "9")"), kInternal, 2});
    // "maxtuplesperfile" holds a signed 32-bit number: one beyond either end
    // is of the wrong type (MapFile.RowLimitIsASigned32BitNumber has the
    // ends themselves).
    for (const char* beyond : {"2147483648", "-2147483649", "2147483647.5", "5000000000"})
        rows.push_back(
            {map, oneEntry(std::string(R"("maxtuplesperfile": )") + beyond), kInternal, 2});
    checkEarlyRefusals(rows);
}

// What meets a rule gets through it: each of the three TLS flags that
// --enable-ssl needs, and each way of giving a password. Every run exports
// the table through "plain".
TEST_F(ExportRefusals, WhatMeetsEachRuleExports) {
    ASSERT_TRUE(cluster().started()) << cluster().failure();
    WorkDir dir;
    const std::string certificate = cluster().stateDir() + "/node_cert.pem";
    // The node's self-signed certificate as the one CA of a folder in
    // OpenSSL's hashed layout.
    const std::string caDir = dir.file("ca_dir");
    ASSERT_EQ(
        0, std::system(("mkdir " + shellQuoted(caDir) + " && cp " + shellQuoted(certificate) + " " +
                        shellQuoted(caDir) + "/\"$(openssl x509 -subject_hash -noout -in " +
                        shellQuoted(certificate) + ")\".0")
                           .c_str()));
    const std::string rows = psqlOutput(dir, "COPY sales.orders TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(rows));
    const Args password{"-w", kPassword};
    struct Case {
        Args args; // after the host, port and user of "plain"
        std::string mapFile;
        std::string input; // typed at the prompt
        std::string shownFirst;
    };
    const Case cases[] = {
        {password + Args{"--enable-ssl", "--ssl-self-signed-peer"}, "", "", ""},
        {password + Args{"--enable-ssl", "--ssl-trusted-ca-file", certificate}, "", "", ""},
        {password + Args{"--enable-ssl", "--ssl-trusted-ca-dir", caDir}, "", "", ""},
        {password, "", "", ""},
        {{"-W"}, "", "exporter-pass\n", "Enter password for user exporter: \n"},
        {{"-m", "map.json"}, R"({"password": "exporter-pass"})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args, c.mapFile));
        WorkDir run;
        if (!c.mapFile.empty()) run.write("map.json", c.mapFile);
        RunResult r =
            runExport(run, at("plain") + c.args + Args{kTable, "out"}, c.input, "OSTYPE=msys");
        EXPECT_EQ(0, r.code);
        EXPECT_EQ(c.shownFirst + via(cluster().address("plain")) + kDone, r.err);
        EXPECT_EQ(rows, run.exists("out") ? run.read("out") : "<no file>");
    }

    // Single sign-on needs no password either: the run goes on to connect,
    // here to an address where nothing listens.
    RunResult sso = runExport(
        dir, {"-h", cluster().address("dead"), "-p", "1711", "--enable-sso", kTable, "out"});
    const std::string dead = cluster().address("dead");
    EXPECT_EQ(5, sso.code);
    EXPECT_EQ(
        "Failed to connect to the queen database or to retrieve loader information. Will use the "
        "queen node.\n" +
            via(dead) + "Could not connect to database 'dunmere' on loader '" + dead +
            "'. Error: Failed to connect to " + dead +
            ". Please check the host address.\nExit code: 5\n",
        sso.err);
    EXPECT_FALSE(dir.exists("out"));
}

// The refusals that need the server's answer at login: the loader options
// on an execution engine (-l, -f and an "exportconfig" entry's "loader" or
// "force-loader" that is not null; not the root keys of those names), and
// --null-backslash-escapes on a server without the session parameter. They
// come after the login and before any COPY; the rows beside them show what
// goes through.
TEST_F(ExportRefusals, RefusalsAfterTheLogin) {
    ASSERT_TRUE(cluster().started()) << cluster().failure();
    const std::string engine =
        "ERROR: The -f and -l options are not applicable for Oxlen Execution Engine.";
    const std::string noParameter =
        "ERROR: database server does not support parameter enable_copy_null_backslash_escapes";
    struct Case {
        const char* queen;
        Args args; // after the queen's connection options; "-m map.json" is added for a map file
        std::string mapFile;
        std::string refusal; // empty: the table is exported
    };
    const Case cases[] = {
        {"engine", {"-l", "{engine}", kTable, "out"}, "", engine},
        {"engine", {"-f", kTable, "out"}, "", engine},
        {"engine", {"-f", "-l", "{engine}", kTable, "out"}, "", engine},
        {"engine", {}, oneEntry(R"("loader": "{engine}")"), engine},
        {"engine", {}, oneEntry(R"("loader": "")"), engine},
        {"engine", {}, oneEntry(R"("force-loader": true)"), engine},
        {"engine", {}, oneEntry(R"("force-loader": false)"), engine},
        {"engine", {}, oneEntry(R"("loader": null, "force-loader": 0)"), engine},
        {"engine", {}, oneEntry(R"("loader": null)"), ""},
        {"engine", {}, oneEntry(R"("force-loader": null)"), ""},
        {"engine", {kTable, "out"}, R"({"loader": "{engine}"})", ""},
        {"engine", {kTable, "out"}, R"({"force-loader": true})", ""},
        {"engine", {kTable, "out"}, R"({"loader": "{engine}", "force-loader": true})", ""},
        {"engine", {}, oneEntry("", R"("loader": "{engine}", "force-loader": true)"), ""},
        {"engine", {kTable, "out"}, "", ""},
        {"no_param", {"--null-backslash-escapes", kTable, "out"}, "", noParameter},
        {"no_param", {kTable, "out"}, "", ""},
        {"plain", {"--null-backslash-escapes", kTable, "out"}, "", ""},
        // An entry's loader keys choose no node: the run neither warns of
        // nor goes to a loader that listens nowhere.
        {"plain", {}, oneEntry(R"("loader": "{dead}")"), ""},
        {"plain", {"-f"}, oneEntry(R"("loader": "{dead}")"), ""},
        {"plain", {}, oneEntry(R"("loader": "{dead}", "force-loader": true)"), ""},
    };
    WorkDir reference;
    const std::string rows = psqlOutput(reference, "COPY sales.orders TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(rows));
    const Holes holes = addresses();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.queen) + " " + joined(c.args, c.mapFile));
        WorkDir dir;
        Args args = at(c.queen) + Args{"-w", kPassword} + filled(c.args, holes);
        if (!c.mapFile.empty()) {
            dir.write("map.json", filled(c.mapFile, holes));
            args = args + Args{"-m", "map.json"};
        }
        const size_t from = requestLogLines(cluster().requestLog());
        RunResult r = runExport(dir, args);
        const std::string node = via(cluster().address(c.queen));
        const bool fromMap = contains(c.mapFile, "exportconfig");
        const NodeTrace trace = traceOf(cluster().requestLog(), from, c.queen);
        if (c.refusal.empty()) {
            EXPECT_EQ(0, r.code);
            EXPECT_EQ(node + (fromMap ? kDoneFromMap : kDone), r.err);
            EXPECT_EQ(rows, dir.exists("out") ? dir.read("out") : "<no file>");
            EXPECT_TRUE(holds(trace.statements, kCopy));
        } else {
            EXPECT_EQ(3, r.code);
            EXPECT_EQ(node + c.refusal + "\nExit code: 3\n", r.err);
            EXPECT_EQ(std::vector<std::string>{}, filesMade(dir, {"map.json"}));
            EXPECT_FALSE(holds(trace.statements, kCopy));
        }
    }
}

// When the export's own login fails (here at the type catalogue of the
// loader "broken"), the exit code tells the roads apart: a loader given and
// forced, from either source, ends with 3 and names the "preferred loader";
// every other road (a forced loader without a loader, a preferred loader
// without force, neither) ends with 5. The command line wins over the map
// file's keys of the same meaning. The run ends there: neither the other
// loader nor the queen is tried after the probe chose "broken". With single
// sign-on a forced loader that cannot be reached ends with 5 and the
// session's own reason, the database named.
TEST_F(ExportRefusals, FailedExportLoginExitCodeOfEachRoad) {
    ASSERT_TRUE(cluster().started()) << cluster().failure();
    const std::string forced =
        "Exporting tuples using node '{broken}'.\nCould not connect to database 'dunmere' on "
        "preferred loader '{broken}'. Are these settings correct?\nExit code: 3\n";
    const std::string chosen =
        "Trying to connect to the loader '{broken}'.\nExporting tuples using node '{broken}'.\n"
        "Could not connect to database 'dunmere' on loader '{broken}'. Is the database correct "
        "and the loader IP for this node configured correctly?\nExit code: 5\n";
    struct Case {
        Args args;
        std::string mapFile;
        int code; // 3: the forced road, which asks the queen nothing
    };
    const Case cases[] = {
        {{}, "", 5},
        {{"-f", "-l", "{broken}"}, "", 3},
        {{"-f"}, "", 5},
        {{"-l", "{broken}"}, "", 5},
        {{}, R"({"force-loader": true})", 5},
        {{}, R"({"loader": "{broken}", "force-loader": true})", 3},
        {{}, R"({"loader": "{broken}", "force-loader": "false"})", 3},
        {{}, R"({"loader": "{broken}"})", 5},
        {{"-f"}, R"({"loader": "{broken}"})", 3},
        {{"-f"}, R"({"loader": "{broken}", "force-loader": false})", 3},
        {{"-f"}, R"({"force-loader": false})", 5},
        {{"-l", "{broken}"}, R"({"force-loader": true})", 3},
        {{"-l", "{broken}"}, R"({"force-loader": false})", 5},
        {{"-l", "{broken}"}, R"({"loader": "{finder}", "force-loader": true})", 3},
    };
    const Holes holes = addresses();
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args, c.mapFile));
        WorkDir dir;
        Args args = at("finder") + Args{"-w", kPassword} + filled(c.args, holes);
        if (!c.mapFile.empty()) {
            dir.write("map.json", filled(c.mapFile, holes));
            args = args + Args{"-m", "map.json"};
        }
        const size_t from = requestLogLines(cluster().requestLog());
        RunResult r = runExport(dir, args + Args{kTable, "out"});
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(filled(c.code == 3 ? forced : chosen, holes), r.err);
        EXPECT_EQ(std::vector<std::string>{}, filesMade(dir, {"map.json"}));
        EXPECT_EQ(c.code != 3, traceOf(cluster().requestLog(), from, "finder").asked);
        EXPECT_EQ(std::vector<std::string>{},
                  traceOf(cluster().requestLog(), from, "finder").statements);
        EXPECT_EQ(std::vector<std::string>{},
                  traceOf(cluster().requestLog(), from, "broken").statements);
        EXPECT_FALSE(traceOf(cluster().requestLog(), from, "spare").asked);
    }

    WorkDir dir;
    const std::string dead = cluster().address("dead");
    RunResult sso = runExport(
        dir, at("finder") + Args{"-d", "sales", "--enable-sso", "-f", "-l", dead, kTable, "out"});
    EXPECT_EQ(5, sso.code);
    EXPECT_EQ("WARN: Flag -U will be ignored when --enable-sso is specified\n" + via(dead) +
                  "Could not connect to database 'sales' on loader '" + dead +
                  "'. Error: Failed to connect to " + dead +
                  ". Please check the host address.\nExit code: 5\n",
              sso.err);
    EXPECT_FALSE(dir.exists("out"));
}

// A script is opened when its turn comes: one that cannot be opened ends the
// run there with exit 3, whichever way it is named. What was written before
// stays, the table of a failed end script whole.
TEST_F(ExportRefusals, ScriptThatCannotBeOpened) {
    ASSERT_TRUE(cluster().started()) << cluster().failure();
    WorkDir reference;
    const std::string orders = psqlOutput(reference, "COPY sales.orders TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(orders));
    const std::string log = psqlOutput(reference, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(log));
    const std::string orderLine = "3 tuples were exported from table 'sales.orders'\n";
    struct Case {
        Args args;
        std::string mapFile;
        std::string missing;     // the name the message gives
        std::string shownBefore; // per-table lines before the message
        std::vector<std::pair<std::string, std::string>> files; // what the run leaves
        bool copied;                                            // a COPY was sent
    };
    const Case cases[] = {
        {{"-B", "missing.sql", kTable, "out"}, "", "missing.sql", "", {}, false},
        {{"-E", "missing.sql", kTable, "out"}, "", "missing.sql", "", {{"out", orders}}, true},
        {{"-B", ".", kTable, "out"}, "", ".", "", {}, false},
        {{"-E", "no/such/dir/e.sql", kTable, "out"},
         "",
         "no/such/dir/e.sql",
         "",
         {{"out", orders}},
         true},
        {{}, oneEntry(R"("begin-script": "missing.sql")"), "missing.sql", "", {}, false},
        {{},
         oneEntry(R"("end-script": "missing.sql")"),
         "missing.sql",
         "",
         {{"out", orders}},
         true},
        {{},
         R"({"exportconfig": [{"table": "sales.orders", "fileprefix": "out"},
             {"table": "stdin_log", "fileprefix": "log", "begin-script": "missing.sql"}]})",
         "missing.sql",
         orderLine,
         {{"out", orders}},
         true},
        {{},
         R"({"exportconfig": [{"table": "sales.orders", "fileprefix": "out"},
             {"table": "stdin_log", "fileprefix": "log", "end-script": "missing.sql"}]})",
         "missing.sql",
         orderLine,
         {{"log", log}, {"out", orders}},
         true},
        // The system would open the name up to its NUL: the file beside it.
        {{},
         oneEntry(R"("begin-script": "present.sql\u0000.txt")"),
         std::string("present.sql\0.txt", 16),
         "",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args, c.mapFile));
        WorkDir dir;
        dir.write("present.sql", "SELECT 1;\n");
        Args args = at("plain") + Args{"-w", kPassword} + c.args;
        if (!c.mapFile.empty()) {
            dir.write("map.json", c.mapFile);
            args = args + Args{"-m", "map.json"};
        }
        const size_t from = requestLogLines(cluster().requestLog());
        RunResult r = runExport(dir, args);
        EXPECT_EQ(3, r.code);
        EXPECT_EQ(via(cluster().address("plain")) + c.shownBefore +
                      "Error opening file: " + c.missing + "\nExit code: 3\n",
                  r.err);
        std::vector<std::string> names;
        for (const auto& file : c.files) {
            names.push_back(file.first);
            EXPECT_EQ(file.second, dir.exists(file.first) ? dir.read(file.first) : "<no file>")
                << file.first;
        }
        EXPECT_EQ(names, filesMade(dir, {"map.json", "present.sql"}));
        const std::vector<std::string> sent =
            traceOf(cluster().requestLog(), from, "plain").statements;
        EXPECT_EQ(c.copied, holds(sent, kCopy));
        for (const std::string& statement : sent)
            EXPECT_EQ(std::string::npos, statement.find("SELECT 1")) << "a script ran";
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
