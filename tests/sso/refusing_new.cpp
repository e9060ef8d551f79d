/*
 * Holds the refusal state that allocationHook checks on each allocation: refuseAllocationsOf arms
 * it for one thread, and allowAllocations disarms it and returns the refusal count.
 */
#include "tests/sso/refusing_new.h"

#include <atomic>
#include <new>

#include "tests/support/replaced_operator_new.h"

namespace {

std::atomic<bool> refusing{false};
std::atomic<std::thread::id> refusedThread{};
std::atomic<long> allowance{0};
std::atomic<long> refusals{0};

} // namespace

namespace oxlen {
namespace testsupport {

void allocationHook() {
    if (refusing.load() && refusedThread.load() == std::this_thread::get_id()) {
        // fetch_sub returns the old value: with allowed 2, calls see 2 and 1 and pass, then 0 and
        // throw.
        if (allowance.fetch_sub(1) > 0) return;
        refusals.fetch_add(1);
        throw std::bad_alloc();
    }
}

} // namespace testsupport

namespace test {

void refuseAllocationsOf(std::thread::id id, long allowed) {
    allowance.store(allowed);
    refusedThread.store(id);
    // Stored last, so a hook that sees refusing true also sees the new allowance and thread.
    refusing.store(true);
}

long allowAllocations() {
    refusing.store(false);
    return refusals.exchange(0);
}

} // namespace test
} // namespace oxlen
