/*
 * Defines the COPY error's constructor, which hands its message to Exception, and an empty
 * destructor.
 */
#include "common/mule/mule_copy_exception.h"

namespace oxlen {
namespace mule {

MuleCopyException::MuleCopyException(const String& message) : Exception(message) {}

MuleCopyException::~MuleCopyException() {}

} // namespace mule
} // namespace oxlen
