// Every file the tool reads is read whole or refused, black-box: the map
// file, a begin script, an end script and the wallet's qvclientdir file,
// each met by what the kernel gives a reader besides a plain file: a read
// that fails partway (injected with strace), a folder, a file that the
// user may not read, and a source that never ends (/dev/zero, a FIFO whose
// writer goes on). Nothing is ever judged on its first part, and no endless
// source grows the process until memory runs out.
//
// And no output of a run replaces one of its inputs: the map file, a begin
// or an end script named as an output under any spelling (another path, a
// symbolic link, a hard link), as a later file of a series, or as the file
// standard output is appended to, is refused before anything is written to
// it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "tests/export/confined_run.h"
#include "tests/export/export_runner.h"
#include "tests/export/installed_copy.h"
#include "tests/node/node_cluster.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kTable = "sales.orders";
const char* const kPassword = "exporter-pass";

// A queen that reports no loader, so that it is the node of every export.
const char* const kCluster =
    R"({"nodes": [{"name": "queen", "node_info_rows": [],
                   "users": {"exporter": "exporter-pass"}}]})";

enum class Kind { map, beginScript, endScript, clientDir };
enum class Fault { readFailsPartway, folder, unreadable, devZero, fifoFedForever };

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::map: return "map file";
        case Kind::beginScript: return "begin script";
        case Kind::endScript: return "end script";
        case Kind::clientDir: return "qvclientdir";
    }
    return "";
}

const char* nameOf(Fault fault) {
    switch (fault) {
        case Fault::readFailsPartway: return "a read fails partway";
        case Fault::folder: return "a folder";
        case Fault::unreadable: return "not readable by the user";
        case Fault::devZero: return "/dev/zero";
        case Fault::fifoFedForever: return "a FIFO fed forever";
    }
    return "";
}

#if defined(__SANITIZE_ADDRESS__)
const char* const kNoLeakCheckUnderPtrace =
    " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0";
#else
const char* const kNoLeakCheckUnderPtrace = "";
#endif

bool haveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The content of each kind for the partway read: longer than the first read
// (4096 bytes), and its first 4096 bytes taken alone something the run would
// go on with: a whole map that exports the table (the whole file is refused:
// a second value follows), complete script lines, a folder name.
std::string partwayContent(Kind kind, const std::string& wallet) {
    switch (kind) {
        case Kind::map: {
            std::string text =
                R"({"exportconfig": [{"table": "sales.orders", "fileprefix": "out"}]})";
            text.resize(4096, ' ');
            return text + R"({"exportconfig": []})";
        }
        case Kind::beginScript:
        case Kind::endScript: {
            std::string text;
            while (text.size() < 6000) text += "SELECT 1;\n";
            return text;
        }
        case Kind::clientDir: return std::string(5000, '/') + wallet.substr(1) + "\n";
    }
    return "";
}

class InputFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new testnode::NodeCluster(kCluster); }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(cluster_->started()) << cluster_->failure(); }

    static Args connection() {
        return {"-h", cluster_->address("queen"),
                "-p", std::to_string(cluster_->port("queen")),
                "-U", "exporter"};
    }
    static std::string node() {
        return "Exporting tuples using node '" + cluster_->address("queen") + "'.\n";
    }

    static testnode::NodeCluster* cluster_;
};

testnode::NodeCluster* InputFiles::cluster_ = nullptr;

// Each kind of file met by each fault: the exit code and the whole standard
// error that the kind gives for a file it cannot read, and no success. The
// map file and a begin script fail before the table's file is written; an
// end script after it. The qvclientdir file is read for a wallet reference
// in a begin script's PASSWORD clause, whose line then fails with the
// wallet's message.
TEST_F(InputFiles, EachKindIsReadWholeOrRefused) {
    WorkDir install;
    const std::string program = installCopy(install, kPassword, false);
    ASSERT_FALSE(HasFailure());
    const std::string bin = install.file("bin") + "/";
    const std::string wallet = install.file("wallet");
    const std::string clientDir = bin + "qvclientdir";
    const bool root = confinementUnavailable(install, false).empty();
    const long uid = root ? uidWithPasswdEntry() : -1;
    const bool strace = haveStrace();
    std::vector<std::string> skipped;

    const std::string parseRefusal =
        "ERROR: Unable to parse map file:\n* Line 1, Column 1\n  Syntax error: value, object or "
        "array expected.\n\nExit code: 3\n";
    for (Kind kind : {Kind::map, Kind::beginScript, Kind::endScript, Kind::clientDir}) {
        for (Fault fault : {Fault::readFailsPartway, Fault::folder, Fault::unreadable,
                            Fault::devZero, Fault::fifoFedForever}) {
            const std::string label = std::string(nameOf(kind)) + ", " + nameOf(fault);
            SCOPED_TRACE(label);
            if ((fault == Fault::unreadable && !root) ||
                (fault == Fault::readFailsPartway && !strace)) {
                skipped.push_back(label);
                continue;
            }
            WorkDir dir;
            ASSERT_EQ(0, chmod(dir.path().c_str(), 0777)); // the user of a confined run writes
            // The file of the kind: in the run's folder, or beside the program.
            const std::string local = kind == Kind::map ? "map.json" : "script.sql";
            const std::string path = kind == Kind::clientDir ? clientDir : dir.file(local);
            boost::filesystem::remove_all(clientDir);
            std::string named = kind == Kind::clientDir ? std::string() : local;
            switch (fault) {
                case Fault::readFailsPartway: writeFile(path, partwayContent(kind, wallet)); break;
                case Fault::folder: boost::filesystem::create_directories(path); break;
                case Fault::unreadable:
                    writeFile(path, partwayContent(kind, wallet));
                    ASSERT_EQ(0, chmod(path.c_str(), 0));
                    break;
                case Fault::devZero:
                    if (kind == Kind::clientDir) {
                        ASSERT_EQ(0, symlink("/dev/zero", path.c_str()));
                    } else {
                        named = "/dev/zero";
                    }
                    break;
                case Fault::fifoFedForever: ASSERT_EQ(0, mkfifo(path.c_str(), 0644)); break;
            }

            Args args = connection() + Args{"-w", kPassword};
            std::string script = "script.sql";
            switch (kind) {
                case Kind::map: args = args + Args{"-m", named}; break;
                case Kind::beginScript: args = args + Args{"-B", named, kTable, "out"}; break;
                case Kind::endScript: args = args + Args{"-E", named, kTable, "out"}; break;
                case Kind::clientDir:
                    dir.write("begin.sql", "SELECT 1 /* PASSWORD ( '$qvwallet(exportpw)' ) */;\n");
                    script = "begin.sql";
                    args = args + Args{"-B", script, kTable, "out"};
                    break;
            }
            Confinement confined;
            confined.uid = fault == Fault::unreadable ? uid : -1;
            confined.env = "QVWALLET_INSTALLDIR=" + shellQuoted(wallet) +
                           " QVWALLET_STANDIN_SECRETS=" + shellQuoted(install.file("secrets"));
            if (fault == Fault::readFailsPartway) {
                // The leak check of the sanitizer build cannot run under
                // ptrace; it fails the run at its exit.
                confined.env += kNoLeakCheckUnderPtrace;
                confined.env += " strace -f -qq -o /dev/null -P " + shellQuoted(path) +
                                " -e trace=read -e inject=read:error=EIO:when=2";
            }
            if (fault == Fault::fifoFedForever) {
                ASSERT_EQ(0, std::system(("yes >" + shellQuoted(path) + " 2>/dev/null &").c_str()));
            }
            const RunResult r = runConfined(dir, program, args, confined);
            if (fault == Fault::fifoFedForever) {
                // A writer that the run left waiting for a reader goes now.
                const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }

            std::string err;
            const bool endless = fault == Fault::devZero || fault == Fault::fifoFedForever;
            if (kind == Kind::map) {
                err = endless ? "ERROR: Map file is too large (more than 64 MiB).\nExit code: 3\n"
                              : parseRefusal;
            } else if (kind == Kind::clientDir) {
                std::string failure;
                switch (fault) {
                    case Fault::readFailsPartway:
                        failure = "failed because: Input/output error";
                        break;
                    case Fault::folder: failure = "failed because: Is a directory"; break;
                    case Fault::unreadable: break;
                    default: failure = "failed because: File too large"; break;
                }
                failure = fault == Fault::unreadable
                              ? "Cannot open the qvclientdir file (in \"" + bin +
                                    "\") because: Permission denied"
                              : "The attempt to read the qvclientdir file (in \"" + bin + "\") " +
                                    failure;
                err = node() + script +
                      ":1: Failed to execute command: 'SELECT ********'\n"
                      "ERROR:  " +
                      failure + "\n\nExit code: 3\n";
            } else {
                const bool opening = fault == Fault::folder || fault == Fault::unreadable;
                err = node() + (opening ? "Error opening file: " : "Error reading file: ") + named +
                      (endless ? " (it is larger than 64 MiB, the most a script may hold)" : "") +
                      "\nExit code: 3\n";
            }
            EXPECT_EQ(3, r.code) << r.err;
            EXPECT_EQ(err, r.err);
            EXPECT_EQ("", r.out);
            // Only an end script comes after the table's file.
            EXPECT_EQ(kind == Kind::endScript, dir.exists("out"));
        }
    }
    boost::filesystem::remove_all(clientDir);
    if (!skipped.empty()) {
        std::string rows;
        for (const std::string& s : skipped) rows += "\n  " + s;
        GTEST_SKIP() << "rows not run (unreadable rows need root, partway rows strace):" << rows;
    }
}

bool shell(const WorkDir& dir, const std::string& command) {
    return std::system(("cd " + shellQuoted(dir.path().string()) + " && " + command).c_str()) == 0;
}

// An output that is one of the run's inputs, under each spelling, is refused
// with exit 3 and a message that names the output and the input, and the
// input keeps its bytes. The first output of every entry is checked before
// any table is exported, so that no entry's file is written ("first", the
// file of the entry before); a later file of a series is checked as it
// opens, after the files before it. Standard output appended to an input
// counts as that input.
TEST(OutputsAndInputs, AnOutputThatIsAnInputIsRefusedBeforeItIsWritten) {
    struct Case {
        const char* label;
        const char* setUp; // shell commands in the run's folder
        const char* entries;
        Args args;               // the command line's table instead of a map file
        const char* stdoutTo;    // ">>file" to append standard output to a file
        std::string refusal;     // the end of standard error
        const char* firstOutput; // the file of an earlier output, or "" for none
    };
    const std::string mapFile = "this run reads it as its map file map.json";
    const Case cases[] = {
        {"the map file as an entry's prefix",
         "",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "map.json"})",
         {},
         "",
         "Could not open file map.json for writing, error is: " + mapFile,
         ""},
        {"the map file through another path",
         "",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "./map.json"})",
         {},
         "",
         "Could not open file ./map.json for writing, error is: " + mapFile,
         ""},
        {"a symbolic link to the map file",
         "ln -s map.json link",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "link"})",
         {},
         "",
         "Could not open file link for writing, error is: " + mapFile,
         ""},
        {"the map file through a linked folder",
         "mkdir sub && ln -s .. sub/up",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "sub/up/map.json"})",
         {},
         "",
         "Could not open file sub/up/map.json for writing, error is: " + mapFile,
         ""},
        {"a hard link of the map file",
         "ln map.json hard",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "hard"})",
         {},
         "",
         "Could not open file hard for writing, error is: " + mapFile,
         ""},
        {"a begin script as a later entry's output",
         "",
         R"({"table": "stdin_log", "fileprefix": "first", "begin-script": "b.sql"},
            {"table": "sales.orders", "fileprefix": "b.sql"})",
         {},
         "",
         "Could not open file b.sql for writing, error is: this run reads it as its begin script "
         "b.sql",
         ""},
        {"an end script as its own entry's output",
         "",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "e.sql", "end-script": "./e.sql"})",
         {},
         "",
         "Could not open file e.sql for writing, error is: this run reads it as its end script "
         "./e.sql",
         ""},
        {"a later file of a series, a hard link of the map file",
         "ln map.json series_1",
         R"({"table": "stdin_log", "fileprefix": "series", "maxtuplesperfile": 2})",
         {},
         "",
         "Could not open file series_1 for writing, error is: " + mapFile,
         "series_0"},
        {"standard output appended to the map file",
         "",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "--stdout--"})",
         {},
         ">>map.json",
         "Could not open file --stdout-- for writing, error is: " + mapFile,
         ""},
        {"standard output appended to the command line's begin script",
         "",
         "",
         {"-B", "b.sql", "stdin_log"},
         ">>b.sql",
         "Could not open file --stdout-- for writing, error is: this run reads it as its begin "
         "script b.sql",
         ""},
        {"the file on standard input of a run that may prompt for the password",
         "",
         "",
         {"-W", "stdin_log", ".stdin"},
         "",
         "Could not open file .stdin for writing, error is: this run reads it as its standard "
         "input",
         ""},
        {"standard output appended to the file on standard input of a prompting run",
         "",
         "",
         {"-W", "stdin_log"},
         ">>.stdin",
         "Could not open file --stdout-- for writing, error is: this run reads it as its standard "
         "input",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WorkDir dir;
        dir.write("b.sql", "SELECT 1;\n");
        dir.write("e.sql", "SELECT 2;\n");
        Args args = c.args;
        if (args.empty()) {
            dir.write("map.json", std::string(R"({"exportconfig": [)") + c.entries + "]}");
            args = {"-m", "map.json"};
        }
        if (*c.setUp != '\0') {
            ASSERT_TRUE(shell(dir, c.setUp));
        }
        const std::string map = dir.exists("map.json") ? dir.read("map.json") : "";
        RunResult r = runExport(dir, defaultQueenOptions() + args, "", "",
                                *c.stdoutTo != '\0' ? c.stdoutTo : ">.stdout");
        EXPECT_EQ(3, r.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.refusal + "\nExit code: 3\n")) << r.err;
        EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
        EXPECT_EQ(map, dir.exists("map.json") ? dir.read("map.json") : "");
        EXPECT_EQ("SELECT 1;\n", dir.read("b.sql"));
        EXPECT_EQ("SELECT 2;\n", dir.read("e.sql"));
        EXPECT_FALSE(dir.exists("first"));
        EXPECT_EQ("", dir.read(".stdin"));
        if (*c.firstOutput != '\0') {
            EXPECT_TRUE(dir.exists(c.firstOutput));
        } else {
            // Refused before any connection: nothing was exported.
            EXPECT_FALSE(contains(r.err, "Exporting tuples")) << r.err;
        }
    }
}

// A script that an earlier export of the run wrote holds table rows: it is
// not run, and nothing after it is exported or reported as exported. A later
// entry's script that cannot be read fails the same way.
TEST(OutputsAndInputs, AScriptThatTheRunWroteIsNotRun) {
    struct Case {
        const char* label;
        const char* entries;
        const char* refusal;
    };
    const Case cases[] = {
        {"a later entry's begin script",
         R"({"table": "stdin_log", "fileprefix": "gen.sql"},
            {"table": "sales.orders", "fileprefix": "second", "begin-script": "./gen.sql"})",
         "Error reading file: ./gen.sql (this run has written to it)"},
        {"an entry's end script",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "gen.sql", "end-script": "gen.sql"},
            {"table": "sales.orders", "fileprefix": "second"})",
         "Error reading file: gen.sql (this run has written to it)"},
        {"a later entry's begin script that is a folder",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "second", "begin-script": "folder"})",
         "Error opening file: folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WorkDir dir;
        boost::filesystem::create_directory(dir.path() / "folder");
        dir.write("map.json", std::string(R"({"exportconfig": [)") + c.entries + "]}");
        const RunResult r = runExport(dir, defaultQueenOptions() + Args{"-m", "map.json"});
        EXPECT_EQ(3, r.code) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("\n") + c.refusal + "\nExit code: 3\n")) << r.err;
        EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
        EXPECT_FALSE(contains(r.err, "from table 'sales.orders'")) << r.err;
        EXPECT_FALSE(dir.exists("second"));
    }
}

// A run that cannot prompt does not read standard input: the file there may
// be its output.
TEST(OutputsAndInputs, StandardInputIsNoInputWithoutAPrompt) {
    WorkDir dir;
    const RunResult r = runExport(dir, defaultQueenOptions() + Args{"stdin_log", ".stdin"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_NE("", dir.read(".stdin"));
}

// The wallet's qvclientdir file beside the program is an input of every run.
TEST_F(InputFiles, TheQvclientdirFileIsNoOutput) {
    WorkDir install;
    const std::string program = installCopy(install, kPassword, false);
    ASSERT_FALSE(HasFailure());
    const std::string clientDir = install.file("bin") + "/qvclientdir";
    writeFile(clientDir, install.file("wallet") + "\n");
    const std::string before = readFile(clientDir);
    WorkDir dir;
    const RunResult r =
        runConfined(dir, program, connection() + Args{"-w", kPassword, kTable, clientDir}, {});
    EXPECT_EQ(3, r.code) << r.err;
    EXPECT_TRUE(contains(r.err, "Could not open file " + clientDir +
                                    " for writing, error is: this run reads it as its "
                                    "qvclientdir file "))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Exporting tuples")) << r.err;
    EXPECT_EQ(before, readFile(clientDir));
}

} // namespace
} // namespace exporttest
} // namespace oxlen
