// A counter that cannot overflow: a list of 64-bit limbs, least significant
// first; zero is the empty list. Holds the wallet library's reference count.
#ifndef OXLEN_COMMON_WALLET_UNBOUNDED_COUNTER_H
#define OXLEN_COMMON_WALLET_UNBOUNDED_COUNTER_H

#include <cstdint>
#include <vector>

namespace Morvenic_QvWallet {

class UnboundedCounter {
public:
    UnboundedCounter() = default;
    // A counter with the given limbs (least significant first). The last limb
    // must not be zero.
    explicit UnboundedCounter(std::vector<std::uint64_t> limbs) : limbs_(std::move(limbs)) {}

    void increment();
    // Precondition: not zero.
    void decrement();

    bool isZero() const { return limbs_.empty(); }
    bool isOne() const { return limbs_.size() == 1 && limbs_[0] == 1; }
    const std::vector<std::uint64_t>& limbs() const { return limbs_; }

private:
    std::vector<std::uint64_t> limbs_;
};

} // namespace Morvenic_QvWallet

#endif
