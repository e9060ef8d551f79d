// mule::MuleLogger: the hook through which a session reports what it does.
//
// The logger keeps no output of its own. Each call formats one message
// (printf style) into a 4096-byte buffer on the caller's stack and hands it,
// with its level and source position, to the owner's callback. A message
// that does not fit (text plus NUL over 4096 bytes) is dropped whole: the
// callback is not called. There is no level filter here.
//
// Levels: 1 errors, 2 the background fetcher being stopped, 3 operation
// begins and RPC steps, 4 connection details, statements and fetch progress.
//
// The text handed to the callback is valid only during the call. The
// callback may be called from the session's thread and from its background
// fetch thread; a callback that shares state between calls protects it.
// The context pointer is the owner's and is handed back untouched.
#ifndef OXLEN_COMMON_MULE_MULE_LOGGER_H
#define OXLEN_COMMON_MULE_MULE_LOGGER_H

#include "common/base/ptr.h"

namespace oxlen {
namespace mule {

class MuleLogger : public PtrInterface<MuleLogger> {
public:
    using Callback = void (*)(void* context, int level, const char* file, const char* function,
                              int line, const char* text);

    static constexpr int kBufferSize = 4096;

    MuleLogger(void* context, Callback callback);

    void log(int level, const char* file, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    void* context() const { return context_; }
    Callback callback() const { return callback_; }

private:
    void* context_;
    Callback callback_;
};

} // namespace mule
} // namespace oxlen

#endif
