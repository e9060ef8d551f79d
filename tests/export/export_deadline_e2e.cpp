// -t is one deadline per step of a connection, however many waits the step
// makes: the TLS handshake (the node's two flights), the login (its two
// rounds, each a request and its reply), the type catalogue load (the
// catalogue call and its fetches) and, in the node choice, the internal
// account's login and each loader's probe login. Each node here answers two
// requests (or handshake flights) of one step a fraction of -t late, so
// that each single wait is well within -t and only their sum passes it: a
// tool that gave each wait a fresh -t would get through; the run must fail
// where the step is the export's, and fall back to the queen where it is
// the node choice's. A node that drips the bytes of one reply (or one
// handshake flight) over several times -t, each byte well in time, shows
// the same inside a single wait. The verdict is the run's outcome: the
// delays are the node's own sleeps, so however fast the machine, the sum
// passes -t; a slower machine only fails sooner.
//
// Connecting itself is a single wait (ExportFaults.SilentNodesEndAtTheTimeout
// has a node that never completes it).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kTable = "copy_escapes";

std::string via(const std::string& address) {
    return "Exporting tuples using node '" + address + "'.\n";
}

const std::string kFellBack =
    "Failed to connect to the queen database or to retrieve loader information. Will use the "
    "queen node.\n";

// The node choice's connection fails, then the export's own.
const std::string kLoginFailed =
    kFellBack + via("127.0.0.1") +
    "Could not connect to database 'dunmere' on loader '127.0.0.1'. Is the database correct and "
    "the loader IP for this node configured correctly?\nExit code: 5\n";

const std::string kExported =
    via("127.0.0.1") + "16 tuples were successfully exported from table 'copy_escapes'.\n";

const std::string kLate = R"("name": "slow_reply", "seconds": 1.2)";
const Args kTls{"--enable-ssl", "--ssl-self-signed-peer"};
const std::string kEncryptReadsNote =
    "NOTE: --ssl-encrypt-reads requires secure writes to be enabled on the server\n";

// A queen named after its row; it names the loaders of `loaders` (none by
// default) to the node choice.
std::string queen(const std::string& name, const std::string& settings,
                  const std::string& loaders = "[]") {
    return R"({"name": ")" + name + R"(", "role": "queen", "node_info_rows": )" + loaders +
           R"(, "users": {"exporter": "exporter-pass"})" +
           (settings.empty() ? "" : ", " + settings) + "}";
}

// One run against the queen `node`: -t and the TLS options, and what it must
// leave: the exit code and the whole standard error ("{late_loader}" stands
// for that node's address); a run that exports leaves psql's own COPY
// output in its file, one that fails no file. The password is given with
// -w; with `credentialRounds` (-1: not looked at) the node must have had
// that many second login rounds, which carry the password: a wallet
// reference that did not resolve would fail the run in the same words
// before any round. `env` is put in the run's environment.
struct Row {
    const char* node;
    Args extra;
    int code;
    std::string err;
    std::string password = "exporter-pass";
    int credentialRounds = -1;
    std::string env = "";
};

// Starts a cluster of `nodes` (a JSON list's entries) and runs each row.
void check(const std::string& nodes, const std::vector<Row>& rows) {
    testnode::NodeCluster cluster(R"({"nodes": [)" + nodes + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.node);
        WorkDir dir;
        const Args args = Args{"-h", cluster.address(row.node),
                               "-p", std::to_string(cluster.port(row.node)),
                               "-U", "exporter",
                               "-w", row.password} +
                          row.extra + Args{kTable, "out"};
        // The guard only ends a run that hangs.
        const RunResult r = runExport(dir, args, "", row.env + " timeout -s KILL 60");
        EXPECT_EQ(row.code, r.code);
        std::string err = row.err;
        const std::string loader = "{late_loader}";
        const size_t at = err.find(loader);
        if (at != std::string::npos) err.replace(at, loader.size(), cluster.address("late_loader"));
        EXPECT_EQ(err, r.err);
        if (row.code == 0) {
            EXPECT_EQ(psqlOutput(dir, std::string("COPY ") + kTable + " TO STDOUT"),
                      dir.read("out"));
        } else {
            EXPECT_FALSE(dir.exists("out"));
        }
        if (row.credentialRounds >= 0) {
            int rounds = 0;
            visitRequestLog(cluster.requestLog(), 0, [&](const Json::Value& entry) {
                if (entry["node"].asString() == row.node && entry["method"].asInt() == 2 &&
                    entry["fields"]["authData"].isMember("auxAuthInfo"))
                    ++rounds;
            });
            EXPECT_EQ(row.credentialRounds, rounds);
        }
    }
}

// The export's steps: the login's two rounds, the catalogue call and the
// fetch that ends it (the one before brings all the rows, at once), the
// handshake's two flights, each 1.2 s late against -t 2 (two of them make
// 2.4 s); the login also with its replies read through TLS, and with the
// password from the wallet (a wallet reference with -w). The late reply
// is each time the step's last, so a step that let its last wait run past
// the deadline would get through. The time the wallet takes counts against
// the login too: a wallet that answers 1.2 s after it is asked, before a
// login whose first reply is 1.2 s late, leaves no time for the round that
// carries the password. Both connections of the run (the node choice's and
// the export's) fail.
TEST(ExportDeadline, EachStepOfALoginHasOneDeadlineOverItsRequests) {
    wallettest::Standin& wallet = wallettest::Standin::instance();
    wallet.linkNormalLibrary();
    wallet.failuresAre("");
    wallet.secretsAre({{"deadlinepw", "exporter-pass"}});
    const std::string nodes =
        queen("login", R"("faults": [{)" + kLate + R"(, "method": 2}])") + ", " +
        queen("login_wallet", R"("faults": [{)" + kLate + R"(, "method": 2}])") + ", " +
        queen("slow_wallet", R"("faults": [{)" + kLate + R"(, "method": 2, "round": 1}])") + ", " +
        queen("catalogue", R"("faults": [{)" + kLate + R"(, "method": 7}, {)" + kLate +
                               R"(, "method": 5, "result_of": 7, "fetch": 2}])") +
        ", " + queen("handshake", R"("faults": [{"name": "slow_handshake", "seconds": 1.2}])") +
        ", " +
        queen("login_encrypted",
              R"("encrypt_responses": true, "faults": [{)" + kLate + R"(, "method": 2}])");
    check(nodes, {
                     {"login", {"-t", "2"}, 5, kLoginFailed},
                     {"login_wallet", {"-t", "2"}, 5, kLoginFailed, "$qvwallet(deadlinepw)", 2},
                     {"slow_wallet",
                      {"-t", "2"},
                      5,
                      kLoginFailed,
                      "$qvwallet(deadlinepw)",
                      0,
                      "QVWALLET_STANDIN_DELAY_MS=1200"},
                     {"catalogue", {"-t", "2"}, 5, kLoginFailed},
                     {"handshake", Args{"-t", "2"} + kTls, 5, kLoginFailed},
                     {"login_encrypted", Args{"-t", "2", "--ssl-encrypt-reads"} + kTls, 5,
                      kEncryptReadsNote + kLoginFailed},
                 });
}

// One handshake flight (some 600 bytes), and one login reply (over 100
// bytes), dripped a byte at a time, 4 and 30 ms apart, over more than twice
// -t 1.
TEST(ExportDeadline, ADrippingNodeCannotStretchOneWait) {
    const std::string nodes =
        queen("handshake_drip",
              R"("faults": [{"name": "slow_handshake", "seconds": 0, "per_byte": 0.004}])") +
        ", " +
        queen("reply_drip", R"("faults": [{"name": "slow_reply", "seconds": 0, "per_byte": 0.03,
                                "method": 2, "round": 1}])");
    check(nodes, {
                     {"handshake_drip", Args{"-t", "1"} + kTls, 5, kLoginFailed},
                     {"reply_drip", {"-t", "1"}, 5, kLoginFailed},
                 });
}

// The node choice's own connections: the internal account's login (to a
// queen without the node-information call) and a loader's probe login, each
// round 1.2 s late against -t 2. The node choice gives up on them and the
// export goes through the queen, whose own requests are answered at once.
TEST(ExportDeadline, TheNodeChoicesLoginsHaveOneDeadlineEach) {
    const std::string nodes =
        queen("internal", R"("node_info": false, "node_state_rows": [], "faults": [{)" + kLate +
                              R"(, "method": 2, "user": "_dun_internal"}])") +
        ", " + queen("prober", "", R"([["{late_loader}", "loader", "active", ""]])") + ", " +
        R"({"name": "late_loader", "role": "loader", "users": {"exporter": "exporter-pass"},
            "faults": [{)" +
        kLate + R"(, "method": 2}]})";
    check(nodes, {
                     {"internal", {"-t", "2"}, 0, kFellBack + kExported},
                     {"prober",
                      {"-t", "2"},
                      0,
                      "Trying to connect to the loader '{late_loader}'.\n" + kExported},
                 });
}

// Each step has a deadline of its own: the handshake's two flights, the
// login's two replies and the type catalogue's call and the fetch that ends
// it, each 1.1 s late against -t 4, make 2.2 s a step and 4.4 s for any two
// of them; a step that went on with the deadline of the one before would
// fail. Both connections of the run get through.
TEST(ExportDeadline, EachStepHasADeadlineOfItsOwn) {
    const std::string nodes =
        queen("steps", R"("faults": [{"name": "slow_handshake", "seconds": 1.1},
                               {"name": "slow_reply", "seconds": 1.1, "method": 2},
                               {"name": "slow_reply", "seconds": 1.1, "method": 7},
                               {"name": "slow_reply", "seconds": 1.1, "method": 5,
                                "result_of": 7, "fetch": 2}])");
    check(nodes, {{"steps", Args{"-t", "4"} + kTls, 0, kExported}});
}

// Once logged in, the export has no deadline: the COPY's reply, and the
// fetch that ends its result, each 3.5 s after its request against -t 3,
// in clear and through TLS. The node's sleep alone passes -t, so a tool
// that kept the login's deadline on would fail however fast the machine.
TEST(ExportDeadline, TheCopyAfterTheLoginHasNone) {
    const std::string slow = R"("faults": [{"name": "slow_reply", "seconds": 3.5, "method": 4,
                                            "match": "^COPY"}, {"name": "slow_reply",
                                            "seconds": 3.5, "result_of": 4, "match": "^COPY"}])";
    check(queen("slow_copy", slow), {
                                        {"slow_copy", {"-t", "3"}, 0, kExported},
                                        {"slow_copy", Args{"-t", "3"} + kTls, 0, kExported},
                                    });
}

} // namespace
} // namespace exporttest
} // namespace oxlen
