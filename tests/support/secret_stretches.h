// Whether memory holds a copy of a secret, whole or in part. A wipe that
// clears only the first byte of a copy, or its first half, leaves the rest:
// memory holds a copy when it holds any kStretch consecutive bytes of the
// secret (the whole of a shorter one). A hit means a copy only when no other
// text of the test shares a stretch with the secret (sharesAStretch tells):
// a test's secrets are made-up words, at least 2 * kStretch bytes long, so
// that half of one is still a stretch.
#ifndef OXLEN_TESTS_SUPPORT_SECRET_STRETCHES_H
#define OXLEN_TESTS_SUPPORT_SECRET_STRETCHES_H

#include <algorithm>
#include <cstddef>
#include <string>

namespace oxlen {
namespace testsupport {

constexpr std::size_t kStretch = 6;

// Whether the `length` bytes at `bytes` hold a stretch of `secret`. Read
// byte by byte and without AddressSanitizer's checks: callers look through
// stack frames that have returned, which may still be marked unaddressable.
__attribute__((no_sanitize_address)) inline bool holdsAStretchOf(const char* bytes,
                                                                 std::size_t length,
                                                                 const std::string& secret) {
    const std::size_t n = std::min(kStretch, secret.size());
    if (n == 0) return false;
    for (std::size_t start = 0; start + n <= secret.size(); ++start) {
        for (std::size_t i = 0; i + n <= length; ++i) {
            std::size_t j = 0;
            while (j < n && bytes[i + j] == secret[start + j]) ++j;
            if (j == n) return true;
        }
    }
    return false;
}

// The window of the stack below the caller that scrubStack clears and
// deadStackHolds looks through.
constexpr std::size_t kStackWindow = 64 * 1024;

// Zeroes the stack below the caller, so that a later probe sees only what
// calls made after this one left.
__attribute__((noinline)) inline void scrubStack() {
    volatile char area[kStackWindow];
    for (std::size_t i = 0; i < sizeof area; ++i) {
        area[i] = 0;
    }
}

// Whether the stack below the caller (the frames of calls that have
// returned) still holds a stretch of the secret. The area is left
// uninitialised on purpose: it lies over those frames.
__attribute__((noinline)) inline bool deadStackHolds(const std::string& secret) {
    char area[kStackWindow];
    asm volatile("" : : "r"(area) : "memory");
    return holdsAStretchOf(area, sizeof area, secret);
}

// Whether some stretch of `secret` occurs in `text`.
inline bool sharesAStretch(const std::string& secret, const std::string& text) {
    return holdsAStretchOf(text.data(), text.size(), secret);
}

} // namespace testsupport
} // namespace oxlen

#endif // OXLEN_TESTS_SUPPORT_SECRET_STRETCHES_H
