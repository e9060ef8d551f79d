// The C interface of the Morvenic Wallet library (libqvwallet.so), as the
// wallet client calls it.
//
// Conventions of the library: a function that can fail returns an error
// object, null on success; the error object belongs to the caller until it
// is handed to QvWallet_freeError. Strings are NUL-terminated UTF-8. Texts
// returned by QvWallet_getErrorDescription and QvWallet_getStringName belong
// to the error object and die with it. Vectors (locked or plain) belong to
// the caller until their free function is called.
//
// QVWALLET_FUNCTIONS lists every function the client binds, in the library's
// ordinal order (ordinal 32 is not used), as
//   X(ordinal, name, result type, (parameters))
// so that the binding table and any implementation of the library are made
// from one list and cannot disagree on a signature.
#ifndef OXLEN_COMMON_WALLET_WALLET_LIBRARY_API_H
#define OXLEN_COMMON_WALLET_WALLET_LIBRARY_API_H

#include <cstdint>

// Opaque objects of the library; the client never looks inside them.
struct QvWalletErrorObject;
// The wallet handle. It comes back through the out-parameter of the two factory entries (ordinals
// 5 and 6) and is passed to QvWallet_freeV1 (7). It is also the first argument of ordinals 12 to
// 18, 20 to 31, 33 and 37 to 42; the remaining entries take only an error object, a vector, a size
// or a name array.
struct QvWalletObject;
// A vector of bytes, in two families with separate accessors: locked (ordinals 8 to 11) and plain
// (34 to 36). Sizes are std::uint32_t, so one vector holds at most 4294967295 bytes. Vectors come
// out through the out-parameters of 8, 12, 37 and 39, and go in as values or passwords to 13, 15,
// 22, 24, 28, 30, 40 and 41.
struct QvWalletVectorObject;

// Each entry is handed to X. The binding table in wallet_library.h expands it to a member
// `result(*name) parameters = nullptr`: for example, entry 2 becomes
// `std::int32_t(*QvWallet_getErrorCode)(QvWalletErrorObject * e) = nullptr;`.
// lookupWalletFunctions expands it to one lookup by name per entry, ignoring the ordinal. The
// parameter list is wrapped in parentheses so that its commas stay within one macro argument.
// Every entry is required: a library that lacks any listed name fails to load with "Cannot find
// the ... function". Entries that can fail return an error object and pass their results through
// pointer parameters, for example the std::int32_t flags of 20, 21, 27 and 38, and the name array
// of 18, which goes back through 19.
#define QVWALLET_FUNCTIONS(X)                                                                     \
    X(1, QvWallet_getErrorDescription, const char*, (QvWalletErrorObject * e))                    \
    X(2, QvWallet_getErrorCode, std::int32_t, (QvWalletErrorObject * e))                          \
    X(3, QvWallet_getStringName, const char*, (QvWalletErrorObject * e))                          \
    X(4, QvWallet_freeError, void, (QvWalletErrorObject * e))                                     \
    X(5, QvWalletFactory_generateQvWalletV1, QvWalletErrorObject*, (QvWalletObject * *h))         \
    X(6, QvWalletFactory_generateLocaleQvWalletV1, QvWalletErrorObject*,                          \
      (QvWalletObject * *h, const char* locale))                                                  \
    X(7, QvWallet_freeV1, void, (QvWalletObject * h))                                             \
    X(8, QvWallet_allocLockedUTF8Vector, QvWalletErrorObject*,                                    \
      (QvWalletVectorObject * *v, std::uint32_t size))                                            \
    X(9, QvWallet_getPtrLockedUTF8Vector, char*, (QvWalletVectorObject * v))                      \
    X(10, QvWallet_getSizeLockedUTF8Vector, std::uint32_t, (QvWalletVectorObject * v))            \
    X(11, QvWallet_freeLockedUTF8Vector, void, (QvWalletVectorObject * v))                        \
    X(12, QvWallet_getStringValue, QvWalletErrorObject*,                                          \
      (QvWalletObject * h, const char* name, QvWalletVectorObject** v))                           \
    X(13, QvWallet_addString, QvWalletErrorObject*,                                               \
      (QvWalletObject * h, const char* name, QvWalletVectorObject* value))                        \
    X(14, QvWallet_addStringFromTerminal, QvWalletErrorObject*,                                   \
      (QvWalletObject * h, const char* text1, const char* text2))                                 \
    X(15, QvWallet_addSavedKeyString, QvWalletErrorObject*,                                       \
      (QvWalletObject * h, const char* name, QvWalletVectorObject* value))                        \
    X(16, QvWallet_addSavedKeyStringFromTerminal, QvWalletErrorObject*,                           \
      (QvWalletObject * h, const char* text1, const char* text2))                                 \
    X(17, QvWallet_deleteString, QvWalletErrorObject*, (QvWalletObject * h, const char* name))    \
    X(18, QvWallet_getStringNames, QvWalletErrorObject*, (QvWalletObject * h, char*** names))     \
    X(19, QvWallet_freeStringNames, void, (char** names))                                         \
    X(20, QvWallet_checkPasswordEstablished, QvWalletErrorObject*,                                \
      (QvWalletObject * h, std::int32_t * result))                                                \
    X(21, QvWallet_checkPasswordSupplied, QvWalletErrorObject*,                                   \
      (QvWalletObject * h, std::int32_t * result))                                                \
    X(22, QvWallet_changePassword, QvWalletErrorObject*,                                          \
      (QvWalletObject * h, QvWalletVectorObject * password))                                      \
    X(23, QvWallet_changePasswordFromTerminal, QvWalletErrorObject*,                              \
      (QvWalletObject * h, const char* text1, const char* text2))                                 \
    X(24, QvWallet_supplyPassword, QvWalletErrorObject*,                                          \
      (QvWalletObject * h, QvWalletVectorObject * password))                                      \
    X(25, QvWallet_supplyPasswordFromTerminal, QvWalletErrorObject*,                              \
      (QvWalletObject * h, const char* text))                                                     \
    X(26, QvWallet_forgetPassword, QvWalletErrorObject*, (QvWalletObject * h))                    \
    X(27, QvWallet_checkSavedKeyEstablished, QvWalletErrorObject*,                                \
      (QvWalletObject * h, std::int32_t * result))                                                \
    X(28, QvWallet_changeSavedKey, QvWalletErrorObject*,                                          \
      (QvWalletObject * h, QvWalletVectorObject * key))                                           \
    X(29, QvWallet_changeSavedKeyFromTerminal, QvWalletErrorObject*,                              \
      (QvWalletObject * h, const char* text))                                                     \
    X(30, QvWallet_resetPassword, QvWalletErrorObject*,                                           \
      (QvWalletObject * h, QvWalletVectorObject * password))                                      \
    X(31, QvWallet_resetPasswordFromTerminal, QvWalletErrorObject*,                               \
      (QvWalletObject * h, const char* text1, const char* text2))                                 \
    X(33, QvWallet_shutdown, QvWalletErrorObject*, (QvWalletObject * h))                          \
    X(34, QvWallet_getPtrUTF8Vector, char*, (QvWalletVectorObject * v))                           \
    X(35, QvWallet_getSizeUTF8Vector, std::uint32_t, (QvWalletVectorObject * v))                  \
    X(36, QvWallet_freeUTF8Vector, void, (QvWalletVectorObject * v))                              \
    X(37, QvWallet_getVersion, QvWalletErrorObject*,                                              \
      (QvWalletObject * h, QvWalletVectorObject * *v))                                            \
    X(38, QvWallet_checkSystemPrompting, QvWalletErrorObject*,                                    \
      (QvWalletObject * h, std::int32_t * result))                                                \
    X(39, QvWallet_supplyPasswordTty, QvWalletErrorObject*,                                       \
      (QvWalletObject * h, const char* text, QvWalletVectorObject** v))                           \
    X(40, QvWallet_changePasswordTty, QvWalletErrorObject*,                                       \
      (QvWalletObject * h, const char* text1, const char* text2, QvWalletVectorObject* password)) \
    X(41, QvWallet_addPlaintextString, QvWalletErrorObject*,                                      \
      (QvWalletObject * h, const char* name, QvWalletVectorObject* value))                        \
    X(42, QvWallet_addPlaintextStringFromTerminal, QvWalletErrorObject*,                          \
      (QvWalletObject * h, const char* text1, const char* text2))

#endif
