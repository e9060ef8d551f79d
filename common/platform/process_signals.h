// Process-wide signal set-up of the command-line programs.
#ifndef OXLEN_COMMON_PLATFORM_PROCESS_SIGNALS_H
#define OXLEN_COMMON_PLATFORM_PROCESS_SIGNALS_H

namespace oxlen {
namespace platform {

// SIGPIPE ignored: a write to a closed socket or to a closed standard output
// then fails with EPIPE, which the caller reports, instead of killing the
// process without a word. Call once at the start of main.
void ignoreBrokenPipe();

} // namespace platform
} // namespace oxlen

#endif // OXLEN_COMMON_PLATFORM_PROCESS_SIGNALS_H
