#include "tests/sso/refusing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> refusing{false};
std::atomic<std::thread::id> refusedThread{};
std::atomic<long> refusals{0};

void* allocate(std::size_t size) {
    if (refusing.load() && refusedThread.load() == std::this_thread::get_id()) {
        refusals.fetch_add(1);
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

} // namespace

namespace oxlen {
namespace test {

void refuseAllocationsOf(std::thread::id id) {
    refusedThread.store(id);
    refusing.store(true);
}

long allowAllocations() {
    refusing.store(false);
    return refusals.exchange(0);
}

} // namespace test
} // namespace oxlen

// The plain, array and nothrow forms; the over-aligned forms are left to the
// standard library (nothing under test uses them).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
