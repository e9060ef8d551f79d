// Runs the built trelvane_export for a black-box test and reads back what it
// left: exit code, standard output, standard error, files.
//
// The program's path comes from the compile definition OXLEN_EXPORT_BIN; the
// PostgreSQL settings for psql from $OXLEN_PG_ENV (the "pg" fixture); the
// default node cluster from $OXLEN_NODE_STATE_DIR (the "node" fixture).
#ifndef OXLEN_TESTS_EXPORT_EXPORT_RUNNER_H
#define OXLEN_TESTS_EXPORT_EXPORT_RUNNER_H

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <boost/filesystem.hpp>

#include "tests/support/env_file.h"
#include "tests/support/python3.h"
#include "tests/support/shell_quoted.h"

namespace oxlen {
namespace exporttest {

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

using testsupport::shellQuoted;

// A program's arguments; `a + b` is `a` followed by `b`.
using Args = std::vector<std::string>;

inline Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::string readFile(const boost::filesystem::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const boost::filesystem::path& path, const std::string& content) {
    std::ofstream(path.string(), std::ios::binary) << content;
}

// A scratch directory of one test, removed at the end.
class WorkDir {
public:
    WorkDir() {
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("oxexport-%%%%%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~WorkDir() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    const boost::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string read(const std::string& name) const { return readFile(path_ / name); }
    bool exists(const std::string& name) const { return boost::filesystem::exists(path_ / name); }
    void write(const std::string& name, const std::string& content) const {
        writeFile(path_ / name, content);
    }

private:
    boost::filesystem::path path_;
};

// The shell words that start the program as a shell started from a
// terminal would: with SIGPIPE at its default action, so that a reader that
// leaves early meets the program as it meets it in a user's pipeline. The
// test programs ignore SIGPIPE (tests/test_main.cpp), an ignored signal
// stays ignored across fork and exec, and no shell can take back one that
// was ignored when it started; env of coreutils 9 can.
inline std::string exportCommand() {
    return "env --default-signal=PIPE " + shellQuoted(OXLEN_EXPORT_BIN);
}

// Runs the program in `dir` with the arguments; `input` is its standard
// input. OSTYPE=msys makes a password prompt read standard input. `env`
// comes before the program's words: variables, or a command that runs it
// (timeout). `stdoutRedirection` replaces ">.stdout" (for instance ">&-" to
// close it).
inline RunResult runExport(const WorkDir& dir, const std::vector<std::string>& args,
                           const std::string& input = "", const std::string& env = "",
                           const std::string& stdoutRedirection = ">.stdout") {
    dir.write(".stdin", input);
    std::string command =
        "cd " + shellQuoted(dir.path().string()) + " && " + env + " " + exportCommand();
    for (const std::string& a : args) command += " " + shellQuoted(a);
    command += " <.stdin " + stdoutRedirection + " 2>.stderr; echo $? >.rc";
    RunResult r;
    if (std::system(command.c_str()) != 0) return r;
    r.code = std::atoi(dir.read(".rc").c_str());
    if (dir.exists(".stdout")) r.out = dir.read(".stdout");
    r.err = dir.read(".stderr");
    return r;
}

// The lines of a text (a COPY output, standard error), each with its line
// break; the last one without it when the text does not end in one.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The shell words that run, in `dir`, the helper script `script` of
// tests/export; its arguments follow.
inline std::string helperScriptCommand(const WorkDir& dir, const std::string& script) {
    const char* source = std::getenv("OXLEN_SOURCE_DIR");
    return "cd " + shellQuoted(dir.path().string()) + " && " + testsupport::python3Command() + " " +
           shellQuoted(std::string(source != nullptr ? source : ".") + "/tests/export/" + script);
}

// Runs `helperCommand` (from helperScriptCommand, with the script's own
// arguments) over the program with `args`, and returns the NAME=value report
// the script writes to its standard output; {"helper": its standard error}
// when the script itself fails.
inline std::map<std::string, std::string> runUnderHelper(const WorkDir& dir,
                                                         std::string helperCommand,
                                                         const Args& args) {
    helperCommand += " -- " + shellQuoted(OXLEN_EXPORT_BIN);
    for (const std::string& a : args) helperCommand += " " + shellQuoted(a);
    helperCommand += " >.report 2>.helper";
    if (std::system(helperCommand.c_str()) != 0) return {{"helper", dir.read(".helper")}};
    return testsupport::readEnvFile(dir.file(".report"));
}

// The shell words that run, in `dir`, the words that follow them with a
// pseudo-terminal as their controlling terminal (tests/export/terminal_run.py):
// ".stdin" of `dir` is their standard input, `typed` and a line break are
// typed at the password prompt once its echo is off, and ".stdout",
// ".stderr", ".terminal" (what the terminal showed) and ".rc" are left in
// `dir`.
inline std::string onTerminalCommand(const WorkDir& dir, const std::string& typed) {
    return helperScriptCommand(dir, "terminal_run.py") + " " + shellQuoted(typed) + " --";
}

// What psqlOutput gives when psql did not succeed; psql's own message went
// to standard error.
const char* const kPsqlFailed = "<psql failed>";

// psql's standard output of `queries`, each sent as a query of its own in
// one session (a query of several statements goes whole, as the tool sends a
// script line), or kPsqlFailed when psql or a query failed; with
// `clientEncoding` psql speaks that encoding.
inline std::string psqlQueries(const WorkDir& dir, const std::vector<std::string>& queries,
                               const std::string& clientEncoding = "") {
    const char* env = std::getenv("OXLEN_PG_ENV");
    std::string command = "set -a; . " + shellQuoted(env != nullptr ? env : "") + "; ";
    if (!clientEncoding.empty()) command += "PGCLIENTENCODING=" + shellQuoted(clientEncoding) + " ";
    command += "psql -X -q -v ON_ERROR_STOP=1";
    for (const std::string& q : queries) command += " -c " + shellQuoted(q);
    command += " >" + shellQuoted(dir.file(".psql")) + " 2>" + shellQuoted(dir.file(".psql-err")) +
               " </dev/null";
    if (std::system(("bash -c " + shellQuoted(command)).c_str()) != 0) {
        std::cerr << dir.read(".psql-err");
        return kPsqlFailed;
    }
    return dir.read(".psql");
}

// The first line of what psql printed on its standard error in the last
// psqlQueries or psqlOutput in `dir`: "ERROR:  " and PostgreSQL's message
// for a statement it refused.
inline std::string psqlErrorLine(const WorkDir& dir) {
    const std::string err = dir.read(".psql-err");
    return err.substr(0, err.find('\n'));
}

// psql's own output of a statement (COPY ... TO STDOUT), the reference bytes,
// or kPsqlFailed.
inline std::string psqlOutput(const WorkDir& dir, const std::string& statement,
                              const std::string& clientEncoding = "") {
    return psqlQueries(dir, {statement}, clientEncoding);
}

// For a test that takes psql's output apart before comparing anything:
// ASSERT_TRUE(psqlSucceeded(output)) ends it at once, saying that psql
// failed, instead of letting it work on the failure mark.
inline testing::AssertionResult psqlSucceeded(const std::string& output) {
    if (output != kPsqlFailed) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "psql failed (its message is on standard error; the \"pg\" fixture sets "
              "OXLEN_PG_ENV)";
}

// name=value lines of the default cluster's ready.env.
inline std::map<std::string, std::string> defaultCluster() {
    const char* dir = std::getenv("OXLEN_NODE_STATE_DIR");
    return testsupport::readEnvFile(std::string(dir != nullptr ? dir : "") + "/ready.env");
}

// The options that reach the default cluster's queen as its exporter user.
inline Args defaultQueenOptions() {
    std::map<std::string, std::string> c = defaultCluster();
    return {"-h", c["queen.address"], "-p", c["queen.port"],
            "-U", "exporter",         "-w", "exporter-pass"};
}

// The statements of the execute calls a node logged, in order, and the
// user names of its logins (the first round of method 2), from a request log.
struct NodeRequests {
    std::vector<std::string> statements;
    std::vector<std::string> logins;
};

// Calls visit(entry) for each entry of a nodes' request log (one JSON object
// a line, every node of a cluster in one log) from its line `from` on, lines
// that are no JSON object passed over. Returns the number of lines the log
// has, so that a later call can start after them.
template <typename Visit>
size_t visitRequestLog(const std::string& logPath, size_t from, Visit visit) {
    std::ifstream in(logPath);
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t lines = 0;
    for (; std::getline(in, line); ++lines) {
        Json::Value entry;
        if (lines < from || !reader->parse(line.data(), line.data() + line.size(), &entry, nullptr))
            continue;
        visit(entry);
    }
    return lines;
}

// The number of lines of a request log: where the entries of a later run
// will start.
inline size_t requestLogLines(const std::string& logPath) {
    return visitRequestLog(logPath, std::numeric_limits<size_t>::max(), [](const Json::Value&) {});
}

inline NodeRequests requestsOf(const std::string& logPath, const std::string& node) {
    NodeRequests requests;
    visitRequestLog(logPath, 0, [&](const Json::Value& entry) {
        if (entry["node"].asString() != node) return;
        if (entry["method"].asInt() == 4)
            requests.statements.push_back(entry["statement"].asString());
        const Json::Value& userInfo = entry["fields"]["authData"]["userInfo"];
        if (entry["method"].asInt() == 2 && userInfo.isMember("userName"))
            requests.logins.push_back(userInfo["userName"].asString());
    });
    return requests;
}

// What a client asked after a fault switch answered one of its requests:
// the later requests of that connection (the node's `session`), from the
// first request since line `from` of a request log that a switch answered,
// each named by its statement for an execute and by its method's name
// otherwise; {"<no fault>"} when no switch answered a request.
inline std::vector<std::string> restOfFaultedConnection(const std::string& logPath, size_t from) {
    std::vector<std::string> rest;
    bool found = false;
    std::string node;
    int session = 0;
    visitRequestLog(logPath, from, [&](const Json::Value& entry) {
        if (!found) {
            found = entry.isMember("faults");
            node = entry["node"].asString();
            session = entry["session"].asInt();
        } else if (entry["node"].asString() == node && entry["session"].asInt() == session) {
            rest.push_back(entry["method"].asInt() == 4 ? entry["statement"].asString()
                                                        : entry["name"].asString());
        }
    });
    return found ? rest : std::vector<std::string>{"<no fault>"};
}

} // namespace exporttest
} // namespace oxlen

#endif // OXLEN_TESTS_EXPORT_EXPORT_RUNNER_H
