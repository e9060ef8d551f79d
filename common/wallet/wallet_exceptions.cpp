/*
 * Throw helpers and a UTF-16 to UTF-8 conversion built on the utfcpp library.
 */
#include "common/wallet/wallet_exceptions.h"

#include <utf8.h>

namespace Morvenic_QvWallet {

void throwWalletException(const std::string& message) { throw QvWalletException(message); }

void throwNotInstalledException(const std::string& message) {
    throw NotInstalledException(message);
}

std::string wideToUtf8(const char16_t* text) { return wideToUtf8(std::u16string(text)); }

std::string wideToUtf8(const std::u16string& text) {
    std::string result;
    // Each UTF-16 unit gives at most three bytes, and a two-unit pair gives four, so one
    // reservation covers the whole result.
    result.reserve(text.size() * 3);
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(result));
    return result;
}

} // namespace Morvenic_QvWallet
