#include "clients/export/export_mule_connection.h"

#include <limits>

#include "clients/export/export_row_writer.h"
#include "clients/export/scripts.h"
#include "common/base/exceptions.h"
#include "common/clientutils/identifiers.h"
#include "common/database/disk_tuple_stream.h"
#include "common/database/output_disk_tuple_stream.h"
#include "common/platform/file_descriptor.h"
#include "common/platform/path_status.h"

namespace oxlen {
namespace muleclient {

String outputName(const String& filePrefix, const Maybe<int64>& maxTuples, int64 n) {
    if (!maxTuples.hasValue()) return filePrefix;
    return filePrefix + "_" + String(n);
}

Ptr<db::OutputDiskTupleStream> ExportMuleConnection::openOutput(const String& name) {
    auto refuse = [&name]() {
        throw IoException("Could not open file " + name +
                          " for writing, error is: this run has already written to it");
    };
    inputs_.refuseAsOutput(name);
    platform::FileIdentity file;
    if (name == db::STDOUT_STREAM_NAME) {
        if (platform::regularFileIdentityOfDescriptor(platform::kStandardOutput, file)) {
            if (written_.count(file) != 0) refuse();
            standardOutputUsed_ = true;
            standardOutput_ = file;
        }
    } else if (platform::regularFileIdentity(name, file) &&
               (written_.count(file) != 0 || (standardOutputUsed_ && file == standardOutput_))) {
        refuse();
    }
    Ptr<db::OutputDiskTupleStream> output = db::OutputDiskTupleStream::create(
        name, db::DiskTupleStream::Write, db::DiskTupleStream::None);
    if (name != db::STDOUT_STREAM_NAME && platform::regularFileIdentity(name, file)) {
        written_.insert(file);
    }
    return output;
}

bool ExportMuleConnection::hasWritten(const String& name) const {
    platform::FileIdentity file;
    if (!platform::regularFileIdentity(name, file)) return false;
    return written_.count(file) != 0 || (standardOutputUsed_ && file == standardOutput_);
}

ExportMuleResult ExportMuleConnection::exportTable(const String& table,
                                                   const Ptr<db::CopyFormat>& format,
                                                   const String& filePrefix,
                                                   const Maybe<int64>& maxTuples) {
    return exportTable(table, format, String(), filePrefix, maxTuples);
}

ExportMuleResult ExportMuleConnection::exportTable(const String& table,
                                                   const Ptr<db::CopyFormat>& format,
                                                   const String& columns, const String& filePrefix,
                                                   const Maybe<int64>& maxTuples) {
    Ptr<MuleQueryResult> started = connection_->copyOut(format, table, columns);
    if (MuleConnection::hasError(started->errInfo())) return fromError(table, started);

    // Rows go from the connection's inbound buffer straight into the output's
    // buffer, many per call, with no block of their own in between.
    ExportRowWriter writer(
        [&](int64 n) { return openOutput(outputName(filePrefix, maxTuples, n)); }, maxTuples);
    while (connection_->copyRows(writer) != -1) writer.rethrowFailure();
    // Closing reports a failed final write (a full disk, a closed standard
    // output) before the table can count as exported.
    writer.finish();
    return fromError(table, connection_->finishCopyOut());
}

ExportMuleResult ExportMuleConnection::fromError(const String& name,
                                                 const Ptr<MuleQueryResult>& result) const {
    if (MuleConnection::hasError(result->errInfo())) {
        const queen::ClientsErrorState& state = *result->errInfo()->errState();
        // A table that is no table name (a query, a name and more SQL) may
        // hold a secret that the server's text quotes ("column "s3cret" does
        // not exist").
        const String serverText = shownServerText(*result, clientutils::tableIsHidden(name));
        String message;
        if (!serverText.empty()) message = state.severity() + ":  " + serverText;
        Maybe<bool> dataError, connectionError, otherError;
        if (result->isDataError()) dataError = true;
        if (result->isConnectionError()) connectionError = true;
        if (result->isOtherError()) otherError = true;
        return ExportMuleResult(name, message, dataError, connectionError, otherError);
    }
    const String status = result->commandStatus();
    const size_t blank = status.rfind(' ');
    if (blank == std::string::npos) return ExportMuleResult(name, 0);
    // The count comes from the server: a sign or a count beyond what the
    // summary can add up is no row count.
    const String word(status.substr(blank + 1));
    if (word.empty() || word[0] < '0' || word[0] > '9') throw String::ConversionException();
    const uint64 rows = fromString<uint64>(word);
    if (rows > static_cast<uint64>(std::numeric_limits<int64>::max())) {
        throw String::ConversionException();
    }
    return ExportMuleResult(name, static_cast<int64>(rows));
}

} // namespace muleclient
} // namespace oxlen
