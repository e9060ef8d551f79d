// The per-table export: COPY <table> TO STDOUT on the export connection, the
// data written unchanged into one file, a numbered series of files
// (<prefix>_0, <prefix>_1, ...) when a per-file row limit is given, or
// standard output for the name "--stdout--".
//
// With a limit, the next file is opened only when a further row arrives
// after the limit was reached, so no empty trailing file is made; a limit of
// 0 leaves <prefix>_0 empty and puts every row into <prefix>_1; a negative
// limit never matches, so every row goes into <prefix>_0.
//
// An existing file is truncated, but not one that this exporter has written
// itself: two tables (or a series and a table) given the same file would
// otherwise leave only the last one's rows behind a successful summary. Such
// an open throws IoException before the file is touched. Standard output
// counts as the file it is redirected to; several tables may still write to
// standard output one after another. Nor is a file that the run reads (its
// map file, a script: RunInputs) opened for writing, nor standard output
// redirected to one.
#ifndef OXLEN_CLIENTS_EXPORT_EXPORT_MULE_CONNECTION_H
#define OXLEN_CLIENTS_EXPORT_EXPORT_MULE_CONNECTION_H

#include <set>

#include "clients/export/export_mule_result.h"
#include "clients/export/run_inputs.h"
#include "clients/muleclient/mule_connection.h"
#include "clients/muleclient/mule_query_result.h"
#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/database/copy_format.h"
#include "common/database/output_disk_tuple_stream.h"
#include "common/platform/path_status.h"

namespace oxlen {
namespace muleclient {

// The name of file `n` (0, 1, ...) of a table: the prefix itself without a
// limit, "<prefix>_<n>" with one.
String outputName(const String& filePrefix, const Maybe<int64>& maxTuples, int64 n);

class ExportMuleConnection : public PtrInterface<ExportMuleConnection> {
public:
    // `inputs`: the files of the run that no output may be.
    explicit ExportMuleConnection(const Ptr<MuleConnection>& connection,
                                  const RunInputs& inputs = RunInputs())
        : connection_(connection), inputs_(inputs) {}

    // Exports one table. A refused COPY gives a failure result and touches no
    // file; otherwise the result carries the row count of the server's closing
    // answer (the number after the last blank of its command status), or its
    // error. Failures to write an output, a broken transfer and an unreadable
    // row count throw.
    ExportMuleResult exportTable(const String& table, const Ptr<db::CopyFormat>& format,
                                 const String& columns, const String& filePrefix,
                                 const Maybe<int64>& maxTuples);
    ExportMuleResult exportTable(const String& table, const Ptr<db::CopyFormat>& format,
                                 const String& filePrefix, const Maybe<int64>& maxTuples);

    // The outcome of a table from a query result: its error (message
    // "<severity>:  <errorMsg>" and the error class; the errorMsg as
    // shownServerText (scripts.h) shows it, hidden for a table that
    // clientutils::tableIsHidden names) or its row count.
    ExportMuleResult fromError(const String& name, const Ptr<MuleQueryResult>& result) const;

    // Whether `name` reaches a regular file that this exporter has written
    // (standard output's among them): a later entry's script of that name
    // would run exported rows as statements.
    bool hasWritten(const String& name) const;

private:
    // Opens an output for writing, refusing an input of the run and a
    // regular file written before by this exporter, and remembers the file.
    Ptr<db::OutputDiskTupleStream> openOutput(const String& name);

    Ptr<MuleConnection> connection_;
    RunInputs inputs_;
    // Each regular file written so far under a name.
    std::set<platform::FileIdentity> written_;
    // The regular file behind standard output, once a table has written there.
    bool standardOutputUsed_ = false;
    platform::FileIdentity standardOutput_;
};

} // namespace muleclient
} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_EXPORT_MULE_CONNECTION_H
