// The outcome of exporting one table: a stream result (success with the
// server's row count, or failure with a message and its error class).
#ifndef OXLEN_CLIENTS_EXPORT_EXPORT_MULE_RESULT_H
#define OXLEN_CLIENTS_EXPORT_EXPORT_MULE_RESULT_H

#include "common/database/stream_result.h"

namespace oxlen {
namespace muleclient {

class ExportMuleResult : public db::StreamResult {
public:
    ExportMuleResult(const String& name, int64 rowCount) : db::StreamResult(name, rowCount) {}
    ExportMuleResult(const String& name, const String& message, const Maybe<bool>& dataError,
                     const Maybe<bool>& connectionError, const Maybe<bool>& otherError)
        : db::StreamResult(name, message, dataError, connectionError, otherError) {}
};

} // namespace muleclient
} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_EXPORT_MULE_RESULT_H
