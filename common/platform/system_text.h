// The system takes names (paths, host names) as C strings: everything after
// a NUL is not seen. A name that holds one would silently stand for another
// (the part before the NUL), so the calls of this layer refuse such names.
#ifndef OXLEN_COMMON_PLATFORM_SYSTEM_TEXT_H
#define OXLEN_COMMON_PLATFORM_SYSTEM_TEXT_H

#include <string>

namespace oxlen {
namespace platform {

inline bool holdsNul(const std::string& name) { return name.find('\0') != std::string::npos; }

} // namespace platform
} // namespace oxlen

#endif
