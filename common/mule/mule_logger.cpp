#include "common/mule/mule_logger.h"

#include <cstdarg>
#include <cstdio>

namespace oxlen {
namespace mule {

MuleLogger::MuleLogger(void* context, Callback callback) : context_(context), callback_(callback) {}

void MuleLogger::log(int level, const char* file, const char* function, int line,
                     const char* format, ...) {
    char buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A message that does not fit is dropped whole rather than cut: a
    // truncated line could read as something it does not say.
    if (n < 0 || n >= kBufferSize || callback_ == nullptr) return;
    callback_(context_, level, file, function, line, buffer);
}

} // namespace mule
} // namespace oxlen
