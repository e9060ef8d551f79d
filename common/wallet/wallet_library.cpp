/*
 * Loads the wallet library under a reference count and binds its functions by name.
 * loadWalletLibrary increments the count of the process-wide table and does work only for the
 * reference that makes it one. That work builds the path from the install directory, opens the
 * module and binds every listed function; any failure undoes both the open handle and the count.
 * unloadWalletLibrary decrements the count and closes the module when it reaches zero.
 */
#include "common/wallet/wallet_library.h"

#include <cerrno>

#include <sys/stat.h>

#include <utf8.h>

#include "common/platform/dynamic_library.h"
#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_install_dir.h"
#include "common/wallet/wallet_message.h"

namespace Morvenic_QvWallet {
namespace PrivateStuff {

const char walletLibraryVersion[] = "15.10";
const char walletLibraryRelativePath[] = "15.10/qvwallet/linux-x8664/libqvwallet.so";

std::string formatLibraryError(const std::string& pattern, const std::string& systemText) {
    std::string suffix = systemText.empty() ? std::string() : " because: " + systemText;
    // The path is read from the shared table, so messages name the path stored by the latest load.
    return formatWalletMessage(pattern, {wideToUtf8(walletFunctions().libraryPath()), suffix});
}

template <class Functions>
void LibraryLoaderBase_t<Functions>::freeLibraryHandle() {
    std::string error;
    if (!oxlen::platform::closeDynamicLibrary(moduleHandle_, error)) {
        throwWalletException(formatLibraryError("Cannot unload the \"%s\" library%s", error));
    }
}

// The member is defined in this file, so the table's base is instantiated here for other files to
// link against.
template class LibraryLoaderBase_t<WalletFunctionPointers_t>;

template <class Pointer>
void WalletFunctionPointers_t::lookupWalletFunction(const char* name, int /*ordinal*/,
                                                    Pointer& slot) {
    // ELF has no ordinals: the functions are bound by their C names.
    std::string error;
    // On failure the loader fills `error` with its own text; a null address is taken as a missing
    // function.
    void* address = oxlen::platform::dynamicLibrarySymbol(moduleHandle_, name, error);
    if (!address) {
        throwWalletException(formatLibraryError(
            std::string("Cannot find the \"") + name + "\" function in the \"%s\" library%s",
            error));
    }
    slot = reinterpret_cast<Pointer>(address);
}

void WalletFunctionPointers_t::lookupWalletFunctions() {
// Expands to one lookupWalletFunction call per entry, in list order; each call passes the member
// named like the function as its slot.
#define MORVENIC_QVWALLET_LOOKUP(ordinal, name, result, parameters) \
    lookupWalletFunction(#name, ordinal, name);
    QVWALLET_FUNCTIONS(MORVENIC_QVWALLET_LOOKUP)
#undef MORVENIC_QVWALLET_LOOKUP
}

WalletFunctionPointers_t& walletFunctions() {
    static WalletFunctionPointers_t* table = new WalletFunctionPointers_t;
    return *table;
}

namespace {

bool libraryFileExists(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        return true;
    }
    // A stat failure other than a missing file or path part, such as EACCES, counts as existing,
    // so that case is reported as a load failure rather than as not installed.
    return errno != ENOENT && errno != ENOTDIR;
}

} // namespace

void loadWalletLibrary(WalletFunctionPointers_t& loader) {
    loader.referenceCount_.increment();
    // Later references only count, because the module is already open and bound.
    if (!loader.referenceCount_.isOne()) {
        return;
    }
    try {
        std::u16string relative;
        // Subtracting one from sizeof leaves out the array's terminating NUL.
        utf8::utf8to16(walletLibraryRelativePath,
                       walletLibraryRelativePath + sizeof walletLibraryRelativePath - 1,
                       std::back_inserter(relative));
        // The install directory already ends with '/', so the two parts join without adding a
        // separator.
        loader.libraryPath_ = getWalletInstallDir() + relative;
        std::string path = wideToUtf8(loader.libraryPath_);
        std::string error;
        void* handle = oxlen::platform::openDynamicLibrary(path, error);
        if (!handle) {
            // The loader gives no error number; a missing file is what
            // "not installed" means here.
            if (!libraryFileExists(path)) {
                throwNotInstalledException(formatWalletMessage(
                    "Morvenic Wallet %s is not installed (the \"%s\" module could not be found)",
                    {walletLibraryVersion, path}));
            }
            throwWalletException(formatLibraryError("Cannot load the \"%s\" library%s", error));
        }
        loader.moduleHandle_ = handle;
        try {
            loader.lookupWalletFunctions();
        } catch (...) {
            // Closes the handle when a function is missing, so nothing stays loaded; a failure to
            // close throws in place of the lookup error.
            loader.freeLibraryHandle();
            throw;
        }
    } catch (...) {
        // Restores the count on every failure path, including a throw from getWalletInstallDir.
        loader.referenceCount_.decrement();
        throw;
    }
}

void unloadWalletLibrary() {
    WalletFunctionPointers_t& loader = walletFunctions();
    // A failure inside freeLibraryHandle happens after the count has reached zero, so the count
    // stays at zero.
    loader.referenceCount_.decrement();
    if (loader.referenceCount_.isZero()) {
        loader.freeLibraryHandle();
    }
}

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet
