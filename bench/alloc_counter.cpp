/*
 * Counts each allocationHook call in one process-wide atomic, which allocationCount reads back for
 * benchmark reports.
 */
#include "bench/alloc_counter.h"

#include <atomic>

#include "tests/support/replaced_operator_new.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

} // namespace

namespace oxlen {
namespace testsupport {

// Relaxed order is enough because only the running total matters, not its ordering against other
// memory.
void allocationHook() { allocations.fetch_add(1, std::memory_order_relaxed); }

} // namespace testsupport

namespace bench {

std::uint64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }

} // namespace bench
} // namespace oxlen
