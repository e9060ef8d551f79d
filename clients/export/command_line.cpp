/*
 * Parses trelvane_export's command line into an ExportState, turning any parser failure into one
 * fixed error text. describe binds each option to a field of the command-line ExportEntry or of a
 * local Values record. parseAndCheck then parses, stops the process for help or version,
 * normalises the values, checks the numeric ones, and copies every given value into the settings
 * at command-line priority. It then builds the COPY format, runs the cross-option and TLS checks,
 * and appends the entry when a table was named. checkCredentialsAndEntries runs later, after a map
 * file may have added entries and a password.
 */
#include "clients/export/command_line.h"

#include <iostream>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "clients/export/map_file.h"
#include "common/base/exceptions.h"
#include "common/clientutils/commandline_string.h"
#include "common/clientutils/copy_option_values.h"
#include "common/clientutils/identifiers.h"
#include "common/clientutils/whole_number.h"
#include "common/database/output_disk_tuple_stream.h"

namespace oxlen {
namespace po = boost::program_options;
using clientutils::CommandlineString;
using clientutils::kCommandLinePriority;
using clientutils::kDefaultPriority;

namespace {

// Caption of the listed options; it is printed at the head of --help output, since streaming
// `listed` prints it first.
const char* const kUsageCaption =
    "Usage: trelvane_export [options] tablename fileprefix\n\n"
    "        Exports data from the given table. The data is stored in\n"
    "        the file specified by fileprefix, or multiple files if\n"
    "        the -M option is specified.\n\nOptions";

// Thrown by parseCommandLine for anything other than an oxlen Exception, such as an unknown option
// or a value the parser cannot convert.
const char* const kMalformed =
    "ERROR: Malformed command line options. Use '--help' or '-?' for valid options.";

// The option values that do not go into the command-line entry.
struct Values {
    // Destinations of options that reach the settings rather than the entry; they hold text even
    // if never given, so `given` decides what is used.
    CommandlineString dbname, delimiter, escape, hostname, loader, mapFile, null, port, quote,
        timeout, username, sslPrivateKeyPath, sslCertificatePath, sslTrustedCaDir, sslTrustedCaFile,
        sslCertFiletype, password;
    // A plain string, not a CommandlineString, and copied into the state whether or not the option
    // was given.
    std::string gssLibPath;
};

// Shorthand for an option value of type CommandlineString; po::notify writes the parsed text
// through `destination`.
po::typed_value<CommandlineString>* text(CommandlineString* destination) {
    return po::value<CommandlineString>(destination);
}

// Options given without a value semantic are switches: only their presence in the variables map
// counts. The script, column and row-limit options write straight into the entry.
void describe(po::options_description& listed, ExportEntry& entry, Values& v) {
    listed.add_options()("help,?", "Shows this help message.\n")(
        "begin-script,B", text(&entry.beginScript),
        "Specifies the qualified path of the file containing SQL commands that should be "
        "executed when the transaction starts, i.e. immediately after the begin command is "
        "issued to Trelvane. NOTE: Data-returning statements such as SELECT are not allowed.\n")(
        "csv,c", "Export the output files in CSV format (the default is to use Text format).\n")(
        "columns,C", text(&entry.columns),
        "An optional comma-separated list of columns to be exported from the source table (the "
        "default is to export all columns).\n")(
        "dbname,d", text(&v.dbname),
        "Specifies the name of the database to connect to (the default is 'dunmere').\n")(
        "delimiter,D", text(&v.delimiter),
        "Specifies the delimiter character to use when exporting data (must be a string that "
        "represents a valid single character, such as 'd' or '\\n'). The default is a tab "
        "character ('\\t') in text mode, a comma (',') in CSV mode.\n")(
        "end-script,E", text(&entry.endScript),
        "Specifies the qualified path of the file containing SQL commands that should be "
        "executed when the transaction finishes, i.e. immediately before the end command is "
        "issued to Trelvane. NOTE: Data-returning statements such as SELECT are not allowed.\n")(
        "escape,e", text(&v.escape),
        "Specifies the escape character for CSV output (must be a string that represents a "
        "valid single character, such as 'd' or '\\n'). The default is the quote value - "
        "double-quote by default. This option is only valid when CSV mode is specified.\n")(
        "force-loader,f",
        "[Note: This option is not supported on Oxlen Execution Engine].\n\nInstructs "
        "trelvane_export to use the loader node specified with the '-l/--loader' option even if "
        "the IP address provided is not known to Trelvane. NOTE: trelvane_export will only try "
        "that single IP address and return an error status if the connection fails for any "
        "reason.\n")("hostname,h", text(&v.hostname),
                     "Specifies the hostname or IP address of the machine on which Trelvane is "
                     "running. Default is 'localhost'.\n")(
        "loader,l", text(&v.loader),
        "[Note: This option is not supported on Oxlen Execution Engine].\n\nPreferred loader IP "
        "address. If a value is provided, trelvane_export will  try to export through this IP "
        "address before trying any other loader node. NOTE: trelvane_export expects this IP "
        "address to be known by Trelvane and will simply ignore the address provided if this is "
        "not the case. To change this behavior, use the '-f/--force-loader' option.\n")(
        "map-file,m", text(&v.mapFile),
        "Specifies the name of the file containing mappings of the tables to export. This "
        "option allows multiple tables to be exported within the same transaction. For details "
        "about the format used for the map file, check -? --map-file=test.cfg'.\n")(
        "max-tuples-per-file,M", po::value<int64_t>(&entry.maxTuples),
        "Specifies how many tuples are exported to a single file. If the total number of tuples "
        "exceeds this number multiple output files with the suffix '_N' are produced, where N "
        "is an integer.\n")(
        "null,n", text(&v.null),
        "Specifies a string that represents a NULL value. The default is '\\N' in text mode and "
        "an empty value with no quotes in CSV mode. If the first character is a backslash, it "
        "is taken literally, unless the --null-backslash-escapes flag is given.\n")(
        "null-backslash-escapes",
        "This flag indicates that backslashes in the '-n/--null' flag should be treated as "
        "special characters, which will be processed according to the default rules for "
        "escaped strings.\n")("port,p", text(&v.port),
                              "Specifies the TCP port on which Trelvane is listening for "
                              "connections. The default is port 2406.\n")(
        "quote,q", text(&v.quote),
        "Specifies the quote character for CSV output (must be a string that represents a "
        "valid single character, sich as 'd' or '\\n'). The default is the double-quote. This "
        "option is only valid if CSV mode is specified.\n")(
        "timeout,t", text(&v.timeout),
        "Specifies the timeout value (in seconds) to use when connecting to Trelvane (default "
        "is 30).\n")("username,U", text(&v.username),
                     "Connect to the database with the specified username instead of the "
                     "default ('dunmere'). (You must have permission to do so, of course.)\n")(
        "enable-sso", "enable Single Sign-On (sso) support.\n")(
        "gss-lib-path", po::value<std::string>(&v.gssLibPath),
        "GSS Shared Lib Path (default:/opt/quest/lib64).\n")(
        "version,V", "Print the version of trelvane_export and exit.\n")(
        "enable-ssl", "Enable Secure Socket Layer (ssl) support.\n")(
        "ssl-encrypt-reads", "SSL Encrypt Reads.\n")("ssl-self-signed-peer", "Self Signed Peer.\n")(
        "ssl-private-key-path", text(&v.sslPrivateKeyPath), "SSL Private Key Path.\n")(
        "ssl-certificate-path", text(&v.sslCertificatePath), "SSL Certificate Path.\n")(
        "ssl-trusted-ca-dir", text(&v.sslTrustedCaDir), "SSL Trusted CA Dir.\n")(
        "ssl-trusted-ca-file", text(&v.sslTrustedCaFile), "SSL Trusted CA Filename.\n")(
        "ssl-cert-filetype", text(&v.sslCertFiletype), "SSL Certificate File Type (default: 1).\n")(
        "password,w", text(&v.password),
        "Connect to the database with the specified password (as opposed to providing a "
        "password at the prompt).\n")("password-prompt,W",
                                      "Forces trelvane_export to prompt for a password before "
                                      "connection to the database.\n");
}

// The steps run in order: parse, help and version exits, normalisation, numeric checks, settings,
// COPY format, then the cross-option checks. Help and version therefore exit before any value is
// checked.
void parseAndCheck(ExportState& state, int argc, const char* const argv[]) {
    ExportEntry& entry = state.commandLineEntry;
    Values v;
    // 80 is the line width used when the help is printed.
    po::options_description listed(kUsageCaption, 80);
    describe(listed, entry, v);
    // `all` adds the positional options to `listed`, so they are parsed but never shown in the
    // help text.
    po::options_description all;
    all.add_options()("tablename", text(&entry.table), "Name of the table to be exported.")(
        "fileprefix", text(&entry.fileprefix),
        "Prefix of the file where exported tuples are stored to disk.");
    all.add(listed);
    po::positional_options_description positional;
    // The first bare word is the table and the second the file prefix; a third bare word is
    // refused by the parser and ends as kMalformed.
    positional.add("tablename", 1).add("fileprefix", 1);

    po::variables_map options;
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
              options);
    // Writes the parsed values into `entry` and `v`; nothing below may read them before this call.
    po::notify(options);
    const auto given = [&options](const char* name) { return options.count(name) != 0; };

    // Recorded before any exit, so a run on an execution engine can refuse -l and -f later.
    state.loaderOptions = given("loader") || given("force-loader");
    // Checked before plain --help, so `-? --map-file=x` prints the map-file help instead of the
    // option list.
    if (given("help") && given("map-file")) {
        std::cerr << mapFileHelpText(state.programInfo) << '\n';
        clientutils::exitWithMessage(0, "");
    }
    if (given("help")) {
        std::cerr << listed << '\n' << clientutils::exitStatusHelpText(state.programInfo) << '\n';
        clientutils::exitWithMessage(0, "");
    }
    if (given("version"))
        clientutils::exitWithMessage(0, clientutils::versionText(state.programInfo));

    // Normalised before they reach the settings, so the settings and the COPY format see the
    // normalised text. `stripped` is shared by both calls and its result is not read here.
    entry.table = clientutils::normalizeTableName(entry.table);
    entry.columns = clientutils::normalizeColumnList(entry.columns);
    bool stripped = false;
    v.dbname = clientutils::stripQuotes(v.dbname, stripped);
    v.username = clientutils::stripQuotes(v.username, stripped);
    v.delimiter = clientutils::normalizeCopyChar(v.delimiter, "COPY delimiter");
    v.quote = clientutils::normalizeCopyChar(v.quote, "COPY quote");
    v.escape = clientutils::normalizeCopyChar(v.escape, "COPY escape");
    v.null = clientutils::normalizeNullString(v.null, "COPY null");

    // Checked whether or not the run will use the value (a forced loader
    // takes no port), so that a mistyped number is never passed over.
    for (const NumericSetting& numeric : kNumericSettings) {
        // Only given options are checked; the value is read back by key, so each key in
        // kNumericSettings must name a CommandlineString option. For example, --port=abc throws
        // "ERROR: Invalid value for \"--port\": " followed by the range's requirement text.
        if (!given(numeric.key)) continue;
        const CommandlineString& value = options[numeric.key].as<CommandlineString>();
        if (!clientutils::readWholeNumber(value, numeric.range).hasValue()) {
            throw InvalidInput(String("ERROR: Invalid value for \"--") + numeric.key +
                               "\": " + numeric.range.requirement());
        }
    }

    clientutils::Settings& settings = state.settings;
    // Each name is both the option name and the settings key, so the two must stay spelled alike.
    const struct {
        const char* name;
        const CommandlineString* value;
    } valued[] = {{"dbname", &v.dbname},
                  {"hostname", &v.hostname},
                  {"loader", &v.loader},
                  {"map-file", &v.mapFile},
                  {"port", &v.port},
                  {"username", &v.username},
                  {"password", &v.password},
                  {"timeout", &v.timeout},
                  {"ssl-private-key-path", &v.sslPrivateKeyPath},
                  {"ssl-certificate-path", &v.sslCertificatePath},
                  {"ssl-trusted-ca-dir", &v.sslTrustedCaDir},
                  {"ssl-trusted-ca-file", &v.sslTrustedCaFile},
                  {"ssl-cert-filetype", &v.sslCertFiletype}};
    // Options that were not given are left at their lower-priority values. Later code treats a key
    // still at kDefaultPriority as "not given anywhere".
    for (const auto& option : valued) {
        if (given(option.name)) settings.set(option.name, *option.value, kCommandLinePriority);
    }
    // Switches carry no value; a given one is stored as the text "True" for getBool to read.
    const char* const switches[] = {"password-prompt",        "force-loader",        "csv",
                                    "null-backslash-escapes", "enable-sso",          "enable-ssl",
                                    "ssl-encrypt-reads",      "ssl-self-signed-peer"};
    for (const char* name : switches) {
        if (given(name)) settings.set(name, "True", kCommandLinePriority);
    }
    state.gssLibraryPath = String(v.gssLibPath);

    // An absent Maybe lets the COPY format apply its own mode default, such as a tab in text mode
    // or a comma in CSV; a given option passes its normalised text.
    const auto optional = [&given](const char* name, const String& value) {
        return given(name) ? Maybe<String>(value) : Maybe<String>();
    };
    if (given("csv")) {
        state.copyFormat =
            db::CopyFormat::csv(optional("delimiter", v.delimiter), optional("null", v.null),
                                optional("quote", v.quote), optional("escape", v.escape));
    } else {
        state.copyFormat =
            db::CopyFormat::text(optional("delimiter", v.delimiter), optional("null", v.null));
    }

    // With no map file, the command line must name the table; with a map file, entries may come
    // from the file instead.
    if (settings.hasPriority("map-file", kDefaultPriority) && entry.table.empty())
        throw InvalidInput("ERROR: Table name not specified.");
    // For example, `trelvane_export t1` writes to standard output. A row limit would need a series
    // of files, so any value other than the default -1 is refused.
    if (!entry.table.empty() && entry.fileprefix.empty()) {
        if (entry.maxTuples != -1)
            throw InvalidInput("ERROR: Max Tuples cannot be specified with implied stdout.");
        entry.fileprefix = db::STDOUT_STREAM_NAME;
    }
    // Quote and escape apply only to CSV output, so naming either without --csv is refused.
    if (!given("csv") && (given("escape") || given("quote")))
        throw InvalidInput(
            "ERROR: Options '--quote' and '--escape' can only be specified in CSV mode.");
    String message;
    // validateSslOptions reports only the first inconsistency it finds. validateSsoOptions only
    // writes warnings and always returns true.
    if (!validateSslOptions(options, message)) throw InvalidInput(message);
    validateSsoOptions(options, message);
    // Reads the value just set at command-line priority; only 1 and 2 pass.
    if (given("ssl-cert-filetype")) {
        const uint32 type = settings.getInt("ssl-cert-filetype");
        if (type != 1 && type != 2)
            throw InvalidInput("ERROR: Valid SSL Certificate Filetype arguments are 1 or 2");
    }
    // Without a table, nothing is appended here; checkCredentialsAndEntries refuses the run if the
    // map file adds no entry either.
    if (!entry.table.empty()) state.exportList->push_back(entry);
}

} // namespace

// Help and version requests end the process inside parseAndCheck and never reach these handlers.
void parseCommandLine(ExportState& state, int argc, const char* const argv[]) {
    try {
        parseAndCheck(state, argc, argv);
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw InvalidInput(kMalformed);
    }
}

// Checks run in a fixed order: TLS-only flags without --enable-ssl, then a way to trust the peer,
// then the key and certificate pairing. The first failure sets `message` and returns false.
bool validateSslOptions(const po::variables_map& options, String& message) {
    const auto given = [&options](const char* name) { return options.count(name) != 0; };
    if (!given("enable-ssl")) {
        // With TLS off, the first of these flags present, in this order, is the one named in the
        // message.
        const char* const dependent[] = {"ssl-encrypt-reads",    "ssl-self-signed-peer",
                                         "ssl-private-key-path", "ssl-certificate-path",
                                         "ssl-trusted-ca-dir",   "ssl-trusted-ca-file",
                                         "ssl-cert-filetype"};
        for (const char* name : dependent) {
            if (given(name)) {
                message = String("ERROR: Flag --") + name +
                          " can not be specified without --enable-ssl\n";
                return false;
            }
        }
    }
    // For example, `--enable-ssl` alone fails, while `--enable-ssl --ssl-trusted-ca-dir=d` passes
    // this check.
    if (given("enable-ssl") && !given("ssl-self-signed-peer") && !given("ssl-trusted-ca-file") &&
        !given("ssl-trusted-ca-dir")) {
        message =
            "ERROR: Flag --enable-ssl can not be used in isolation. One of the following "
            "flags must be specified\n (1) --ssl-self-signed-peer (2) "
            "--ssl-trusted-ca-file (3) --ssl-trusted-ca-dir\nPlease refer to the Trelvane "
            "documentation for details. \n";
        return false;
    }
    // Without a private key, a certificate is an error; a file type only draws a warning and the
    // run goes on.
    if (!given("ssl-private-key-path")) {
        if (given("ssl-certificate-path")) {
            message =
                "ERROR: Flag --ssl-certificate-path must be accompanied by "
                "--ssl-private-key-path\n";
            return false;
        }
        if (given("ssl-cert-filetype")) {
            std::cerr << "WARN: Flag --ssl-cert-filetype is used only when accompanied by "
                      << "ssl-private-key-path and ssl-certificate-path. "
                      << "Flag will be ignored." << '\n';
        }
    }
    // Together with the check above, this means the key and certificate paths must be given
    // together or not at all.
    if (given("ssl-private-key-path") && !given("ssl-certificate-path")) {
        message =
            "ERROR: Flag --ssl-private-key-path must be accompanied by "
            "--ssl-certificate-path\n";
        return false;
    }
    // Only a note; the run is not refused.
    if (given("ssl-encrypt-reads")) {
        std::cerr << "NOTE: --ssl-encrypt-reads requires "
                  << "secure writes to be enabled on the server" << '\n';
    }
    return true;
}

// `message` is never written; every finding is a warning on standard error.
bool validateSsoOptions(const po::variables_map& options, String& /*message*/) {
    if (options.count("gss-lib-path") != 0)
        std::cerr << "WARN: Flag --gss-lib-path will be ignored "
                  << "for this platform" << '\n';
    // With single sign-on, the credentials given by -U, -w and -W each draw a warning but are not
    // refused.
    if (options.count("enable-sso") != 0) {
        const char* const ignored[][2] = {{"username", "WARN: Flag -U will be ignored "},
                                          {"password", "WARN: Flag -w will be ignored "},
                                          {"password-prompt", "WARN: Flag -W will be ignored "}};
        for (const auto& flag : ignored) {
            if (options.count(flag[0]) != 0)
                std::cerr << flag[1] << "when --enable-sso is specified" << '\n';
        }
    }
    // Pushes the warnings out before the run goes on to connect.
    std::cerr.flush();
    return true;
}

// A password still at kDefaultPriority was given neither on the command line nor in a map file.
// For example, `trelvane_export t1 out` with no -w, -W or --enable-sso is refused here.
void checkCredentialsAndEntries(const ExportState& state) {
    const clientutils::Settings& settings = state.settings;
    if (!settings.getBool("enable-sso") && settings.hasPriority("password", kDefaultPriority) &&
        !settings.getBool("password-prompt")) {
        throw InvalidInput(
            "ERROR: Either a password needs to be provided or a password prompt requested.");
    }
    // Reached only when neither the command line nor the map file produced an entry.
    if (state.exportList->empty()) throw InvalidInput("ERROR: No export entries were specified.");
}

} // namespace oxlen
