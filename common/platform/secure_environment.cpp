/*
 * Copies a variable read with secure_getenv into `value`, which stays unchanged when the variable
 * is unset.
 */
#include "common/platform/secure_environment.h"

#include <cstdlib>

namespace oxlen {
namespace platform {

bool secureEnvironmentValue(const char* name, std::string& value) {
    const char* text = secure_getenv(name);
    if (!text) {
        return false;
    }
    value = text;
    return true;
}

} // namespace platform
} // namespace oxlen
