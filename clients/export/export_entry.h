// One table to export: a plain value record, copied member by member.
#ifndef OXLEN_CLIENTS_EXPORT_EXPORT_ENTRY_H
#define OXLEN_CLIENTS_EXPORT_EXPORT_ENTRY_H

#include "common/base/string.h"
#include "common/clientutils/commandline_string.h"

namespace oxlen {

struct ExportEntry {
    // The table name as written.
    clientutils::CommandlineString table;
    // Column list text; empty means all columns.
    clientutils::CommandlineString columns;
    // Output file name or prefix; "--stdout--" means standard output.
    clientutils::CommandlineString fileprefix;
    // Rows per output file; -1 means no limit.
    int64 maxTuples = -1;
    // SQL scripts run before and after the table's export; empty for none.
    clientutils::CommandlineString beginScript;
    clientutils::CommandlineString endScript;
};

} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_EXPORT_ENTRY_H
