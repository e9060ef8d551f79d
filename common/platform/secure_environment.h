// Environment variables that may name files or libraries to load.
#ifndef OXLEN_COMMON_PLATFORM_SECURE_ENVIRONMENT_H
#define OXLEN_COMMON_PLATFORM_SECURE_ENVIRONMENT_H

#include <string>

namespace oxlen {
namespace platform {

// Reads `name` with secure_getenv: in a set-user-id or set-group-id process
// the variable is treated as unset, so it cannot point a privileged program
// at a file of the caller's choosing. Returns false when unset.
bool secureEnvironmentValue(const char* name, std::string& value);

} // namespace platform
} // namespace oxlen

#endif
