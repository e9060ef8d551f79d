/*
 * Wraps the wallet library's function table behind QvWallet_t: the constructor takes a library
 * reference and opens a handle, the destructor frees the handle and drops that reference, and each
 * operation calls one library function and passes the returned error object to checkWalletResult.
 * Secrets travel to the library in a LibrarySecret, a locked library vector filled by copy and
 * freed on every exit. Vectors the library returns are held in a ReturnedVector while copySecret
 * or getVersion copy them out, and are freed afterwards whether or not the copy succeeds. Every
 * library call goes through library(), so the wallet must be constructed before any operation
 * runs.
 */
#include "common/wallet/qv_wallet.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "common/wallet/wallet_error_mapping.h"
#include "common/wallet/wallet_exceptions.h"
#include "common/wallet/wallet_library.h"
#include "common/wallet/wallet_lock.h"

namespace Morvenic_QvWallet {
namespace PrivateStuff {

namespace {

// Shorthand for the function table that loadWalletLibrary fills; each call below reads its pointer
// from it at the moment of the call.
WalletFunctionPointers_t& library() { return walletFunctions(); }

// Shared by every path where the library reports success but hands back a null vector, or null
// storage for a non-empty one.
const char noStorageMessage[] = "The Morvenic Wallet library returned no storage for a vector.";

// A locked vector of the library holding a copy of a secret, handed back to
// the library on every exit.
class LibrarySecret {
public:
    explicit LibrarySecret(const LockedBuffer& secret) {
        // The library sizes vectors in 32 bits, so a longer secret is refused before anything is
        // allocated; a 5,000,000,000-byte buffer would otherwise be cut to 705,032,704 bytes.
        if (secret.size() > std::numeric_limits<std::uint32_t>::max()) {
            throwWalletException(
                "An attempt to allocate memory resulted in an overflow condition.");
        }
        std::uint32_t size = static_cast<std::uint32_t>(secret.size());
        QvWalletErrorObject* error = library().QvWallet_allocLockedUTF8Vector(&vector_, size);
        try {
            checkWalletResult(error); // returns for an error object of code 0
        } catch (...) {
            // A constructor that throws never reaches its destructor, so whatever the library
            // stored in vector_ must be freed here before rethrowing.
            release();
            throw;
        }
        // A zero-length secret is not asked for storage; the library vector simply stays empty.
        if (size != 0) {
            char* storage = library().QvWallet_getPtrLockedUTF8Vector(vector_);
            if (!storage) {
                release();
                throwWalletException(noStorageMessage);
            }
            std::memcpy(storage, secret.data(), size);
        }
    }
    ~LibrarySecret() { release(); }
    LibrarySecret(const LibrarySecret&) = delete;
    LibrarySecret& operator=(const LibrarySecret&) = delete;

    QvWalletVectorObject* vector() const { return vector_; }

private:
    // Nulling vector_ after the free lets the error paths and the destructor both call this
    // without freeing the same vector twice.
    void release() {
        if (vector_) {
            library().QvWallet_freeLockedUTF8Vector(vector_);
            vector_ = nullptr;
        }
    }
    QvWalletVectorObject* vector_ = nullptr;
};

// Hands a vector the library returned back to it on every exit.
class ReturnedVector {
public:
    // The flag picks the free function that matches the kind of vector the call returns:
    // getStringValue and supplyPasswordTty pass true, getVersion passes false.
    ReturnedVector(bool locked) : locked_(locked) {}
    ~ReturnedVector() {
        if (vector_) {
            if (locked_) {
                library().QvWallet_freeLockedUTF8Vector(vector_);
            } else {
                library().QvWallet_freeUTF8Vector(vector_);
            }
        }
    }
    ReturnedVector(const ReturnedVector&) = delete;
    ReturnedVector& operator=(const ReturnedVector&) = delete;

    // Passed as the library's out-parameter, so the vector lands directly in vector_ and the
    // destructor frees it even when checkWalletResult throws.
    QvWalletVectorObject** address() { return &vector_; }
    QvWalletVectorObject* get() const { return vector_; }

private:
    bool locked_;
    QvWalletVectorObject* vector_ = nullptr;
};

// Copies a locked vector of the library into a new locked buffer.
LockedBufferHolder copySecret(const ReturnedVector& vector) {
    // A null vector after a call that reported no error is treated as a failure, not as an empty
    // secret.
    if (!vector.get()) {
        throwWalletException(noStorageMessage);
    }
    std::uint32_t size = library().QvWallet_getSizeLockedUTF8Vector(vector.get());
    // The buffer is owned by the holder before anything can throw, so a failed storage check frees
    // it; the caller's ReturnedVector frees the library's copy.
    LockedBufferHolder holder(new LockedBuffer(size));
    if (size != 0) {
        const char* bytes = library().QvWallet_getPtrLockedUTF8Vector(vector.get());
        if (!bytes) {
            throwWalletException(noStorageMessage);
        }
        std::memcpy(holder->data(), bytes, size);
    }
    return holder;
}

} // namespace

void checkWalletResult(QvWalletErrorObject* error) {
    if (!error) {
        return;
    }
    {
        // The error object keeps the library loaded until it is freed.
        WalletLockGuard guard;
        // Only when loading fails is the error object freed here, because throwWalletError is then
        // never reached to deal with it.
        try {
            loadWalletLibrary(walletFunctions());
        } catch (...) {
            library().QvWallet_freeError(error);
            throw;
        }
    }
    // Called after the guard's scope closes, so the lock is released before the error is mapped
    // and thrown.
    throwWalletError(error);
}

QvWallet_t::QvWallet_t() {
    {
        WalletLockGuard guard;
        loadWalletLibrary(walletFunctions());
    }
    QvWalletObject* handle = nullptr;
    try {
        // handle stays local until the factory succeeds, and the catch below drops the reference
        // just taken, so a failed construction leaves the reference count as it was.
        checkWalletResult(library().QvWalletFactory_generateQvWalletV1(&handle));
        if (!handle) {
            throwWalletException("The Morvenic Wallet library returned no wallet.");
        }
    } catch (...) {
        WalletLockGuard guard;
        unloadWalletLibrary();
        throw;
    }
    handle_ = handle;
}

QvWallet_t::~QvWallet_t() {
    if (!handle_) {
        return;
    }
    try {
        // The handle is freed before the reference is dropped, because freeing calls into the
        // library through its function table.
        library().QvWallet_freeV1(handle_);
        WalletLockGuard guard;
        unloadWalletLibrary();
    } catch (...) {
        // A destructor must not throw; the library stays loaded at worst.
    }
    handle_ = nullptr;
}

LockedBufferHolder QvWallet_t::getStringValue(const std::string& name) {
    ReturnedVector vector(true);
    // On failure checkWalletResult throws, and the ReturnedVector destructor still frees any
    // vector the library wrote.
    checkWalletResult(library().QvWallet_getStringValue(handle_, name.c_str(), vector.address()));
    return copySecret(vector);
}

LockedBufferHolder QvWallet_t::supplyPasswordTty(const std::string& text) {
    ReturnedVector vector(true);
    checkWalletResult(
        library().QvWallet_supplyPasswordTty(handle_, text.c_str(), vector.address()));
    return copySecret(vector);
}

std::unique_ptr<std::vector<unsigned char>> QvWallet_t::getVersion() {
    ReturnedVector vector(false);
    checkWalletResult(library().QvWallet_getVersion(handle_, vector.address()));
    if (!vector.get()) {
        throwWalletException(noStorageMessage);
    }
    std::uint32_t size = library().QvWallet_getSizeUTF8Vector(vector.get());
    // The vector is value-initialised to size bytes, so a size of 0 returns an empty result
    // without asking the library for storage.
    auto result = std::make_unique<std::vector<unsigned char>>(size);
    if (size != 0) {
        const char* bytes = library().QvWallet_getPtrUTF8Vector(vector.get());
        if (!bytes) {
            throwWalletException(noStorageMessage);
        }
        std::memcpy(result->data(), bytes, size);
    }
    return result;
}

std::unique_ptr<std::vector<std::string>> QvWallet_t::getStringNames() {
    char** names = nullptr;
    // The error is kept rather than checked at once, so that NamesReturn owns the array first and
    // frees it even when checkWalletResult throws.
    QvWalletErrorObject* error = library().QvWallet_getStringNames(handle_, &names);
    struct NamesReturn {
        char** names;
        ~NamesReturn() {
            if (names) {
                library().QvWallet_freeStringNames(names);
            }
        }
    } giveBack{names};
    checkWalletResult(error);
    auto result = std::make_unique<std::vector<std::string>>();
    // The array ends at a null entry; a null array yields an empty list.
    for (char** entry = names; entry && *entry; ++entry) {
        result->emplace_back(*entry);
    }
    return result;
}

namespace {

// Shared body of the four check methods: any nonzero int32 the library writes reads as true, e.g.
// 2 gives true and 0 gives false.
bool flag(QvWalletErrorObject* (*function)(QvWalletObject*, std::int32_t*),
          QvWalletObject* handle) {
    std::int32_t value = 0;
    checkWalletResult(function(handle, &value));
    return value != 0;
}

} // namespace

bool QvWallet_t::checkPasswordEstablished() {
    return flag(library().QvWallet_checkPasswordEstablished, handle_);
}

bool QvWallet_t::checkPasswordSupplied() {
    return flag(library().QvWallet_checkPasswordSupplied, handle_);
}

bool QvWallet_t::checkSavedKeyEstablished() {
    return flag(library().QvWallet_checkSavedKeyEstablished, handle_);
}

bool QvWallet_t::checkSystemPrompting() {
    return flag(library().QvWallet_checkSystemPrompting, handle_);
}

void QvWallet_t::addString(const std::string& name, const LockedBuffer& value) {
    // The library's copy lives until the method returns, so it is freed after the call whether
    // that call succeeded or threw.
    LibrarySecret secret(value);
    checkWalletResult(library().QvWallet_addString(handle_, name.c_str(), secret.vector()));
}

void QvWallet_t::addSavedKeyString(const std::string& name, const LockedBuffer& value) {
    LibrarySecret secret(value);
    checkWalletResult(library().QvWallet_addSavedKeyString(handle_, name.c_str(), secret.vector()));
}

void QvWallet_t::addPlaintextString(const std::string& name, const LockedBuffer& value) {
    LibrarySecret secret(value);
    checkWalletResult(
        library().QvWallet_addPlaintextString(handle_, name.c_str(), secret.vector()));
}

void QvWallet_t::changePassword(const LockedBuffer& password) {
    LibrarySecret secret(password);
    checkWalletResult(library().QvWallet_changePassword(handle_, secret.vector()));
}

void QvWallet_t::supplyPassword(const LockedBuffer& password) {
    LibrarySecret secret(password);
    checkWalletResult(library().QvWallet_supplyPassword(handle_, secret.vector()));
}

void QvWallet_t::changeSavedKey(const LockedBuffer& key) {
    LibrarySecret secret(key);
    checkWalletResult(library().QvWallet_changeSavedKey(handle_, secret.vector()));
}

void QvWallet_t::resetPassword(const LockedBuffer& password) {
    LibrarySecret secret(password);
    checkWalletResult(library().QvWallet_resetPassword(handle_, secret.vector()));
}

void QvWallet_t::changePasswordTty(const std::string& text1, const std::string& text2,
                                   const LockedBuffer& password) {
    LibrarySecret secret(password);
    checkWalletResult(library().QvWallet_changePasswordTty(handle_, text1.c_str(), text2.c_str(),
                                                           secret.vector()));
}

void QvWallet_t::addStringFromTerminal(const std::string& text1, const std::string& text2) {
    // The terminal forms hand over no secret of their own, so no LibrarySecret is built.
    checkWalletResult(
        library().QvWallet_addStringFromTerminal(handle_, text1.c_str(), text2.c_str()));
}

void QvWallet_t::addSavedKeyStringFromTerminal(const std::string& text1, const std::string& text2) {
    checkWalletResult(
        library().QvWallet_addSavedKeyStringFromTerminal(handle_, text1.c_str(), text2.c_str()));
}

void QvWallet_t::addPlaintextStringFromTerminal(const std::string& text1,
                                                const std::string& text2) {
    checkWalletResult(
        library().QvWallet_addPlaintextStringFromTerminal(handle_, text1.c_str(), text2.c_str()));
}

void QvWallet_t::changePasswordFromTerminal(const std::string& text1, const std::string& text2) {
    checkWalletResult(
        library().QvWallet_changePasswordFromTerminal(handle_, text1.c_str(), text2.c_str()));
}

void QvWallet_t::resetPasswordFromTerminal(const std::string& text1, const std::string& text2) {
    checkWalletResult(
        library().QvWallet_resetPasswordFromTerminal(handle_, text1.c_str(), text2.c_str()));
}

void QvWallet_t::supplyPasswordFromTerminal(const std::string& text) {
    checkWalletResult(library().QvWallet_supplyPasswordFromTerminal(handle_, text.c_str()));
}

void QvWallet_t::changeSavedKeyFromTerminal(const std::string& text) {
    checkWalletResult(library().QvWallet_changeSavedKeyFromTerminal(handle_, text.c_str()));
}

void QvWallet_t::deleteString(const std::string& name) {
    checkWalletResult(library().QvWallet_deleteString(handle_, name.c_str()));
}

void QvWallet_t::forgetPassword() { checkWalletResult(library().QvWallet_forgetPassword(handle_)); }

void QvWallet_t::shutdown() { checkWalletResult(library().QvWallet_shutdown(handle_)); }

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet
