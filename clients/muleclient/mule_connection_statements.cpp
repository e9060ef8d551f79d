// The COPY statement texts of MuleConnection. Pure text: nothing is quoted
// or escaped here, the callers hand in validated table, column and option
// text.
#include "clients/muleclient/mule_connection.h"

#include "common/base/assertions.h"

namespace oxlen {
namespace muleclient {

namespace {

// "WITH " and the clauses, when there are any.
String withClause(const String& options) { return options.empty() ? String() : "WITH " + options; }

// Example: table "t", columns "a,b" and a delimiter "|" give "COPY t (a,b) TO STDOUT WITH
// DELIMITER AS E'|' ;". Empty columns give "COPY t TO STDOUT ...", with no parentheses.
String columnList(const String& columns) {
    return columns.empty() ? String() : "(" + columns + ") ";
}

} // namespace

String MuleConnection::copyOutCommandString(const Ptr<db::CopyFormat>& format, const String& table,
                                            const String& columns) const {
    return "COPY " + table + " " + columnList(columns) + "TO STDOUT " +
           withClause(copyOutOptionString(format)) + ";";
}

// The query is taken by value so that one trailing ';' can be dropped: "SELECT 1;" becomes "COPY (
// SELECT 1 ) TO STDOUT ;" when there are no options.
String MuleConnection::copyOutCommandString(const Ptr<db::CopyFormat>& format, String query) const {
    OXLEN_ASSERT(format->mode() != db::CopyFormat::Binary);
    if (query.at(query.size() - 1) == ';') query.pop_back();
    return "COPY ( " + query + " ) " + "TO STDOUT " + withClause(copyOutOptionString(format)) + ";";
}

// Only COPY in carries autoPartition and error logging; both reach the statement through
// copyInOptionString.
String MuleConnection::copyInCommandString(const Ptr<db::CopyFormat>& format, const String& table,
                                           const String& columns,
                                           const Ptr<db::ErrorLoggingInfo>& errorLogging,
                                           bool autoPartition) const {
    OXLEN_ASSERT(format->mode() != db::CopyFormat::Binary);
    return "COPY " + table + " " + columnList(columns) + "FROM STDIN " +
           withClause(copyInOptionString(format, errorLogging, autoPartition)) + ";";
}

// Each value is placed inside E'...' exactly as given, so the format's values must already be
// written as escape-string text. QUOTE and ESCAPE appear only in Csv mode, after CSV. Every clause
// ends in a space.
String MuleConnection::copyOutOptionString(const Ptr<db::CopyFormat>& format) const {
    String options;
    const Maybe<String> delimiter = format->delimiter();
    if (delimiter.hasValue()) options += "DELIMITER AS E'" + delimiter.value() + "' ";
    const Maybe<String> null = format->null();
    if (null.hasValue()) options += "NULL AS E'" + null.value() + "' ";
    if (format->mode() == db::CopyFormat::Csv) {
        options += "CSV ";
        const Maybe<String> quote = format->quote();
        if (quote.hasValue()) options += "QUOTE AS E'" + quote.value() + "' ";
        const Maybe<String> escape = format->escape();
        if (escape.hasValue()) options += "ESCAPE AS E'" + escape.value() + "' ";
    }
    return options;
}

String MuleConnection::copyInOptionString(const Ptr<db::CopyFormat>& format,
                                          const Ptr<db::ErrorLoggingInfo>& errorLogging,
                                          bool autoPartition) const {
    // Starts from the COPY out options, so both directions share the delimiter, NULL and CSV
    // clauses; AUTOPARTITION comes before LOG ERRORS.
    String options = copyOutOptionString(format);
    if (autoPartition) options += "AUTOPARTITION ";
    if (errorLogging == nullptr) return options;
    options += "LOG ERRORS ";
    // NOWHERE ends the clause, so the table, label and error limit are then ignored.
    if (errorLogging->nowhere()) return options + "NOWHERE ";
    // The schema-qualified name is used only when a schema is set.
    if (!errorLogging->table().empty()) {
        options += "INTO " +
                   (errorLogging->schema().empty() ? errorLogging->table()
                                                   : errorLogging->fullTableName()) +
                   " ";
    }
    if (!errorLogging->label().empty()) options += "WITH LABEL '" + errorLogging->label() + "' ";
    // Example: table "errs" with no schema, label "run1" and limit 10 add "LOG ERRORS INTO errs
    // WITH LABEL 'run1' ERRORLIMIT 10 ".
    if (errorLogging->errorLimit().hasValue()) {
        options += "ERRORLIMIT " + String(errorLogging->errorLimit().value()) + " ";
    }
    return options;
}

} // namespace muleclient
} // namespace oxlen
