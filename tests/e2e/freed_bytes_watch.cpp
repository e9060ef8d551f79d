#include "tests/e2e/freed_bytes_watch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/replaced_operator_new.h"

namespace {

// Copied here so that looking for them allocates nothing.
char looked[256];
std::atomic<std::size_t> lookedLength{0};
std::atomic<bool> watching{false};
std::atomic<std::thread::id> watchedThread{};
std::atomic<long> deleted{0};
std::atomic<long> holding{0};

} // namespace

namespace oxlen {
namespace testsupport {

void allocationHook() {}

// The whole usable size of the block is looked through: a wipe must clear
// what the owner wrote, and a block's bytes past the size asked for held
// nothing of this owner's (stale copies being zeroed as they are freed).
void releaseHook(void* p) noexcept {
    const std::size_t length = lookedLength.load();
    if (length == 0) return;
    const std::size_t size = ::malloc_usable_size(p);
    const bool holds = ::memmem(p, size, looked, length) != nullptr;
    if (watching.load() && watchedThread.load() == std::this_thread::get_id()) {
        deleted.fetch_add(1);
        if (holds) holding.fetch_add(1);
    }
    if (holds) std::memset(p, 0, size);
}

} // namespace testsupport

namespace test {

void lookForFreedBytes(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > sizeof looked) std::abort();
    lookedLength.store(0);
    std::memcpy(looked, bytes.data(), bytes.size());
    lookedLength.store(bytes.size());
}

void startWatch() {
    deleted.store(0);
    holding.store(0);
    watchedThread.store(std::this_thread::get_id());
    watching.store(true);
}

FreedBlocks endWatch() {
    watching.store(false);
    FreedBlocks seen;
    seen.deleted = deleted.exchange(0);
    seen.holdingTheBytes = holding.exchange(0);
    return seen;
}

} // namespace test
} // namespace oxlen
