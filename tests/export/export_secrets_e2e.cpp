// Passwords never leave trelvane_export in clear: whether given with -w or in
// a map file, typed at the prompt (standard input or a terminal), resolved
// from the wallet, or written into a PASSWORD clause of a script, no password
// is found in anything a run leaves behind (standard output and error, the
// terminal, the exported files, the node's request log and its own output).
//
// Core dumps are switched off for the programs run here (a dump holds the
// process's memory, the password included); what a crash prints (sanitizer
// reports, messages) goes to standard error and is searched with it.
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "tests/export/export_runner.h"
#include "tests/node/node_cluster.h"
#include "tests/wallet/standin_fixture.h"

namespace oxlen {
namespace exporttest {
namespace {

// Distinct passwords, so that a hit names its source.
const char kLoginPassword[] = "Pw-7f3a-9c1e";
const char kWrongPassword[] = "Pw-4d21-88b0";
const char kScriptPassword[] = "Pw-c6e9-2a47";
const char kWalletScriptPassword[] = "Pw-91ab-e3f5";
const std::vector<std::string> kSecrets{kLoginPassword, kWrongPassword, kScriptPassword,
                                        kWalletScriptPassword};

// "<file>: <secret>" for every secret found in a file under `root` (the
// names in `skipped`, the test's own inputs, aside).
std::vector<std::string> secretsUnder(const boost::filesystem::path& root,
                                      const std::vector<std::string>& skipped = {}) {
    std::vector<std::string> hits;
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (!boost::filesystem::is_regular_file(it->path())) continue;
        const std::string name = it->path().filename().string();
        if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) continue;
        const std::string content = readFile(it->path());
        for (const std::string& secret : kSecrets) {
            if (contains(content, secret)) hits.push_back(it->path().string() + ": " + secret);
        }
    }
    return hits;
}

// Runs the program with a pseudo-terminal as its controlling terminal (and
// an empty standard input): waits for the prompt with echo switched off,
// types `typed` and a line break, and keeps what the terminal showed in
// ".terminal" beside ".stdout" and ".stderr".
RunResult runOnTerminal(const WorkDir& dir, const Args& args, const std::string& typed) {
    dir.write(".stdin", "");
    std::string command = onTerminalCommand(dir, typed) + " " + shellQuoted(OXLEN_EXPORT_BIN);
    for (const std::string& a : args) command += " " + shellQuoted(a);
    RunResult r;
    if (std::system(command.c_str()) != 0) return r;
    r.code = std::atoi(dir.read(".rc").c_str());
    r.out = dir.read(".stdout");
    r.err = dir.read(".stderr");
    return r;
}

class ExportSecrets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        wallettest::Standin& standin = wallettest::Standin::instance();
        standin.linkNormalLibrary();
        standin.failuresAre("");
        standin.secretsAre({{"exportpw", kLoginPassword}, {"scriptpw", kWalletScriptPassword}});
    }

    ExportSecrets()
        : cluster_(std::string(R"({"nodes": [{"name": "queen", "role": "queen", "users":
              {"exporter": ")") +
                   kLoginPassword + R"("}}, {"name": "loader1", "role": "loader", "users":
              {"exporter": ")" +
                   kLoginPassword + R"("}}]})") {}

    void TearDown() override {
        // Searched whole: the node writes every login credential and the
        // quoted text of every PASSWORD clause as "***" before anything
        // reaches the file, so no part of it needs leaving out.
        EXPECT_EQ(std::vector<std::string>{},
                  secretsUnder(cluster_.stateDir(), {"cluster.json", "node_key.pem"}));
    }

    Args connection() const {
        return {"-h", cluster_.address("queen"),
                "-p", std::to_string(cluster_.port("queen")),
                "-U", "exporter"};
    }

    testnode::NodeCluster cluster_;
};

TEST_F(ExportSecrets, LoginPasswordsFromEveryRoad) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir reference;
    const std::string expected = psqlOutput(reference, "COPY copy_escapes TO STDOUT");
    WorkDir inputs;
    inputs.write("map.json", std::string(R"({"password": ")") + kLoginPassword + "\"}");
    struct Case {
        const char* name;
        Args options;
        std::string input;
        const char* env;
        int code;
    };
    const std::string typedTwice = std::string(kWrongPassword) + "\n" + kLoginPassword + "\n";
    const Case cases[] = {
        {"-w", {"-w", kLoginPassword}, "", "", 0},
        {"refused -w", {"-w", kWrongPassword}, "", "", 5},
        {"wallet reference", {"-w", "$qvwallet(exportpw)"}, "", "", 0},
        {"map file", {"-m", inputs.file("map.json")}, "", "", 0},
        {"prompt on standard input, refused then accepted", {"-W"}, typedTwice, "OSTYPE=msys", 0},
        {"prompt on a terminal", {"-W"}, "", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir run;
        const Args args = connection() + c.options + Args{"copy_escapes", "escapes.txt"};
        RunResult r = c.env != nullptr ? runExport(run, args, c.input, c.env)
                                       : runOnTerminal(run, args, kLoginPassword);
        EXPECT_EQ(c.code, r.code) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(expected, run.read("escapes.txt"));
            EXPECT_TRUE(contains(r.err, "16 tuples were successfully exported")) << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, "ERROR: Invalid user name and/or password\n")) << r.err;
        }
        if (c.env == nullptr) {
            const std::string shown = run.read(".terminal");
            EXPECT_EQ("Enter password for user exporter: \r\n", shown);
        }
        // The input the test typed (".stdin") is the only file that holds one.
        EXPECT_EQ(std::vector<std::string>{}, secretsUnder(run.path(), {".stdin"}));
    }
}

TEST_F(ExportSecrets, PasswordClausesOfScripts) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir inputs;
    const std::string role = "oxsecret_" + std::to_string(getpid());
    struct Case {
        const char* name;
        const char* option;
        std::string script;
        int code;
        std::string shown;  // what stderr must hold, with the clause masked
        std::string logged; // the statement in the node's request log
        bool sent;          // whether it is there
    };
    const std::string refused = "ALTER USER " + role + "_none PASSWORD '" + kScriptPassword + "';";
    const std::string wallet = "ALTER USER " + role + "_none PASSWORD ( '$qvwallet(scriptpw)' );";
    const Case cases[] = {
        {"accepted, in a begin script", "-B",
         "CREATE ROLE " + role + " PASSWORD '" + kScriptPassword + "';\nDROP ROLE " + role + ";\n",
         0, "16 tuples were successfully exported", "CREATE ROLE " + role + " PASSWORD '***';",
         true},
        {"refused, in a begin script", "-B", "SELECT 1;\n" + refused + "\n", 3,
         "script.sql:2: Failed to execute command: 'ALTER USER " + role +
             "_none PASSWORD '********';'\nERROR:  role \"" + role + "_none\" does not exist\n",
         "ALTER USER " + role + "_none PASSWORD '***';", true},
        {"refused, in an end script", "-E", refused + "\n", 3,
         "script.sql:1: Failed to execute command: 'ALTER USER " + role +
             "_none PASSWORD '********';'\nERROR:  role \"" + role + "_none\" does not exist\n",
         "ALTER USER " + role + "_none PASSWORD '***';", true},
        // PostgreSQL has no parenthesised form: the substituted clause is a
        // syntax error at the parenthesis.
        {"wallet reference, refused", "-B", wallet + "\n", 5,
         "script.sql:1: Failed to execute command: 'ALTER USER " + role +
             "_none PASSWORD ( '********' );'\nERROR:  syntax error at or near \"(\"\n",
         "ALTER USER " + role + "_none PASSWORD ( '***' );", true},
        // Refused before any line is sent, the line quoted in the message.
        {"a COPY beside it, refused before it runs", "-E",
         refused + " COPY copy_escapes TO STDIN;\n", 3,
         "script.sql:1: COPY cannot run in a begin or end script: 'ALTER USER " + role +
             "_none PASSWORD '********'; COPY copy_escapes TO STDIN;'\nExit code: 3\n",
         "ALTER USER " + role + "_none PASSWORD '***'; COPY copy_escapes TO STDIN;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir run;
        inputs.write("script.sql", c.script);
        RunResult r = runExport(
            run, connection() + Args{"-w", kLoginPassword, c.option, inputs.file("script.sql"),
                                     "copy_escapes", "escapes.txt"});
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
        const std::vector<std::string> statements =
            requestsOf(cluster_.requestLog(), "loader1").statements;
        EXPECT_EQ(c.sent,
                  std::find(statements.begin(), statements.end(), c.logged) != statements.end())
            << c.logged;
        EXPECT_EQ(std::vector<std::string>{}, secretsUnder(run.path()));
    }
    psqlOutput(inputs, "SET client_min_messages = warning; DROP ROLE IF EXISTS " + role);
}

// Every form of string constant that PostgreSQL takes after PASSWORD, and a
// clause or a connection string inside a constant that holds SQL to run,
// stays hidden in both messages that quote a script line (a line the server
// refused, a line refused for the COPY beside it) and in the node's log.
TEST_F(ExportSecrets, EveryFormOfPasswordConstantInScripts) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir inputs;
    const std::string role = "oxsecret_" + std::to_string(getpid()) + "_none";
    const std::string clause = "ALTER USER " + role + " PASSWORD ";
    const std::string noRole = "ERROR:  role \"" + role + "\" does not exist\n";
    // Raised before the clause runs: the server's message then quotes none of it.
    const std::string stop = "RAISE EXCEPTION 'oxlen stop'; ";
    const std::string stopped = "ERROR:  oxlen stop\n";
    const std::string pw = kScriptPassword;
    struct Form {
        const char* name;
        std::string statement;
        std::string shown;  // in the tool's messages
        std::string logged; // in the node's request log
        std::string error;  // the server's message
        int code;           // the exit code it leads to
    };
    const Form forms[] = {
        {"dollar-quoted", clause + "$$" + pw + "$$", clause + "$$********$$", clause + "$$***$$",
         noRole, 3},
        {"dollar-quoted with a tag", clause + "$pw_Tag$" + pw + "$pw_Tag$",
         clause + "$pw_Tag$********$pw_Tag$", clause + "$pw_Tag$***$pw_Tag$", noRole, 3},
        {"Unicode escapes", clause + "U&'" + pw + "' UESCAPE '!'",
         clause + "U&'********' UESCAPE '!'", clause + "U&'***' UESCAPE '!'", noRole, 3},
        // A carriage return is a line break to the server, not to the script.
        {"escape string in parts joined across a line break",
         clause + "E'" + pw + "'\r'" + pw + "'", clause + "E'********'", clause + "E'***'", noRole,
         3},
        {"in a DO block", "DO $$BEGIN " + stop + clause + "'" + pw + "'; END$$",
         "DO $$BEGIN " + stop + clause + "'********'; END$$",
         "DO $$BEGIN " + stop + clause + "'***'; END$$", stopped, 3},
        {"in a function body",
         "CREATE FUNCTION oxlen_none() RETURNS oxlen_no_type LANGUAGE sql AS $fn$ " + clause + "'" +
             pw + "' $fn$",
         "CREATE FUNCTION oxlen_none() RETURNS oxlen_no_type LANGUAGE sql AS $fn$ " + clause +
             "'********' $fn$",
         "CREATE FUNCTION oxlen_none() RETURNS oxlen_no_type LANGUAGE sql AS $fn$ " + clause +
             "'***' $fn$",
         "ERROR:  type \"oxlen_no_type\" does not exist\n", 3},
        {"in a quoted text that EXECUTE runs",
         "DO $$BEGIN " + stop + "EXECUTE '" + clause + "''" + pw + "'''; END$$",
         "DO $$BEGIN " + stop + "EXECUTE '" + clause + "''********'''; END$$",
         "DO $$BEGIN " + stop + "EXECUTE '" + clause + "''***'''; END$$", stopped, 3},
        {"in a connection string",
         "CREATE SUBSCRIPTION oxlen_none CONNECTION 'host=h password=" + pw +
             " dbname=d' PUBLICATION p WITH (connect = false, oxlen_none = 1)",
         "CREATE SUBSCRIPTION oxlen_none CONNECTION 'host=h password=******** dbname=d' "
         "PUBLICATION p WITH (connect = false, oxlen_none = 1)",
         "CREATE SUBSCRIPTION oxlen_none CONNECTION 'host=h password=*** dbname=d' "
         "PUBLICATION p WITH (connect = false, oxlen_none = 1)",
         "ERROR:  unrecognized subscription parameter: \"oxlen_none\"\n", 5},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        {
            WorkDir run;
            inputs.write("script.sql", f.statement + ";\n");
            RunResult r = runExport(
                run, connection() + Args{"-w", kLoginPassword, "-B", inputs.file("script.sql"),
                                         "copy_escapes", "escapes.txt"});
            EXPECT_EQ(f.code, r.code) << r.err;
            EXPECT_TRUE(contains(
                r.err, "script.sql:1: Failed to execute command: '" + f.shown + ";'\n" + f.error))
                << r.err;
            EXPECT_EQ(std::vector<std::string>{}, secretsUnder(run.path()));
        }
        {
            WorkDir run;
            inputs.write("script.sql", f.statement + "; COPY copy_escapes TO STDIN;\n");
            RunResult r = runExport(
                run, connection() + Args{"-w", kLoginPassword, "-E", inputs.file("script.sql"),
                                         "copy_escapes", "escapes.txt"});
            EXPECT_EQ(3, r.code) << r.err;
            EXPECT_TRUE(
                contains(r.err, "script.sql:1: COPY cannot run in a begin or end script: '" +
                                    f.shown + "; COPY copy_escapes TO STDIN;'\nExit code: 3\n"))
                << r.err;
            EXPECT_EQ(std::vector<std::string>{}, secretsUnder(run.path()));
        }
    }
    // The refused statements reached the node; TearDown searches its files.
    const std::vector<std::string> statements =
        requestsOf(cluster_.requestLog(), "loader1").statements;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const std::string logged = f.logged + ";";
        EXPECT_EQ(1, std::count(statements.begin(), statements.end(), logged)) << logged;
    }
}

// A statement PostgreSQL cannot parse at the password itself: the server's
// message quotes the text it stopped at, and the tool passes that message on
// as it came. The tool's own quote of the line stays masked.
TEST_F(ExportSecrets, ServerMessageQuotingTheClauseIsPassedOnAsItCame) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir inputs;
    WorkDir run;
    const std::string echoed = "Pw-e0e0-5151";
    inputs.write("script.sql", "ALTER USER PASSWORD '" + echoed + "';\n");
    RunResult r =
        runExport(run, connection() + Args{"-w", kLoginPassword, "-B", inputs.file("script.sql"),
                                           "copy_escapes", "escapes.txt"});
    EXPECT_EQ(5, r.code);
    EXPECT_TRUE(contains(r.err,
                         "script.sql:1: Failed to execute command: 'ALTER USER PASSWORD "
                         "'********';'\nERROR:  syntax error at or near \"'" +
                             echoed + "'\"\n"))
        << r.err;
    EXPECT_EQ(r.err.find(echoed), r.err.rfind(echoed));
}

} // namespace
} // namespace exporttest
} // namespace oxlen
