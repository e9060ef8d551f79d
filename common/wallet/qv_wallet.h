// The wallet: one object per open wallet handle of the library.
//
// Every operation forwards to one library function and turns a returned
// error object into the wallet exception of its code (see
// wallet_error_mapping.h); a failed operation leaves the library reference
// count as it was and hands back every vector or array the library gave it.
// Secrets go in and out only through locked buffers. The operations marked
// "terminal" or "tty" pass their texts to the library unchanged; what they
// mean is the library's business.
#ifndef OXLEN_COMMON_WALLET_QV_WALLET_H
#define OXLEN_COMMON_WALLET_QV_WALLET_H

#include <memory>
#include <string>
#include <vector>

#include "common/wallet/locked_memory_pool.h"
#include "common/wallet/wallet_library_api.h"

namespace Morvenic_QvWallet {

using PrivateStuff::LockedBuffer;
using PrivateStuff::LockedBufferHolder;

class IQvWalletV1 {
public:
    // The secret stored under `name`, in a locked buffer owned by the caller.
    // NoPasswordSuppliedException, StringNotFoundException.
    virtual LockedBufferHolder getStringValue(const std::string& name) = 0;
    // NoPasswordEstablishedException, NoPasswordSuppliedException,
    // StringAlreadyExistsException (also for the two variants below and the
    // plaintext ones).
    virtual void addString(const std::string& name, const LockedBuffer& value) = 0;
    virtual void addStringFromTerminal(const std::string& text1, const std::string& text2) = 0;
    // NoSavedKeyEstablishedException, StringAlreadyExistsException.
    virtual void addSavedKeyString(const std::string& name, const LockedBuffer& value) = 0;
    virtual void addSavedKeyStringFromTerminal(const std::string& text1,
                                               const std::string& text2) = 0;
    // StringNotFoundException.
    virtual void deleteString(const std::string& name) = 0;
    virtual std::unique_ptr<std::vector<std::string>> getStringNames() = 0;
    virtual bool checkPasswordEstablished() = 0;
    virtual bool checkPasswordSupplied() = 0;
    // UnsupportedException, NoPasswordSuppliedException
    // (PasswordConfirmFailedException for the terminal form).
    virtual void changePassword(const LockedBuffer& password) = 0;
    virtual void changePasswordFromTerminal(const std::string& text1, const std::string& text2) = 0;
    // UnsupportedException, NoPasswordEstablishedException,
    // WrongPasswordSuppliedException.
    virtual void supplyPassword(const LockedBuffer& password) = 0;
    virtual void supplyPasswordFromTerminal(const std::string& text) = 0;
    virtual void forgetPassword() = 0;
    virtual bool checkSavedKeyEstablished() = 0;
    // UnsupportedException (all four).
    virtual void changeSavedKey(const LockedBuffer& key) = 0;
    virtual void changeSavedKeyFromTerminal(const std::string& text) = 0;
    virtual void resetPassword(const LockedBuffer& password) = 0;
    // Also PasswordConfirmFailedException.
    virtual void resetPasswordFromTerminal(const std::string& text1, const std::string& text2) = 0;
    // UnsupportedException.
    virtual void shutdown() = 0;
    virtual bool checkSystemPrompting() = 0;
    // UnsupportedException, NoPasswordEstablishedException,
    // WrongPasswordSuppliedException.
    virtual LockedBufferHolder supplyPasswordTty(const std::string& text) = 0;
    // UnsupportedException, NoPasswordSuppliedException,
    // PasswordConfirmFailedException.
    virtual void changePasswordTty(const std::string& text1, const std::string& text2,
                                   const LockedBuffer& password) = 0;
    virtual void addPlaintextString(const std::string& name, const LockedBuffer& value) = 0;
    virtual void addPlaintextStringFromTerminal(const std::string& text1,
                                                const std::string& text2) = 0;
    virtual ~IQvWalletV1() = default;
    virtual std::unique_ptr<std::vector<unsigned char>> getVersion() = 0;
};

namespace PrivateStuff {

class QvWallet_t : public IQvWalletV1 {
public:
    // Takes a library reference (loading the library if it is the first) and
    // opens a wallet handle. Throws the loader's exception, or the exception
    // of the factory's error; nothing is left loaded or open then.
    QvWallet_t();
    // Frees the handle and drops the library reference; never throws.
    ~QvWallet_t() override;
    QvWallet_t(const QvWallet_t&) = delete;
    QvWallet_t& operator=(const QvWallet_t&) = delete;

    LockedBufferHolder getStringValue(const std::string& name) override;
    void addString(const std::string& name, const LockedBuffer& value) override;
    void addStringFromTerminal(const std::string& text1, const std::string& text2) override;
    void addSavedKeyString(const std::string& name, const LockedBuffer& value) override;
    void addSavedKeyStringFromTerminal(const std::string& text1, const std::string& text2) override;
    void deleteString(const std::string& name) override;
    std::unique_ptr<std::vector<std::string>> getStringNames() override;
    bool checkPasswordEstablished() override;
    bool checkPasswordSupplied() override;
    void changePassword(const LockedBuffer& password) override;
    void changePasswordFromTerminal(const std::string& text1, const std::string& text2) override;
    void supplyPassword(const LockedBuffer& password) override;
    void supplyPasswordFromTerminal(const std::string& text) override;
    void forgetPassword() override;
    bool checkSavedKeyEstablished() override;
    void changeSavedKey(const LockedBuffer& key) override;
    void changeSavedKeyFromTerminal(const std::string& text) override;
    void resetPassword(const LockedBuffer& password) override;
    void resetPasswordFromTerminal(const std::string& text1, const std::string& text2) override;
    void shutdown() override;
    bool checkSystemPrompting() override;
    LockedBufferHolder supplyPasswordTty(const std::string& text) override;
    void changePasswordTty(const std::string& text1, const std::string& text2,
                           const LockedBuffer& password) override;
    void addPlaintextString(const std::string& name, const LockedBuffer& value) override;
    void addPlaintextStringFromTerminal(const std::string& text1,
                                        const std::string& text2) override;
    std::unique_ptr<std::vector<unsigned char>> getVersion() override;

private:
    QvWalletObject* handle_ = nullptr;
};

// Gives a library error object its own library reference and maps it (see
// throwWalletError). Returns for null.
void checkWalletResult(QvWalletErrorObject* error);

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet

#endif
