// The export tool's program-wide objects, kept for the whole run in one
// object that the main sequence creates: the export list, the command-line
// entry, the settings store, the COPY format, the TLS and single-sign-on
// contexts, the export connection and the two flags.
//
// Writers: the command line (parseCommandLine) and the map file (readMapFile)
// fill the settings, the list, the format and the flags; the main sequence
// builds the contexts and the connection; the password prompt writes the
// typed password into the settings and the connection.
#ifndef OXLEN_CLIENTS_EXPORT_EXPORT_STATE_H
#define OXLEN_CLIENTS_EXPORT_EXPORT_STATE_H

#include "clients/export/export_entry.h"
#include "clients/muleclient/mule_connection.h"
#include "common/base/ptr.h"
#include "common/base/vector.h"
#include "common/clientutils/program_info.h"
#include "common/clientutils/settings.h"
#include "common/clientutils/whole_number.h"
#include "common/database/copy_format.h"
#include "common/mule/ssl_client_context.h"
#include "common/mule/sso_client_context.h"

namespace oxlen {

struct ExportState {
    ExportState() : programInfo(clientutils::exitCodeTable("trelvane_export")) {}

    // The one connection that carries the export; null before the login step.
    Ptr<muleclient::MuleConnection> connection;
    clientutils::Settings settings;
    // Built by the command line; used for every table.
    Ptr<db::CopyFormat> copyFormat;
    // Null until the main sequence makes it; entries are exported in order.
    Ptr<Vector<ExportEntry>> exportList;
    // Filled by the command line; appended to the list when it names a table.
    ExportEntry commandLineEntry;
    clientutils::ProgramInfo programInfo;
    Ptr<mule::SslClientContext> sslContext;
    String gssLibraryPath;
    Ptr<mule::SsoClientContext> ssoContext;
    // Set by the map file's "exportconfig": one line per table, and the
    // summary for several tables.
    bool multiTable = false;
    // Set by -l/-f or an "exportconfig" element with "loader"/"force-loader".
    bool loaderOptions = false;
};

// The built-in defaults, priority 1: the 17 option defaults and the account
// of the loader query ("internal-user", "internal-password").
void setDefaultSettings(clientutils::Settings& settings);

// The settings that hold a whole number, with the numbers each accepts: the
// command line (as "--<key>") and the map file refuse any other value, even
// one that a stronger source overrides or that the run never uses. A timeout
// of 0 means no limit.
struct NumericSetting {
    const char* key;
    clientutils::WholeNumberRange range;
};
constexpr NumericSetting kNumericSettings[] = {{"port", {1, 65535}}, {"timeout", {0, 4294967295u}}};

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_EXPORT_STATE_H
