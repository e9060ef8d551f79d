// Turning the wallet library's error objects into wallet exceptions.
//
// Three kinds of error object are accepted, told apart by address: the one
// out-of-memory object of the wallet client, the wallet client's own error
// objects (listed in a process-wide registry), and anything else, which is a
// library error object holding one reference to the library.
#ifndef OXLEN_COMMON_WALLET_WALLET_ERROR_MAPPING_H
#define OXLEN_COMMON_WALLET_WALLET_ERROR_MAPPING_H

#include <cstdint>
#include <string>

#include "common/wallet/wallet_library_api.h"

namespace Morvenic_QvWallet {
namespace PrivateStuff {

// Returns for null. Otherwise throws the exception that the object's error
// code selects (1 StringNotFoundException with the entry name, 2
// StringAlreadyExistsException with the entry name, 3 to 10 and 12 their
// classes, 11 and codes outside 0..12 QvWalletException) with the object's
// description, and frees the object and drops its library reference on the
// way out. An object with code 0 is freed the same way and nothing is
// thrown. A failure to unload the library replaces the exception.
void throwWalletError(QvWalletErrorObject* error);

// The fixed object that stands for exhausted memory; its message is "An out
// of memory condition exists." and it is never freed.
QvWalletErrorObject* outOfMemoryError();

// A new error object of the wallet client's own, listed in the registry
// until throwWalletError frees it.
QvWalletErrorObject* newWalletClientError(std::uint32_t code, const std::string& message);

// Number of the wallet client's own error objects alive.
std::size_t walletClientErrorCount();

} // namespace PrivateStuff
} // namespace Morvenic_QvWallet

#endif
