// The wallet client's one process-wide lock. It serialises the library
// reference count and function table, the error registry and the locked
// memory pool. It is recursive: the thread that holds it may take it again,
// and it is free again after as many releases as acquisitions.
// Calls into the wallet library's wallet operations are made without it.
#ifndef OXLEN_COMMON_WALLET_WALLET_LOCK_H
#define OXLEN_COMMON_WALLET_WALLET_LOCK_H

#include <mutex>

namespace Morvenic_QvWallet {
namespace PrivateStuff {

// The lock itself; created on first use (safe against concurrent first
// calls) and never destroyed, so that it outlives every static user.
std::recursive_mutex& walletMutex();

// Releases must pair with acquisitions on the same thread.
void acquireWalletLock();
void releaseWalletLock();

// Holds the wallet lock for its lifetime, so that an exception releases it.
class WalletLockGuard {
public:
    WalletLockGuard() { acquireWalletLock(); }
    ~WalletLockGuard() { releaseWalletLock(); }
    WalletLockGuard(const WalletLockGuard&) = delete;
    WalletLockGuard& operator=(const WalletLockGuard&) = delete;
};

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet

#endif
