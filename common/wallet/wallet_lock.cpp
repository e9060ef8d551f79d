#include "common/wallet/wallet_lock.h"

namespace Morvenic_QvWallet {
namespace PrivateStuff {

std::recursive_mutex& walletMutex() {
    // A function-local static is initialised exactly once even when several
    // threads arrive first at the same time.
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

void acquireWalletLock() { walletMutex().lock(); }

void releaseWalletLock() { walletMutex().unlock(); }

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet
