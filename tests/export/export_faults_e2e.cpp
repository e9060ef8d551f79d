// The faults on trelvane_export's road, black-box: the test node's fault
// switches (connections closed at each point of the road, malformed and
// split COPY streams, failed calls, silent and slow nodes) and the operating
// system (a full disk, a reader that stops early, signals). Every fault ends
// the run with a non-zero exit code and a message that names what failed,
// never with a success summary; split or coalesced bytes change nothing of
// the output, and a slow login is waited for as long as -t says.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"
#include "tests/support/row_tests.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kSuccess = "successfully";

// One fault of the road: a node with these settings, the table exported
// through it and the whole standard error expected ("{node}" stands for the
// node's address).
struct RoadFault {
    const char* name;
    const char* settings;
    const char* table;
    int code;
    const char* err;
};

const char* const kLoginFailed =
    "Failed to connect to the queen database or to retrieve loader information. Will use the "
    "queen node.\nExporting tuples using node '{node}'.\nCould not connect to database "
    "'dunmere' on loader '{node}'. Is the database correct and the loader IP for this node "
    "configured correctly?\nExit code: 5\n";

const RoadFault kRoadFaults[] = {
    // The connection closed at each point of the road.
    {"closed_login_round1", R"("faults": [{"name": "status4_close", "method": 2, "round": 1}])",
     "stdin_log", 5, kLoginFailed},
    {"closed_login_round2", R"("faults": [{"name": "status4_close", "method": 2, "round": 2}])",
     "stdin_log", 5, kLoginFailed},
    {"closed_after_execute_reply",
     R"("faults": [{"name": "close_after_execute_reply", "method": 4, "match": "^COPY"}])",
     "volume_rows", 5,
     "Exporting tuples using node '{node}'.\n:  Database connection broken\nLast table "
     "processed was: 'volume_rows'\nExit code: 5\n"},
    {"closed_in_copydata_header",
     R"("faults": [{"name": "close_in_copy_header", "method": 4, "match": "^COPY"}])",
     "volume_rows", 5,
     "Exporting tuples using node '{node}'.\nConnection Closed Unexpectedly\nExit code: 5\n"},
    // Every row was written before the connection went: still no success.
    {"closed_before_command_complete",
     R"("faults": [{"name": "close_before_command_complete", "method": 4, "match": "^COPY"}])",
     "volume_rows", 5,
     "Exporting tuples using node '{node}'.\nConnection Closed Unexpectedly\nExit code: 5\n"},
    // The server fails the COPY after the first rows, its CopyFail without
    // and with a body: a network failure of the table, never an internal
    // error and never success.
    {"server_failed_copy",
     R"("faults": [{"name": "server_failed_copy", "method": 4, "match": "^COPY"}])", "volume_rows",
     5,
     "Exporting tuples using node '{node}'.\nGetting data from the network failed;\nExit code: "
     "5\n"},
    {"server_failed_copy_with_bodies",
     R"("faults": [{"name": "server_failed_copy", "bodies": true, "method": 4, "match": "^COPY"}])",
     "volume_rows", 5,
     "Exporting tuples using node '{node}'.\nGetting data from the network failed;\nExit code: "
     "5\n"},
    // Malformed COPY streams. A broken COPY message is an error of the COPY
    // layer, which the program reports as an internal error (exit 2).
    {"copydata_length_above_the_cap",
     R"("faults": [{"name": "huge_copydata_length", "method": 4, "match": "^COPY"}])",
     "volume_rows", 2,
     "Exporting tuples using node '{node}'.\nAn internal error to trelvane_export was "
     "detected.\nExit code: 2\n"},
    {"error_in_place_of_copy_response",
     R"("faults": [{"name": "error_instead_of_copy_response", "method": 4, "match": "^COPY"}])",
     "volume_rows", 5,
     "Exporting tuples using node '{node}'.\nERROR:  COPY refused by the node's fault "
     "switch\nLast table processed was: 'volume_rows'\nExit code: 5\n"},
    // A COPY response the session cannot read ends the connection; the run
    // names the cause, not the state the connection was left in.
    {"broken_copy_response",
     R"("faults": [{"name": "broken_copy_response", "method": 4, "match": "^COPY"}])",
     "volume_rows", 5,
     "Exporting tuples using node '{node}'.\n:  Invalid COPY Out message length\nLast table "
     "processed was: 'volume_rows'\nExit code: 5\n"},
    {"broken_copy_response_long_error",
     R"("faults": [{"name": "broken_copy_response", "long_error": true, "method": 4, "match": "^COPY"}])",
     "volume_rows", 5,
     "Exporting tuples using node '{node}'.\n:  Invalid COPY Out message length\nLast table "
     "processed was: 'volume_rows'\nExit code: 5\n"},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The two answers of status 1 (application error) that carry no error: an
// empty message part, and a reply whose error information has no state.
// Either is an error on every call a run makes.
const char* const kStatus1Switches[] = {"status1_empty_message", "status1_no_error_state"};

const char* const kScriptLine = "SELECT 'oxlen_script_line';\n";

// Standard errors of the rows below; "{node}" stands for the address of the
// node asked, "{loader}" for the loader it lists.
const std::string kViaNode = "Exporting tuples using node '{node}'.\n";
const std::string kExported =
    kViaNode + "4 tuples were successfully exported from table 'stdin_log'.\n";
const std::string kFellBack =
    "Failed to connect to the queen database or to retrieve loader information. Will use the "
    "queen node.\n" +
    kExported;
const std::string kProbedThenQueen = "Trying to connect to the loader '{loader}'.\n" + kExported;
const std::string kNoParameter = kViaNode +
                                 "ERROR: database server does not support parameter "
                                 "enable_copy_null_backslash_escapes\nExit code: 3\n";
const std::string kAbortFailed =
    kViaNode + "Unable to execute cmd ABORT;, error is :Application error\nExit code: 3\n";
const std::string kBeginFailed =
    kViaNode + "Unable to execute cmd BEGIN;, error is :Application error\nExit code: 3\n";
const std::string kSetFailed = kViaNode +
                               "Failed to execute command: 'SET SESSION "
                               "enable_copy_null_backslash_escapes = 'f';'\nERROR:  Application "
                               "error\n\nExit code: 3\n";
const std::string kLineFailed =
    kViaNode +
    "begin.sql:1: Failed to execute command: 'SELECT "
    "'oxlen_script_line';'\nERROR:  Application error\n\nExit code: 3\n";
const std::string kCopyFailed =
    kViaNode + ":  Application error\nLast table processed was: 'stdin_log'\nExit code: 5\n";

// One call of a run answered with status 1 and no error, by each switch of
// kStatus1Switches in turn: the fault's members beside its name, which
// limit it to that call (method, round, match, user, result_of, count); more
// settings of the node; options before the table; and what the run must
// show: its exit code, its whole standard error, whether the table's file
// was made, and what the faulted connection asked after the faulted call
// (restOfFaultedConnection). Nothing that follows may take the call for a
// success: a login whose round was refused asks nothing more, the probe of
// the session parameter is followed by "ABORT;" and "BEGIN;", a refused
// COPY only by the fetch of its error.
struct CallFault {
    const char* call;
    const char* selectors;
    const char* settings;
    Args args;
    int code;
    std::string err;
    bool written;
    Args rest;
};

// The calls of a run, as the node's request log showed them for runs of
// this program (a queen with and without the node-information call, a
// loader it lists, a begin script, a node without the session parameter, a
// single-sign-on login): the logins' two rounds, each login's type
// catalogue (dataTypes, 7) and the fetches of its rows, the session
// parameter's SHOW (and after a refused one "ABORT;" and "BEGIN;"), its
// SET, a script line, the COPY, each execute with its fetches; and of the
// node choice, the node-information call (22) and its fetch, the internal
// account's login, type catalogue and loader query, and the probe of a
// listed loader. Single sign-on is in tests/sso/sso_export_e2e.cpp.
//
// The export connection's calls: each fault answers that call on every
// connection (the node choice's login as well as the export's), so the run
// must fail.
const Args kAbortBegin = {"ABORT;", "fetch", "BEGIN;", "fetch"};
const char* const kNoSessionParameter = R"("session_param": false)";
const CallFault kExportCalls[] = {
    {"login_round1", R"("method": 2, "round": 1)", "", {}, 5, kLoginFailed, false, {}},
    {"login_round2", R"("method": 2, "round": 2)", "", {}, 5, kLoginFailed, false, {}},
    {"type_catalogue", R"("method": 7)", "", {}, 5, kLoginFailed, false, {}},
    {"type_catalogue_fetch", R"("method": 5, "result_of": 7)", "", {}, 5, kLoginFailed, false, {}},
    // The fetch that ends a result, after one that brought its rows: a
    // client that checks only a result's first reply takes it for the end.
    {"type_catalogue_last_fetch",
     R"("method": 5, "result_of": 7, "fetch": 2)",
     "",
     {},
     5,
     kLoginFailed,
     false,
     {}},
    // A refused probe means a server without the parameter, which
    // --null-backslash-escapes needs.
    {"parameter_probe",
     R"("method": 4, "match": "SHOW enable_copy")",
     "",
     {"--null-backslash-escapes"},
     3,
     kNoParameter,
     false,
     kAbortBegin},
    {"parameter_probe_fetch",
     R"("method": 5, "match": "SHOW enable_copy")",
     "",
     {"--null-backslash-escapes"},
     3,
     kNoParameter,
     false,
     kAbortBegin},
    {"parameter_probe_last_fetch",
     R"("method": 5, "match": "SHOW enable_copy", "fetch": 2)",
     "",
     {"--null-backslash-escapes"},
     3,
     kNoParameter,
     false,
     kAbortBegin},
    // Without the session parameter PostgreSQL refuses the probe, and
    // "ABORT;" and "BEGIN;" follow it.
    {"abort",
     R"("method": 4, "match": "^ABORT;")",
     kNoSessionParameter,
     {},
     3,
     kAbortFailed,
     false,
     {}},
    {"abort_fetch",
     R"("method": 5, "match": "^ABORT;")",
     kNoSessionParameter,
     {},
     3,
     kAbortFailed,
     false,
     {}},
    {"begin",
     R"("method": 4, "match": "^BEGIN;")",
     kNoSessionParameter,
     {},
     3,
     kBeginFailed,
     false,
     {}},
    {"begin_fetch",
     R"("method": 5, "match": "^BEGIN;")",
     kNoSessionParameter,
     {},
     3,
     kBeginFailed,
     false,
     {}},
    {"parameter_set", R"("method": 4, "match": "^SET SESSION")", "", {}, 3, kSetFailed, false, {}},
    {"parameter_set_fetch",
     R"("method": 5, "match": "^SET SESSION")",
     "",
     {},
     3,
     kSetFailed,
     false,
     {}},
    // A begin script line fails as one with the server's error does: the
    // run stops at that line, before any export. The error has no SQL state
    // of the data or connection classes, so it is another error (exit code
    // 3). Only the line's first execute or fetch gets the fault: a client
    // that took it for success and went on would get the line's real
    // outcome, not the fault again without end.
    {"script_line",
     R"("method": 4, "match": "oxlen_script_line", "count": 1)",
     "",
     {"-B", "begin.sql"},
     3,
     kLineFailed,
     false,
     {}},
    {"script_line_fetch",
     R"("method": 5, "match": "oxlen_script_line", "count": 1)",
     "",
     {"-B", "begin.sql"},
     3,
     kLineFailed,
     false,
     {}},
    {"script_line_last_fetch",
     R"("method": 5, "match": "oxlen_script_line", "fetch": 2, "count": 1)",
     "",
     {"-B", "begin.sql"},
     3,
     kLineFailed,
     false,
     {}},
    {"copy", R"("method": 4, "match": "^COPY")", "", {}, 5, kCopyFailed, false, {"fetch"}},
    // The fetch that ends the COPY, after every row has come and been
    // written: an error all the same.
    {"copy_fetch", R"("method": 5, "match": "^COPY")", "", {}, 5, kCopyFailed, true, {}},
};

// The node choice's calls: a failure there is absorbed, the run falls back
// to the queen and exports through it (after the loader, when the failed
// call is a probe's), exit code 0, and the faulted connection asks nothing
// more. The queen lists a live loader (one of the row's own for a probe,
// "probe_" in the name, which holds the fault), so a client that took the
// reply for a success would show it: it would find the loader, or take it
// after its probe, and export through it. The node choice's login is the
// run's first (count 1), the internal account's its own (user); a fetch
// faulted once would give its real rows to a client that asked again.
struct ChoiceCall {
    const char* call;
    const char* selectors;
};
const char* const kNodeInfoRoad = R"("node_info_rows": [["{loader}", "loader", "active", ""]])";
const ChoiceCall kNodeInfoCalls[] = {
    {"choice_login_round1", R"("method": 2, "round": 1, "count": 1)"},
    {"choice_login_round2", R"("method": 2, "round": 2, "count": 1)"},
    {"choice_type_catalogue", R"("method": 7, "count": 1)"},
    {"choice_type_catalogue_fetch", R"("method": 5, "result_of": 7, "count": 1)"},
    {"choice_type_catalogue_last_fetch", R"("method": 5, "result_of": 7, "fetch": 2, "count": 1)"},
    {"node_info", R"("method": 22)"},
    {"node_info_fetch", R"("method": 5, "result_of": 22, "count": 1)"},
    {"node_info_last_fetch", R"("method": 5, "result_of": 22, "fetch": 2, "count": 1)"},
    {"probe_login_round1", R"("method": 2, "round": 1, "count": 1)"},
    {"probe_login_round2", R"("method": 2, "round": 2, "count": 1)"},
};
const char* const kLoaderQueryRoad =
    R"("node_info": false, "node_state_rows": [["{loader}", "", "loader", "active"]])";
const ChoiceCall kLoaderQueryCalls[] = {
    {"internal_login_round1", R"("method": 2, "round": 1, "user": "_dun_internal")"},
    {"internal_login_round2", R"("method": 2, "round": 2, "user": "_dun_internal")"},
    {"internal_type_catalogue", R"("method": 7, "user": "_dun_internal")"},
    {"internal_type_catalogue_fetch",
     R"("method": 5, "result_of": 7, "user": "_dun_internal", "count": 1)"},
    {"internal_type_catalogue_last_fetch",
     R"("method": 5, "result_of": 7, "user": "_dun_internal", "fetch": 2, "count": 1)"},
    {"loader_query", R"("method": 4, "match": "qz_physical_node_state")"},
    {"loader_query_fetch", R"("method": 5, "match": "qz_physical_node_state", "count": 1)"},
    {"loader_query_last_fetch",
     R"("method": 5, "match": "qz_physical_node_state", "fetch": 2, "count": 1)"},
};

bool isProbe(const char* call) { return std::string(call).compare(0, 6, "probe_") == 0; }

// The node of one row and switch, and the loader of a probe row.
std::string callNode(const CallFault& c, const std::string& sw) {
    return std::string(c.call) + "__" + sw;
}
std::string probedLoader(const CallFault& c, const std::string& sw) {
    return callNode(c, sw) + "__loader";
}

std::string faultOf(const CallFault& c, const std::string& sw) {
    return R"("faults": [{"name": ")" + sw + R"(", )" + c.selectors + "}]";
}

// Exports stdin_log through the node `queen` with one call faulted and
// checks what the row says; "{loader}" stands for the node `loader`.
void checkCallFault(const testnode::NodeCluster& cluster, const std::string& queen,
                    const std::string& loader, const CallFault& c) {
    WorkDir dir;
    dir.write("begin.sql", kScriptLine);
    const size_t from = requestLogLines(cluster.requestLog());
    // A hang guard: a client that took the reply for a started COPY or for
    // rows still to come could wait without end. No row waits for anything.
    RunResult r =
        runExport(dir,
                  Args{"-h", cluster.address(queen), "-p", std::to_string(cluster.port(queen)),
                       "-U", "exporter", "-w", "exporter-pass"} +
                      c.args + Args{"stdin_log", "log"},
                  "", "timeout -s KILL 120");
    EXPECT_EQ(c.code, r.code);
    std::string err = replaced(c.err, "{node}", cluster.address(queen));
    if (!loader.empty()) err = replaced(err, "{loader}", cluster.address(loader));
    EXPECT_EQ(err, r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.written, dir.exists("log"));
    if (c.code == 0) {
        EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("log"));
    }
    EXPECT_EQ(c.rest, restOfFaultedConnection(cluster.requestLog(), from));
}

// One cluster for the whole suite: a node of its own for each fault (every
// node a queen without loaders, so no probe comes between), plus a clean
// node, a blast node, the silent ones and one slow to answer logins.
class ExportFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string nodes = node("clean", "") + ", " +
                            node("blast", R"("blast": {"table": "blast_rows", "rows": 200000,
                                "stall": true})") +
                            ", " + node("coalesced", R"("faults": [{"name": "coalesce_execute_copy",
                                "method": 4, "match": "^COPY"}])") +
                            ", " + node("bytewise", R"("faults": [{"name": "byte_at_a_time"}])") +
                            ", " + node("silent", R"("silent": true)") + ", " +
                            node("unanswered", R"("silent": "connect")") + ", " +
                            node("slow_login", R"("faults": [{"name": "slow_reply", "seconds": 3,
                                "method": 2, "round": 1}])");
        for (const RoadFault& f : kRoadFaults) nodes += ", " + node(f.name, f.settings);
        for (const CallFault& c : kExportCalls) {
            for (const char* sw : kStatus1Switches) {
                nodes += ", " + node(callNode(c, sw), std::string(c.settings) +
                                                          (*c.settings != '\0' ? ", " : "") +
                                                          faultOf(c, sw));
            }
        }
        cluster_ = new testnode::NodeCluster(R"({"nodes": [)" + nodes + "]}");
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(cluster_->started()) << cluster_->failure(); }

    static std::string node(const std::string& name, const std::string& settings) {
        return R"({"name": ")" + name +
               R"(", "role": "queen", "users": {"exporter": "exporter-pass"})" +
               (settings.empty() ? "" : ", " + settings) + "}";
    }

    // Connection options for one node; the password given or prompted for.
    static Args options(const std::string& node, bool prompt = false) {
        Args args{"-h", cluster_->address(node),
                  "-p", std::to_string(cluster_->port(node)),
                  "-U", "exporter"};
        if (prompt) {
            args.push_back("-W");
        } else {
            args.push_back("-w");
            args.push_back("exporter-pass");
        }
        return args;
    }

    static Args with(Args a, const Args& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // The program under the signal helper; its report.
    static std::map<std::string, std::string> runSignalled(const WorkDir& dir,
                                                           const std::string& mode,
                                                           const std::string& signal,
                                                           const Args& modeArgs, const Args& args) {
        std::string command = helperScriptCommand(dir, "signal_run.py") + " " + mode + " " +
                              signal + " " + shellQuoted(dir.file(".stderr"));
        for (const std::string& a : modeArgs) command += " " + shellQuoted(a);
        return runUnderHelper(dir, command, args);
    }

    static testnode::NodeCluster* cluster_;
};

testnode::NodeCluster* ExportFaults::cluster_ = nullptr;

TEST_F(ExportFaults, EachFaultOfTheRoadEndsTheRunWithItsMessage) {
    for (const RoadFault& f : kRoadFaults) {
        SCOPED_TRACE(f.name);
        WorkDir dir;
        // A client that took a failed reply for a started COPY waits for its
        // data without end: killed (exit 137) instead of holding up the
        // suite. No row waits for anything.
        RunResult r =
            runExport(dir, with(options(f.name), Args{f.table, "out"}), "", "timeout -s KILL 120");
        EXPECT_EQ(f.code, r.code);
        EXPECT_EQ(replaced(f.err, "{node}", cluster_->address(f.name)), r.err);
        EXPECT_EQ("", r.out);
    }
}

TEST_F(ExportFaults, ApplicationErrorWithoutTheErrorFailsEveryCallOfTheExport) {
    for (const CallFault& c : kExportCalls) {
        for (const char* sw : kStatus1Switches) {
            SCOPED_TRACE(callNode(c, sw));
            checkCallFault(*cluster_, callNode(c, sw), "", c);
        }
    }
}

// The execute reply, 'H' and the first rows in one write; every reply and
// every COPY byte one byte per write: the files are psql's bytes all the same.
TEST_F(ExportFaults, CoalescedAndSplitRepliesChangeNoByte) {
    struct Case {
        const char* node;
        const char* table;
        const char* rows;
    };
    const Case cases[] = {{"coalesced", "volume_rows", "100000"},
                          {"bytewise", "copy_escapes", "16"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        WorkDir dir;
        RunResult r = runExport(dir, with(options(c.node), Args{c.table, "out"}));
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ(psqlOutput(dir, std::string("COPY ") + c.table + " TO STDOUT"), dir.read("out"));
        EXPECT_EQ("Exporting tuples using node '" + cluster_->address(c.node) + "'.\n" + c.rows +
                      " tuples were successfully exported from table '" + c.table + "'.\n",
                  r.err);
    }
}

// A node that never completes the TCP connection, and one that takes it and
// then never answers the TLS handshake: with --timeout 2 each ends as a
// failed connection instead of a hang (the test's own time-out catches a
// hang). With single sign-on the message carries the session's own reason,
// which tells a connect that outlasted the time-out (the host named) from a
// connection that failed later, at its first byte. The silent login is
// ExportCommand.SilentQueenEndsAtTheTimeout.
TEST_F(ExportFaults, SilentNodesEndAtTheTimeout) {
    struct Case {
        const char* node;
        Args extra;
        std::string err;
    };
    const std::string ssoConnectFailed =
        "WARN: Flag -U will be ignored when --enable-sso is specified\n"
        "WARN: Flag -w will be ignored when --enable-sso is specified\n"
        "Failed to connect to the queen database or to retrieve loader information. Will use the "
        "queen node.\nExporting tuples using node '{node}'.\nCould not connect to database "
        "'dunmere' on loader '{node}'. Error: Failed to connect to {node}. Please check the host "
        "address.\nExit code: 5\n";
    const Case cases[] = {
        {"unanswered", {}, kLoginFailed},
        {"unanswered", {"--enable-sso"}, ssoConnectFailed},
        {"silent", {"--enable-ssl", "--ssl-self-signed-peer"}, kLoginFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + (c.extra.empty() ? "" : " " + c.extra[0]));
        WorkDir dir;
        RunResult r = runExport(dir, with(options(c.node), with(c.extra, {"-t", "2", "t", "o"})));
        EXPECT_EQ(5, r.code);
        EXPECT_EQ(replaced(c.err, "{node}", cluster_->address(c.node)), r.err);
        EXPECT_FALSE(dir.exists("o"));
    }
}

// -t takes whole numbers up to 4294967295: one longer than a socket deadline
// can hold in milliseconds gives the longest deadline, never a short one.
// Counted in milliseconds in 32 bits, each of these values would wrap to
// less than a second (4294968 s to 704 ms, 12884902 s to 112 ms, 4290672329 s
// to 296 ms), and the node answers each login three seconds late. Values
// whose milliseconds wrap to zero or beyond 2^31 - 1, such as 2147484 or
// 4294967295, would read as no deadline at all, so they could not tell a
// wrap from the whole time-out. At the other end, -t 0 is no deadline at
// all, not the shortest one: it outwaits the slow login too.
TEST_F(ExportFaults, HugeTimeoutsOutwaitASlowLogin) {
    for (const char* seconds : {"4294968", "12884902", "4290672329", "0"}) {
        SCOPED_TRACE(seconds);
        WorkDir dir;
        RunResult r =
            runExport(dir, with(options("slow_login"), {"-t", seconds, "stdin_log", "log"}));
        EXPECT_EQ(0, r.code);
        EXPECT_EQ("Exporting tuples using node '" + cluster_->address("slow_login") +
                      "'.\n4 tuples were successfully exported from table 'stdin_log'.\n",
                  r.err);
        EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("log"));
    }
}

// Removes the mount when the test ends, however it ends.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string& path) : path_(path) {
        mounted_ =
            std::system(("mount -t tmpfs -o size=1m tmpfs " + shellQuoted(path_) + " 2>/dev/null")
                            .c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) {
            EXPECT_EQ(0, std::system(("umount " + shellQuoted(path_)).c_str()));
        }
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(ExportFaults, FullDiskFailsTheWrite) {
    if (std::system("test \"$(id -u)\" = 0") != 0)
        GTEST_SKIP() << "mounting the 1 MiB tmpfs of this test needs root";
    WorkDir dir;
    const std::string disk = dir.file("disk");
    boost::filesystem::create_directory(disk);
    TmpfsMount mount(disk);
    if (!mount.mounted()) GTEST_SKIP() << "mount -t tmpfs was refused (no CAP_SYS_ADMIN?)";
    // The 100,000 rows need several MiB.
    RunResult r = runExport(dir, with(options("clean"), Args{"volume_rows", disk + "/rows"}));
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("Exporting tuples using node '" + cluster_->address("clean") +
                  "'.\nError occurred while writing to stream for file " + disk +
                  "/rows (error is: No space left on device)\nExit code: 3\n",
              r.err);
}

// A small table into a device that is always full: its rows are still in
// the output's buffer when the file is closed, and that loss is reported as
// the failed write it is, with the file's name and the system's reason.
TEST_F(ExportFaults, SmallTableIntoAFullDeviceNamesTheFileAndTheReason) {
    WorkDir dir;
    RunResult r = runExport(dir, with(options("clean"), Args{"copy_escapes", "/dev/full"}));
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("Exporting tuples using node '" + cluster_->address("clean") +
                  "'.\nError occurred while writing to stream for file /dev/full (error is: No "
                  "space left on device)\nExit code: 3\n",
              r.err);
}

// A reader that stops after 100 bytes: the next write fails with EPIPE, an
// I/O error with exit code 3, never a silent death by SIGPIPE (status 141).
// The program starts with SIGPIPE at its default action, as a user's shell
// starts it.
TEST_F(ExportFaults, ReaderLeavingEarlyIsAnIoError) {
    WorkDir dir;
    std::string command = "cd " + shellQuoted(dir.path().string()) + " && " + exportCommand();
    for (const std::string& a : with(options("clean"), Args{"volume_rows"}))
        command += " " + shellQuoted(a);
    command += " 2>.stderr </dev/null | head -c 100 >.stdout; echo ${PIPESTATUS[0]} >.rc";
    ASSERT_EQ(0, std::system(("bash -c " + shellQuoted(command)).c_str()));
    EXPECT_EQ("3\n", dir.read(".rc"));
    EXPECT_EQ(psqlOutput(dir, "COPY volume_rows TO STDOUT").substr(0, 100), dir.read(".stdout"));
    EXPECT_EQ("Exporting tuples using node '" + cluster_->address("clean") +
                  "'.\nError occurred while writing to stream for file --stdout-- (error is: "
                  "Broken pipe)\nExit code: 3\n",
              dir.read(".stderr"));
}

// Each signal that ends a process, sent while the password prompt reads the
// terminal with echo off: the process ends by that signal, as it would
// without the prompt, with the terminal's echo back on. The numbers are
// Linux's (signal(7)); glibc's SIGRTMIN is 34. In the sanitizer build the
// address sanitizer's own handlers take SIGSEGV, SIGBUS and SIGFPE and end
// the run with its report, with or without the prompt.
struct PromptSignal {
    const char* name;   // as the signal helper takes it
    const char* number; // as the helper reports the signal that ended the run
};

std::string rowLabel(const PromptSignal& sig) { return sig.name; }

// Each signal is a test of its own, so that no test's time grows with the
// number of signals.
class ExportFaultsPromptSignal : public ExportFaults,
                                 public ::testing::WithParamInterface<PromptSignal> {
protected:
    // Only the clean node: the whole suite's cluster is not needed here.
    static void SetUpTestSuite() {
        cluster_ = new testnode::NodeCluster(R"({"nodes": [)" + node("clean", "") + "]}");
    }
};

TEST_P(ExportFaultsPromptSignal, RestoresEchoAndEndsByTheSignal) {
    const PromptSignal& sig = GetParam();
    WorkDir dir;
    std::map<std::string, std::string> report = runSignalled(
        dir, "prompt", sig.name, {}, with(options("clean", true), Args{"stdin_log", "o"}));
    EXPECT_EQ(0u, report.count("hung")) << report["helper"];
    EXPECT_EQ("0", report["echo_at_prompt"]);
#if defined(__SANITIZE_ADDRESS__)
    const std::string name = sig.name;
    const bool sanitizers = name == "SIGSEGV" || name == "SIGBUS" || name == "SIGFPE";
#else
    const bool sanitizers = false;
#endif
    if (!sanitizers) {
        EXPECT_EQ(sig.number, report["signal"]);
    }
    EXPECT_EQ("1", report["echo_after"]);
    const std::string err = dir.read(".stderr");
    EXPECT_FALSE(contains(err, kSuccess)) << err;
    EXPECT_FALSE(contains(err, "Exit code")) << err;
    EXPECT_FALSE(dir.exists("o"));
}

INSTANTIATE_TEST_SUITE_P(
    EachSignal, ExportFaultsPromptSignal,
    ::testing::Values(
        PromptSignal{"SIGHUP", "1"}, PromptSignal{"SIGINT", "2"}, PromptSignal{"SIGQUIT", "3"},
        PromptSignal{"SIGILL", "4"}, PromptSignal{"SIGTRAP", "5"}, PromptSignal{"SIGABRT", "6"},
        PromptSignal{"SIGBUS", "7"}, PromptSignal{"SIGFPE", "8"}, PromptSignal{"SIGUSR1", "10"},
        PromptSignal{"SIGSEGV", "11"}, PromptSignal{"SIGUSR2", "12"}, PromptSignal{"SIGALRM", "14"},
        PromptSignal{"SIGTERM", "15"}, PromptSignal{"SIGSTKFLT", "16"},
        PromptSignal{"SIGXCPU", "24"}, PromptSignal{"SIGXFSZ", "25"},
        PromptSignal{"SIGVTALRM", "26"}, PromptSignal{"SIGPROF", "27"}, PromptSignal{"SIGIO", "29"},
        PromptSignal{"SIGPWR", "30"}, PromptSignal{"SIGSYS", "31"}, PromptSignal{"SIGRTMIN", "34"},
        PromptSignal{"SIGRTMIN+5", "39"}, PromptSignal{"SIGRTMAX", "64"}),
    testsupport::RowLabel());

// A job stopped at the password prompt and continued: while it is stopped
// the terminal echoes again; once continued the echo is off again before
// the prompt is shown anew, and the password typed then is never shown and
// logs in. Stopped under an interactive shell (which puts its own mode back
// on the terminal, and leaves the job's as it finds it after "fg") with
// Ctrl-Z, and with SIGSTOP sent from another process, which the program
// cannot catch: only its continue tells it to turn the echo off again. And
// with each stop signal under a session leader that leaves the terminal
// alone, so that the mode while stopped is the program's doing.
TEST_F(ExportFaults, StopAtThePasswordPromptRestoresTheTerminalUntilContinued) {
    const Args stops[] = {{"shell", "ctrl-z"},
                          {"shell", "SIGSTOP"},
                          {"session", "SIGTSTP"},
                          {"session", "SIGTTIN"},
                          {"session", "SIGTTOU"}};
    for (const Args& stop : stops) {
        SCOPED_TRACE(stop.back());
        WorkDir dir;
        std::string command = helperScriptCommand(dir, "job_control_run.py");
        for (const std::string& word : with(stop, {"exporter-pass"}))
            command += " " + shellQuoted(word);
        std::map<std::string, std::string> report = runUnderHelper(
            dir, command, with(options("clean", true), Args{"stdin_log", dir.file("o")}));
        EXPECT_EQ(0u, report.count("hung")) << report["hung"] << report["helper"];
        EXPECT_EQ("0", report["echo_at_prompt"]);
        EXPECT_EQ("1", report["echo_stopped"]);
        EXPECT_EQ("0", report["echo_continued"]);
        EXPECT_EQ("2", report["prompts"]);
        EXPECT_EQ("0", report["typed_shown"]);
        EXPECT_EQ("0", report["signal"]);
        EXPECT_EQ("0", report["exit"]);
        EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("o"));
    }
}

// A job stopped at the password prompt by SIGSTOP and continued in the
// background ("bg"): the terminal is the shell's, so the job neither turns
// the echo off nor shows the prompt, and stops (SIGTTOU) until "fg" brings
// it back; then the prompt comes again with the echo off and the password
// typed logs in.
TEST_F(ExportFaults, PromptContinuedInTheBackgroundLeavesTheTerminalToTheShell) {
    WorkDir dir;
    const std::string command = helperScriptCommand(dir, "job_control_run.py") +
                                " shell SIGSTOP-bg " + shellQuoted("exporter-pass");
    std::map<std::string, std::string> report = runUnderHelper(
        dir, command, with(options("clean", true), Args{"stdin_log", dir.file("o")}));
    EXPECT_EQ(0u, report.count("hung")) << report["hung"] << report["helper"];
    EXPECT_EQ("1", report["echo_background"]);
    EXPECT_EQ("1", report["prompts_background"]);
    EXPECT_EQ("0", report["echo_continued"]);
    EXPECT_EQ("2", report["prompts"]);
    EXPECT_EQ("0", report["typed_shown"]);
    EXPECT_EQ("0", report["exit"]);
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("o"));
}

// SIGTSTP and SIGCONT sent back to back at the password prompt, from 0 to 0.2
// ms apart, hundreds of times: as with a program that catches neither, the
// continue cancels the stop that came before it, so the prompt is never left
// stopped; it comes back with the echo off, and the password typed at the
// end is never shown and logs in. A stop sent right after a continue still
// stops it (every tenth round, counted apart).
TEST_F(ExportFaults, StopAndContinueBackToBackLeaveThePromptRunning) {
    const int kRounds = 300;
    WorkDir dir;
    const std::string command = helperScriptCommand(dir, "job_control_run.py") + " burst " +
                                std::to_string(kRounds) + " " + shellQuoted("exporter-pass");
    std::map<std::string, std::string> report = runUnderHelper(
        dir, command, with(options("clean", true), Args{"stdin_log", dir.file("o")}));
    EXPECT_EQ(0u, report.count("hung")) << report["hung"] << report["helper"];
    EXPECT_EQ(std::to_string(kRounds), report["rounds"]);
    EXPECT_EQ("0", report["left_stopped"]);
    EXPECT_EQ("0", report["not_stopped"]);
    EXPECT_EQ("0", report["typed_shown"]);
    EXPECT_EQ("0", report["signal"]);
    EXPECT_EQ("0", report["exit"]) << dir.read(".stderr");
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("o"));
}

// A run started with the signal ignored keeps ignoring it at the prompt: the
// password typed after the signal is taken and the export succeeds.
TEST_F(ExportFaults, SignalIgnoredByTheCallerStaysIgnoredAtThePrompt) {
    for (const char* sig : {"SIGINT", "SIGTERM"}) {
        SCOPED_TRACE(sig);
        WorkDir dir;
        std::map<std::string, std::string> report =
            runSignalled(dir, "prompt-ignored", sig, {"exporter-pass"},
                         with(options("clean", true), Args{"stdin_log", "o"}));
        EXPECT_EQ(0u, report.count("hung")) << report["helper"];
        EXPECT_EQ("0", report["signal"]);
        EXPECT_EQ("0", report["exit"]) << dir.read(".stderr");
        EXPECT_EQ("1", report["echo_after"]);
        EXPECT_TRUE(contains(dir.read(".stderr"), kSuccess)) << dir.read(".stderr");
        EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("o"));
    }
}

// The signal once the first exported bytes are in the file. The blast node
// stops its stream after the rows without ending it, so the run is still
// inside the COPY when the signal comes, however fast it got there.
TEST_F(ExportFaults, SignalMidExportEndsByTheSignal) {
    const std::map<std::string, std::string> numbers = {{"SIGINT", "2"}, {"SIGTERM", "15"}};
    for (const auto& sig : numbers) {
        SCOPED_TRACE(sig.first);
        WorkDir dir;
        std::map<std::string, std::string> report =
            runSignalled(dir, "export", sig.first, {dir.file("rows")},
                         with(options("blast"), Args{"blast_rows", "rows"}));
        EXPECT_EQ(0u, report.count("hung")) << report["helper"];
        EXPECT_EQ(0u, report.count("early")) << dir.read(".stderr");
        EXPECT_EQ(sig.second, report["signal"]);
        EXPECT_EQ("Exporting tuples using node '" + cluster_->address("blast") + "'.\n",
                  dir.read(".stderr"));
    }
}

// Probes that fail move the choice on to the next candidate: a loader that
// takes the connection and never answers (ended by --timeout) and one that
// answers the probe's login with status 1 and an empty message. The unseeded
// shuffle keeps two loaders in order. Neither is taken; the queen, last, is
// used without a probe. The time-out also bounds the queen's logins and type
// catalogue, which must succeed: it is a hang guard for them, however slow
// the machine, so the silent probe takes that long.
TEST(ExportFaultsProbe, FailedProbesMoveOnToTheNextNode) {
    testnode::NodeCluster cluster(
        R"({"nodes": [{"name": "queen", "role": "queen", "users": {"exporter": "exporter-pass"}},
            {"name": "loader1", "role": "loader", "users": {"exporter": "exporter-pass"},
             "faults": [{"name": "status1_empty_message", "method": 2}]},
            {"name": "loader2", "role": "loader", "silent": true}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    RunResult r =
        runExport(dir, {"-h", cluster.address("queen"), "-p", std::to_string(cluster.port("queen")),
                        "-U", "exporter", "-w", "exporter-pass", "-t", "20", "stdin_log", "log"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("Trying to connect to the loader '" + cluster.address("loader1") +
                  "'.\nTrying to connect to the loader '" + cluster.address("loader2") +
                  "'.\nExporting tuples using node '" + cluster.address("queen") +
                  "'.\n4 tuples were successfully exported from table 'stdin_log'.\n",
              r.err);
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("log"));
    // The probe reached loader1, and nothing after it did.
    EXPECT_EQ(std::vector<std::string>{"exporter"},
              requestsOf(cluster.requestLog(), "loader1").logins);
}

// A loader query answered with other than its two columns is no list of
// loaders: the run falls back to the queen and asks no loader, whatever the
// columns hold.
TEST(ExportFaultsNodeChoice, LoaderQueryAnsweredWithOtherColumnsFallsBackToTheQueen) {
    const std::string query = "select ipaddr, loaderip from qz_physical_node_state";
    const char* const answers[][2] = {
        {"three", "select ipaddr, loaderip, type from qz_physical_node_state"},
        {"one", "select ipaddr from qz_physical_node_state"},
    };
    std::string nodes = R"({"name": "loader1", "role": "loader", "users": {"exporter":
        "exporter-pass"}})";
    for (const auto& answer : answers) {
        nodes += R"(, {"name": ")" + std::string(answer[0]) +
                 R"(", "role": "queen", "node_info": false, "users": {"exporter": "exporter-pass"},
                 "faults": [{"name": "run_instead", "method": 4, "match": ")" +
                 query + R"(", "statement": ")" + answer[1] +
                 R"( where type = 'loader' and state = 'active';"}]})";
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + nodes + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer[0]);
        WorkDir dir;
        const std::string queen = cluster.address(answer[0]);
        RunResult r = runExport(dir, {"-h", queen, "-p", std::to_string(cluster.port(answer[0])),
                                      "-U", "exporter", "-w", "exporter-pass", "stdin_log", "log"});
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ(replaced(kFellBack, "{node}", queen), r.err);
        EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"),
                  dir.exists("log") ? dir.read("log") : "<no file>");
    }
    EXPECT_EQ(std::vector<std::string>{}, requestsOf(cluster.requestLog(), "loader1").logins);
}

// The node choice's calls of one road, on a cluster of their own: one live
// loader that every queen but a probe row's lists, and for each row and
// switch a queen (and for a probe row the loader it lists).
template <size_t N>
void checkNodeChoiceCalls(const char* road, const ChoiceCall (&choiceCalls)[N]) {
    std::vector<CallFault> calls;
    for (const ChoiceCall& c : choiceCalls) {
        const bool probe = std::string(c.call).compare(0, 6, "probe_") == 0;
        calls.push_back(
            {c.call, c.selectors, road, {}, 0, probe ? kProbedThenQueen : kFellBack, true, {}});
    }
    const std::string users = R"("users": {"exporter": "exporter-pass"})";
    std::string nodes = R"({"name": "live", "role": "loader", )" + users + "}";
    for (const CallFault& c : calls) {
        for (const char* sw : kStatus1Switches) {
            const std::string loader = isProbe(c.call) ? probedLoader(c, sw) : "live";
            std::string queen = R"({"name": ")" + callNode(c, sw) + R"(", "role": "queen", )" +
                                users + ", " + replaced(c.settings, "{loader}", "{" + loader + "}");
            if (isProbe(c.call)) {
                nodes += R"(, {"name": ")" + loader + R"(", "role": "loader", )" + users + ", " +
                         faultOf(c, sw) + "}";
            } else {
                queen += ", " + faultOf(c, sw);
            }
            nodes += ", " + queen + "}";
        }
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + nodes + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const CallFault& c : calls) {
        for (const char* sw : kStatus1Switches) {
            SCOPED_TRACE(callNode(c, sw));
            checkCallFault(cluster, callNode(c, sw), isProbe(c.call) ? probedLoader(c, sw) : "live",
                           c);
        }
    }
}

TEST(ExportFaultsNodeChoice, ApplicationErrorWithoutTheErrorFailsEveryCallOfNodeInformation) {
    checkNodeChoiceCalls(kNodeInfoRoad, kNodeInfoCalls);
}

TEST(ExportFaultsNodeChoice, ApplicationErrorWithoutTheErrorFailsEveryCallOfTheLoaderQuery) {
    checkNodeChoiceCalls(kLoaderQueryRoad, kLoaderQueryCalls);
}

} // namespace
} // namespace exporttest
} // namespace oxlen
