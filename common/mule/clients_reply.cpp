/*
 * Decides from an error information alone whether a completed call reported an error.
 */
#include "common/mule/clients_reply.h"

namespace oxlen {
namespace queen {

bool reportsError(const ClientsErrorInfo& info) {
    return info.errStatePresent() && info.errState() != nullptr &&
           !info.errState()->sqlStateCode().empty();
}

} // namespace queen
} // namespace oxlen
