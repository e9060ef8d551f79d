// mule::FetchResult: what every fetch of a session returns. A small value;
// copying it shares both objects.
//
// `response` is never null when it comes from a session: on a client-side
// failure it is a reply that carries only error information. `attachment`
// holds the raw row records the server sent behind the reply (see
// RowBackingBuffer); null when there are none and on every failure.
//
// Results made by the session's fetch are marked for atomic reference
// counting, so they may cross to another thread.
#ifndef OXLEN_COMMON_MULE_FETCH_RESULT_H
#define OXLEN_COMMON_MULE_FETCH_RESULT_H

#include "common/base/iobuffer.h"
#include "common/base/ptr.h"
#include "common/mule/cpp/clients.h"

namespace oxlen {
namespace mule {

struct FetchResult {
    Ptr<const queen::ClientsFetchRet> response;
    Ptr<IOBuffer> attachment;
};

} // namespace mule
} // namespace oxlen

#endif
