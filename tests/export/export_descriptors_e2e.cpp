// trelvane_export's descriptors, black-box. Every connection (the node
// choice's login to the queen and each -W try of it, the internal account's
// login, each probe, the export's login and each -W try of it), every file
// (each output file, each file of a series, the begin and end scripts of
// each table, the map file, the TLS CA file that each connection reads, the
// wallet library that resolves a wallet reference) is closed once it has
// served. Two ways to see it: runs under a descriptor
// limit with more of each kind than the limit, which the kernel fails at
// the first descriptor too many; and the descriptors of a run stopped inside
// its last COPY, read from /proc, for what a run opens only once.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kUser = "exporter";
const char* const kPassword = "exporter-pass";

// The fewest descriptors with which the program prints its help: what the
// process itself needs (the sanitizers' runtime adds to it). prlimit sets
// the limit in the process that then runs the program.
int baselineDescriptors() {
    WorkDir dir;
    for (int n = 3; n <= 256; ++n) {
        RunResult r = runExport(dir, {"--help"}, "", "prlimit --nofile=" + std::to_string(n) + " ");
        if (r.code == 0) return n;
    }
    return -1;
}

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// One cluster for the suite, sized by the limit: "queen" offers the
// node-information call and lists only loaders that fail their probes, more
// of each kind than the limit: `absent` ones that listen nowhere (the
// connection is refused) and `closing` ones that close each connection
// instead of answering its login. "queen2" has no such call, so the
// internal account reads its loaders: an absent one, a closing one and
// "loader", which takes another password than the queens. "queen3" fails
// the node-information call, so the node choice gives up on it and the run
// falls back to it. The export nodes stop the stream of blast_rows after
// its rows.
class ExportDescriptors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wallettest::Standin& wallet = wallettest::Standin::instance();
        wallet.linkNormalLibrary();
        wallet.failuresAre("");
        wallet.secretsAre({{"exportpw", kPassword}});
        baseline_ = baselineDescriptors();
        // Room for what a run holds at once: a connection, a CA file, an
        // output file, a script or the map file, the resolver's files.
        limit_ = baseline_ + 8;
        // More of each kind than the limit: a descriptor left open by each
        // runs out of them.
        many_ = limit_ + 4;
        const std::string blast =
            R"("blast": {"table": "blast_rows", "rows": 200000, "stall": true})";
        std::string loaders, listed;
        for (int i = 0; i < 2 * many_; ++i) {
            const std::string kind = i % 2 == 0 ? "absent" : "closing";
            const std::string name = kind + std::to_string(i);
            loaders +=
                R"(, {"name": ")" + name + R"(", "role": "loader", )" +
                (kind == "absent" ? R"("absent": true})"
                                  : R"("faults": [{"name": "status4_close", "method": 2}]})");
            listed += std::string(listed.empty() ? "" : ", ") + R"(["{)" + name +
                      R"(}", "loader", "active", ""])";
        }
        cluster_ = new testnode::NodeCluster(
            R"({"nodes": [{"name": "queen", "role": "queen", "users": {"exporter": "exporter-pass"},
                "node_info_rows": [)" +
            listed + "], " + blast + R"(},
                {"name": "queen2", "role": "queen", "users": {"exporter": "exporter-pass"},
                "node_info": false, "node_state_rows": [["{absent0}", "", "loader", "active"],
                ["{closing1}", "", "loader", "active"], ["{loader}", "", "loader", "active"]]},
                {"name": "queen3", "role": "queen", "users": {"exporter": "exporter-pass"},
                "faults": [{"name": "status1_empty_message", "method": 22}], )" +
            blast + R"(},
                {"name": "loader", "role": "loader", "users": {"exporter": "loader-pass"}, )" +
            blast + "}" + loaders + "]}");
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(baseline_, 0) << "the program's help fails under every descriptor limit";
        ASSERT_TRUE(cluster_->started()) << cluster_->failure();
    }

    static std::string limited() { return "prlimit --nofile=" + std::to_string(limit_) + " "; }

    // A run's options for a queen of the cluster, with TLS, whose CA file
    // every connection reads, and a typed password unless `password` is
    // given.
    static Args options(const std::string& queen, const std::string& password = "") {
        Args args{"-h",
                  cluster_->address(queen),
                  "-p",
                  std::to_string(cluster_->port(queen)),
                  "-U",
                  kUser,
                  "--enable-ssl",
                  "--ssl-trusted-ca-file",
                  cluster_->stateDir() + "/node_cert.pem"};
        return args + (password.empty() ? Args{"-W"} : Args{"-w", password});
    }

    static int baseline_;
    static int limit_;
    static int many_;
    static testnode::NodeCluster* cluster_;
};

int ExportDescriptors::baseline_ = 0;
int ExportDescriptors::limit_ = 0;
int ExportDescriptors::many_ = 0;
testnode::NodeCluster* ExportDescriptors::cluster_ = nullptr;

// Under the limit: -W tries refused by the queen, probes of loaders that
// refuse the connection or close it before the login, the fallback to the
// queen, and a map file of more tables than the limit, each with a begin
// and an end script, one a series of more files than the limit. Every byte
// lands and the run succeeds.
TEST_F(ExportDescriptors, QueenRoadWithMoreOfEachThanTheLimit) {
    WorkDir dir;
    const std::string series = "(SELECT generate_series(1, " + std::to_string(many_) + "))";
    dir.write("begin.sql", "SELECT 1;\n");
    dir.write("end.sql", "SELECT 2;\n");
    std::string entries;
    for (int i = 0; i < many_; ++i) {
        entries += R"({"table": "stdin_log", "fileprefix": "t)" + std::to_string(i) +
                   R"(", "begin-script": "begin.sql", "end-script": "end.sql"}, )";
    }
    entries += R"({"table": ")" + series + R"(", "fileprefix": "s", "maxtuplesperfile": 1})";
    dir.write("map.json", R"({"exportconfig": [)" + entries + "]}");
    const std::string typed = repeated("wrong\n", many_) + kPassword + "\n";
    RunResult r = runExport(dir, options("queen") + Args{"-m", "map.json"}, typed,
                            "OSTYPE=msys " + limited());
    ASSERT_EQ(0, r.code) << "limit " << limit_ << "\n" << r.err;
    EXPECT_TRUE(
        contains(r.err, "Exporting tuples using node '" + cluster_->address("queen") + "'."))
        << r.err;
    EXPECT_TRUE(contains(r.err, " tuples were successfully exported from " +
                                    std::to_string(many_ + 1) + " tables.\n"))
        << r.err;
    const std::string log = psqlOutput(dir, "COPY stdin_log TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(log));
    for (int i = 0; i < many_; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log, dir.read("t" + std::to_string(i)));
    }
    const std::vector<std::string> numbers =
        linesOf(psqlOutput(dir, "COPY " + series + " TO STDOUT"));
    ASSERT_EQ(static_cast<size_t>(many_), numbers.size());
    for (int i = 0; i < many_; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(numbers[i], dir.read("s_" + std::to_string(i)));
    }
    EXPECT_FALSE(dir.exists("s_" + std::to_string(many_)));
}

// Under the limit: the loader query's road (the internal account's login),
// a loader that refuses the password the queen took, and more -W tries
// refused at the export's login than the limit; the command line's table in
// a series of more files than the limit, between a begin and an end script.
TEST_F(ExportDescriptors, LoaderRoadWithMoreOfEachThanTheLimit) {
    WorkDir dir;
    dir.write("begin.sql", "SELECT 1;\n");
    dir.write("end.sql", "SELECT 2;\n");
    const std::string all = psqlOutput(dir, "COPY volume_rows TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(all));
    const size_t rows = linesOf(all).size();
    const size_t perFile = rows / static_cast<size_t>(many_);
    ASSERT_GT(perFile, 0u);
    const size_t files = (rows + perFile - 1) / perFile;
    const Args args{"-B",          "begin.sql", "-E", "end.sql", "-M", std::to_string(perFile),
                    "volume_rows", "rows"};
    const std::string typed =
        std::string(kPassword) + "\n" + repeated("wrong\n", many_) + "loader-pass\n";
    RunResult r = runExport(dir, options("queen2") + args, typed, "OSTYPE=msys " + limited());
    ASSERT_EQ(0, r.code) << "limit " << limit_ << "\n" << r.err;
    EXPECT_TRUE(
        contains(r.err, "Exporting tuples using node '" + cluster_->address("loader") + "'."))
        << r.err;
    std::string written;
    for (size_t i = 0; i < files; ++i) written += dir.read("rows_" + std::to_string(i));
    EXPECT_EQ(all, written);
    EXPECT_FALSE(dir.exists("rows_" + std::to_string(files)));
}

// What a process has open: "socket" for a socket, else the path.
std::vector<std::string> openDescriptors(pid_t pid) {
    std::vector<std::string> open;
    const boost::filesystem::path fds("/proc/" + std::to_string(pid) + "/fd");
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(fds, error), end; !error && it != end;
         it.increment(error)) {
        const std::string target = boost::filesystem::read_symlink(it->path(), error).string();
        open.push_back(target.compare(0, 7, "socket:") == 0 ? "socket" : target);
    }
    std::sort(open.begin(), open.end());
    return open;
}

// Starts the program in `dir` (standard streams from and to .stdin,
// .stdout, .stderr; SIGPIPE at its default; a pseudo-terminal of its own as
// its controlling terminal, which the password prompt opens and, with
// OSTYPE=msys, leaves for standard input), waits until `file` holds a byte,
// reads what the program has open, then kills it. Empty when the program
// did not get there: it ended, or a minute passed.
std::vector<std::string> descriptorsMidCopy(const WorkDir& dir, const Args& args,
                                            const std::string& input, const std::string& file) {
    dir.write(".stdin", input);
    std::vector<std::string> words{OXLEN_EXPORT_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const std::string in = dir.file(".stdin"), out = dir.file(".stdout"), err = dir.file(".stderr");
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return {};
    const std::string terminalName = ::ptsname(terminal);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(terminal);
        return {};
    }
    if (pid == 0) {
        // A new session takes the first terminal it opens for its own.
        if (::setsid() < 0) ::_exit(127);
        const int own = ::open(terminalName.c_str(), O_RDWR);
        if (own < 0) ::_exit(127);
        ::close(own);
        const int fdIn = ::open(in.c_str(), O_RDONLY);
        const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(fdIn, 0);
        ::dup2(fdOut, 1);
        ::dup2(fdErr, 2);
        // Nothing of the test process's own: the program starts with the
        // standard streams only, as from a shell.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::signal(SIGPIPE, SIG_DFL);
        ::setenv("OSTYPE", "msys", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::vector<std::string> open;
    // A guard against waiting without end, not a measurement.
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ::close(terminal);
            return {};
        }
        boost::system::error_code error;
        if (boost::filesystem::file_size(dir.path() / file, error) > 0 && !error) {
            open = openDescriptors(pid);
            break;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(terminal);
    return open;
}

// What a run opens once: the node choice's login (after a refused -W try,
// each try opening the terminal), the internal account's login, probes,
// the fallback to the queen, the map file, a finished table's file and
// scripts, the node choice's login when the node choice fails, the CA file
// of each connection, the wallet library that
// resolves a wallet reference for each login. Inside the last table's COPY (a
// node that stops its stream after the rows), only the standard streams,
// the export's connection and that table's file are open.
TEST_F(ExportDescriptors, InsideTheLastCopyOnlyItsConnectionAndFileAreOpen) {
    struct Case {
        const char* label;
        const char* queen;
        const char* typed;
        const char* password; // instead of the typed one, when not empty
        const char* node;     // the node that carries the export
    };
    const Case cases[] = {
        {"node information road, the queen after failed probes", "queen", "wrong\nexporter-pass\n",
         "", "queen"},
        {"loader query road, a loader after failed probes and a refused password", "queen2",
         "wrong\nexporter-pass\nloader-pass\n", "", "loader"},
        {"the node choice failing at the node-information call, the queen", "queen3",
         "wrong\nexporter-pass\n", "", "queen3"},
        {"a wallet reference, the queen after failed probes", "queen", "", "$qvwallet(exportpw)",
         "queen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WorkDir dir;
        dir.write("begin.sql", "SELECT 1;\n");
        dir.write("end.sql", "SELECT 2;\n");
        dir.write("map.json", R"({"exportconfig": [
            {"table": "stdin_log", "fileprefix": "log", "begin-script": "begin.sql",
             "end-script": "end.sql"},
            {"table": "blast_rows", "fileprefix": "rows", "begin-script": "begin.sql"}]})");
        std::vector<std::string> expected{dir.file(".stdin"), dir.file(".stdout"),
                                          dir.file(".stderr"), dir.file("rows"), "socket"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected,
                  descriptorsMidCopy(dir, options(c.queen, c.password) + Args{"-m", "map.json"},
                                     c.typed, "rows"))
            << dir.read(".stderr");
        EXPECT_TRUE(contains(dir.read(".stderr"),
                             "Exporting tuples using node '" + cluster_->address(c.node) + "'."))
            << dir.read(".stderr");
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
