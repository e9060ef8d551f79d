#include "common/wallet/unbounded_counter.h"

#include "common/base/assertions.h"

namespace Morvenic_QvWallet {

void UnboundedCounter::increment() {
    for (std::uint64_t& limb : limbs_) {
        if (++limb != 0) {
            return;
        }
    }
    limbs_.push_back(1);
}

void UnboundedCounter::decrement() {
    OXLEN_ASSERT(!limbs_.empty()) << "decrement of a zero counter";
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        if (limbs_[i]-- != 0) {
            // This limb absorbed the borrow; a zero top limb goes away.
            if (limbs_[i] == 0 && i + 1 == limbs_.size()) {
                limbs_.pop_back();
            }
            return;
        }
    }
}

} // namespace Morvenic_QvWallet
