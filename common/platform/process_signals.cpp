#include "common/platform/process_signals.h"

#include <csignal>

namespace oxlen {
namespace platform {

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace platform
} // namespace oxlen
