// Passwords never leave trelvane_export in clear: whether given with -w or in
// a map file, typed at the prompt (standard input or a terminal), resolved
// from the wallet, or written into a script line or a table given as a
// query, no password is found in anything a run leaves behind (standard
// output and error, the terminal, the exported files, the node's request log
// and its own output).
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
// Letters and digits only: PostgreSQL quotes it whole as a word of a line.
const char kScriptPassword[] = "Pw7c6e92a47q";
const char kWalletScriptPassword[] = "Pw-91ab-e3f5";
// Held by the tables given as queries.
const char kQuerySecret[] = "s3cret";
const std::vector<std::string> kSecrets{kLoginPassword, kWrongPassword, kScriptPassword,
                                        kWalletScriptPassword, kQuerySecret};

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
        // Searched whole: the node writes every login credential as "***",
        // and a statement that may carry a password as its first word and
        // the mask, before anything reaches the file, so no part of it needs
        // leaving out.
        EXPECT_EQ(std::vector<std::string>{},
                  secretsUnder(cluster_.stateDir(), {"cluster.json", "node_key.pem"}));
    }

    Args connection() const {
        return {"-h", cluster_.address("queen"),
                "-p", std::to_string(cluster_.port("queen")),
                "-U", "exporter"};
    }

    // Runs the tool with a map file (written to `inputs`) of one entry: the
    // table `table` (its columns `columns` when given), exported to "out.txt"
    // in `run`.
    RunResult exportTableOfMapFile(const WorkDir& inputs, const WorkDir& run,
                                   const std::string& table,
                                   const std::string& columns = "") const {
        Json::Value entry;
        entry["table"] = table;
        if (!columns.empty()) entry["columns"] = columns;
        entry["fileprefix"] = run.file("out.txt");
        Json::Value map;
        map["exportconfig"].append(entry);
        inputs.write("map.json", Json::writeString(Json::StreamWriterBuilder(), map));
        return runExport(run,
                         connection() + Args{"-w", kLoginPassword, "-m", inputs.file("map.json")});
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

// A script line that may carry a password shows as its first word and the
// mask in both messages that quote a line (a line the server refused, a line
// refused for the COPY beside it), and so does the server's message about
// it; the node's log shows it the same way. A line without one is shown
// whole, the server's message too.
TEST_F(ExportSecrets, ScriptLinesThatMayHoldAPasswordAreHidden) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir inputs;
    const std::string role = "oxsecret_" + std::to_string(getpid());
    const std::string pw = kScriptPassword;
    struct Case {
        const char* name;
        const char* option;
        std::string script;
        int code;
        std::string shown;  // what stderr must hold
        std::string logged; // the statement in the node's request log
        bool sent;          // whether it is there
    };
    const std::string builtAtRunTime = "DO $$DECLARE pw text := '" + pw +
                                       "'; BEGIN EXECUTE format('ALTER ROLE " + role +
                                       "_none PASSWORD %L', pw); END$$;";
    const std::string plain =
        "UPDATE customers SET name = 'M\xc3\xbcller' WHERE reset_at IS NULL AND bogus = 1;";
    const Case cases[] = {
        {"accepted, in a begin script", "-B",
         "CREATE ROLE " + role + " PASSWORD '" + pw + "';\nDROP ROLE " + role + ";\n", 0,
         "16 tuples were successfully exported", "CREATE ********", true},
        {"built at run time, refused, in an end script", "-E",
         "SELECT 1;\n" + builtAtRunTime + "\n", 3,
         "script.sql:2: Failed to execute command: 'DO ********'\nERROR:  ********\n",
         "DO ********", true},
        {"no password, refused", "-B", plain + "\n", 3,
         "script.sql:1: Failed to execute command: '" + plain +
             "'\nERROR:  relation \"customers\" does not exist\n",
         plain, true},
        // PostgreSQL has no parenthesised form: the substituted clause is a
        // syntax error at the parenthesis.
        {"wallet reference, refused", "-B",
         "ALTER USER " + role + "_none PASSWORD ( '$qvwallet(scriptpw)' );\n", 5,
         "script.sql:1: Failed to execute command: 'ALTER ********'\nERROR:  ********\n",
         "ALTER ********", true},
        // The wallet's rewrite reads bars as letters of PASSWORD and puts its
        // value in; PostgreSQL then quotes the value in its message. The line
        // is hidden for its reference.
        {"wallet reference in a clause spelt with bars, refused", "-B",
         "SELECT 'a' |||||||| ('$qvwallet(scriptpw)')::int;\n", 5,
         "script.sql:1: Failed to execute command: 'SELECT ********'\nERROR:  ********\n",
         "SELECT ********", true},
        // Refused before any line is sent.
        {"a COPY beside it, refused before it runs", "-E",
         builtAtRunTime + " COPY copy_escapes TO STDIN;\n", 3,
         "script.sql:1: COPY cannot run in a begin or end script: 'DO ********'\nExit code: 3\n",
         "DO ********", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir run;
        inputs.write("script.sql", c.script);
        const size_t logged = requestLogLines(cluster_.requestLog());
        RunResult r = runExport(
            run, connection() + Args{"-w", kLoginPassword, c.option, inputs.file("script.sql"),
                                     "copy_escapes", "escapes.txt"});
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
        std::vector<std::string> statements;
        visitRequestLog(cluster_.requestLog(), logged, [&](const Json::Value& entry) {
            if (entry["method"].asInt() == 4) statements.push_back(entry["statement"].asString());
        });
        EXPECT_EQ(c.sent,
                  std::find(statements.begin(), statements.end(), c.logged) != statements.end())
            << c.logged;
        EXPECT_EQ(std::vector<std::string>{}, secretsUnder(run.path()));
    }
    psqlOutput(inputs, "SET client_min_messages = warning; DROP ROLE IF EXISTS " + role);
}

// PostgreSQL quotes the word of a mistyped line at which it stops, the
// password among them, and a RAISE of the password makes it the message's
// first word: the message about a hidden line is shown as the mask alone.
// Each line is given to PostgreSQL itself first, whose message is the one
// written here.
TEST_F(ExportSecrets, ServerMessageAboutAHiddenLineIsHidden) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir inputs;
    const std::string clause =
        "ALTER ROLE oxsecret_" + std::to_string(getpid()) + "_none PASSWORD ";
    const std::string pw = kScriptPassword;
    const struct {
        const char* name;
        std::string line;
        std::string serverText; // PostgreSQL's message
        std::string shownLine;  // what the tool shows of the line
        int code;
    } forms[] = {
        {"without quotes", clause + pw + ";", "syntax error at or near \"" + pw + "\"",
         "ALTER ********", 5},
        {"in double quotes", clause + "\"" + pw + "\";",
         "syntax error at or near \"\"" + pw + "\"\"", "ALTER ********", 5},
        {"a quote inside the literal", clause + "'it's-" + pw + "';",
         "unrecognized role option \"s\"", "ALTER ********", 5},
        {"raised as the message",
         "DO $$DECLARE password text := '" + pw + "'; BEGIN RAISE EXCEPTION '%', password; END$$;",
         pw, "DO ********", 3},
        // The SQL state that the tool gives its own wallet failures: a
        // server may send it too.
        {"raised with the wallet's SQL state",
         "DO $$BEGIN RAISE EXCEPTION 'new password %', '" + pw +
             "' USING ERRCODE = 'QWERR'; END$$;",
         "new password " + pw, "DO ********", 3},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        WorkDir run;
        EXPECT_EQ(kPsqlFailed, psqlOutput(run, f.line));
        EXPECT_EQ("ERROR:  " + f.serverText, psqlErrorLine(run));
        inputs.write("script.sql", f.line + "\n");
        RunResult r = runExport(
            run, connection() + Args{"-w", kLoginPassword, "-B", inputs.file("script.sql"),
                                     "copy_escapes", "escapes.txt"});
        EXPECT_EQ(f.code, r.code);
        EXPECT_TRUE(contains(r.err, "script.sql:1: Failed to execute command: '" + f.shownLine +
                                        "'\nERROR:  ********\n"))
            << r.err;
        // The password's leading letters are a part of it.
        EXPECT_FALSE(contains(r.err, pw.substr(0, 2))) << r.err;
    }
}

// The wallet's own failure is shown whole when the reference it names is
// one literal: the line was never sent, and its text names the entry. A
// reference runs to the first ")'" that blanks and a ")" follow, so it may
// run on into the rest of the line; then the wallet's message would quote
// that, and it is the mask alone.
TEST_F(ExportSecrets, WalletMessageIsShownWhenItNamesOneLiteral) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir inputs;
    const std::string pw = kScriptPassword;
    const struct {
        const char* name;
        std::string line;
        std::string shown;
        const char* logged; // how the node would log the line
    } cases[] = {
        {"a missing entry",
         "ALTER USER oxsecret_" + std::to_string(getpid()) +
             "_none PASSWORD ( '$qvwallet(no_such_entry)' );",
         "script.sql:1: Failed to execute command: 'ALTER ********'\nERROR:  The string "
         "\"no_such_entry\" is not in the wallet.\n",
         "ALTER ********"},
        {"a reference that runs on into the rest of the line",
         "SELECT pg_temp.set_app_password('$qvwallet(app)'::text), "
         "pg_temp.set_report_password('" +
             pw + "'::text), concat('(', 1, ')');",
         "script.sql:1: Failed to execute command: 'SELECT ********'\nERROR:  ********\n",
         "SELECT ********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir run;
        inputs.write("script.sql", c.line + "\n");
        const size_t logged = requestLogLines(cluster_.requestLog());
        RunResult r = runExport(
            run, connection() + Args{"-w", kLoginPassword, "-B", inputs.file("script.sql"),
                                     "copy_escapes", "escapes.txt"});
        EXPECT_EQ(3, r.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
        EXPECT_FALSE(contains(r.err, pw.substr(0, 2))) << r.err;
        // Refused before it was sent.
        visitRequestLog(cluster_.requestLog(), logged, [&](const Json::Value& entry) {
            EXPECT_NE(c.logged, entry["statement"].asString());
        });
    }
}

// A table given as a query is a statement of the user's, and may carry a
// secret as a script line may: a password in a connection string (dblink's
// among them) or a URI. Each message that quotes the table shows it through
// the rule, and when the rule hides it the server's message about its COPY
// is the mask alone. A table name is shown as written, whatever words it
// holds. Each COPY is given to PostgreSQL itself first: its rows and its
// message are the ones expected here.
TEST_F(ExportSecrets, TablesGivenAsQueriesAreShownThroughTheRule) {
    ASSERT_TRUE(cluster_.started()) << cluster_.failure();
    WorkDir inputs;
    const std::string schema = "oxauth_" + std::to_string(getpid());
    const std::string named = schema + ".password_history";
    ASSERT_NE(kPsqlFailed,
              psqlOutput(inputs, "CREATE SCHEMA " + schema + "; CREATE TABLE " + named +
                                     " AS SELECT n FROM (VALUES (7), (8)) AS v(n)"));
    const std::string unknown = schema + ".old_passwords";
    const std::string plainQuery = "(SELECT n FROM (VALUES (3)) AS v(n))";
    const std::string plainRefused = "(SELECT nosuch FROM (VALUES (1)) AS v(n))";
    struct Case {
        const char* name;
        std::string table;
        std::string shown;      // the table in the tool's messages
        std::string serverText; // PostgreSQL's message, empty when the COPY succeeds
        std::string shownText;  // what the tool shows of that message
    };
    const Case cases[] = {
        {"a URI with its password",
         "(SELECT 1 AS n WHERE 'postgresql://ro:s3cret@crm.example/crm' <> '')", "********", "",
         ""},
        {"a connection string's password",
         "(SELECT n FROM (VALUES (1), (2)) AS v(n) WHERE 'host=h password=s3cret' <> '')",
         "********", "", ""},
        {"refused, the message quoting the secret",
         "(SELECT s3cret FROM (VALUES (1)) AS v(n) WHERE 'password=s3cret' <> '')", "********",
         "column \"s3cret\" does not exist", "********"},
        {"dblink, refused",
         "(SELECT * FROM dblink('host=h password=s3cret', 'SELECT 1') AS t(n int))", "********",
         "function dblink(unknown, unknown) does not exist", "********"},
        {"a query after comments",
         "/* c */ -- d\n(SELECT 1 AS n WHERE 'postgresql://ro:s3cret@crm.example/crm' <> '')",
         "********", "", ""},
        {"a query in outer quotes, refused", "'(SELECT 1 WHERE ''password=s3cret'' <> '''')'",
         "********", "syntax error at or near \"'(SELECT 1 WHERE ''password=s3cret'' <> '''')'\"",
         "********"},
        {"a name and more, refused", "copy_escapes WHERE 'password=s3cret' = nosuch",
         "copy ********", "syntax error at or near \"WHERE\"", "********"},
        {"a query without the words", plainQuery, plainQuery, "", ""},
        {"refused, without the words", plainRefused, plainRefused,
         "column \"nosuch\" does not exist", "column \"nosuch\" does not exist"},
        {"a table name holding the word", named, named, "", ""},
        {"an unknown table name holding the word", unknown, unknown,
         "relation \"" + unknown + "\" does not exist",
         "relation \"" + unknown + "\" does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir run;
        const std::string expected = psqlOutput(run, "COPY " + c.table + " TO STDOUT");
        RunResult r = exportTableOfMapFile(inputs, run, c.table);
        if (c.serverText.empty()) {
            ASSERT_TRUE(psqlSucceeded(expected));
            const std::string rows = std::to_string(linesOf(expected).size());
            EXPECT_EQ(0, r.code) << r.err;
            EXPECT_TRUE(contains(r.err, "\n" + rows + " tuples were exported from table '" +
                                            c.shown + "'\n" + rows +
                                            " tuples were successfully exported from 1 tables.\n"))
                << r.err;
            EXPECT_EQ(expected, run.read("out.txt"));
        } else {
            EXPECT_EQ(kPsqlFailed, expected);
            EXPECT_EQ("ERROR:  " + c.serverText, psqlErrorLine(run));
            EXPECT_EQ(5, r.code) << r.err;
            EXPECT_TRUE(contains(r.err, "\nERROR:  " + c.shownText +
                                            "\nLast table processed was: '" + c.shown +
                                            "'\nExit code: 5\n"))
                << r.err;
        }
        EXPECT_EQ(std::vector<std::string>{}, secretsUnder(run.path(), {".psql-err"}));
        EXPECT_FALSE(contains(r.out + r.err, kQuerySecret)) << r.err;
    }

    // A query whose wallet reference does not resolve is never sent: the
    // wallet's message is shown whole when the reference is one literal, and
    // as the mask when it runs on into the rest of the statement, also of a
    // table shown as written whose column list holds the reference.
    const std::string runsOn =
        "pg_temp.x_password('$qvwallet(nosuch)'::text), 'password=s3cret', concat('(', 1, ')')";
    const struct {
        const char* name;
        std::string table;
        std::string columns;
        std::string shownText;
        std::string shownTable;
    } walletCases[] = {
        {"a missing entry", "(SELECT pg_temp.x_password('$qvwallet(nosuch)'))", "",
         "The string \"nosuch\" is not in the wallet.", "********"},
        {"a reference that runs on", "(SELECT " + runsOn + ")", "", "********", "********"},
        {"a column list's reference that runs on", named, runsOn, "********", named},
        {"a column list's missing entry", named, "pg_temp.x_password('$qvwallet(nosuch)')",
         "The string \"nosuch\" is not in the wallet.", named},
    };
    for (const auto& c : walletCases) {
        SCOPED_TRACE(c.name);
        WorkDir run;
        RunResult r = exportTableOfMapFile(inputs, run, c.table, c.columns);
        EXPECT_EQ(5, r.code) << r.err;
        EXPECT_TRUE(contains(r.err, "\nERROR:  " + c.shownText + "\nLast table processed was: '" +
                                        c.shownTable + "'\nExit code: 5\n"))
            << r.err;
        EXPECT_FALSE(contains(r.out + r.err, kQuerySecret)) << r.err;
    }

    // On the command line a query is refused by the name check, which
    // quotes it; a name is exported and counted as written.
    const struct {
        const char* name;
        std::string table;
        int code;
        std::string shown; // what stderr must end with
    } commandLine[] = {
        {"a query", "(SELECT 1 WHERE 'password=s3cret' <> '')", 3,
         "ERROR: Invalid syntax for table name: ********\nExit code: 3\n"},
        {"a query after blanks",
         " \t(SELECT 1 WHERE 'postgresql://ro:s3cret@crm.example/crm' <> '')", 3,
         "ERROR: Invalid syntax for table name: ********\nExit code: 3\n"},
        {"a query in outer quotes", "'(SELECT 'password=s3cret')'", 3,
         "ERROR: Invalid syntax for table name: ********\nExit code: 3\n"},
        {"a query without the words", plainQuery, 3,
         "ERROR: Invalid syntax for table name: " + plainQuery + "\nExit code: 3\n"},
        // Three parts are no table name: shown through the rule.
        {"a name of three parts holding the word", named + ".x", 3,
         "ERROR: Invalid syntax for table name: oxauth ********\nExit code: 3\n"},
        {"a name of three parts", schema + ".history.x", 3,
         "ERROR: Invalid syntax for table name: " + schema + ".history.x\nExit code: 3\n"},
        {"a name holding the word", named, 0,
         "2 tuples were successfully exported from table '" + named + "'.\n"},
    };
    for (const auto& c : commandLine) {
        SCOPED_TRACE(c.name);
        WorkDir run;
        RunResult r =
            runExport(run, connection() + Args{"-w", kLoginPassword, c.table, run.file("out.txt")});
        EXPECT_EQ(c.code, r.code) << r.err;
        EXPECT_TRUE(r.err.size() >= c.shown.size() &&
                    r.err.compare(r.err.size() - c.shown.size(), c.shown.size(), c.shown) == 0)
            << r.err;
        EXPECT_FALSE(contains(r.out + r.err, kQuerySecret)) << r.err;
    }
    psqlOutput(inputs, "DROP SCHEMA " + schema + " CASCADE");
}

} // namespace
} // namespace exporttest
} // namespace oxlen
