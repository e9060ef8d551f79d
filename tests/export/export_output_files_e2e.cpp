// What trelvane_export leaves on disk, black-box, on each road that writes
// (one table, a row-limit series, a map file, standard output): the mode of
// a new file against a shell redirection under the same umask, a file named
// twice in one run under names the earlier tests do not use, and the last
// write of each road's last file, which reaches the kernel only when the
// file is closed and must fail the run when the kernel refuses it (a full
// device, a pipe without a reader, a file-size limit).
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <unistd.h>

#include "tests/export/export_runner.h"

namespace oxlen {
namespace exporttest {
namespace {

const char* const kLogCopy = "COPY stdin_log TO STDOUT";
const char* const kOrdersCopy = "COPY sales.orders TO STDOUT";

// The permission bits of a file, or -1 when it is missing.
int modeOf(const WorkDir& dir, const std::string& name) {
    boost::system::error_code error;
    boost::filesystem::file_status status = boost::filesystem::status(dir.path() / name, error);
    if (error || !boost::filesystem::exists(status)) return -1;
    return static_cast<int>(status.permissions()) & 07777;
}

bool shell(const WorkDir& dir, const std::string& command) {
    return std::system(("cd " + shellQuoted(dir.path().string()) + " && " + command).c_str()) == 0;
}

// Every road that creates a file, under three umasks (000 shows every bit
// the program asks for): each new file has the mode that a shell redirection
// gives a new file under the same umask, and an existing file keeps its own
// mode, as it does under a redirection.
TEST(ExportOutputFiles, NewFilesGetTheModeOfAShellRedirection) {
    struct Mask {
        const char* umask;
        int mode;
    };
    for (const Mask& m : {Mask{"002", 0664}, Mask{"077", 0600}, Mask{"000", 0666}}) {
        const char* umask = m.umask;
        SCOPED_TRACE(std::string("umask ") + umask);
        WorkDir dir;
        const std::string setMask = std::string("umask ") + umask + ";";
        ASSERT_TRUE(shell(dir, setMask + " : >new_by_shell"));
        ASSERT_TRUE(shell(dir, "for f in old old_by_shell; do : >$f; chmod 0604 $f; done"));
        ASSERT_TRUE(shell(dir, setMask + " : >old_by_shell"));
        const int newMode = modeOf(dir, "new_by_shell");
        const int oldMode = modeOf(dir, "old_by_shell");
        ASSERT_EQ(m.mode, newMode);
        ASSERT_EQ(0604, oldMode);

        dir.write("map.json", R"({"exportconfig": [
            {"table": "stdin_log", "fileprefix": "map_one"},
            {"table": "sales.orders", "fileprefix": "map_series", "maxtuplesperfile": 2},
            {"table": "empty_table", "fileprefix": "old"}]})");
        const Args runs[] = {
            {"stdin_log", "one"},
            {"-M", "3", "stdin_log", "series"},
            {"-m", "map.json"},
        };
        for (const Args& run : runs) {
            RunResult r = runExport(dir, defaultQueenOptions() + run, "", setMask);
            ASSERT_EQ(0, r.code) << r.err;
        }
        for (const char* file :
             {"one", "series_0", "series_1", "map_one", "map_series_0", "map_series_1"}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(newMode, modeOf(dir, file));
        }
        EXPECT_EQ(oldMode, modeOf(dir, "old"));
        EXPECT_EQ(psqlOutput(dir, kLogCopy), dir.read("series_0") + dir.read("series_1"));
    }
}

// A file that the run has written is refused, not emptied, when a later
// table or a later file of a series names it again by a name the earlier
// tests do not use: a symbolic link, a hard link, a path through the parent
// folder, or the plain name of a file that a series wrote.
TEST(ExportOutputFiles, AFileNamedTwiceKeepsItsRowsUnderEveryName) {
    const std::string all = psqlOutput(WorkDir(), kLogCopy);
    ASSERT_TRUE(psqlSucceeded(all));
    const std::vector<std::string> rows = linesOf(all);
    ASSERT_EQ(4u, rows.size());
    const std::string orders = psqlOutput(WorkDir(), kOrdersCopy);
    ASSERT_TRUE(psqlSucceeded(orders));
    const std::vector<std::string> orderRows = linesOf(orders);
    ASSERT_LE(2u, orderRows.size());

    struct Case {
        const char* label;
        const char* setUp; // shell commands in the run's folder
        const char* entries;
        Args args; // the command line's table instead of a map file
        // Files and what they hold after the run.
        std::vector<std::pair<std::string, std::string>> files;
    };
    const Case cases[] = {
        {"a symbolic link made before the run",
         "ln -s same link",
         R"({"table": "stdin_log", "fileprefix": "same"},
            {"table": "sales.orders", "fileprefix": "link"})",
         {},
         {{"same", all}}},
        {"a hard link of a file that existed before",
         "echo old >same && ln same hard",
         R"({"table": "stdin_log", "fileprefix": "same"},
            {"table": "sales.orders", "fileprefix": "hard"})",
         {},
         {{"same", all}, {"hard", all}}},
        {"the same file through the parent folder",
         "",
         R"({"table": "stdin_log", "fileprefix": "same"},
            {"table": "sales.orders", "fileprefix": "../{dir}/same"})",
         {},
         {{"same", all}}},
        {"a series that reaches a file of an earlier table",
         "",
         R"({"table": "stdin_log", "fileprefix": "out_1"},
            {"table": "sales.orders", "fileprefix": "out", "maxtuplesperfile": 2})",
         {},
         {{"out_1", all}, {"out_0", orderRows[0] + orderRows[1]}}},
        {"a file of the series linked to an earlier file of it",
         "ln -s series_0 series_1",
         "",
         {"-M", "2", "stdin_log", "series"},
         {{"series_0", rows[0] + rows[1]}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WorkDir dir;
        if (*c.setUp != '\0') {
            ASSERT_TRUE(shell(dir, c.setUp));
        }
        Args args = c.args;
        if (args.empty()) {
            std::string entries = c.entries;
            const std::string name = dir.path().filename().string();
            const size_t at = entries.find("{dir}");
            if (at != std::string::npos) entries.replace(at, 5, name);
            dir.write("map.json", R"({"exportconfig": [)" + entries + "]}");
            args = {"-m", "map.json"};
        }
        RunResult r = runExport(dir, defaultQueenOptions() + args);
        EXPECT_EQ(3, r.code) << r.err;
        EXPECT_TRUE(contains(
            r.err, " for writing, error is: this run has already written to it\nExit code: 3\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
        for (const auto& file : c.files) {
            SCOPED_TRACE(file.first);
            EXPECT_EQ(file.second, dir.read(file.first));
        }
    }
}

// How one run meets the kernel's refusal of its last write.
enum class Sink {
    File,              // as named by the arguments
    FullStdout,        // standard output on /dev/full
    ClosedPipe,        // standard output a pipe whose reader is gone, SIGPIPE default
    ClosedPipeIgnored, // the same with SIGPIPE ignored
};

// Runs the program with standard output as `sink` says.
RunResult runInto(const WorkDir& dir, const Args& args, Sink sink, const std::string& env = "") {
    if (sink == Sink::File) return runExport(dir, args, "", env);
    if (sink == Sink::FullStdout) return runExport(dir, args, "", env, ">/dev/full");
    // A pipe whose read end is closed before the program starts: its first
    // write fails with EPIPE however fast the program is.
    int fds[2];
    if (::pipe(fds) != 0) return RunResult();
    ::close(fds[0]);
    const std::string w = std::to_string(fds[1]);
    const std::string signalEnv =
        sink == Sink::ClosedPipeIgnored ? "env --ignore-signal=PIPE " : "";
    RunResult r = runExport(dir, args, "", signalEnv + env, ">&" + w + " " + w + ">&-");
    ::close(fds[1]);
    return r;
}

// The last write of the last file of each road, refused by the kernel: the
// rows of a small table are still in the output's buffer when the file is
// closed, so the refusal comes at the close. The run ends with exit code 3
// and the write error, never with success. A file before the failing one
// keeps its rows; the road's first file failing is there too, as the other
// way round of a map file and a series.
TEST(ExportOutputFiles, RefusedLastWriteOfEachRoadFailsTheRun) {
    const std::string all = psqlOutput(WorkDir(), kLogCopy);
    ASSERT_TRUE(psqlSucceeded(all));
    const std::vector<std::string> rows = linesOf(all);
    ASSERT_EQ(4u, rows.size());
    const std::string kFull = "/dev/full (error is: No space left on device)\nExit code: 3\n";
    const std::string kStdoutFull =
        "--stdout-- (error is: No space left on device)\nExit code: 3\n";
    const std::string kPipe = "--stdout-- (error is: Broken pipe)\nExit code: 3\n";
    struct Case {
        const char* label;
        const char* setUp;
        const char* entries; // of a map file, when not empty
        Args args;
        Sink sink;
        std::string errorEnd; // after "Error occurred while writing to stream for file "
        std::vector<std::pair<std::string, std::string>> files;
    };
    const Case cases[] = {
        {"one table into /dev/full", "", "", {"stdin_log", "/dev/full"}, Sink::File, kFull, {}},
        {"one table on standard output, /dev/full",
         "",
         "",
         {"stdin_log"},
         Sink::FullStdout,
         kStdoutFull,
         {}},
        {"one table on standard output, a closed pipe",
         "",
         "",
         {"stdin_log"},
         Sink::ClosedPipe,
         kPipe,
         {}},
        {"one table on standard output, a closed pipe, SIGPIPE ignored",
         "",
         "",
         {"stdin_log"},
         Sink::ClosedPipeIgnored,
         kPipe,
         {}},
        {"--stdout-- after --",
         "",
         "",
         {"--", "stdin_log", "--stdout--"},
         Sink::ClosedPipe,
         kPipe,
         {}},
        {"the last file of a series",
         "ln -s /dev/full log_1",
         "",
         {"-M", "3", "stdin_log", "log"},
         Sink::File,
         "log_1 (error is: No space left on device)\nExit code: 3\n",
         {{"log_0", rows[0] + rows[1] + rows[2]}}},
        {"the first file of a series",
         "ln -s /dev/full log_0",
         "",
         {"-M", "3", "stdin_log", "log"},
         Sink::File,
         "log_0 (error is: No space left on device)\nExit code: 3\n",
         {}},
        {"a map file's last table",
         "",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "/dev/full"})",
         {},
         Sink::File,
         kFull,
         {{"first", all}}},
        {"a map file's first table",
         "",
         R"({"table": "sales.orders", "fileprefix": "/dev/full"},
            {"table": "stdin_log", "fileprefix": "second"})",
         {},
         Sink::File,
         kFull,
         {{"second", "<none>"}}},
        {"the last file of a map file's series",
         "ln -s /dev/full log_1",
         R"({"table": "stdin_log", "fileprefix": "log", "maxtuplesperfile": 3})",
         {},
         Sink::File,
         "log_1 (error is: No space left on device)\nExit code: 3\n",
         {{"log_0", rows[0] + rows[1] + rows[2]}}},
        {"a map file's last table on standard output, a closed pipe",
         "",
         R"({"table": "stdin_log", "fileprefix": "first"},
            {"table": "sales.orders", "fileprefix": "--stdout--"})",
         {},
         Sink::ClosedPipe,
         kPipe,
         {{"first", all}}},
        {"a map file's tables on standard output, /dev/full",
         "",
         R"({"table": "stdin_log", "fileprefix": "--stdout--"},
            {"table": "sales.orders", "fileprefix": "--stdout--"})",
         {},
         Sink::FullStdout,
         kStdoutFull,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WorkDir dir;
        if (*c.setUp != '\0') {
            ASSERT_TRUE(shell(dir, c.setUp));
        }
        Args args = c.args;
        if (*c.entries != '\0') {
            dir.write("map.json", std::string(R"({"exportconfig": [)") + c.entries + "]}");
            args = {"-m", "map.json"};
        }
        RunResult r = runInto(dir, defaultQueenOptions() + args, c.sink);
        EXPECT_EQ(3, r.code) << r.err;
        EXPECT_TRUE(
            contains(r.err, "Error occurred while writing to stream for file " + c.errorEnd))
            << r.err;
        EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
        for (const auto& file : c.files) {
            SCOPED_TRACE(file.first);
            EXPECT_EQ(file.second, dir.exists(file.first) ? dir.read(file.first) : "<none>");
        }
    }
}

// A file-size limit that falls inside the last block the run writes (the
// rows reach the file in blocks of 1 MiB, the last one at the close): every
// block before it is written whole, the last one only in part, and the run
// fails with the kernel's reason instead of passing a cut file for a whole
// one. SIGXFSZ is ignored, as it must be for the write to return EFBIG.
TEST(ExportOutputFiles, FileSizeLimitInTheLastBlockFailsTheRun) {
    WorkDir dir;
    const std::string all = psqlOutput(dir, "COPY volume_rows TO STDOUT");
    ASSERT_TRUE(psqlSucceeded(all));
    const size_t block = 1 << 20;
    const size_t whole = all.size() / block * block;
    // The limit ends halfway between the last whole block and the end.
    const size_t limit = whole + (all.size() - whole) / 2;
    ASSERT_GT(limit, whole);
    ASSERT_LT(limit, all.size());
    dir.write("map.json", R"({"exportconfig": [
        {"table": "stdin_log", "fileprefix": "first"},
        {"table": "volume_rows", "fileprefix": "rows"}]})");
    const Args roads[] = {{"volume_rows", "rows"}, {"-m", "map.json"}};
    for (const Args& road : roads) {
        SCOPED_TRACE(road[0]);
        RunResult r = runExport(dir, defaultQueenOptions() + road, "",
                                "trap '' XFSZ; prlimit --fsize=" + std::to_string(limit) + " ");
        EXPECT_EQ(3, r.code) << r.err;
        EXPECT_TRUE(contains(r.err,
                             "Error occurred while writing to stream for file rows (error "
                             "is: File too large)\nExit code: 3\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "successfully")) << r.err;
        EXPECT_EQ(all.substr(0, limit), dir.read("rows"));
    }
}

} // namespace
} // namespace exporttest
} // namespace oxlen
