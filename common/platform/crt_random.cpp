/*
 * Steps the C-runtime linear congruential sequence held in each CrtRandom; crtRand draws from one
 * shared function-local instance.
 */
#include "common/platform/crt_random.h"

namespace oxlen {
namespace platform {

int CrtRandom::next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7fffu);
}

int crtRand() {
    static CrtRandom generator;
    return generator.next();
}

} // namespace platform
} // namespace oxlen
