// Texts of the wallet client's messages.
#ifndef OXLEN_COMMON_WALLET_WALLET_MESSAGE_H
#define OXLEN_COMMON_WALLET_WALLET_MESSAGE_H

#include <cstdint>
#include <initializer_list>
#include <string>

namespace Morvenic_QvWallet {

// One argument of formatWalletMessage: a UTF-8 text or an integer.
class WalletMessageArgument {
public:
    WalletMessageArgument(const char* text) : isText_(true), text_(text ? text : "") {}
    WalletMessageArgument(const std::string& text) : isText_(true), text_(text) {}
    WalletMessageArgument(std::int32_t value) : number_(value) {}
    WalletMessageArgument(std::uint32_t value) : number_(value) {}
    WalletMessageArgument(long value) : number_(value) {}

    bool isText() const { return isText_; }
    const std::string& text() const { return text_; }
    long long number() const { return number_; }

private:
    bool isText_ = false;
    std::string text_;
    long long number_ = 0;
};

// A printf-like formatter over Unicode code points. Directives:
//   %%  a percent sign        %s  the next argument, a UTF-8 text, up to
//                                 its first NUL
//   %u  unsigned 32-bit       %d  signed 32-bit
//   %ld signed long           %X  unsigned 32-bit, upper-case hex, no prefix
// No widths, precisions or flags. Any other percent sign (at the end, before
// another character, "%l" not followed by "d") stays as it is. Inserted text
// is not scanned again. A directive whose argument is missing or of the other
// kind (text for a number, number for a text) stays as it is and consumes
// nothing.
// The pattern and text arguments are decoded strictly: malformed UTF-8
// throws utf8::invalid_utf8 (not a wallet exception).
std::string formatWalletMessage(const std::string& pattern,
                                std::initializer_list<WalletMessageArgument> arguments = {});

// The system's text of an errno value, without trailing CR or LF.
std::string formatSystemError(int errnum);

} // namespace Morvenic_QvWallet

#endif
