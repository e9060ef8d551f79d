// Work done in part on trelvane_export's road, black-box: writes that the
// kernel cuts short (a file-size limit with SIGXFSZ ignored: a short write,
// then EFBIG; a full pipe whose writer is stopped and continued), sends cut
// short (a long request that the node holds part-read while the program is
// stopped and continued) and waits interrupted (EINTR on a socket with a
// time-out, after a stop and continue). The verdict: every byte lands, or
// the run fails with exit 3 and names the file; never exit 0 with a file
// cut short.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"
#include "tests/support/row_tests.h"

namespace oxlen {
namespace exporttest {
namespace {

const int64_t kKiB = 1024;
// A blast row of exactly 1 KiB, so that the blast table's file ends where a
// limit of whole KiB can fall.
const int64_t kBlastRows = 2048;
// Stops and continues per run.
const int kRounds = 3;

// More than the program's send buffer can take in (the kernel's largest,
// tcp_wmem) and the held node's receive buffer (64 KiB), so that a send of
// it waits while the node holds the request.
int64_t longRequestBytes() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    int64_t low = 0, initial = 0, most = 4 * kKiB * kKiB;
    in >> low >> initial >> most;
    return most + 2 * kKiB * kKiB;
}

// The shell words that run the program under a file-size limit of `bytes`
// (whole KiB), with SIGXFSZ ignored so that a write at the limit returns
// short and the next one fails with EFBIG.
std::string underFileSizeLimit(int64_t bytes) {
    return "bash -c " +
           shellQuoted("trap '' XFSZ; ulimit -f " + std::to_string(bytes / kKiB) +
                       "; exec \"$@\"") +
           " limited";
}

class ExportPartialIo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dirTemplate[] = "/tmp/oxpartial-XXXXXX";
        if (mkdtemp(dirTemplate) != nullptr) gateDir_ = dirTemplate;
        password_ = new std::string(static_cast<size_t>(longRequestBytes()), 'p');
        const std::string nodes =
            node("clean", "") + ", " +
            node("blast", R"("blast": {"table": "kib_rows", "rows": )" +
                              std::to_string(kBlastRows) + R"(, "row": ")" +
                              std::string(1023, 'k') + R"(\n"})") +
            ", " + node("script_plain", gated("script_plain")) + ", " +
            node("script_tls", gated("script_tls")) + ", " +
            node("password_plain", gated("password_plain"), *password_) + ", " +
            node("password_tls", gated("password_tls"), *password_) + ", " +
            node("bytewise_tls",
                 R"("encrypt_responses": true, "faults": [{"name": "byte_at_a_time",
                      "match": "^COPY"}])") +
            ", " + node("handshake_tls", R"("handshake_gate": ")" + gate("handshake_tls") + "\"") +
            ", " +
            node("reply_plain", R"("faults": [{"name": "slow_reply", "until": ")" +
                                    gate("reply_plain") + R"(", "method": 2, "round": 1}])") +
            ", " +
            node("reply_tls", R"("encrypt_responses": true, "faults": [{"name": "slow_reply",
                 "until": ")" + gate("reply_tls") +
                                  R"(", "method": 2, "round": 1}])");
        cluster_ = new testnode::NodeCluster(R"({"nodes": [)" + nodes + "]}");
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
        delete password_;
        password_ = nullptr;
        if (!gateDir_.empty()) {
            EXPECT_EQ(0, std::system(("rm -rf " + shellQuoted(gateDir_)).c_str()));
        }
    }
    void SetUp() override {
        ASSERT_FALSE(gateDir_.empty());
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
    }

    // The file whose existence lets node `name` go on; `gate(name)`.held
    // appears when it begins to wait.
    static std::string gate(const std::string& name) { return gateDir_ + "/" + name; }

    // A request longer than 1 MiB is held there until gate(name) exists.
    static std::string gated(const std::string& name) {
        return R"("request_gate": {"after": 1048576, "file": ")" + gate(name) + "\"}";
    }

    static std::string node(const std::string& name, const std::string& settings,
                            const std::string& password = "exporter-pass") {
        return R"({"name": ")" + name + R"(", "role": "queen", "users": {"exporter": ")" +
               password + "\"}" + (settings.empty() ? "" : ", " + settings) + "}";
    }

    static Args options(const std::string& node) {
        return {"-h", cluster_->address(node),
                "-p", std::to_string(cluster_->port(node)),
                "-U", "exporter"};
    }

    static Args withPassword(const std::string& node) {
        return options(node) + Args{"-w", "exporter-pass"};
    }

    static std::string via(const std::string& node) {
        return "Exporting tuples using node '" + cluster_->address(node) + "'.\n";
    }

    // The program under stop_continue_run.py: kRounds stops and continues
    // while it sleeps in one of `calls`, from the moment the node holds at
    // `gateName` (none: from the start); standard output into `outName` of
    // `dir` (through a pipe read only after the rounds with `pipe`).
    static std::map<std::string, std::string> runStopped(const WorkDir& dir,
                                                         const std::string& calls,
                                                         const std::string& gateName,
                                                         const std::string& outName, bool pipe,
                                                         const Args& args) {
        std::string command =
            helperScriptCommand(dir, "stop_continue_run.py") + " " + std::to_string(kRounds) + " " +
            calls + " " + shellQuoted(dir.file(".stderr")) + " " + shellQuoted(dir.file(outName));
        if (!gateName.empty()) {
            // Shut again: a node holds whenever its gate is missing.
            std::remove(gate(gateName).c_str());
            std::remove((gate(gateName) + ".held").c_str());
            command += " --held " + shellQuoted(gate(gateName) + ".held") + " --gate " +
                       shellQuoted(gate(gateName));
        }
        if (pipe) command += " --pipe";
        return runUnderHelper(dir, command, args);
    }

    static testnode::NodeCluster* cluster_;
    static std::string gateDir_;
    static std::string* password_;
};

testnode::NodeCluster* ExportPartialIo::cluster_ = nullptr;
std::string ExportPartialIo::gateDir_;
std::string* ExportPartialIo::password_ = nullptr;

std::string cutMessage(const std::string& file) {
    return "Error occurred while writing to stream for file " + file +
           " (error is: File too large)\nExit code: 3\n";
}

// A file-size limit inside a write: the write returns short, the next one
// fails with EFBIG. The limit falls inside the first of several 1 MiB
// blocks, inside the last block (a writer that took the short write for the
// whole block would end with exit 0), at the end of a block, and exactly at
// the file's end (every byte fits: success), on each road of the bytes: one
// file, standard output redirected to a file, a -M series whose files are
// each written in one block, and a map file's second table after a first
// one that fits. A cut file holds exactly the bytes up to the limit.
TEST_F(ExportPartialIo, FileSizeLimitCutsNoFileSilently) {
    WorkDir ref;
    const std::string volume = psqlOutput(ref, "COPY volume_rows TO STDOUT");
    const std::string escapes = psqlOutput(ref, "COPY copy_escapes TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(volume));
    ASSERT_TRUE(psqlSucceeded(escapes));
    const int64_t volumeSize = static_cast<int64_t>(volume.size());
    // The last whole KiB before the end: inside the last write of the file,
    // which the program writes in blocks of 1 MiB.
    const int64_t lastKib = (volumeSize - 1) / kKiB * kKiB;
    ASSERT_GT(volumeSize, 2 * kKiB * kKiB);
    ASSERT_LT(volumeSize - lastKib, volumeSize % (kKiB * kKiB))
        << "the limit falls before the last block";
    std::string blast;
    for (int64_t i = 0; i < kBlastRows; ++i) blast += std::string(1023, 'k') + "\n";

    struct Case {
        const char* name;
        const char* node;
        Args args;
        int64_t limit;
        int code;
        std::string err;
        const char* file;
        const std::string* full;
        std::vector<const char*> absent;
        const char* firstFile; // a file written whole before the cut one, or nullptr
    };
    const std::string mapFile = R"({"exportconfig": [
        {"table": "copy_escapes", "fileprefix": "m1"},
        {"table": "volume_rows", "fileprefix": "m2"},
        {"table": "stdin_log", "fileprefix": "m3"}]})";
    const Case cases[] = {
        {"one_file_limit_inside_the_first_block",
         "clean",
         {"volume_rows", "out"},
         8 * kKiB,
         3,
         via("clean") + cutMessage("out"),
         "out",
         &volume,
         {},
         nullptr},
        {"one_file_limit_inside_the_last_block",
         "clean",
         {"volume_rows", "out"},
         lastKib,
         3,
         via("clean") + cutMessage("out"),
         "out",
         &volume,
         {},
         nullptr},
        {"standard_output_limit_inside_the_last_block",
         "clean",
         {"volume_rows"},
         lastKib,
         3,
         via("clean") + cutMessage("--stdout--"),
         ".stdout",
         &volume,
         {},
         nullptr},
        // Each file of 10,000 rows (under 1 MiB) goes out in one write.
        {"series_limit_inside_each_file",
         "clean",
         {"-M", "10000", "volume_rows", "out"},
         512 * kKiB,
         3,
         via("clean") + cutMessage("out_0"),
         "out_0",
         &volume,
         {"out_1"},
         nullptr},
        {"map_file_limit_inside_the_second_tables_last_block",
         "clean",
         {"-m", "map.json"},
         lastKib,
         3,
         via("clean") + "16 tuples were exported from table 'copy_escapes'\n" + cutMessage("m2"),
         "m2",
         &volume,
         {"m3"},
         "m1"},
        {"file_ends_exactly_at_the_limit",
         "blast",
         {"kib_rows", "out"},
         kBlastRows * kKiB,
         0,
         via("blast") + std::to_string(kBlastRows) +
             " tuples were successfully exported from table 'kib_rows'.\n",
         "out",
         &blast,
         {},
         nullptr},
        {"limit_at_the_end_of_a_block",
         "blast",
         {"kib_rows", "out"},
         1024 * kKiB,
         3,
         via("blast") + cutMessage("out"),
         "out",
         &blast,
         {},
         nullptr},
        {"limit_one_kib_before_the_end",
         "blast",
         {"kib_rows", "out"},
         (kBlastRows - 1) * kKiB,
         3,
         via("blast") + cutMessage("out"),
         "out",
         &blast,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        dir.write("map.json", mapFile);
        RunResult r =
            runExport(dir, withPassword(c.node) + c.args, "", underFileSizeLimit(c.limit));
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.err, r.err);
        const std::string written = dir.read(c.file);
        EXPECT_EQ(static_cast<size_t>(std::min<int64_t>(c.limit, c.full->size())), written.size());
        EXPECT_TRUE(written == c.full->substr(0, written.size())) << "the bytes differ";
        for (const char* name : c.absent) EXPECT_FALSE(dir.exists(name)) << name;
        if (c.firstFile != nullptr) {
            EXPECT_EQ(escapes, dir.read(c.firstFile));
        }
    }
}

// Standard output into a pipe that nobody reads yet: the program's write of
// a block waits on the full pipe, and a stop and continue there makes it
// return with part of the block written. Every byte still arrives, in order.
TEST_F(ExportPartialIo, StoppedWhileStandardOutputIsFullLosesNoByte) {
    WorkDir dir;
    std::map<std::string, std::string> report =
        runStopped(dir, "write:1", "", "out", true, withPassword("clean") + Args{"volume_rows"});
    if (report.count("unsupported") != 0)
        GTEST_SKIP() << "the system calls of this machine cannot be read from /proc";
    EXPECT_EQ(std::to_string(kRounds), report["rounds"]) << report["helper"];
    EXPECT_EQ("0", report["exit"]);
    EXPECT_EQ(via("clean") + "100000 tuples were successfully exported from table 'volume_rows'.\n",
              dir.read(".stderr"));
    EXPECT_TRUE(psqlOutput(dir, "COPY volume_rows TO STDOUT") == dir.read("out"))
        << "the bytes differ";
}

// A request longer than the socket buffers, which the node holds part-read:
// the program's send waits, and each stop and continue ends it early, with
// part of the request sent (after the login, without a time-out: a send that
// moved nothing is restarted) or, while the login's time-out is set, with
// EINTR. Plain (sendmsg) and through TLS (SSL_write in parts): a begin
// script line of that length, and a map file's password of that length. The
// request reaches the node whole: the line as written, the password
// accepted. Each row is a test of its own.
const char* const kLongRequestRows[] = {"script_plain", "script_tls", "password_plain",
                                        "password_tls"};

class ExportPartialIoLongRequest : public ExportPartialIo,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(ExportPartialIoLongRequest, SentInPartsWhileStopped) {
    const std::string literal(static_cast<size_t>(longRequestBytes()), 'x');
    const std::string line = "SELECT length('" + literal + "');";
    const std::string mapFile =
        R"({"password": ")" + *password_ +
        R"(", "exportconfig": [{"table": "stdin_log", "fileprefix": "out"}]})";
    const Args tls = {"--enable-ssl", "--ssl-self-signed-peer"};
    struct Case {
        const char* node;
        const char* calls;
        Args args;
        std::string err;
        bool scriptLine; // the node must have logged the script line whole
    };
    const std::string exported = "4 tuples were successfully exported from table 'stdin_log'.\n";
    const std::string exportedByMap =
        "4 tuples were exported from table 'stdin_log'\n4 tuples were successfully exported from "
        "1 tables.\n";
    const Case cases[] = {
        {"script_plain", "sendto,sendmsg",
         withPassword("script_plain") + Args{"-B", "begin.sql", "stdin_log", "out"},
         via("script_plain") + exported, true},
        {"script_tls", "write",
         withPassword("script_tls") + tls + Args{"-B", "begin.sql", "stdin_log", "out"},
         via("script_tls") + exported, true},
        // The login's time-out is set while the password goes out; -t is
        // a hang guard here.
        {"password_plain", "sendto,sendmsg",
         options("password_plain") + Args{"-t", "300", "-m", "map.json"},
         via("password_plain") + exportedByMap, false},
        {"password_tls", "write",
         options("password_tls") + tls + Args{"-t", "300", "-m", "map.json"},
         via("password_tls") + exportedByMap, false},
    };
    const Case* row = testsupport::rowLabelled(cases, &Case::node, kLongRequestRows, GetParam());
    ASSERT_NE(nullptr, row) << GetParam();
    const Case& c = *row;
    WorkDir dir;
    dir.write("begin.sql", line + "\n");
    dir.write("map.json", mapFile);
    const size_t from = requestLogLines(cluster_->requestLog());
    std::map<std::string, std::string> report =
        runStopped(dir, c.calls, c.node, ".stdout", false, c.args);
    if (report.count("unsupported") != 0)
        GTEST_SKIP() << "the system calls of this machine cannot be read from /proc";
    EXPECT_EQ(std::to_string(kRounds), report["rounds"]) << report["helper"];
    EXPECT_EQ("0", report["exit"]);
    EXPECT_EQ(c.err, dir.read(".stderr"));
    EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("out"));
    if (c.scriptLine) {
        bool whole = false;
        visitRequestLog(cluster_->requestLog(), from, [&](const Json::Value& entry) {
            if (entry["node"].asString() == c.node && entry["statement"].asString() == line)
                whole = true;
        });
        EXPECT_TRUE(whole) << "the node logged no statement equal to the script line";
    }
}

INSTANTIATE_TEST_SUITE_P(EachRoad, ExportPartialIoLongRequest,
                         ::testing::ValuesIn(kLongRequestRows), testsupport::RowLabel());

// The login's reply, or the node's answer to the TLS ClientHello, held back
// while the login's time-out is set on the socket: each stop and continue
// ends the program's receive with EINTR, which is waited through: plain, with
// encrypted reads (SSL_read), and inside the handshake (SSL_connect). -t is
// a hang guard here.
TEST_F(ExportPartialIo, LoginAwaitedThroughStops) {
    struct Case {
        const char* node;
        const char* calls;
        Args extra;
        std::string note;
    };
    const Case cases[] = {
        {"reply_plain", "recvfrom,recvmsg", {}, ""},
        {"reply_tls",
         "read",
         {"--enable-ssl", "--ssl-self-signed-peer", "--ssl-encrypt-reads"},
         "NOTE: --ssl-encrypt-reads requires secure writes to be enabled on the server\n"},
        {"handshake_tls", "read", {"--enable-ssl", "--ssl-self-signed-peer"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        WorkDir dir;
        std::map<std::string, std::string> report =
            runStopped(dir, c.calls, c.node, ".stdout", false,
                       withPassword(c.node) + c.extra + Args{"-t", "300", "stdin_log", "out"});
        if (report.count("unsupported") != 0)
            GTEST_SKIP() << "the system calls of this machine cannot be read from /proc";
        EXPECT_EQ(std::to_string(kRounds), report["rounds"]) << report["helper"];
        EXPECT_EQ("0", report["exit"]);
        EXPECT_EQ(
            c.note + via(c.node) + "4 tuples were successfully exported from table 'stdin_log'.\n",
            dir.read(".stderr"));
        EXPECT_EQ(psqlOutput(dir, "COPY stdin_log TO STDOUT"), dir.read("out"));
    }
}

// Replies and COPY data that arrive in pieces: the COPY's replies (its
// execute and its fetch) and COPY bytes written one byte at a time, the
// replies through TLS (a record per byte) and read with SSL_read; and rows longer than the inbound
// buffer (big_values: 1 MiB and more each), gathered from the many receives that loopback delivers
// them in. The plain bytewise road is ExportFaults.CoalescedAndSplitRepliesChangeNoByte.
TEST_F(ExportPartialIo, ReadsInPiecesChangeNoByte) {
    struct Case {
        const char* node;
        Args extra;
        const char* table;
        std::string err;
    };
    const Case cases[] = {
        {"bytewise_tls",
         {"--enable-ssl", "--ssl-self-signed-peer", "--ssl-encrypt-reads"},
         "copy_escapes",
         "NOTE: --ssl-encrypt-reads requires secure writes to be enabled on the server\n" +
             via("bytewise_tls") +
             "16 tuples were successfully exported from table 'copy_escapes'.\n"},
        {"clean",
         {},
         "big_values",
         via("clean") + "4 tuples were successfully exported from table 'big_values'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        WorkDir dir;
        RunResult r = runExport(dir, withPassword(c.node) + c.extra + Args{c.table, "out"});
        EXPECT_EQ(0, r.code);
        EXPECT_EQ(c.err, r.err);
        EXPECT_TRUE(psqlOutput(dir, std::string("COPY ") + c.table + " TO STDOUT") ==
                    dir.read("out"))
            << "the bytes differ";
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
