#include "clients/export/export_main.h"

#include <iostream>
#include <limits>

#include "clients/export/command_line.h"
#include "clients/export/export_mule_connection.h"
#include "clients/export/export_state.h"
#include "clients/export/map_file.h"
#include "clients/export/node_choice.h"
#include "clients/export/password_login.h"
#include "clients/export/run_inputs.h"
#include "clients/export/scripts.h"
#include "common/base/exceptions.h"
#include "common/clientutils/file_utils.h"
#include "common/clientutils/identifiers.h"
#include "common/clientutils/program_info.h"
#include "common/mule/mule_interface.h"
#include "common/wallet/secret_string.h"

namespace oxlen {
namespace {

using clientutils::kDefaultPriority;
using clientutils::printLine;

void createContexts(ExportState& state) {
    const clientutils::Settings& s = state.settings;
    if (s.getBool("enable-ssl")) {
        state.sslContext = mule::SslClientContext::create(
            s.getBool("ssl-encrypt-reads"), s.getBool("ssl-self-signed-peer"),
            s.text("ssl-private-key-path"), s.text("ssl-certificate-path"),
            s.text("ssl-trusted-ca-dir"), s.text("ssl-trusted-ca-file"),
            static_cast<int32>(s.getInt("ssl-cert-filetype")));
    }
    if (s.getBool("enable-sso"))
        state.ssoContext =
            Ptr<mule::SsoClientContext>(new mule::SsoClientContext(state.gssLibraryPath));
}

// Turns a failed connection or login of the export connection into the
// message that names the database and the node.
[[noreturn]] void rethrowLoginFailure(const ExportState& state, const String& dbName,
                                      const String& node, const String& caught) {
    const clientutils::Settings& s = state.settings;
    if (s.getBool("enable-sso")) {
        throw NetworkException("Could not connect to database '" + dbName + "' on loader '" + node +
                               "'. Error: " + caught);
    }
    const String unknownLoader = "Could not connect to database '" + dbName + "' on loader '" +
                                 node +
                                 "'. Is the database correct and the loader IP for this node "
                                 "configured correctly?";
    if (s.hasPriority("loader", kDefaultPriority)) throw NetworkException(unknownLoader);
    if (s.getBool("force-loader")) {
        throw InvalidInput("Could not connect to database '" + dbName + "' on preferred loader '" +
                           node + "'. Are these settings correct?");
    }
    throw NetworkException(unknownLoader);
}

// The node that carries the export: a forced loader as given, else the one
// discovery and the probes find. A typed password is first used by
// discovery's login to the queen; when the queen refuses it, it is asked for
// again before any node is chosen, so that a mistyped password does not send
// the export to the queen while loaders are up.
Pair<String, uint16> chooseNode(const ExportState& state, const NodeChoiceSettings& nodeSettings,
                                PasswordPrompt& prompt) {
    const clientutils::Settings& s = state.settings;
    const String loader = s.text("loader");
    const String host = s.text("hostname");
    const uint16 port = static_cast<uint16>(s.getInt("port"));
    if (!s.hasPriority("loader", kDefaultPriority) && s.getBool("force-loader")) {
        const bool sameHost = resolveHostname(host) == resolveHostname(loader);
        return makePair(loader, sameHost ? port : static_cast<uint16>(s.getInt("loader-port")));
    }
    const String user = s.text("username");
    const String dbName = s.text("dbname");
    Ptr<NodeList> candidates;
    for (;;) {
        {
            String password = s.text("password");
            const WipedOnScopeExit wiped(password);
            candidates = getLoaderList(host, port, user, password, dbName, nodeSettings, loader,
                                       prompt.typed(), std::cerr);
        }
        if (candidates) break;
        prompt.passwordRefused();
    }
    return selectLoader(candidates, dbName, user, nodeSettings, std::cerr);
}

// Opens the export connection (state.connection) to the node; a failure to
// connect or log in names the database and the node.
void logIn(ExportState& state, const Pair<String, uint16>& node,
           const NodeChoiceSettings& nodeSettings, PasswordPrompt& prompt) {
    const clientutils::Settings& s = state.settings;
    LoginTarget target;
    target.host = node.first;
    target.port = node.second;
    target.dbName = s.text("dbname");
    target.userName = s.text("username");
    target.settings = nodeSettings;
    try {
        connectWithPasswordPrompt(state, target, prompt);
    } catch (const ConnectionEstablishmentException& e) {
        rethrowLoginFailure(state, target.dbName, node.first, e.message());
    }
}

// Refuses loader options on an execution engine, then sets the session
// parameter whenever the server knows it: 't' with --null-backslash-escapes,
// else 'f'.
void prepareSession(const ExportState& state) {
    const Ptr<muleclient::MuleConnection>& connection = state.connection;
    if (connection->session()->serverType() == "Oxlen Execution Engine" && state.loaderOptions) {
        throw InvalidInput(
            "ERROR: The -f and -l options are not applicable for Oxlen Execution Engine.");
    }
    const bool supported = supportsNullBackslashEscapes(connection);
    const bool wanted = state.settings.getBool("null-backslash-escapes");
    if (wanted && !supported) {
        throw InvalidInput(
            "ERROR: database server does not support parameter "
            "enable_copy_null_backslash_escapes");
    }
    if (supported) {
        Ptr<Vector<String>> setLine(new Vector<String>());
        setLine->push_back("SET SESSION enable_copy_null_backslash_escapes = '" +
                           String(wanted ? "t" : "f") + "';");
        executeScript(setLine, connection, String());
    }
}

// Reads and runs a begin or end script. Its lines may hold passwords
// (PASSWORD clauses): they are wiped however the script ends. A file that
// an earlier export of the run wrote holds table rows, not statements that
// the user wrote: it is not run.
void runScriptFile(const String& name, const Ptr<muleclient::MuleConnection>& connection,
                   const muleclient::ExportMuleConnection& exporter) {
    if (exporter.hasWritten(name))
        throw IoException("Error reading file: " + name + " (this run has written to it)");
    const Ptr<Vector<String>> lines = clientutils::readLines(name);
    struct Wiped {
        Vector<String>& lines;
        ~Wiped() {
            for (String& line : lines) SecretString::wipe(line);
        }
    } wiped{*lines};
    executeScript(lines, connection, name);
}

// Exports the entries in order, each between its begin and end scripts;
// returns the number of rows of all. The first failure ends the run.
int64 exportEntries(const ExportState& state, const RunInputs& inputs) {
    const Ptr<muleclient::MuleConnection>& connection = state.connection;
    Ptr<muleclient::ExportMuleConnection> exporter(
        new muleclient::ExportMuleConnection(connection, inputs));
    int64 total = 0;
    for (size_t i = 0; i < state.exportList->size(); ++i) {
        const ExportEntry entry = (*state.exportList)[i];
        if (!entry.beginScript.empty()) runScriptFile(entry.beginScript, connection, *exporter);
        const muleclient::ExportMuleResult result = exporter->exportTable(
            entry.table, state.copyFormat, entry.columns, entry.fileprefix, rowLimitOf(entry));
        if (result.status() != db::StreamResult::Success) {
            String message;
            if (result.message().hasValue()) message = result.message().value() + "\n";
            throw NetworkException(message + "Last table processed was: '" +
                                   clientutils::shownTable(entry.table) + "'");
        }
        const int64 rows = result.rowCount().value();
        // Each count is at most the int64 maximum; their sum must not wrap.
        if (rows > std::numeric_limits<int64>::max() - total) throw String::ConversionException();
        total += rows;
        if (!entry.endScript.empty()) runScriptFile(entry.endScript, connection, *exporter);
        if (state.multiTable) {
            printLine(String(rows) + " tuples were exported from table '" +
                          clientutils::shownTable(entry.table) + "'",
                      true, std::cerr);
        }
    }
    return total;
}

[[noreturn]] void run(ExportState& state, int argc, const char* const argv[]) {
    clientutils::Settings& s = state.settings;
    parseCommandLine(state, argc, argv);
    if (!s.hasPriority("map-file", kDefaultPriority)) readMapFile(state, s.text("map-file"));
    createContexts(state);
    checkCredentialsAndEntries(state);
    // Before any connection, and so before anything is written: no output
    // may be a file that the run reads. Later files of a series are checked
    // as they open.
    const RunInputs inputs = RunInputs::of(state);
    inputs.refuseFirstOutputs(*state.exportList);

    NodeChoiceSettings nodeSettings;
    nodeSettings.sslContext = state.sslContext;
    nodeSettings.ssoContext = state.ssoContext;
    nodeSettings.timeoutSecs = s.getInt("timeout");
    nodeSettings.internalUser = s.text("internal-user");
    nodeSettings.internalPassword = s.text("internal-password");

    PasswordPrompt prompt(state);
    prompt.askIfRequested();
    const Pair<String, uint16> node = chooseNode(state, nodeSettings, prompt);
    printLine("Exporting tuples using node '" + node.first + "'.", true, std::cerr);
    logIn(state, node, nodeSettings, prompt);
    prepareSession(state);
    const int64 total = exportEntries(state, inputs);
    state.connection->stateIs(muleclient::MuleConnection::Closed);

    if (state.multiTable) {
        clientutils::exitWithMessage(0, String(total) + " tuples were successfully exported from " +
                                            String(static_cast<uint64>(state.exportList->size())) +
                                            " tables.");
    }
    clientutils::exitWithMessage(0,
                                 String(total) + " tuples were successfully exported from table '" +
                                     clientutils::shownTable(state.commandLineEntry.table) + "'.");
}

} // namespace

void runExport(int argc, const char* const argv[]) {
    ExportState state;
    state.exportList = Ptr<Vector<ExportEntry>>(new Vector<ExportEntry>());
    setDefaultSettings(state.settings);
    try {
        run(state, argc, argv);
    } catch (const ConnectionEstablishmentException&) {
        clientutils::exitWithMessage(4, "Could not connect to the database.");
    } catch (const NetworkException& e) {
        clientutils::exitWithMessage(5, e.message());
    } catch (const DatabaseException& e) {
        clientutils::exitWithMessage(3, e.message());
    } catch (const IoException& e) {
        clientutils::exitWithMessage(3, e.message());
    } catch (const InvalidInput& e) {
        clientutils::exitWithMessage(3, e.message());
    } catch (...) {
        clientutils::exitWithMessage(2, clientutils::exitCodeMessage(state.programInfo, 2));
    }
}

} // namespace oxlen
