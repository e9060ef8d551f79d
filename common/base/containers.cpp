/*
 * Picks hash-table sizes from a fixed ascending table of primes: hashTablePrimeFor maps a wanted
 * size to the smallest table entry at least that large.
 */
#include "common/base/containers.h"

#include <algorithm>
#include <iterator>

namespace oxlen {

namespace {

// Growth sequence of every hash table: each about twice the one before.
const std::uint64_t kHashTablePrimes[] = {
    53ULL,        97ULL,         193ULL,        389ULL,        769ULL,       1543ULL,
    3079ULL,      6151ULL,       12289ULL,      24593ULL,      49157ULL,     98317ULL,
    196613ULL,    393241ULL,     786433ULL,     1572869ULL,    3145739ULL,   6291469ULL,
    12582917ULL,  25165843ULL,   50331653ULL,   100663319ULL,  201326611ULL, 402653189ULL,
    805306457ULL, 1610612741ULL, 3221225473ULL, 4294967291ULL,
};

} // namespace

// The binary search through lower_bound relies on the table being ascending; a wanted size above
// the largest entry gets the largest entry, not an error.
std::uint64_t hashTablePrimeFor(std::uint64_t wanted) {
    const std::uint64_t* end = std::end(kHashTablePrimes);
    const std::uint64_t* p = std::lower_bound(std::begin(kHashTablePrimes), end, wanted);
    return p == end ? *(end - 1) : *p;
}

} // namespace oxlen
