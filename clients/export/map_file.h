// The JSON map file: connection settings (priority 2, below the command line)
// and the list of tables to export ("exportconfig"). Comments are allowed.
//
// Root keys: "hostname", "dbname", "username", "password", "loader",
// "internal-user", "internal-password" (text), "force-loader" (truth value),
// "port", "timeout" (whole numbers, each within its range of
// kNumericSettings). Elements of "exportconfig": "table" (required,
// trimmed), "fileprefix" (required, as written, not all white space),
// "columns", "maxtuplesperfile" (0 means no limit), "begin-script",
// "end-script"; "loader" or "force-loader" in an element sets the
// loader-options flag. Unknown keys are ignored. Values are
// taken as written: the scripts named here run any SQL anyway.
#ifndef OXLEN_CLIENTS_EXPORT_MAP_FILE_H
#define OXLEN_CLIENTS_EXPORT_MAP_FILE_H

#include <cstddef>

#include "clients/export/export_state.h"

namespace oxlen {

// The most bytes a map file may hold; a longer one (/dev/zero, a FIFO fed
// forever) is no map file.
constexpr std::size_t kMapFileLimit = 64 * 1024 * 1024;

// Reads the file at `path` into the state. Refusals are InvalidInput with an
// "ERROR: " text; a text the JSON reader cannot parse, nesting deeper than
// its limit of 1,000 levels included, is "ERROR: Unable to parse map file:".
// So is anything after the one JSON value other than white space (blank,
// tab, line feed, carriage return) and closed comments, and a key given twice
// in one object, at any level (keys are compared byte for byte, after the
// escapes are decoded). A file that exists but cannot be opened or read to
// its end (a folder, no permission, a failed read) reads as the empty text,
// which the reader refuses; one of more than kMapFileLimit bytes is "ERROR:
// Map file is too large (more than 64 MiB).".
// A value of the wrong JSON type in a text key or in "maxtuplesperfile" lets
// the JSON library's Json::LogicError pass.
// What was read before a refusal stays in the state.
void readMapFile(ExportState& state, const String& path);

// The help text that --help prints when a map file is named.
String mapFileHelpText(const clientutils::ProgramInfo& info);

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_MAP_FILE_H
