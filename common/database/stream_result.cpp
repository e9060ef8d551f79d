/*
 * Builds the two kinds of StreamResult, each filling only the fields its status carries.
 */
#include "common/database/stream_result.h"

namespace oxlen {
namespace db {

// Message and the three error flags stay absent.
StreamResult::StreamResult(const String& name, int64 rowCount)
    : name_(name), status_(Success), rowCount_(rowCount) {}

// rowCount stays absent; the flags are stored as given, absent or not.
StreamResult::StreamResult(const String& name, const String& message, const Maybe<bool>& dataError,
                           const Maybe<bool>& connectionError, const Maybe<bool>& otherError)
    : name_(name),
      status_(Failure),
      message_(message),
      dataError_(dataError),
      connectionError_(connectionError),
      otherError_(otherError) {}

} // namespace db
} // namespace oxlen
