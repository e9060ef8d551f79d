#include "common/base/ptr.h"

namespace oxlen {

namespace {
// Read by every constructor of a counted object; written rarely. Atomic so that
// a write racing with constructions on other threads is not a data race.
std::atomic<bool> threadSafeDefault{false};
} // namespace

bool ptrThreadSafeDefault() { return threadSafeDefault.load(std::memory_order_relaxed); }

void ptrThreadSafeDefaultOn() {
    threadSafeDefault.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void ptrThreadSafeDefaultOff() {
    threadSafeDefault.store(false, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace oxlen
