// Loading the Morvenic Wallet library and the table of its functions.
//
// The library (install directory + "15.10/qvwallet/linux-x8664/libqvwallet.so")
// is loaded while anyone holds a reference to it: the reference that makes
// the count one loads it and binds every function of QVWALLET_FUNCTIONS by
// name, the one that makes it zero unloads it. A wallet object holds one
// reference for its life, and every library error object one until it is
// freed. Take and drop references with the wallet lock held; call through
// the table, without the lock, only while holding a reference.
#ifndef OXLEN_COMMON_WALLET_WALLET_LIBRARY_H
#define OXLEN_COMMON_WALLET_WALLET_LIBRARY_H

#include <string>

#include "common/wallet/unbounded_counter.h"
#include "common/wallet/wallet_library_api.h"

namespace Morvenic_QvWallet {
namespace PrivateStuff {

extern const char walletLibraryVersion[];      // "15.10"
extern const char walletLibraryRelativePath[]; // below the install directory

class WalletFunctionPointers_t;
void loadWalletLibrary(WalletFunctionPointers_t& loader);
void unloadWalletLibrary();

// Loads and frees the library module and counts the references to it.
// `Functions` is the table class derived from it; the first reference calls
// its lookupWalletFunctions().
template <class Functions>
class LibraryLoaderBase_t {
public:
    virtual ~LibraryLoaderBase_t() = default;

    // Empty until the first load, then the full path of the library.
    const std::u16string& libraryPath() const { return libraryPath_; }
    const UnboundedCounter& referenceCount() const { return referenceCount_; }
    bool isLoaded() const { return !referenceCount_.isZero(); }

    // Frees the module (leaving the count alone). Throws QvWalletException
    // "Cannot unload the \"<path>\" library because: <text>" on failure.
    void freeLibraryHandle();

protected:
    std::u16string libraryPath_;
    void* moduleHandle_ = nullptr;
    UnboundedCounter referenceCount_;

    friend void loadWalletLibrary(WalletFunctionPointers_t& loader);
    friend void unloadWalletLibrary();
};

// One pointer per library function, named like the function.
class WalletFunctionPointers_t : public LibraryLoaderBase_t<WalletFunctionPointers_t> {
public:
#define MORVENIC_QVWALLET_POINTER(ordinal, name, result, parameters) \
    result(*name) parameters = nullptr;
    QVWALLET_FUNCTIONS(MORVENIC_QVWALLET_POINTER)
#undef MORVENIC_QVWALLET_POINTER

    // Binds every pointer; the first missing function stops with
    // QvWalletException "Cannot find the \"<name>\" function in the
    // \"<path>\" library because: <text>" (later pointers keep their values).
    void lookupWalletFunctions();

    // Binds one pointer.
    template <class Pointer>
    void lookupWalletFunction(const char* name, int ordinal, Pointer& slot);
};

// The one table of the process (created on first use, never destroyed).
WalletFunctionPointers_t& walletFunctions();

// Adds a reference; the first loads and binds the library. On failure the
// count is as before and nothing stays loaded. Throws NotInstalledException
// when the library file does not exist, QvWalletException otherwise.
void loadWalletLibrary(WalletFunctionPointers_t& loader);

// Drops a reference of walletFunctions(); the last unloads the library
// (QvWalletException on failure).
void unloadWalletLibrary();

// formatWalletMessage(pattern, {library path, suffix}) where the suffix is
// " because: " + systemText, or nothing when systemText is empty.
std::string formatLibraryError(const std::string& pattern, const std::string& systemText);

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet

#endif
