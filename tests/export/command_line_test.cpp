/*
 * Tests parseCommandLine and checkCredentialsAndEntries by feeding them argument lists and
 * comparing what comes back. Parsed gives each run a fresh ExportState with an empty export list
 * and default settings, and puts a program name in front of the arguments. refusal reduces a parse
 * to its InvalidInput message or "accepted". The table-driven tests compare those texts, whatever
 * the parse printed to standard error, and the values that reach the settings, the COPY format and
 * the queued export entries. The credential tests call checkCredentialsAndEntries only after a
 * parse that must succeed.
 */
#include "clients/export/command_line.h"

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"

namespace oxlen {
namespace {

// A fresh Parsed is made for each case, so no setting, format or entry carries over from one
// command line to the next.
struct Parsed {
    ExportState state;
    Parsed() {
        // The tests dereference exportList after every parse, so it starts as an empty vector
        // rather than null. The entries the parse queues appear in it.
        state.exportList = Ptr<Vector<ExportEntry>>(new Vector<ExportEntry>());
        // Defaults are loaded before parsing. A setting the line leaves alone keeps the priority
        // they give it, such as the loader's priority of 1 checked further down, while a value
        // from the command line gets priority 3.
        setDefaultSettings(state.settings);
    }
    void parse(std::initializer_list<const char*> args) {
        // The parser gets argv as main would, with its first word a program name, so the tested
        // arguments start at argv[1].
        std::vector<const char*> argv{"trelvane_export"};
        argv.insert(argv.end(), args.begin(), args.end());
        // argv holds only pointers, so the caller's strings must outlive this call. Literals do,
        // and so does a c_str() of a temporary built in the same full expression as the parse
        // call.
        parseCommandLine(state, static_cast<int>(argv.size()), argv.data());
    }
};

// The refusal text of a command line, or "accepted".
std::string refusal(std::initializer_list<const char*> args) {
    // Only InvalidInput is turned into text. Any other exception leaves refusal and fails the test
    // that called it.
    Parsed p;
    try {
        p.parse(args);
    } catch (const InvalidInput& e) {
        return e.message();
    }
    return "accepted";
}

// This one text covers unknown options, repeated options, a missing or non-numeric option value,
// and a third positional word.
const char* const kMalformed =
    "ERROR: Malformed command line options. Use '--help' or '-?' for valid options.";

TEST(CommandLine, RefusalsAndTheirTexts) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* text;
    };
    // An empty or all-blank table name counts as missing. Giving -d or -c twice is malformed
    // rather than last-one-wins. -M with a table but no file prefix is refused for every value
    // except -1, which the final cases accept.
    const Case cases[] = {
        {{}, "ERROR: Table name not specified."},
        {{"   "}, "ERROR: Table name not specified."},
        {{"t", "p", "x"}, kMalformed},
        {{"--no-such-option", "t"}, kMalformed},
        {{"-d", "a", "-d", "b", "t"}, kMalformed},
        {{"-c", "-c", "t"}, kMalformed},
        {{"-M", "ten", "t", "p"}, kMalformed},
        {{"-d"}, kMalformed},
        {{"t", "-M", "10"}, "ERROR: Max Tuples cannot be specified with implied stdout."},
        // Any value but -1 is a limit, 0 and negative ones included.
        {{"-M", "0", "t"}, "ERROR: Max Tuples cannot be specified with implied stdout."},
        {{"t", "--max-tuples-per-file=-5"},
         "ERROR: Max Tuples cannot be specified with implied stdout."},
        {{"-q", "x", "t", "p"},
         "ERROR: Options '--quote' and '--escape' can only be specified in CSV mode."},
        {{"-D", "ab", "t", "p"}, "ERROR:  COPY delimiter must be a single ASCII character"},
        {{"-c", "-e", "ab", "t", "p"}, "ERROR:  COPY escape must be a single ASCII character"},
        {{"-n", "'abc", "t", "p"}, "ERROR: Invalid syntax for COPY null: ''abc'"},
        {{"a.b.c", "p"}, "ERROR: Invalid syntax for table name: a.b.c"},
        {{"-C", "a,,b", "t", "p"}, "ERROR: Invalid syntax for column list: a,,b"},
        {{"--enable-ssl", "t", "p"},
         "ERROR: Flag --enable-ssl can not be used in isolation. One of the following flags "
         "must be specified\n (1) --ssl-self-signed-peer (2) --ssl-trusted-ca-file (3) "
         "--ssl-trusted-ca-dir\nPlease refer to the Trelvane documentation for details. \n"},
        {{"--ssl-cert-filetype", "2", "t", "p"},
         "ERROR: Flag --ssl-cert-filetype can not be specified without --enable-ssl\n"},
        {{"--ssl-encrypt-reads", "--ssl-trusted-ca-dir", "d", "t", "p"},
         "ERROR: Flag --ssl-encrypt-reads can not be specified without --enable-ssl\n"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "3", "t", "p"},
         "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "0", "t", "p"},
         "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2"},
        // The file type is read as the settings read numbers: blanks and a
        // sign before the digits, what follows them ignored, a minus
        // counting back from 2^32 within 32 bits.
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "-1", "t", "p"},
         "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "4294967297", "t", "p"},
         "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "+ 2", "t", "p"},
         "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "", "t", "p"},
         "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "1abc", "t", "p"},
         "accepted"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", " 2", "t", "p"},
         "accepted"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "+1", "t", "p"},
         "accepted"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "2.5", "t", "p"},
         "accepted"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "01", "t", "p"},
         "accepted"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "-4294967295", "t", "p"},
         "accepted"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-certificate-path", "c", "t", "p"},
         "ERROR: Flag --ssl-certificate-path must be accompanied by --ssl-private-key-path\n"},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-private-key-path", "k", "t", "p"},
         "ERROR: Flag --ssl-private-key-path must be accompanied by --ssl-certificate-path\n"},
        {{"--enable-ssl", "--ssl-trusted-ca-dir", "d", "t", "p"}, "accepted"},
        {{"-w", "x", "t", "p"}, "accepted"},
        {{"--max-tuples-per-file=-1", "t"}, "accepted"},
        {{"-D", "\\t", "-n", "\\N", "t", "p"}, "accepted"},
    };
    // The joined arguments label a failing expectation, so the report shows which command line
    // went wrong; the trailing blank does not matter.
    for (const Case& c : cases) {
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(std::string(c.text), refusal(c.args));
    }
}

// What the TLS options print while the line is read, whether it is then
// accepted or refused: the file type is announced as ignored without the two
// client paths, yet its value is still checked.
TEST(CommandLine, TlsWarningsAndNotes) {
    // This warning comes from the parse before any refusal, so a case can expect both the warning
    // and an error.
    const std::string ignoredType =
        "WARN: Flag --ssl-cert-filetype is used only when accompanied by ssl-private-key-path "
        "and ssl-certificate-path. Flag will be ignored.\n";
    const std::string encryptedReads =
        "NOTE: --ssl-encrypt-reads requires secure writes to be enabled on the server\n";
    // err is the exact standard error of the parse. "" means nothing may be printed.
    struct Case {
        std::initializer_list<const char*> args;
        const char* outcome;
        std::string err;
    };
    const Case cases[] = {
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "2", "t", "p"},
         "accepted",
         ignoredType},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "3", "t", "p"},
         "ERROR: Valid SSL Certificate Filetype arguments are 1 or 2",
         ignoredType},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-cert-filetype", "2",
          "--ssl-certificate-path", "c", "--ssl-private-key-path", "k", "t", "p"},
         "accepted",
         ""},
        {{"--enable-ssl", "--ssl-self-signed-peer", "--ssl-encrypt-reads", "t", "p"},
         "accepted",
         encryptedReads},
        {{"--enable-ssl", "--ssl-self-signed-peer", "t", "p"}, "accepted", ""},
        // The GSS library path warns whether or not single sign-on is asked for.
        {{"--gss-lib-path", "/opt/gss/lib", "t", "p"},
         "accepted",
         "WARN: Flag --gss-lib-path will be ignored for this platform\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        ::testing::internal::CaptureStderr();
        const std::string outcome = refusal(c.args);
        EXPECT_EQ(c.err, ::testing::internal::GetCapturedStderr());
        EXPECT_EQ(std::string(c.outcome), outcome);
    }
}

// Digits only, with blanks around them allowed, within the option's range.
// An accepted value is stored as given and reads back as its number.
TEST(CommandLine, PortAndTimeoutWithinTheirRanges) {
    // The message names the option and its whole range. The same text is expected for non-digits,
    // signs, blanks inside the number, 0 and values above 65535.
    const std::string badPort =
        "ERROR: Invalid value for \"--port\": it must be a whole number from 1 to 65535.";
    const std::string badTimeout =
        "ERROR: Invalid value for \"--timeout\": it must be a whole number from 0 to "
        "4294967295.";
    struct Case {
        const char* option;
        const char* value;
        std::string outcome; // the refusal, or the number read back
    };
    // The accepted forms are plain digits, leading zeros and blanks around the digits; "02406" and
    // " 2406 " both read back as 2406. A leading sign, a decimal point, a hexadecimal prefix or
    // letters after the digits are refused. A value 2^64 above 2406 is refused as well, not read
    // as 2406.
    const Case cases[] = {
        {"-p", "abc", badPort},
        {"-p", "", badPort},
        {"-p", " ", badPort},
        {"-p", "+2406", badPort},
        {"-p", "-1", badPort},
        {"-p", "2406.0", badPort},
        {"-p", "1.5", badPort},
        {"-p", "12abc", badPort},
        {"-p", "24 06", badPort},
        {"-p", "0x10", badPort},
        {"-p", "0", badPort},
        {"-p", "1", "1"},
        {"-p", "65535", "65535"},
        {"-p", "65536", badPort},
        {"-p", "70000", badPort},
        {"-p", "4294967296", badPort},
        {"-p", "99999999999999999999999", badPort},
        {"-p", "18446744073709554022", badPort}, // 2^64 + 2406
        {"-p", "02406", "2406"},
        {"-p", " 2406 ", "2406"},
        {"-p", "\t2406\n", "2406"},
        {"--port=", "-1", badPort},
        {"--port", "2406x", badPort},
        {"-t", "abc", badTimeout},
        {"-t", "", badTimeout},
        {"-t", "-1", badTimeout},
        {"-t", "+30", badTimeout},
        {"-t", "1.5", badTimeout},
        {"-t", "30s", badTimeout},
        {"-t", "0", "0"},
        {"-t", "4294967295", "4294967295"},
        {"-t", "4294967296", badTimeout},
        {"-t", " 30 ", "30"},
        {"--timeout", "7", "7"},
    };
    for (const Case& c : cases) {
        const std::string option(c.option);
        // With an option ending in '=', the value is joined to it as a single argument, as
        // "--port=-1", instead of being passed as the next word.
        const bool attached = option.back() == '=';
        SCOPED_TRACE(option + (attached ? "" : " ") + "'" + c.value + "'");
        Parsed p;
        std::string outcome;
        try {
            // The temporary string from option + c.value lives until the end of this full
            // expression, which covers the whole parse call.
            if (attached)
                p.parse({(option + c.value).c_str(), "t", "p"});
            else
                p.parse({c.option, c.value, "t", "p"});
            // "-p", "--port" and "--port=" all select the port setting; every other option in the
            // table is the time-out.
            const char* key =
                option == "-p" || option.compare(0, 6, "--port") == 0 ? "port" : "timeout";
            // These checks run only when the parse accepted the value. The stored text keeps the
            // value exactly as typed, blanks and leading zeros included, while getInt gives the
            // number that becomes the outcome.
            EXPECT_EQ(String(c.value), p.state.settings.text(key));
            EXPECT_EQ(3, p.state.settings.priority(key).value());
            outcome = std::to_string(p.state.settings.getInt(key));
        } catch (const InvalidInput& e) {
            outcome = e.message();
        }
        EXPECT_EQ(c.outcome, outcome);
    }
    // A forced loader takes no port; the port is checked all the same.
    EXPECT_EQ(badPort, refusal({"-f", "-l", "10.0.0.1", "-p", "0", "t", "p"}));
}

TEST(CommandLine, ValuesReachSettingsFormatAndEntry) {
    Parsed p;
    // The expectations below show how each value is cleaned up. Quotes are stripped from the
    // database name and from the double-quoted user name, but the host keeps its single quotes.
    // The delimiter '|' becomes |. The quote \x27 is kept as written. Blanks around the column
    // list and the table name are trimmed, while the blanks inside the column list stay.
    p.parse({"-c",        "-D",
             "'|'",       "-q",
             "\\x27",     "-n",
             "NA",        "-d",
             "'db1'",     "-h",
             "'host'",    "-U",
             "\"me\"",    "-p",
             "5000",      "-w",
             "pw",        "-C",
             " a , b ",   "-M",
             "0",         "-B",
             "begin.sql", "--timeout",
             "7",         "--null-backslash-escapes",
             "  s.t  ",   "out"});
    const clientutils::Settings& s = p.state.settings;
    EXPECT_EQ(String("db1"), s.text("dbname"));
    EXPECT_EQ(String("'host'"), s.text("hostname"));
    EXPECT_EQ(String("me"), s.text("username"));
    EXPECT_EQ(String("5000"), s.text("port"));
    EXPECT_EQ(3, s.priority("port").value());
    EXPECT_EQ(String("pw"), s.text("password"));
    EXPECT_EQ(String("7"), s.text("timeout"));
    EXPECT_EQ(String("True"), s.text("csv"));
    EXPECT_TRUE(s.getBool("null-backslash-escapes"));
    // No -l or --loader was given, so the loader setting keeps its default priority and no loader
    // options are recorded.
    EXPECT_EQ(1, s.priority("loader").value());
    EXPECT_FALSE(p.state.loaderOptions);

    ASSERT_TRUE(p.state.copyFormat);
    EXPECT_EQ(db::CopyFormat::Csv, p.state.copyFormat->mode());
    EXPECT_EQ(String("|"), p.state.copyFormat->delimiter().value());
    EXPECT_EQ(String("\\x27"), p.state.copyFormat->quote().value());
    EXPECT_EQ(String("NA"), p.state.copyFormat->null().value());
    // No -e was given, so the format holds no escape even though CSV mode allows one.
    EXPECT_FALSE(p.state.copyFormat->escape().hasValue());

    ASSERT_EQ(1u, p.state.exportList->size());
    const ExportEntry& e = (*p.state.exportList)[0];
    EXPECT_EQ(String("s.t"), e.table);
    EXPECT_EQ(String("out"), e.fileprefix);
    EXPECT_EQ(String("a , b"), e.columns);
    EXPECT_EQ(0, e.maxTuples); // a limit of 0, not "no limit"
    EXPECT_EQ(String("begin.sql"), e.beginScript);
}

// A single positional word is the table. Its entry goes to "--stdout--" with maxTuples -1, and -1
// is the only limit accepted with implied standard output.
TEST(CommandLine, TableWithoutPrefixGoesToStandardOutput) {
    Parsed p;
    p.parse({"--loader", "1.2.3.4", "t"});
    ASSERT_EQ(1u, p.state.exportList->size());
    EXPECT_EQ(String("--stdout--"), (*p.state.exportList)[0].fileprefix);
    EXPECT_EQ(-1, (*p.state.exportList)[0].maxTuples);
    EXPECT_TRUE(p.state.loaderOptions);
    // Without -c the format is text mode, and no delimiter is stored unless -D is given.
    EXPECT_EQ(db::CopyFormat::Text, p.state.copyFormat->mode());
    EXPECT_FALSE(p.state.copyFormat->delimiter().hasValue());
}

// With a map file and no table, -C and -M are accepted but no entry is queued. The -M refusal for
// implied standard output needs a table without a file prefix.
TEST(CommandLine, MapFileWithoutTableQueuesNoEntry) {
    Parsed p;
    p.parse({"-m", "tables.json", "-C", "a", "-M", "5"});
    EXPECT_TRUE(p.state.exportList->empty());
    EXPECT_EQ(String("tables.json"), p.state.settings.text("map-file"));
}

// A password is satisfied by -w, -W or --enable-sso, and any combination of them passes. Naming
// only a map file leaves exportList empty after the parse, which this check refuses.
TEST(CommandLine, CredentialsAndEntriesCheck) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* text;
    };
    const Case cases[] = {
        {{"t", "p"},
         "ERROR: Either a password needs to be provided or a password prompt requested."},
        {{"-W", "t", "p"}, "passed"},
        {{"-w", "x", "t", "p"}, "passed"},
        {{"--enable-sso", "t", "p"}, "passed"},
        {{"--enable-sso", "-w", "x", "-W", "t", "p"}, "passed"},
        {{"-w", "x", "-m", "m.json"}, "ERROR: No export entries were specified."},
    };
    for (const Case& c : cases) {
        Parsed p;
        // The parse is outside the try block, so each case's command line must parse; only
        // checkCredentialsAndEntries is allowed to refuse.
        p.parse(c.args);
        std::string outcome = "passed";
        try {
            checkCredentialsAndEntries(p.state);
        } catch (const InvalidInput& e) {
            outcome = e.message();
        }
        EXPECT_EQ(std::string(c.text), outcome);
    }
}

} // namespace
} // namespace oxlen
