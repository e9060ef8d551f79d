// The trelvane_export command with single sign-on, black-box, against a
// test node of its own and the user's tickets from the "kdc" fixture.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "tests/export/confined_run.h"
#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"
#include "tests/sso/kdc_environment.h"
#include "tests/sso/late_kdc.h"
#include "tests/sso/silent_kdc.h"

namespace oxlen {
namespace exporttest {
namespace {

const char kQueenFailed[] =
    "Failed to connect to the queen database or to retrieve loader information. Will use the "
    "queen node.\n";

// Gets the user's ticket-granting ticket from the fixture's KDC into the
// credential cache `cache` (FILE:), which then holds no service ticket.
bool kinit(const test::KdcEnvironment& kdc, const WorkDir& dir, const std::string& cache) {
    const std::string command =
        "printf '%s\\n' " + shellQuoted(kdc.value("OXLEN_KDC_PASSWORD")) +
        " | KRB5CCNAME=" + shellQuoted(cache) + " kinit " +
        shellQuoted(kdc.value("OXLEN_KDC_USER") + "@" + kdc.value("OXLEN_KDC_REALM")) + " >" +
        shellQuoted(dir.file("kinit.out")) + " 2>&1";
    return std::system(command.c_str()) == 0;
}

// klist's listing of the credential cache `cache`.
std::string klist(const WorkDir& dir, const std::string& cache) {
    const std::string command =
        "klist -c " + shellQuoted(cache) + " >" + shellQuoted(dir.file("klist.out")) + " 2>&1";
    if (std::system(command.c_str()) != 0) return "<klist failed: " + dir.read("klist.out") + ">";
    return dir.read("klist.out");
}

// The realm's KDCs take every request and never answer, which the Kerberos
// library alone would wait out for minutes per login. With -t 10 both
// logins of the run (the node choice's and the export's) fail at their
// deadline like any login whose KDC cannot be reached. The deadline also
// covers the node's first login reply, which must come before it for the
// failure to be the KDC's: it needs a fraction of a second of the ten. The
// queen's host is one no other test names, so no service ticket in the
// shared cache lets the library skip the KDC. `timeout` is a hang guard
// only.
TEST(SsoExport, TimeoutBoundsALoginWhoseKdcNeverAnswers) {
    if (!test::ssoLoginUnavailable().empty()) GTEST_SKIP() << test::ssoLoginUnavailable();
    test::KdcEnvironment kdc;
    ASSERT_TRUE(kdc.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
    test::SilentKdcs kdcs(6);
    ASSERT_TRUE(kdcs.ok());
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen", "address": "127.0.0.6",
                                                 "sso": {}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    kdc.writeKdcConfig(dir.file("krb5.conf"), kdcs.addresses());

    RunResult r =
        runExport(dir,
                  {"-h", "127.0.0.6", "-p", std::to_string(cluster.port("queen")), "--enable-sso",
                   "-t", "10", "stdin_log"},
                  "", "KRB5_CONFIG=" + shellQuoted(dir.file("krb5.conf")) + " timeout 120");
    EXPECT_EQ(5, r.code) << r.err;
    EXPECT_EQ(
        "Failed to connect to the queen database or to retrieve loader information. Will "
        "use the queen node.\n"
        "Exporting tuples using node '127.0.0.6'.\n"
        "Could not connect to database 'dunmere' on loader '127.0.0.6'. Error: Failed to "
        "initialize gss for authentication: No authority could be contacted for "
        "authentication.\n"
        "Exit code: 5\n",
        r.err);
    EXPECT_EQ("", r.out);
}

// The realm's one KDC answers every request, but only once the run has
// given up on its first login (the node choice's, to the queen): the answer
// arrives while the library call that asked for it still waits in the
// background. The run goes on to the queen as the export node, and that
// login finds the KDC answering (or the service ticket the late answer put
// into the cache) and succeeds: the table is exported in full and the run
// ends as a success, with the background call over or still in flight.
// -t bounds the wait under test, the first login; the second one needs a
// fraction of a second of it. The user's cache is one of the test's own
// with no service ticket, so the first login has to ask the KDC. The realm
// lists ten silent KDCs after the relay: the library waits for each in
// turn, more than two minutes in all, so only the run's deadline can end
// the first login within the hang guard (with the relay alone the library
// gives up by itself after about half a minute, which the run would report
// in the same words). The relay, listed first, still answers the second
// login at once. `timeout` is a hang guard only.
TEST(SsoExport, KdcThatAnswersAfterTheDeadline) {
    if (!test::ssoLoginUnavailable().empty()) GTEST_SKIP() << test::ssoLoginUnavailable();
    test::KdcEnvironment kdc;
    ASSERT_TRUE(kdc.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen", "sso": {}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    const std::string cache = "FILE:" + dir.file("ccache");
    ASSERT_TRUE(kinit(kdc, dir, cache)) << dir.read("kinit.out");
    test::LateKdc late(static_cast<uint16_t>(std::stoi(kdc.value("OXLEN_KDC_PORT"))),
                       [&dir]() { return contains(dir.read(".stderr"), kQueenFailed); });
    ASSERT_TRUE(late.ok());
    test::SilentKdcs silent(10);
    ASSERT_TRUE(silent.ok());
    std::vector<std::string> kdcs{late.address()};
    kdcs.insert(kdcs.end(), silent.addresses().begin(), silent.addresses().end());
    kdc.writeKdcConfig(dir.file("krb5.conf"), kdcs);
    const std::string expected = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    const long rows = std::count(expected.begin(), expected.end(), '\n');
    ASSERT_GT(rows, 0) << expected;

    RunResult r =
        runExport(dir,
                  {"-h", cluster.address("queen"), "-p", std::to_string(cluster.port("queen")),
                   "--enable-sso", "-t", "10", "stdin_log", "log"},
                  "",
                  "KRB5_CONFIG=" + shellQuoted(dir.file("krb5.conf")) +
                      " KRB5CCNAME=" + shellQuoted(cache) + " timeout 120");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::string(kQueenFailed) + "Exporting tuples using node '" +
                  cluster.address("queen") + "'.\n" + std::to_string(rows) +
                  " tuples were successfully exported from table 'stdin_log'.\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(expected, dir.read("log"));
    EXPECT_GE(late.heldAnswers(), 1) << "the first login's request never reached the KDC";
    EXPECT_TRUE(contains(klist(dir, cache), "trelvane/" + cluster.address("queen") + "@" +
                                                kdc.value("OXLEN_KDC_REALM")));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A round of the single-sign-on login answered with status 1 and no error:
// an empty message part, or a reply whose error information has no state.
// The first round names the user; the node's second round is the one that
// carries the Kerberos token (with the fixture's KDC the acceptor completes
// in that one round, as the request log of a clean run shows). A refused
// round ends the login: its connection asks nothing more. The first two
// rows answer every login so, the node choice's and the export's, and the
// run fails; the last one only the node choice's, which falls back to the
// queen and exports through it. "{node}" stands for the queen's address.
TEST(SsoExport, ApplicationErrorWithoutTheErrorFailsEachLoginRound) {
    if (!test::ssoLoginUnavailable().empty()) GTEST_SKIP() << test::ssoLoginUnavailable();
    struct Case {
        const char* round;
        const char* selectors;
        int code;
        std::string err;
    };
    const std::string exportFailed =
        std::string(kQueenFailed) +
        "Exporting tuples using node '{node}'.\nCould not connect to database 'dunmere' on "
        "loader '{node}'. Error: Application error\nExit code: 5\n";
    const Case cases[] = {
        {"round1", R"("method": 2, "round": 1)", 5, exportFailed},
        {"token_round", R"("method": 2, "round": 2)", 5, exportFailed},
        {"choice_token_round", R"("method": 2, "round": 2, "count": 1)", 0,
         std::string(kQueenFailed) +
             "Exporting tuples using node '{node}'.\n4 tuples were successfully exported from "
             "table 'stdin_log'.\n"},
    };
    const char* const switches[] = {"status1_empty_message", "status1_no_error_state"};
    test::KdcEnvironment kdc;
    ASSERT_TRUE(kdc.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
    std::string nodes;
    for (const Case& c : cases) {
        for (const char* sw : switches) {
            nodes += std::string(nodes.empty() ? "" : ", ") + R"({"name": ")" + c.round + "__" +
                     sw + R"(", "sso": {}, "faults": [{"name": ")" + sw + R"(", )" + c.selectors +
                     "}]}";
        }
    }
    testnode::NodeCluster cluster(R"({"nodes": [)" + nodes + "]}");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    const std::string cache = "FILE:" + dir.file("ccache");
    ASSERT_TRUE(kinit(kdc, dir, cache)) << dir.read("kinit.out");
    const std::string expected = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    for (const Case& c : cases) {
        for (const char* sw : switches) {
            const std::string node = std::string(c.round) + "__" + sw;
            SCOPED_TRACE(node);
            boost::filesystem::remove(dir.file("log"));
            const size_t from = requestLogLines(cluster.requestLog());
            // A hang guard only.
            RunResult r =
                runExport(dir,
                          {"-h", cluster.address(node), "-p", std::to_string(cluster.port(node)),
                           "--enable-sso", "stdin_log", "log"},
                          "", "KRB5CCNAME=" + shellQuoted(cache) + " timeout -s KILL 120");
            EXPECT_EQ(c.code, r.code);
            EXPECT_EQ(replaced(c.err, "{node}", cluster.address(node)), r.err);
            EXPECT_EQ("", r.out);
            if (c.code == 0) {
                EXPECT_EQ(expected, dir.read("log"));
            } else {
                EXPECT_FALSE(dir.exists("log"));
            }
            EXPECT_EQ(Args{}, restOfFaultedConnection(cluster.requestLog(), from));
        }
    }
}

// The file the dynamic linker loads for libgssapi_krb5.so.2, the GSS-API
// library of single sign-on, with every link resolved; empty when it does
// not load.
std::string gssLibraryFile() {
    void* library = dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return "";
    std::string path;
    Dl_info info;
    void* symbol = dlsym(library, "gss_init_sec_context");
    if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) {
        boost::system::error_code error;
        path = boost::filesystem::canonical(info.dli_fname, error).string();
        if (error) path.clear();
    }
    dlclose(library);
    return path;
}

// --gss-lib-path is announced as ignored, and a path that exists, the real
// GSS-API library or a folder, is: the login and the export go on as
// without it. Only existence is asked of the path.
TEST(SsoExport, ExistingGssLibraryPathIsIgnored) {
    if (!test::ssoLoginUnavailable().empty()) GTEST_SKIP() << test::ssoLoginUnavailable();
    test::KdcEnvironment kdc;
    ASSERT_TRUE(kdc.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
    const std::string library = gssLibraryFile();
    ASSERT_FALSE(library.empty()) << "libgssapi_krb5.so.2 did not load";
    testnode::NodeCluster cluster(R"({"nodes": [{"name": "queen", "sso": {}}]})");
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    WorkDir dir;
    const std::string cache = "FILE:" + dir.file("ccache");
    ASSERT_TRUE(kinit(kdc, dir, cache)) << dir.read("kinit.out");
    const std::string expected = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    for (const std::string& path :
         {library, boost::filesystem::path(library).parent_path().string()}) {
        SCOPED_TRACE(path);
        boost::filesystem::remove(dir.file("log"));
        RunResult r =
            runExport(dir,
                      {"-h", cluster.address("queen"), "-p", std::to_string(cluster.port("queen")),
                       "--enable-sso", "--gss-lib-path", path, "stdin_log", "log"},
                      "", "KRB5CCNAME=" + shellQuoted(cache) + " timeout -s KILL 120");
        EXPECT_EQ(0, r.code);
        EXPECT_EQ(
            "WARN: Flag --gss-lib-path will be ignored for this platform\nExporting tuples "
            "using node '" +
                cluster.address("queen") +
                "'.\n4 tuples were successfully exported from table 'stdin_log'.\n",
            r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(expected, dir.read("log"));
    }
}

// Single sign-on as another user id than root's: a copy of the program,
// run as that user id without HOME, with the ticket of the fixture's user in
// a cache of its own that the user id owns, against a queen that takes it
// (tests/export/confined_run.h). Skipped without root.
class SsoAsAnotherUser : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = confinementUnavailable(dir_, false);
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(kdc_.ok()) << "the kdc fixture's environment ($OXLEN_KDC_ENV) is missing";
        cluster_.reset(new testnode::NodeCluster(R"({"nodes": [{"name": "queen", "sso": {}}]})"));
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
        program_ = dir_.file("trelvane_export");
        const std::string command = "cp " + shellQuoted(OXLEN_EXPORT_BIN) + " " +
                                    shellQuoted(program_) + " && chmod a+rx " +
                                    shellQuoted(program_);
        ASSERT_EQ(0, std::system(command.c_str())) << command;
        ASSERT_TRUE(kinit(kdc_, dir_, "FILE:" + cache())) << dir_.read("kinit.out");
        kdc_.writeKdcConfig(dir_.file("krb5.conf"), {"127.0.0.1:" + kdc_.value("OXLEN_KDC_PORT")});
        rows_ = psqlOutput(dir_, "COPY sales.orders TO STDOUT");
        ASSERT_TRUE(psqlSucceeded(rows_));
    }

    std::string cache() const { return dir_.file("ccache"); }
    std::string queen() const { return cluster_->address("queen"); }

    // Standard error of a run whose logins both failed with `error`.
    std::string loginsFailed(const std::string& error) const {
        return std::string(kQueenFailed) + "Exporting tuples using node '" + queen() +
               "'.\nCould not connect to database 'dunmere' on loader '" + queen() +
               "'. Error: " + error + "\nExit code: 5\n";
    }

    std::string exported() const {
        return "Exporting tuples using node '" + queen() +
               "'.\n3 tuples were successfully exported from table 'sales.orders'.\n";
    }

    // Exports sales.orders so confined (its user id given the cache, its
    // environment the client configuration and the cache before `env`'s own
    // words); `logins` gets the user names that the queen's logins carried.
    RunResult run(Confinement confined, std::vector<std::string>& logins) {
        logins.clear();
        EXPECT_EQ(0, chown(cache().c_str(), static_cast<uid_t>(confined.uid),
                           static_cast<gid_t>(confined.uid)));
        const size_t from = requestLogLines(cluster_->requestLog());
        confined.env = "KRB5_CONFIG=" + shellQuoted(dir_.file("krb5.conf")) +
                       " KRB5CCNAME=" + shellQuoted("FILE:" + cache()) + " " + confined.env;
        RunResult r = runConfined(dir_, program_,
                                  {"-h", queen(), "-p", std::to_string(cluster_->port("queen")),
                                   "--enable-sso", "sales.orders"},
                                  confined);
        visitRequestLog(cluster_->requestLog(), from, [&](const Json::Value& entry) {
            const Json::Value& userInfo = entry["fields"]["authData"]["userInfo"];
            if (entry["method"].asInt() == 2 && userInfo.isMember("userName"))
                logins.push_back(userInfo["userName"].asString());
        });
        return r;
    }

    WorkDir dir_;
    test::KdcEnvironment kdc_;
    std::unique_ptr<testnode::NodeCluster> cluster_;
    std::string program_;
    std::string rows_;
};

// The login carries the name of the user id the program runs as, from the
// user database: a user id with a passwd entry whose home folder does not
// exist (nobody's, /nonexistent), without HOME, logs in under that name and
// exports; one without a passwd entry (a container started under a user id
// of its own) ends each login with the program's message before anything is
// sent, though its credential cache holds a valid ticket.
TEST_F(SsoAsAnotherUser, LoginNameFromTheUserDatabase) {
    const long known = uidWithPasswdEntry();
    ASSERT_GE(known, 0) << "no user id but root's has a passwd entry";
    const long unknown = uidWithoutPasswdEntry();
    ASSERT_GE(unknown, 0) << "every user id from 4000000 to 4000999 has a passwd entry";
    struct Case {
        const char* name;
        long uid;
        int code;
        std::string err;
        std::vector<std::string> logins;
    };
    const std::string name = passwdName(known);
    const Case cases[] = {
        {"a passwd entry without its home folder", known, 0, exported(), {name, name}},
        {"no passwd entry", unknown, 5, loginsFailed("Failed to get logged in username"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Confinement confined;
        confined.uid = c.uid;
        std::vector<std::string> logins;
        RunResult r = run(confined, logins);
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.code == 0 ? rows_ : "", r.out);
        EXPECT_EQ(c.logins, logins);
    }
}

// The KDC step runs on a thread of its own, so that the login's deadline
// bounds it. Where the user may start no thread (a process limit of 1, as a
// container or a service may set), each login ends with the program's own
// message, exit 5, not a crash. The user id is this test's own, with a
// passwd entry only in a passwd file of the run's mount namespace, so that
// no other process of the machine counts against its limit; the same run
// without the limit exports. The sanitizers' leak check, which needs a
// thread of its own at the end, is left out under the limit.
TEST_F(SsoAsAnotherUser, NoThreadForTheKdcStep) {
    const std::string why = confinementUnavailable(dir_);
    if (!why.empty()) GTEST_SKIP() << why;
    const long uid = uidWithoutPasswdEntry(4100000);
    ASSERT_GE(uid, 0) << "every user id from 4100000 to 4100999 has a passwd entry";
    const std::string id = std::to_string(uid);
    dir_.write("passwd", readFile("/etc/passwd") + "oxsso:x:" + id + ":" + id +
                             "::/nonexistent:/usr/sbin/nologin\n");
    ASSERT_EQ(0, chmod(dir_.file("passwd").c_str(), 0644));
#if defined(__SANITIZE_ADDRESS__)
    const std::string noLeakCheck = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";
#else
    const std::string noLeakCheck;
#endif
    struct Case {
        const char* name;
        std::string limit;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"no limit", "", 0, exported()},
        {"one process", noLeakCheck + "prlimit --nproc=1:1", 5,
         loginsFailed("Failed to initialize gss for authentication: Insufficient memory.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Confinement confined;
        confined.uid = uid;
        confined.env = c.limit;
        confined.mounts = bindMount(dir_.file("passwd"), "/etc/passwd");
        std::vector<std::string> logins;
        RunResult r = run(confined, logins);
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.code == 0 ? rows_ : "", r.out);
        EXPECT_EQ(std::vector<std::string>({"oxsso", "oxsso"}), logins);
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
