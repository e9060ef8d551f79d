// The wallet client's exceptions. Every failure inside the wallet client is a
// Morvenic_QvWallet::QvWalletException (derived from std::exception, not from
// the program's oxlen::Exception); the error codes of the wallet library
// select the subclasses (see throwWalletError in wallet_error_mapping.h).
//
// An exception holds only its own strings: it stays valid after the error
// object it was read from has been freed and the library unloaded.
#ifndef OXLEN_COMMON_WALLET_WALLET_EXCEPTIONS_H
#define OXLEN_COMMON_WALLET_WALLET_EXCEPTIONS_H

#include <exception>
#include <string>

struct QvWalletErrorObject;

namespace Morvenic_QvWallet {

class QvWalletException : public std::exception {
public:
    explicit QvWalletException(const std::string& message) : message_(message) {}
    // Reads the message of a library error object (or of one of the wallet
    // client's own error objects) under the wallet lock; a text that cannot
    // be read leaves the message empty. Does not free the object.
    explicit QvWalletException(QvWalletErrorObject* error);
    ~QvWalletException() noexcept override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    void messageIs(const std::string& message) { message_ = message; }

private:
    std::string message_;
};

// The classes of the library's error codes 1 and 2 also carry the name of
// the wallet entry the failed call concerned (empty when unknown).
class QvWalletEntryException : public QvWalletException {
public:
    using QvWalletException::QvWalletException;
    const std::string& entryName() const { return entryName_; }
    void entryNameIs(const std::string& name) { entryName_ = name; }

private:
    std::string entryName_;
};

class StringNotFoundException : public QvWalletEntryException {
public:
    using QvWalletEntryException::QvWalletEntryException;
};

class StringAlreadyExistsException : public QvWalletEntryException {
public:
    using QvWalletEntryException::QvWalletEntryException;
};

#define MORVENIC_QVWALLET_PLAIN_EXCEPTION(Name)     \
    class Name : public QvWalletException {         \
    public:                                         \
        using QvWalletException::QvWalletException; \
    };

MORVENIC_QVWALLET_PLAIN_EXCEPTION(NoPasswordEstablishedException)  // code 3
MORVENIC_QVWALLET_PLAIN_EXCEPTION(NoPasswordSuppliedException)     // code 4
MORVENIC_QVWALLET_PLAIN_EXCEPTION(WrongPasswordSuppliedException)  // code 5
MORVENIC_QVWALLET_PLAIN_EXCEPTION(PasswordConfirmFailedException)  // code 6
MORVENIC_QVWALLET_PLAIN_EXCEPTION(PasswordUnacceptableException)   // code 7
MORVENIC_QVWALLET_PLAIN_EXCEPTION(NoSavedKeyEstablishedException)  // code 8
MORVENIC_QVWALLET_PLAIN_EXCEPTION(PassphraseUnacceptableException) // code 9
MORVENIC_QVWALLET_PLAIN_EXCEPTION(UnsupportedException)            // code 10
MORVENIC_QVWALLET_PLAIN_EXCEPTION(NotInstalledException)           // code 12, and the loader

#undef MORVENIC_QVWALLET_PLAIN_EXCEPTION

// Throws QvWalletException with exactly `message`.
[[noreturn]] void throwWalletException(const std::string& message);
// Throws NotInstalledException with exactly `message`.
[[noreturn]] void throwNotInstalledException(const std::string& message);

// UTF-8 form of a UTF-16 text (a surrogate pair becomes one 4-byte sequence).
// An unpaired surrogate throws utf8::invalid_utf16, which is not a wallet
// exception.
std::string wideToUtf8(const char16_t* text);
std::string wideToUtf8(const std::u16string& text);

} // namespace Morvenic_QvWallet

#endif
