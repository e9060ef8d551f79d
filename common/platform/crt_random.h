// The pseudo-random sequence of the original platform's C runtime `rand`,
// kept private so that the loader shuffle draws the same numbers on every run
// and no other code's use of the library `rand` can shift them.
//
// state = state * 214013 + 2531011 (mod 2^32), result = (state >> 16) & 0x7fff,
// starting from state 1: the first results are 41, 18467, 6334.
#ifndef OXLEN_COMMON_PLATFORM_CRT_RANDOM_H
#define OXLEN_COMMON_PLATFORM_CRT_RANDOM_H

#include <cstdint>

namespace oxlen {
namespace platform {

class CrtRandom {
public:
    // A generator in the state of an unseeded C runtime.
    CrtRandom() : state_(1) {}

    // The next value, 0 to 32767.
    int next();

private:
    uint32_t state_;
};

// The process-wide generator: the one sequence the whole program draws from,
// as the C runtime's `rand` was.
int crtRand();

} // namespace platform
} // namespace oxlen

#endif // OXLEN_COMMON_PLATFORM_CRT_RANDOM_H
