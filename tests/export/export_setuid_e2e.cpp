// A set-user-id installation of trelvane_export ignores every value of the
// caller's environment: QVWALLET_INSTALLDIR (the wallet library's folder,
// loaded with raised privileges otherwise), OSTYPE (where the password
// prompt goes) and OPENSSL_CONF (OpenSSL's configuration, which may load
// modules; OpenSSL reads it itself, through secure_getenv).
//
// A root-owned copy of the program with mode 4755, in a folder of its own
// that `nobody` can reach, is run as nobody; the control rows run the same
// copy without the set-user-id bit in the same environment, so the value
// is shown to take effect when it may. Skipped where that cannot be set up:
// not root, a file system mounted nosuid, a process with no_new_privs.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "tests/export/export_runner.h"
#include "tests/export/installed_copy.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kTable = "sales.orders";
const char* const kPassword = "exporter-pass";

bool noNewPrivileges() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 11, "NoNewPrivs:") == 0) return line.find('1') != std::string::npos;
    }
    return false;
}

class SetUserId : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cluster_ = new testnode::NodeCluster(
            R"({"nodes": [{"name": "queen", "node_info_rows": [],
                           "users": {"exporter": "exporter-pass"}}]})");
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: makes a root-owned set-user-id copy";
        if (noNewPrivileges())
            GTEST_SKIP() << "this process has no_new_privs: a set-user-id bit has no effect";
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
        struct statvfs fs;
        ASSERT_EQ(0, statvfs(dir_.path().c_str(), &fs));
        if (fs.f_flag & ST_NOSUID)
            GTEST_SKIP() << dir_.path() << " is on a file system mounted nosuid";
        // Everything nobody needs: the folders, the program, the wallet
        // library and its secrets readable; the report folder writable.
        program_ = installCopy(dir_, kPassword, true);
        ASSERT_FALSE(HasFailure());
        rows_ = psqlOutput(dir_, std::string("COPY ") + kTable + " TO STDOUT");
        ASSERT_TRUE(psqlSucceeded(rows_));
    }

    void setUserId(bool on) { ASSERT_EQ(0, chmod(program_.c_str(), on ? 04755 : 0755)); }

    Args connection() const {
        return {"-h", cluster_->address("queen"),
                "-p", std::to_string(cluster_->port("queen")),
                "-U", "exporter"};
    }

    // The copy run as nobody with `env` (name=value words) in its
    // environment, in the scratch folder, `input` on its standard input.
    RunResult runAsNobody(const std::string& env, const Args& args, const std::string& input = "") {
        dir_.write(".stdin", input);
        std::string command = "cd " + shellQuoted(dir_.path().string()) + " && env " + env +
                              " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              shellQuoted(program_);
        for (const std::string& a : args) command += " " + shellQuoted(a);
        command += " <.stdin >.stdout 2>.stderr; echo $? >.rc";
        RunResult r;
        if (std::system(command.c_str()) != 0) return r;
        r.code = std::atoi(dir_.read(".rc").c_str());
        r.out = dir_.read(".stdout");
        r.err = dir_.read(".stderr");
        return r;
    }

    static testnode::NodeCluster* cluster_;
    WorkDir dir_;
    std::string program_;
    std::string rows_;
};

testnode::NodeCluster* SetUserId::cluster_ = nullptr;

// The password is a wallet reference that only the stand-in wallet library
// resolves; the library writes its report when it is unloaded, so the report
// shows that its code ran. A qvclientdir file beside the program is the
// installation's own setting and is read in a set-user-id run too.
TEST_F(SetUserId, WalletInstallDirFromEnvironment) {
    struct Case {
        const char* name;
        bool setUserId;
        bool clientDirFile;
        int code;
    };
    const Case cases[] = {
        {"set-user-id: QVWALLET_INSTALLDIR ignored", true, false, 5},
        {"without set-user-id: the library loaded", false, false, 0},
        {"set-user-id with a qvclientdir file beside the program", true, true, 0},
    };
    const std::string report = dir_.file("report/unloaded");
    const std::string env = "QVWALLET_INSTALLDIR=" + shellQuoted(dir_.file("wallet")) +
                            " QVWALLET_STANDIN_SECRETS=" + shellQuoted(dir_.file("secrets")) +
                            " QVWALLET_STANDIN_REPORT=" + shellQuoted(report);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUserId(c.setUserId);
        boost::filesystem::remove(report);
        boost::filesystem::remove(dir_.file("bin/qvclientdir"));
        if (c.clientDirFile) dir_.write("bin/qvclientdir", dir_.file("wallet") + "\n");
        RunResult r = runAsNobody(env, connection() + Args{"-w", "$qvwallet(exportpw)", kTable});
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_EQ(c.code == 0, boost::filesystem::exists(report));
        if (c.code == 0) {
            EXPECT_EQ(rows_, r.out);
        } else {
            EXPECT_TRUE(contains(r.err, "Could not connect to database 'dunmere' on loader"))
                << r.err;
        }
    }
}

// OSTYPE=msys sends the password prompt to standard error and reads the
// password from standard input; a set-user-id run keeps both on the
// controlling terminal (a pseudo-terminal here), where the test types the
// password once the prompt is up with echo off.
TEST_F(SetUserId, OstypeOfThePrompt) {
    const std::string prompt = "Enter password for user exporter: ";
    struct Case {
        const char* name;
        bool setUserId;
        bool onTerminal;
    };
    const Case cases[] = {
        {"set-user-id: OSTYPE ignored", true, true},
        {"without set-user-id: standard input and error", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUserId(c.setUserId);
        dir_.write(".stdin", std::string(kPassword) + "\n");
        std::string command = onTerminalCommand(dir_, kPassword) +
                              " env OSTYPE=msys setpriv --reuid=65534 --regid=65534 "
                              "--clear-groups " +
                              shellQuoted(program_);
        for (const std::string& a : connection() + Args{"-W", kTable})
            command += " " + shellQuoted(a);
        ASSERT_EQ(0, std::system(command.c_str()));
        const std::string err = dir_.read(".stderr");
        EXPECT_EQ(0, std::atoi(dir_.read(".rc").c_str())) << err;
        EXPECT_EQ(rows_, dir_.read(".stdout"));
        EXPECT_EQ(c.onTerminal ? prompt + "\r\n" : "", dir_.read(".terminal"));
        EXPECT_EQ(!c.onTerminal, contains(err, prompt)) << err;
    }
}

// A configuration that allows only TLS 1.3, which the program never
// offers (it caps TLS at 1.2): where OpenSSL reads it the handshake fails.
TEST_F(SetUserId, OpenSslConfFromEnvironment) {
    dir_.write("openssl.cnf",
               "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
               "system_default = sys\n[sys]\nMinProtocol = TLSv1.3\n");
    struct Case {
        const char* name;
        bool setUserId;
        int code;
    };
    const Case cases[] = {
        {"set-user-id: OPENSSL_CONF ignored", true, 0},
        {"without set-user-id: the configuration read", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUserId(c.setUserId);
        RunResult r = runAsNobody(
            "OPENSSL_CONF=" + shellQuoted(dir_.file("openssl.cnf")),
            connection() + Args{"-w", kPassword, "--enable-ssl", "--ssl-self-signed-peer", kTable});
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_EQ(c.code == 0 ? rows_ : "", r.out);
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
