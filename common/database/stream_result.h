// The outcome of moving one stream of rows (the export of one table): a
// success with the row count the server reported, or a failure with a
// message and the flags that classify it (data, connection, other error; at
// most one of them is set, and only ever to true by the export tool).
//
// A value class, returned by value; it never changes after construction.
// Accessors return absent values for what the status does not carry: read
// status() first, since reading an absent value throws "Maybe:24".
#ifndef OXLEN_COMMON_DATABASE_STREAM_RESULT_H
#define OXLEN_COMMON_DATABASE_STREAM_RESULT_H

#include "common/base/maybe.h"
#include "common/base/string.h"

namespace oxlen {
namespace db {

class StreamResult {
public:
    enum Status { Success = 0, Failure = 1 };

    StreamResult(const String& name, int64 rowCount);
    StreamResult(const String& name, const String& message, const Maybe<bool>& dataError,
                 const Maybe<bool>& connectionError, const Maybe<bool>& otherError);
    virtual ~StreamResult() {}

    const String& name() const { return name_; }
    int32 status() const { return status_; }
    Maybe<int64> rowCount() const { return rowCount_; }
    Maybe<String> message() const { return message_; }
    Maybe<bool> dataError() const { return dataError_; }
    Maybe<bool> connectionError() const { return connectionError_; }
    Maybe<bool> otherError() const { return otherError_; }

private:
    String name_;
    int32 status_;
    Maybe<int64> rowCount_;
    Maybe<String> message_;
    Maybe<bool> dataError_;
    Maybe<bool> connectionError_;
    Maybe<bool> otherError_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_STREAM_RESULT_H
