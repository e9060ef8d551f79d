// mule::MuleCopyException: an error of the COPY sub-protocol that the COPY
// helper detects itself (a bad message type or length, a buffer that cannot
// be had, a batch that could not be sent). Failures of the connection itself
// stay ConnectionClosed, NetworkException or LogicException.
#ifndef OXLEN_COMMON_MULE_MULE_COPY_EXCEPTION_H
#define OXLEN_COMMON_MULE_MULE_COPY_EXCEPTION_H

#include "common/base/exceptions.h"

namespace oxlen {
namespace mule {

class MuleCopyException : public Exception {
public:
    explicit MuleCopyException(const String& message);
    ~MuleCopyException() override;
};

} // namespace mule
} // namespace oxlen

#endif
