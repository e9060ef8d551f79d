// Text of a system error number.
#ifndef OXLEN_COMMON_PLATFORM_ERRNO_TEXT_H
#define OXLEN_COMMON_PLATFORM_ERRNO_TEXT_H

#include <string>

namespace oxlen {
namespace platform {

// The C library's description of `errnum` (strerror_r); thread-safe.
std::string errnoText(int errnum);

} // namespace platform
} // namespace oxlen

#endif
