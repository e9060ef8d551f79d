/*
 * Holds where a load's rejected rows are logged (schema, table, label), an optional error limit
 * and a nowhere flag, and checks these together after the constructor and after every setter.
 */
#include "common/database/error_logging_info.h"

#include "common/base/exceptions.h"

namespace oxlen {
namespace db {

const String SYSTEM_SCHEMA("qz_system");
const String ERROR_TABLE_REPL("qz_errortable_repl");
const String ERROR_TABLE_PART("qz_errortable_part");
const String EMPTY_STRING("");

ErrorLoggingInfo::ErrorLoggingInfo(const String& schema, const String& table, const String& label,
                                   const Maybe<int64>& errorLimit, bool nowhere)
    : schema_(schema), table_(table), label_(label), errorLimit_(errorLimit), nowhere_(nowhere) {
    // A setter that throws has already stored its new value, so the object keeps that refused
    // value after the exception.
    validate();
}

Ptr<ErrorLoggingInfo> ErrorLoggingInfo::create(const String& schema, const String& table,
                                               const String& label, const Maybe<int64>& errorLimit,
                                               bool nowhere) {
    return new ErrorLoggingInfo(schema, table, label, errorLimit, nowhere);
}

Ptr<ErrorLoggingInfo> ErrorLoggingInfo::create(const ErrorLoggingInfo& other) {
    return new ErrorLoggingInfo(other.schema_, other.table_, other.label_, other.errorLimit_,
                                other.nowhere_);
}

void ErrorLoggingInfo::nowhereIs(bool nowhere) {
    nowhere_ = nowhere;
    validate();
}

void ErrorLoggingInfo::errorLimitIs(int64 limit) {
    errorLimit_ = limit;
    validate();
}

void ErrorLoggingInfo::labelIs(const String& label) {
    label_ = label;
    validate();
}

void ErrorLoggingInfo::validate() const {
    // Any non-empty schema, table or label counts as naming a destination. For example, nowhere
    // together with label "x" throws, and so does a limit of -1 whatever the other fields hold.
    const bool tableNamed = !schema_.empty() || !table_.empty() || label_ != EMPTY_STRING;
    const bool negativeLimit = errorLimit_.hasValue() && errorLimit_.value() < 0;
    if ((nowhere_ && tableNamed) || negativeLimit) {
        OXLEN_THROW(InvalidArgument, "ErrorLoggingInfo", 119);
    }
}

// Joins the parts with a dot and checks neither part: schema "s" and table "t" give "s.t".
String ErrorLoggingInfo::fullTableName() const { return schema_ + "." + table_; }

} // namespace db
} // namespace oxlen
