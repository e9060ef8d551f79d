/*
 * Turns the error objects returned by wallet calls into thrown exceptions and then frees them.
 * throwWalletError takes the wallet lock and calls raiseFor, which copies the message and entry
 * name out of the object into the exception. It then calls releaseErrorObject on both the
 * returning and the throwing path, so the object is freed only after everything has been read from
 * it. The out-of-memory object and the registered client objects are recognised by address before
 * any library function is called, since neither is a library object. The registry is process-wide
 * state that is used only under the wallet lock.
 */
#include "common/wallet/wallet_error_mapping.h"

#include <set>

#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_library.h"
#include "common/wallet/wallet_lock.h"

namespace Morvenic_QvWallet {
namespace PrivateStuff {

namespace {

// A client error object: made only by newWalletClientError and recovered by casting a registered
// QvWalletErrorObject pointer back to this type.
struct WalletClientError {
    std::uint32_t code;
    std::string message;
};

// Gives the out-of-memory object a static address of its own; the member is never read.
struct OutOfMemoryErrorTag {
    char unused;
};

const char outOfMemoryText[] = "An out of memory condition exists.";

// Static, so handing it out needs no allocation; releaseErrorObject returns before trying to free
// it.
OutOfMemoryErrorTag outOfMemoryObject;

std::set<QvWalletErrorObject*>& errorRegistry() {
    // Allocated once and never deleted, so the set stays usable by calls made while static objects
    // are being destroyed.
    static std::set<QvWalletErrorObject*>* registry = new std::set<QvWalletErrorObject*>;
    return *registry;
}

bool isRegistered(QvWalletErrorObject* error) { return errorRegistry().count(error) != 0; }

// Valid only for pointers found in the registry, which newWalletClientError made from a
// WalletClientError.
WalletClientError* asClientError(QvWalletErrorObject* error) {
    return reinterpret_cast<WalletClientError*>(error);
}

// The object's message; call with the wallet lock held.
std::string errorObjectMessage(QvWalletErrorObject* error) {
    if (error == outOfMemoryError()) {
        return outOfMemoryText;
    }
    if (isRegistered(error)) {
        return asClientError(error)->message;
    }
    // The text belongs to the error object, so it is copied before the object can be freed; a null
    // text gives an empty message.
    const char* text = walletFunctions().QvWallet_getErrorDescription(error);
    return text ? std::string(text) : std::string();
}

std::string libraryEntryName(QvWalletErrorObject* error) {
    try {
        WalletLockGuard guard;
        const char* name = walletFunctions().QvWallet_getStringName(error);
        return name ? std::string(name) : std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}

template <class NamedException>
[[noreturn]] void throwNamed(QvWalletErrorObject* error, bool isLibraryObject) {
    NamedException exception(error);
    // Client objects are not library objects, so the library is asked for an entry name only for
    // the others.
    if (isLibraryObject) {
        exception.entryNameIs(libraryEntryName(error));
    }
    throw exception;
}

// Throws the exception of the object's code; returns for code 0.
void raiseFor(QvWalletErrorObject* error) {
    if (error == outOfMemoryError()) {
        throw QvWalletException(error);
    }
    bool registered = isRegistered(error);
    // Widening to 64 bits lets the unsigned client code and the signed library code share one
    // switch: a library -1 and a client 4294967295 stay distinct, and both reach default.
    std::int64_t code = registered ? std::int64_t(asClientError(error)->code)
                                   : std::int64_t(walletFunctions().QvWallet_getErrorCode(error));
    switch (code) {
        case 0: return;
        // throwNamed never returns, so these cases cannot fall through.
        case 1: throwNamed<StringNotFoundException>(error, !registered);
        case 2: throwNamed<StringAlreadyExistsException>(error, !registered);
        case 3: throw NoPasswordEstablishedException(error);
        case 4: throw NoPasswordSuppliedException(error);
        case 5: throw WrongPasswordSuppliedException(error);
        case 6: throw PasswordConfirmFailedException(error);
        case 7: throw PasswordUnacceptableException(error);
        case 8: throw NoSavedKeyEstablishedException(error);
        case 9: throw PassphraseUnacceptableException(error);
        case 10: throw UnsupportedException(error);
        case 12: throw NotInstalledException(error);
        default:
            // 11, and codes this client does not know: the base class with the
            // library's description.
            throw QvWalletException(error);
    }
}

// Frees the object and, for a library object, drops its library reference.
void releaseErrorObject(QvWalletErrorObject* error) {
    WalletLockGuard guard;
    // The static object is never freed and holds no library reference.
    if (error == outOfMemoryError()) {
        return;
    }
    if (isRegistered(error)) {
        // Erased before it is deleted, so the registry never holds a dangling address.
        errorRegistry().erase(error);
        delete asClientError(error);
        return;
    }
    // Freed through the library before the reference is dropped, because the last drop unloads the
    // code that QvWallet_freeError runs in.
    walletFunctions().QvWallet_freeError(error);
    unloadWalletLibrary();
}

} // namespace

QvWalletErrorObject* outOfMemoryError() {
    return reinterpret_cast<QvWalletErrorObject*>(&outOfMemoryObject);
}

QvWalletErrorObject* newWalletClientError(std::uint32_t code, const std::string& message) {
    WalletLockGuard guard;
    QvWalletErrorObject* error =
        reinterpret_cast<QvWalletErrorObject*>(new WalletClientError{code, message});
    try {
        errorRegistry().insert(error);
    } catch (...) {
        delete asClientError(error);
        throw;
    }
    return error;
}

std::size_t walletClientErrorCount() {
    WalletLockGuard guard;
    return errorRegistry().size();
}

void throwWalletError(QvWalletErrorObject* error) {
    // Null means the call succeeded, and no lock is taken.
    if (!error) {
        return;
    }
    WalletLockGuard guard;
    try {
        raiseFor(error);
    } catch (...) {
        // The object is freed whether raiseFor throws or returns for code 0.
        releaseErrorObject(error);
        throw;
    }
    releaseErrorObject(error);
}

} // namespace PrivateStuff

QvWalletException::QvWalletException(QvWalletErrorObject* error) {
    try {
        PrivateStuff::WalletLockGuard guard;
        message_ = PrivateStuff::errorObjectMessage(error);
    } catch (const std::exception&) {
        // A text that cannot be read leaves the message empty.
    }
}

} // namespace Morvenic_QvWallet
