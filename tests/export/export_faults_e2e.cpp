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
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"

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
    // Status 1 with an empty message part at each call of the export
    // connection: both login rounds, the type catalogue of the login, the
    // COPY's execute and the fetch of its outcome.
    {"status1_login_round1",
     R"("faults": [{"name": "status1_empty_message", "method": 2, "round": 1}])", "stdin_log", 5,
     kLoginFailed},
    {"status1_login_round2",
     R"("faults": [{"name": "status1_empty_message", "method": 2, "round": 2}])", "stdin_log", 5,
     kLoginFailed},
    {"status1_type_catalogue", R"("faults": [{"name": "status1_empty_message", "method": 7}])",
     "stdin_log", 5, kLoginFailed},
    {"status1_execute",
     R"("faults": [{"name": "status1_empty_message", "method": 4, "match": "^COPY"}])", "stdin_log",
     5,
     "Exporting tuples using node '{node}'.\n:  Application error\nLast table processed was: "
     "'stdin_log'\nExit code: 5\n"},
    {"status1_fetch",
     R"("faults": [{"name": "status1_empty_message", "method": 5, "match": "^COPY"}])", "stdin_log",
     5,
     "Exporting tuples using node '{node}'.\n:  Application error\nLast table processed was: "
     "'stdin_log'\nExit code: 5\n"},
    // Status 1 with a reply whose error information has no state, at the
    // COPY's execute, and at the fetch that ends the COPY, after every row
    // has come: an error all the same.
    {"no_error_state_execute",
     R"("faults": [{"name": "status1_no_error_state", "method": 4, "match": "^COPY"}])",
     "stdin_log", 5,
     "Exporting tuples using node '{node}'.\n:  Application error\nLast table processed was: "
     "'stdin_log'\nExit code: 5\n"},
    {"no_error_state_fetch",
     R"("faults": [{"name": "status1_no_error_state", "method": 5, "match": "^COPY"}])",
     "stdin_log", 5,
     "Exporting tuples using node '{node}'.\n:  Application error\nLast table processed was: "
     "'stdin_log'\nExit code: 5\n"},
    // The node-information call belongs to discovery, whose failures fall
    // back to the queen: the export then goes through the queen.
    {"status1_node_info", R"("faults": [{"name": "status1_empty_message", "method": 22}])",
     "stdin_log", 0,
     "Failed to connect to the queen database or to retrieve loader information. Will use the "
     "queen node.\nExporting tuples using node '{node}'.\n4 tuples were successfully exported "
     "from table 'stdin_log'.\n"},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "name=value" lines of the signal helper.
std::map<std::string, std::string> reportOf(const std::string& text) {
    std::istringstream in(text);
    return testsupport::envValues(in);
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
                                "method": 2, "round": 1}])") +
                            ", " +
                            node("script_line_no_error_state",
                                 R"("faults": [{"name": "status1_no_error_state",
                                "method": 5, "match": "oxlen_script_line", "count": 1}])") +
                            ", " +
                            node("script_line_execute_no_error_state",
                                 R"("faults": [{"name": "status1_no_error_state",
                                "method": 4, "match": "oxlen_script_line", "count": 1}])");
        for (const RoadFault& f : kRoadFaults) nodes += ", " + node(f.name, f.settings);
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
        const char* source = std::getenv("OXLEN_SOURCE_DIR");
        std::string command = "cd " + shellQuoted(dir.path().string()) + " && python3 " +
                              shellQuoted(std::string(source != nullptr ? source : ".") +
                                          "/tests/export/signal_run.py") +
                              " " + mode + " " + signal + " " + shellQuoted(dir.file(".stderr"));
        for (const std::string& a : modeArgs) command += " " + shellQuoted(a);
        command += " -- " + shellQuoted(OXLEN_EXPORT_BIN);
        for (const std::string& a : args) command += " " + shellQuoted(a);
        command += " >.report 2>.helper";
        if (std::system(command.c_str()) != 0) return {{"helper", dir.read(".helper")}};
        return reportOf(dir.read(".report"));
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

// A begin script line whose execute, or whose outcome's fetch, is answered
// with status 1 and an error information without a state failed, as one
// with the server's error does: the run stops at that line, before any
// export. The error has no SQL state of the data or connection classes, so
// it is another error (exit code 3). Only the line's first execute or fetch
// gets the fault: a client that took it for success and went on would get
// the line's real outcome, not the fault again without end.
TEST_F(ExportFaults, ScriptLineAnsweredWithAnUnreportedErrorStopsTheRun) {
    for (const char* name : {"script_line_no_error_state", "script_line_execute_no_error_state"}) {
        SCOPED_TRACE(name);
        WorkDir dir;
        dir.write("begin.sql", "SELECT 'oxlen_script_line';\n");
        RunResult r =
            runExport(dir, with(options(name), Args{"-B", "begin.sql", "stdin_log", "log"}));
        EXPECT_EQ(3, r.code);
        EXPECT_EQ("Exporting tuples using node '" + cluster_->address(name) +
                      "'.\nbegin.sql:1: Failed to execute command: 'SELECT 'oxlen_script_line';'\n"
                      "ERROR:  Application error\n\nExit code: 3\n",
                  r.err);
        EXPECT_EQ("", r.out);
        EXPECT_FALSE(dir.exists("log"));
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
// wrap from the whole time-out.
TEST_F(ExportFaults, HugeTimeoutsOutwaitASlowLogin) {
    for (const char* seconds : {"4294968", "12884902", "4290672329"}) {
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
// I/O error with exit code 3, never a silent death by SIGPIPE.
TEST_F(ExportFaults, ReaderLeavingEarlyIsAnIoError) {
    WorkDir dir;
    std::string command =
        "cd " + shellQuoted(dir.path().string()) + " && " + shellQuoted(OXLEN_EXPORT_BIN);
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

// SIGINT or SIGTERM while the password prompt reads the terminal with echo
// off: the process ends by the signal, with the terminal's echo back on.
TEST_F(ExportFaults, SignalAtThePasswordPromptRestoresEchoAndEndsByTheSignal) {
    const std::map<std::string, std::string> numbers = {{"SIGINT", "2"}, {"SIGTERM", "15"}};
    for (const auto& sig : numbers) {
        SCOPED_TRACE(sig.first);
        WorkDir dir;
        std::map<std::string, std::string> report = runSignalled(
            dir, "prompt", sig.first, {}, with(options("clean", true), Args{"stdin_log", "o"}));
        EXPECT_EQ(0u, report.count("hung")) << report["helper"];
        EXPECT_EQ("0", report["echo_at_prompt"]);
        EXPECT_EQ(sig.second, report["signal"]);
        EXPECT_EQ("1", report["echo_after"]);
        const std::string err = dir.read(".stderr");
        EXPECT_FALSE(contains(err, kSuccess)) << err;
        EXPECT_FALSE(contains(err, "Exit code")) << err;
        EXPECT_FALSE(dir.exists("o"));
    }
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

} // namespace
} // namespace exporttest
} // namespace oxlen
