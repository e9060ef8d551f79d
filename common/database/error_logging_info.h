// Error-logging settings of a COPY IN statement: rejected rows are logged
// nowhere, or into an error table (optional schema and table), with an
// optional label and an optional limit on the number of errors.
//
// Shared through Ptr. Every constructor and mutator checks the settings
// (validate) and throws InvalidArgument "ErrorLoggingInfo:119" when
//   - nowhere is set together with a schema, a table or a label, or
//   - the error limit is negative.
// A mutator stores its value before the check, so a refused value stays
// stored. An error limit together with nowhere is allowed.
#ifndef OXLEN_COMMON_DATABASE_ERROR_LOGGING_INFO_H
#define OXLEN_COMMON_DATABASE_ERROR_LOGGING_INFO_H

#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace db {

extern const String SYSTEM_SCHEMA;    // "qz_system"
extern const String ERROR_TABLE_REPL; // "qz_errortable_repl"
extern const String ERROR_TABLE_PART; // "qz_errortable_part"
extern const String EMPTY_STRING;     // ""

class ErrorLoggingInfo : public PtrInterface<ErrorLoggingInfo> {
public:
    ErrorLoggingInfo(const String& schema, const String& table, const String& label,
                     const Maybe<int64>& errorLimit, bool nowhere);

    static Ptr<ErrorLoggingInfo> create(const String& schema, const String& table,
                                        const String& label, const Maybe<int64>& errorLimit,
                                        bool nowhere);
    static Ptr<ErrorLoggingInfo> create(const ErrorLoggingInfo& other);

    void nowhereIs(bool nowhere);
    void errorLimitIs(int64 limit);
    void labelIs(const String& label);

    void validate() const;

    // schema, ".", table; neither is checked.
    String fullTableName() const;

    const String& schema() const { return schema_; }
    const String& table() const { return table_; }
    const String& label() const { return label_; }
    const Maybe<int64>& errorLimit() const { return errorLimit_; }
    bool nowhere() const { return nowhere_; }

private:
    String schema_;
    String table_;
    String label_;
    Maybe<int64> errorLimit_;
    bool nowhere_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_ERROR_LOGGING_INFO_H
