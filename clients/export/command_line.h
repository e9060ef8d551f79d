// The command line of trelvane_export: options and their help, parsing with
// the option-parser library, --help and --version (which end the process),
// normalisation and checks of the values, the settings of priority 3, the
// COPY format and the command-line export entry.
//
// Every refusal is InvalidInput with an "ERROR: " text (a port or time-out
// outside its range of kNumericSettings: "ERROR: Invalid value for
// \"--<option>\": it must be a whole number from <least> to <most>.");
// whatever the option parser itself refuses becomes "ERROR: Malformed
// command line options. Use '--help' or '-?' for valid options.".
#ifndef OXLEN_CLIENTS_EXPORT_COMMAND_LINE_H
#define OXLEN_CLIENTS_EXPORT_COMMAND_LINE_H

#include <boost/program_options/variables_map.hpp>

#include "clients/export/export_state.h"

namespace oxlen {

// Parses argv into the state. Warnings and notes go to standard error.
void parseCommandLine(ExportState& state, int argc, const char* const argv[]);

// The TLS options are consistent: true; otherwise false with the error text
// in `message`. Writes its warning and note to standard error.
bool validateSslOptions(const boost::program_options::variables_map& options, String& message);

// Writes the single-sign-on warnings to standard error; always true.
bool validateSsoOptions(const boost::program_options::variables_map& options, String& message);

// After the map file: a password or a prompt is given (unless single sign-on
// is on) and the export list is not empty.
void checkCredentialsAndEntries(const ExportState& state);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_COMMAND_LINE_H
