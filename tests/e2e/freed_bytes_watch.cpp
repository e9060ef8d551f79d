#include "tests/e2e/freed_bytes_watch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The live record: the blocks handed out since startLiveRecord and not
// deleted yet, in an array of fixed size, so that keeping it allocates
// nothing. A login keeps a few dozen blocks alive at once, so a delete finds
// its block by a plain scan. Hooks run on every thread: the mutex guards the
// array, `recordedLive` and `liveComplete`.
constexpr std::size_t kLiveSlots = 4096;
std::mutex liveMutex;
void* liveSlots[kLiveSlots];
std::size_t recordedLive = 0;
bool liveComplete = true;
std::atomic<bool> recordingLive{false};

void recordLive(void* p) {
    if (recordedLive == kLiveSlots) {
        liveComplete = false;
        return;
    }
    liveSlots[recordedLive++] = p;
}

void forgetLive(const void* p) {
    for (std::size_t i = 0; i < recordedLive; ++i) {
        if (liveSlots[i] != p) continue;
        liveSlots[i] = liveSlots[--recordedLive];
        return;
    }
}

bool holdsTheBytes(const void* p, std::size_t length) {
    return ::memmem(p, ::malloc_usable_size(const_cast<void*>(p)), looked, length) != nullptr;
}

} // namespace

namespace oxlen {
namespace testsupport {

void allocationHook() {}

void allocatedHook(void* p) noexcept {
    if (!recordingLive.load()) return;
    std::lock_guard<std::mutex> lock(liveMutex);
    if (recordingLive.load()) recordLive(p);
}

// The whole usable size of the block is looked through: a wipe must clear
// what the owner wrote, and a block's bytes past the size asked for held
// nothing of this owner's (stale copies being zeroed as they are freed).
void releaseHook(void* p) noexcept {
    if (recordingLive.load()) {
        std::lock_guard<std::mutex> lock(liveMutex);
        forgetLive(p);
    }
    const std::size_t length = lookedLength.load();
    if (length == 0) return;
    const std::size_t size = ::malloc_usable_size(p);
    const bool holds = holdsTheBytes(p, length);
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

void startLiveRecord() {
    std::lock_guard<std::mutex> lock(liveMutex);
    recordedLive = 0;
    liveComplete = true;
    recordingLive.store(true);
}

LiveBlocks endLiveRecord() {
    // Looked through under the lock: a block deleted meanwhile on another
    // thread waits in releaseHook until the look is over.
    std::lock_guard<std::mutex> lock(liveMutex);
    recordingLive.store(false);
    const std::size_t length = lookedLength.load();
    LiveBlocks kept;
    kept.complete = liveComplete;
    kept.alive = static_cast<long>(recordedLive);
    for (std::size_t i = 0; i < recordedLive; ++i) {
        if (length != 0 && holdsTheBytes(liveSlots[i], length)) ++kept.holdingTheBytes;
    }
    return kept;
}

} // namespace test
} // namespace oxlen
