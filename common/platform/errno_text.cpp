#include "common/platform/errno_text.h"

#include <cstring>

namespace oxlen {
namespace platform {

std::string errnoText(int errnum) {
    char buffer[256];
    // The GNU form returns a pointer that may or may not be `buffer`.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

} // namespace platform
} // namespace oxlen
