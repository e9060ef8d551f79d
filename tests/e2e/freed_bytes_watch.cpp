#include "tests/e2e/freed_bytes_watch.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/replaced_operator_new.h"

namespace {

using oxlen::test::kStretch;

static_assert(kStretch >= 1 && kStretch <= 8, "a stretch is kept as one 64-bit key");

// The secret's stretches, each kept as a key (its bytes read as a big-endian
// number), sorted, so that looking for them allocates nothing. A block is
// read once, its last keyLength bytes kept as a running key; a filter of one
// bit per hash of a key rules out most places before the sorted keys are
// searched.
constexpr std::size_t kMaxSecret = 4096;
std::uint64_t stretchKeys[kMaxSecret];
std::size_t keyCount = 0;
std::size_t keyLength = 0;
std::uint64_t keyFilter[1024];
std::atomic<bool> looking{false};
std::atomic<bool> watching{false};
std::atomic<std::thread::id> watchedThread{};
std::atomic<long> freed{0};
std::atomic<long> holding{0};
std::atomic<bool> libraryFreesCounted{false};

std::size_t filterBit(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 48);
}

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

// Whether the `size` bytes at p hold a stretch of the secret.
bool holdsAStretch(const void* p, std::size_t size) {
    if (!looking.load() || size < keyLength) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    const std::uint64_t mask =
        keyLength == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * keyLength)) - 1;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < size; ++i) {
        key = ((key << 8) | bytes[i]) & mask;
        if (i + 1 < keyLength) continue;
        const std::size_t bit = filterBit(key);
        if ((keyFilter[bit / 64] >> (bit % 64) & 1) == 0) continue;
        if (std::binary_search(stretchKeys, stretchKeys + keyCount, key)) return true;
    }
    return false;
}

bool blockHoldsAStretch(const void* p) {
    return holdsAStretch(p, ::malloc_usable_size(const_cast<void*>(p)));
}

// A block that goes back to malloc: the whole usable size is looked
// through, since a wipe must clear what the owner wrote, and the bytes past
// the size asked for hold nothing of an earlier owner's (every block is
// zeroed as it is handed out). `counted`: the block is counted when the
// watched thread frees it. A block that holds a stretch is zeroed, counted
// or not.
void lookAtFreedBlock(void* p, bool counted) noexcept {
    if (!looking.load()) return;
    const std::size_t size = ::malloc_usable_size(p);
    const bool holds = holdsAStretch(p, size);
    if (counted && watching.load() && watchedThread.load() == std::this_thread::get_id()) {
        freed.fetch_add(1);
        if (holds) holding.fetch_add(1);
    }
    if (holds) std::memset(p, 0, size);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator serves malloc and free, and may not be
// replaced: only the blocks that operator delete frees are looked at. A
// block freed directly is not handed out again for a long time, and a new
// one is filled with a byte of the sanitizer's own.
#define OXLEN_WATCH_FREE 0
#else
#define OXLEN_WATCH_FREE 1
#endif

#if OXLEN_WATCH_FREE
namespace {

// The block that operator delete has just looked at on this thread, which
// free then passes over.
thread_local void* deletedBlock = nullptr;

} // namespace

// Without a sanitizer, glibc's malloc underneath: the program's own malloc,
// free and realloc replace the library's for every caller and hand on to
// glibc's. malloc zeroes each block, so that no block holds what an earlier
// owner left, from before the secret was looked for; realloc moves a block
// that must grow, so that the old one goes through free. A block freed
// directly is counted when the program's own code frees it (the caller's
// address lies in the program's text); what a library frees (the C library's
// stream buffers, the Kerberos library's cache reads) is the library's copy
// and only zeroed, unless countLibraryFrees says otherwise.
extern "C" void __libc_free(void* p);
extern "C" void* __libc_malloc(std::size_t size);
extern "C" const char __executable_start;
extern "C" const char etext;

extern "C" void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    if (p != nullptr) std::memset(p, 0, ::malloc_usable_size(p));
    return p;
}

extern "C" void free(void* p) noexcept {
    if (p == nullptr) return;
    if (p == deletedBlock) {
        deletedBlock = nullptr;
    } else {
        const char* caller = static_cast<const char*>(__builtin_return_address(0));
        lookAtFreedBlock(
            p, (caller >= &__executable_start && caller < &etext) || libraryFreesCounted.load());
    }
    __libc_free(p);
}

extern "C" void* realloc(void* p, std::size_t size) noexcept {
    if (p == nullptr) return malloc(size);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    const std::size_t usable = ::malloc_usable_size(p);
    if (size <= usable) return p;
    void* grown = malloc(size);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, p, usable);
    free(p);
    return grown;
}

extern "C" void* reallocarray(void* p, std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}
#endif

namespace oxlen {
namespace testsupport {

void allocationHook() {}

// Zeroed for the same reason as malloc's blocks; under the sanitizer too.
void allocatedHook(void* p) noexcept {
    std::memset(p, 0, ::malloc_usable_size(p));
    if (!recordingLive.load()) return;
    std::lock_guard<std::mutex> lock(liveMutex);
    if (recordingLive.load()) recordLive(p);
}

// A deleted block is always counted: whoever calls operator delete, the
// block is a C++ object's, the program's strings among them.
void releaseHook(void* p) noexcept {
    if (recordingLive.load()) {
        std::lock_guard<std::mutex> lock(liveMutex);
        forgetLive(p);
    }
    lookAtFreedBlock(p, true);
#if OXLEN_WATCH_FREE
    deletedBlock = p;
#endif
}

} // namespace testsupport

namespace test {

void lookForSecret(const std::string& secret, const std::vector<std::string>& notSecret) {
    if (secret.empty() || secret.size() > kMaxSecret) std::abort();
    looking.store(false);
    keyLength = std::min(kStretch, secret.size());
    keyCount = 0;
    std::memset(keyFilter, 0, sizeof keyFilter);
    for (std::size_t i = 0; i + keyLength <= secret.size(); ++i) {
        const std::string stretch = secret.substr(i, keyLength);
        bool open = false;
        for (const std::string& text : notSecret)
            open = open || text.find(stretch) != std::string::npos;
        if (open) continue;
        std::uint64_t key = 0;
        for (const char c : stretch) key = (key << 8) | static_cast<unsigned char>(c);
        stretchKeys[keyCount++] = key;
        const std::size_t bit = filterBit(key);
        keyFilter[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
    if (keyCount == 0) std::abort();
    std::sort(stretchKeys, stretchKeys + keyCount);
    keyCount =
        static_cast<std::size_t>(std::unique(stretchKeys, stretchKeys + keyCount) - stretchKeys);
    looking.store(true);
}

bool directFreesAreWatched() { return OXLEN_WATCH_FREE != 0; }

void countLibraryFrees(bool counted) { libraryFreesCounted.store(counted); }

void startWatch() {
    freed.store(0);
    holding.store(0);
    watchedThread.store(std::this_thread::get_id());
    watching.store(true);
}

FreedBlocks endWatch() {
    watching.store(false);
    FreedBlocks seen;
    seen.freed = freed.exchange(0);
    seen.holdingTheSecret = holding.exchange(0);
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
    LiveBlocks kept;
    kept.complete = liveComplete;
    kept.alive = static_cast<long>(recordedLive);
    for (std::size_t i = 0; i < recordedLive; ++i) {
        if (blockHoldsAStretch(liveSlots[i])) ++kept.holdingTheSecret;
    }
    return kept;
}

} // namespace test
} // namespace oxlen
