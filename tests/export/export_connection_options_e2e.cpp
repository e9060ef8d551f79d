// Every option and map-file root key that reaches a node, read where it
// lands: the node each connection of a run went to (address and port), the
// user name and database of each login (the node choice's login to the
// queen, the internal account's login of the loader query, the probes, the
// export's own login), and the statements sent, all from the nodes' request
// log. A password never shows in that log: the node's refusal of a wrong one
// is what shows which one was sent. The defaults are read the same way
// (localhost, port 2406, the user and database "dunmere", the internal
// account), and so are the priorities: each map-file key alone, and the
// command line's value above it.
//
// Each value differs from its default and from the values of its siblings
// (user, database, internal user and password), so that a value dropped,
// swapped with a sibling's or replaced by another default changes a login of
// the trace. Time-outs show as outcomes: against a node that answers the
// type catalogue load after the login 10 seconds late, -t 2 and "timeout" 2
// fail the run and the default lets it export; against a node that never
// answers, the default ends the run. Every run is under a guard that kills
// a run waiting without end.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kUser = "wire_user";
const char* const kDatabase = "wire_db";
const char* const kPassword = "wire-pass";
const char* const kTable = "sales.orders";
const char* const kDone = "3 tuples were successfully exported from table 'sales.orders'.\n";
const char* const kLoaderQuery =
    "/* NOVXL */select ipaddr, loaderip from qz_physical_node_state where type = 'loader' and "
    "state = 'active';";

// What the nodes were asked, one entry a request that shows where a value
// landed: "<node> login <user>@<database>" (the first round of a login),
// "<node> node information" and "<node> <statement>".
using Trace = std::vector<std::string>;

Trace traceSince(const std::string& log, size_t from) {
    Trace trace;
    visitRequestLog(log, from, [&](const Json::Value& entry) {
        const std::string node = entry["node"].asString();
        const Json::Value& userInfo = entry["fields"]["authData"]["userInfo"];
        switch (entry["method"].asInt()) {
            case 2:
                if (userInfo.isMember("userName")) {
                    trace.push_back(node + " login " + userInfo["userName"].asString() + "@" +
                                    userInfo["dbName"].asString());
                }
                break;
            case 4: trace.push_back(node + " " + entry["statement"].asString()); break;
            case 22: trace.push_back(node + " node information"); break;
            default: break;
        }
    });
    return trace;
}

Trace login(const std::string& node, const std::string& account) {
    return {node + " login " + account};
}

// The node choice's login to a queen that offers the node-information call,
// and the call.
Trace nodeInformationRoad(const std::string& queen, const std::string& account) {
    return {queen + " login " + account, queen + " node information"};
}

// The node choice's login to a queen without the node-information call, the
// internal account's login there (always to the database "dunmere") and the
// loader query.
Trace loaderQueryRoad(const std::string& queen, const std::string& account,
                      const std::string& internalUser) {
    return {queen + " login " + account, queen + " login " + internalUser + "@dunmere",
            queen + " " + kLoaderQuery};
}

// The export's login and its statements; `escapes` is the value the session
// parameter is set to.
Trace exportOn(const std::string& node, const std::string& account,
               const std::string& escapes = "f") {
    return {node + " login " + account,
            node + " /* NOVXL */SHOW enable_copy_null_backslash_escapes;",
            node + " SET SESSION enable_copy_null_backslash_escapes = '" + escapes + "';",
            node + " COPY sales.orders TO STDOUT ;"};
}

std::string tried(const std::string& address) {
    return "Trying to connect to the loader '" + address + "'.\n";
}

std::string via(const std::string& address) {
    return "Exporting tuples using node '" + address + "'.\n";
}

std::string loginFailed(const std::string& database, const std::string& node) {
    return "Failed to connect to the queen database or to retrieve loader information. Will use "
           "the queen node.\n" +
           via(node) + "Could not connect to database '" + database + "' on loader '" + node +
           "'. Is the database correct and the loader IP for this node configured "
           "correctly?\nExit code: 5\n";
}

// One run: its options (a map file's text, a line typed at the password
// prompt) and what it must leave: the exit code, the whole standard error,
// the trace. "{name}" stands for a node's address, "{name.port}" for its
// port. A run that succeeds exports sales.orders to standard output.
struct Row {
    const char* name;
    Args args;
    const char* mapFile;
    const char* typed;
    int code;
    std::string err;
    Trace trace;
};

const Args kAccount{"-U", kUser, "-d", kDatabase, "-w", kPassword};
const Args kQueen{"-h", "127.0.0.1", "-p", "{queen.port}"};
const std::string kWho = std::string(kUser) + "@" + kDatabase;

// The nodes: a queen that reports both loaders by the node-information
// call; queens without that call, with the built-in internal account and
// with one whose user or password is not the built-in one; a queen that
// names no loader; two more such queens at port 2406, each on a loopback
// address of its own; a queen that answers the type catalogue load 10
// seconds late; one that never answers. Every node takes the password
// kPassword for the users wire_user, map_user and dunmere.
std::string clusterConfig(const std::string& home, const std::string& away) {
    const std::string users =
        R"("users": {"wire_user": "wire-pass", "map_user": "wire-pass", "dunmere": "wire-pass"})";
    const std::string queryRoad =
        R"("node_info": false, "node_state_rows": [["{loader1}", "", "loader", "active"]])";
    const std::string lone = R"("node_info_rows": [])";
    const auto node = [&](const std::string& name, const std::string& settings) {
        return R"({"name": ")" + name + R"(", )" + users + ", " + settings + "}";
    };
    return R"({"nodes": [)" +
           node("queen", R"("node_info_rows": [["{loader1}", "loader", "active", ""],
                                               ["{loader2}", "loader", "active", ""]])") +
           ", " + node("loader1", R"("role": "loader")") + ", " +
           node("loader2", R"("role": "loader")") + ", " + node("builtin_account", queryRoad) +
           ", " + node("own_user", queryRoad + R"(, "internal_account": {"database": "dunmere",
                "user": "wire_internal", "password": "_kop_vastremu"})") +
           ", " + node("own_password", queryRoad + R"(, "internal_account": {"database": "dunmere",
                "user": "_dun_internal", "password": "wire-internal-pass"})") +
           ", " + node("home", R"("address": ")" + home + R"(", "port": 2406, )" + lone) + ", " +
           node("away", R"("address": ")" + away + R"(", "port": 2406, )" + lone) + ", " +
           node("lone", lone) + ", " +
           node("stall", lone + R"(, "faults": [{"name": "slow_reply", "seconds": 10,
                "method": 7}])") +
           ", " + node("silent", R"("silent": true)") + "]}";
}

class ExportConnectionOptions : public ::testing::Test {
protected:
    // Port 2406 is shared by every loopback address: the two nodes there
    // take addresses outside the blocks of the clusters' loaders, another
    // pair when a parallel test holds these.
    static void SetUpTestSuite() {
        for (int attempt = 0; attempt < 8 && cluster_ == nullptr; ++attempt) {
            const std::string host = std::to_string(2 + (getpid() + 37 * attempt) % 250);
            std::unique_ptr<testnode::NodeCluster> cluster(
                new testnode::NodeCluster(clusterConfig("127.0.16." + host, "127.0.17." + host)));
            if (cluster->started()) {
                cluster_ = cluster.release();
            } else {
                failure_ = cluster->failure();
            }
        }
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(nullptr, cluster_) << failure_; }

    static std::string expand(std::string text) {
        static const char* const kNodes[] = {
            "queen", "loader1", "loader2", "builtin_account", "own_user", "own_password",
            "home",  "away",    "stall",   "silent",          "lone"};
        for (const char* node : kNodes) {
            text = replaced(text, "{" + std::string(node) + ".port}",
                            std::to_string(cluster_->port(node)));
            text = replaced(text, "{" + std::string(node) + "}", cluster_->address(node));
        }
        return text;
    }

    static std::string replaced(std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    // Runs each row under a guard that kills it after `guardSeconds` (exit
    // 137), and compares.
    static void check(const std::vector<Row>& rows, int guardSeconds) {
        WorkDir dir;
        const std::string exported = psqlOutput(dir, std::string("COPY ") + kTable + " TO STDOUT");
        const std::string guard = "timeout -s KILL " + std::to_string(guardSeconds);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Args args;
            for (const std::string& a : row.args) args.push_back(expand(a));
            if (*row.mapFile != '\0') {
                dir.write("map.json", expand(row.mapFile));
                args = args + Args{"-m", "map.json"};
            }
            const size_t from = requestLogLines(cluster_->requestLog());
            // OSTYPE=msys: the prompt reads standard input.
            RunResult r = runExport(dir, args + Args{kTable}, row.typed,
                                    (*row.typed != '\0' ? "OSTYPE=msys " : "") + guard);
            EXPECT_EQ(row.code, r.code);
            EXPECT_EQ(expand(row.err), r.err);
            EXPECT_EQ(row.code == 0 ? exported : "", r.out);
            EXPECT_EQ(row.trace, traceSince(cluster_->requestLog(), from));
        }
    }

    static testnode::NodeCluster* cluster_;
    static std::string failure_;
};

testnode::NodeCluster* ExportConnectionOptions::cluster_ = nullptr;
std::string ExportConnectionOptions::failure_;

// The command line's options, each where it lands, and the defaults of the
// host, the port, the user, the database and the internal account.
TEST_F(ExportConnectionOptions, CommandLineReachesEachLogin) {
    const std::string prompt = "Enter password for user wire_user: \n";
    const std::vector<Row> rows = {
        {"-h -p -U -d -w", kQueen + kAccount, "", "", 0,
         tried("{loader1}") + via("{loader1}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader1", kWho) + exportOn("loader1", kWho)},
        {"-W", kQueen + Args{"-U", kUser, "-d", kDatabase, "-W"}, "", "wire-pass\n", 0,
         prompt + tried("{loader1}") + via("{loader1}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader1", kWho) + exportOn("loader1", kWho)},
        {"-W above -w", kQueen + Args{"-U", kUser, "-d", kDatabase, "-w", "not-the-password", "-W"},
         "", "wire-pass\n", 0, prompt + tried("{loader1}") + via("{loader1}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader1", kWho) + exportOn("loader1", kWho)},
        {"-l", kQueen + kAccount + Args{"-l", "{loader2}"}, "", "", 0,
         tried("{loader2}") + via("{loader2}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader2", kWho) + exportOn("loader2", kWho)},
        // Forced: the loader at the loader port, the host itself at -p.
        {"-f -l loader", kQueen + kAccount + Args{"-f", "-l", "{loader2}"}, "", "", 0,
         via("{loader2}") + kDone, exportOn("loader2", kWho)},
        {"-f -l host", kQueen + kAccount + Args{"-f", "-l", "127.0.0.1"}, "", "", 0,
         via("127.0.0.1") + kDone, exportOn("queen", kWho)},
        // The long names, each with the value after "=" or as the next
        // argument.
        {"--hostname --port --username --dbname --password --loader",
         Args{"--hostname=127.0.0.1", "--port", "{queen.port}", "--username=wire_user", "--dbname",
              kDatabase, "--password=wire-pass", "--loader", "{loader2}"},
         "", "", 0, tried("{loader2}") + via("{loader2}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader2", kWho) + exportOn("loader2", kWho)},
        {"--password-prompt", kQueen + Args{"-U", kUser, "-d", kDatabase, "--password-prompt"}, "",
         "wire-pass\n", 0, prompt + tried("{loader1}") + via("{loader1}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader1", kWho) + exportOn("loader1", kWho)},
        {"--force-loader --loader",
         kQueen + kAccount + Args{"--force-loader", "--loader={loader2}"}, "", "", 0,
         via("{loader2}") + kDone, exportOn("loader2", kWho)},
        {"no -h: localhost", Args{"-p", "{queen.port}"} + kAccount, "", "", 0,
         tried("{loader1}") + via("{loader1}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader1", kWho) + exportOn("loader1", kWho)},
        // A queen that names no loader: the node line shows the host's own
        // name, so a default of 127.0.0.1 would not pass for localhost.
        {"no -h: the name localhost", Args{"-p", "{lone.port}"} + kAccount, "", "", 0,
         via("localhost") + kDone, nodeInformationRoad("lone", kWho) + exportOn("lone", kWho)},
        {"-h, no -p: port 2406", Args{"-h", "{home}"} + kAccount, "", "", 0, via("{home}") + kDone,
         nodeInformationRoad("home", kWho) + exportOn("home", kWho)},
        {"no -U, no -d: dunmere", kQueen + Args{"-w", kPassword}, "", "", 0,
         tried("{loader1}") + via("{loader1}") + kDone,
         nodeInformationRoad("queen", "dunmere@dunmere") + login("loader1", "dunmere@dunmere") +
             exportOn("loader1", "dunmere@dunmere")},
        {"built-in internal account",
         Args{"-h", "127.0.0.1", "-p", "{builtin_account.port}"} + kAccount, "", "", 0,
         tried("{loader1}") + via("{loader1}") + kDone,
         loaderQueryRoad("builtin_account", kWho, "_dun_internal") + login("loader1", kWho) +
             exportOn("loader1", kWho)},
    };
    check(rows, 120);
}

// The statements of -B and -E around the COPY, and the session parameter as
// --null-backslash-escapes sets it.
TEST_F(ExportConnectionOptions, ScriptsAndTheSessionParameter) {
    const Args forced = kQueen + kAccount + Args{"-f", "-l", "127.0.0.1"};
    WorkDir scripts;
    writeFile(scripts.path() / "begin.sql", "SELECT 'begin script';\n");
    writeFile(scripts.path() / "end.sql", "SELECT 'end script';\n");
    const Trace session = {"queen login " + kWho,
                           "queen /* NOVXL */SHOW enable_copy_null_backslash_escapes;",
                           "queen SET SESSION enable_copy_null_backslash_escapes = 'f';"};
    const std::vector<Row> rows = {
        {"-B -E", forced + Args{"-B", scripts.file("begin.sql"), "-E", scripts.file("end.sql")}, "",
         "", 0, via("127.0.0.1") + kDone,
         session + Trace{"queen SELECT 'begin script';", "queen COPY sales.orders TO STDOUT ;",
                         "queen SELECT 'end script';"}},
        {"--begin-script --end-script",
         forced + Args{"--begin-script", scripts.file("begin.sql"),
                       "--end-script=" + scripts.file("end.sql")},
         "", "", 0, via("127.0.0.1") + kDone,
         session + Trace{"queen SELECT 'begin script';", "queen COPY sales.orders TO STDOUT ;",
                         "queen SELECT 'end script';"}},
        {"--null-backslash-escapes", forced + Args{"--null-backslash-escapes"}, "", "", 0,
         via("127.0.0.1") + kDone, exportOn("queen", kWho, "t")},
    };
    check(rows, 120);
}

// Each root key of the map file alone, then below the command line's
// value, where the command line has one. "force-loader" both ways: true
// forces the command line's loader, and -f wins over false.
TEST_F(ExportConnectionOptions, MapFileRootKeysAloneAndBelowTheCommandLine) {
    const std::string viaLoader1 = tried("{loader1}") + via("{loader1}") + kDone;
    const Trace throughQueen =
        nodeInformationRoad("queen", kWho) + login("loader1", kWho) + exportOn("loader1", kWho);
    const std::string mapWho = std::string(kUser) + "@map_db";
    const std::vector<Row> rows = {
        {"hostname", Args{"-U", kUser, "-d", kDatabase, "-w", kPassword},
         R"({"hostname": "{away}"})", "", 0, via("{away}") + kDone,
         nodeInformationRoad("away", kWho) + exportOn("away", kWho)},
        {"-h above hostname", Args{"-h", "{home}"} + kAccount, R"({"hostname": "{away}"})", "", 0,
         via("{home}") + kDone, nodeInformationRoad("home", kWho) + exportOn("home", kWho)},
        {"port", Args{"-h", "127.0.0.1"} + kAccount, R"({"port": {queen.port}})", "", 0, viaLoader1,
         throughQueen},
        {"-p above port", kQueen + kAccount, R"({"port": {builtin_account.port}})", "", 0,
         viaLoader1, throughQueen},
        {"dbname", kQueen + Args{"-U", kUser, "-w", kPassword}, R"({"dbname": "map_db"})", "", 0,
         viaLoader1,
         nodeInformationRoad("queen", mapWho) + login("loader1", mapWho) +
             exportOn("loader1", mapWho)},
        {"-d above dbname", kQueen + kAccount, R"({"dbname": "map_db"})", "", 0, viaLoader1,
         throughQueen},
        {"username", kQueen + Args{"-d", kDatabase, "-w", kPassword}, R"({"username": "map_user"})",
         "", 0, viaLoader1,
         nodeInformationRoad("queen", "map_user@wire_db") + login("loader1", "map_user@wire_db") +
             exportOn("loader1", "map_user@wire_db")},
        {"-U above username", kQueen + kAccount, R"({"username": "map_user"})", "", 0, viaLoader1,
         throughQueen},
        {"password", kQueen + Args{"-U", kUser, "-d", kDatabase}, R"({"password": "wire-pass"})",
         "", 0, viaLoader1, throughQueen},
        {"-w above password", kQueen + kAccount, R"({"password": "not-the-password"})", "", 0,
         viaLoader1, throughQueen},
        {"loader", kQueen + kAccount, R"({"loader": "{loader2}"})", "", 0,
         tried("{loader2}") + via("{loader2}") + kDone,
         nodeInformationRoad("queen", kWho) + login("loader2", kWho) + exportOn("loader2", kWho)},
        // The queen itself as -l: neither the map file's loader nor the
        // queen's first one.
        {"-l above loader", kQueen + kAccount + Args{"-l", "127.0.0.1"},
         R"({"loader": "{loader2}"})", "", 0, tried("127.0.0.1") + via("127.0.0.1") + kDone,
         nodeInformationRoad("queen", kWho) + login("queen", kWho) + exportOn("queen", kWho)},
        {"force-loader true", kQueen + kAccount + Args{"-l", "{loader2}"},
         R"({"force-loader": true})", "", 0, via("{loader2}") + kDone, exportOn("loader2", kWho)},
        {"-f above force-loader false", kQueen + kAccount + Args{"-f", "-l", "{loader2}"},
         R"({"force-loader": false})", "", 0, via("{loader2}") + kDone, exportOn("loader2", kWho)},
        // The internal account's keys, each alone against a queen whose
        // internal account differs from the built-in one in that key only.
        {"internal-user", Args{"-h", "127.0.0.1", "-p", "{own_user.port}"} + kAccount,
         R"({"internal-user": "wire_internal"})", "", 0, viaLoader1,
         loaderQueryRoad("own_user", kWho, "wire_internal") + login("loader1", kWho) +
             exportOn("loader1", kWho)},
        {"internal-password", Args{"-h", "127.0.0.1", "-p", "{own_password.port}"} + kAccount,
         R"({"internal-password": "wire-internal-pass"})", "", 0, viaLoader1,
         loaderQueryRoad("own_password", kWho, "_dun_internal") + login("loader1", kWho) +
             exportOn("loader1", kWho)},
    };
    check(rows, 120);
}

// -t, and the map file's "timeout", bound the type catalogue load after the
// login: the node answers it 10 seconds late, so a login given 2 seconds
// fails and one given the default's 30 succeeds. Each connection of the run
// keeps the time-out: an export login that fell back to the default, or to
// no limit, would outwait the late answer and export the table. The guard
// is a hang guard only.
TEST_F(ExportConnectionOptions, TimeoutBoundsTheTypeCatalogueLoad) {
    const Args stall = Args{"-h", "127.0.0.1", "-p", "{stall.port}"} + kAccount;
    const std::string failed = loginFailed(kDatabase, "127.0.0.1");
    const Trace logins = login("stall", kWho) + login("stall", kWho);
    const std::vector<Row> rows = {
        {"-t", stall + Args{"-t", "2"}, "", "", 5, failed, logins},
        {"--timeout", stall + Args{"--timeout=2"}, "", "", 5, failed, logins},
        {"timeout", stall, R"({"timeout": 2})", "", 5, failed, logins},
        // 0 is no limit: a run that took it would outwait the late answer.
        {"-t above timeout", stall + Args{"-t", "2"}, R"({"timeout": 0})", "", 5, failed, logins},
        // The default outlasts the late answer; the forced node asks no node
        // choice, so the run waits for it once.
        {"no -t", stall + Args{"-f", "-l", "127.0.0.1"}, "", "", 0, via("127.0.0.1") + kDone,
         exportOn("stall", kWho)},
    };
    check(rows, 45);
}

// Without -t a node that takes the connection and never answers ends the run
// at the default time-out, once for the node choice's login and once for
// the export's: a failure, not a wait without end, which the guard (well
// beyond twice the default) would end with exit code 137.
TEST_F(ExportConnectionOptions, WithoutTimeoutASilentNodeEndsTheRun) {
    check({{"no -t", Args{"-h", "127.0.0.1", "-p", "{silent.port}"} + kAccount, "", "", 5,
            loginFailed(kDatabase, "127.0.0.1"), Trace{}}},
          150);
}

} // namespace
} // namespace exporttest
} // namespace oxlen
