// Global operator new and delete of a test or benchmark program that watches
// its allocations: every allocation through operator new (the plain, array
// and nothrow forms) first calls allocationHook(), then takes its memory from
// malloc, with the new-handler loop of the standard operator new; every
// matching delete frees it. The over-aligned forms are left to the standard
// library (nothing watched so uses them). A sanitizer no longer sees which
// form allocated a block, so keep such a program small.
//
// Include this header in exactly one source file of a program, which also
// defines allocationHook(). The hook may throw std::bad_alloc to refuse the
// allocation (the nothrow forms then return nullptr); it must not allocate
// through operator new itself.
//
// A program may also define releaseHook(p): every delete of a block p (not
// of a null pointer) calls it before the block goes back to malloc, while its
// bytes are still those its last owner left; and allocatedHook(p): every
// block p that operator new hands out is shown to it once malloc has given
// it, before its owner writes to it. The same rule holds for both: they must
// not allocate or free through operator new or delete. A program that does
// not define one has none called.
#ifndef OXLEN_TESTS_SUPPORT_REPLACED_OPERATOR_NEW_H
#define OXLEN_TESTS_SUPPORT_REPLACED_OPERATOR_NEW_H

#include <cstdlib>
#include <new>

namespace oxlen {
namespace testsupport {

void allocationHook();
void releaseHook(void* p) noexcept __attribute__((weak));
void allocatedHook(void* p) noexcept __attribute__((weak));

namespace replaced {

inline void* allocate(std::size_t size) {
    allocationHook();
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) {
            if (allocatedHook != nullptr) allocatedHook(p);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

inline void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

inline void release(void* p) noexcept {
    if (p != nullptr && releaseHook != nullptr) releaseHook(p);
    std::free(p);
}

} // namespace replaced
} // namespace testsupport
} // namespace oxlen

void* operator new(std::size_t size) { return oxlen::testsupport::replaced::allocate(size); }
void* operator new[](std::size_t size) { return oxlen::testsupport::replaced::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return oxlen::testsupport::replaced::allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return oxlen::testsupport::replaced::allocateOrNull(size);
}
void operator delete(void* p) noexcept { oxlen::testsupport::replaced::release(p); }
void operator delete[](void* p) noexcept { oxlen::testsupport::replaced::release(p); }
void operator delete(void* p, std::size_t) noexcept { oxlen::testsupport::replaced::release(p); }
void operator delete[](void* p, std::size_t) noexcept { oxlen::testsupport::replaced::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
    oxlen::testsupport::replaced::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    oxlen::testsupport::replaced::release(p);
}

#endif // OXLEN_TESTS_SUPPORT_REPLACED_OPERATOR_NEW_H
