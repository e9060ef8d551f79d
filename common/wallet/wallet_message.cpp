/*
 * Formats wallet messages by decoding the pattern into code points, copying them to an output in
 * which each recognised directive is replaced by the next argument of the matching kind, and
 * encoding the result back to UTF-8. It also trims the system text of an errno value.
 */
#include "common/wallet/wallet_message.h"

#include <cstdio>
#include <vector>

#include <utf8.h>

#include "common/platform/errno_text.h"

namespace Morvenic_QvWallet {

namespace {

void appendUtf8(std::u32string& out, const std::string& text) {
    utf8::utf8to32(text.begin(), text.end(), std::back_inserter(out));
}

// Casting through unsigned char keeps each byte as a code point from 0 to 255. The snprintf output
// appended here is only ASCII digits, signs and hex letters.
void appendAscii(std::u32string& out, const char* text) {
    for (; *text; ++text) {
        out.push_back(static_cast<unsigned char>(*text));
    }
}

} // namespace

std::string formatWalletMessage(const std::string& pattern,
                                std::initializer_list<WalletMessageArgument> arguments) {
    std::u32string in;
    appendUtf8(in, pattern);
    std::u32string out;
    const WalletMessageArgument* next = arguments.begin();
    const WalletMessageArgument* end = arguments.end();
    char number[32];

    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        // A lone percent sign at the very end has no directive after it and is copied as it is.
        if (c != U'%' || i + 1 == in.size()) {
            out.push_back(c);
            continue;
        }
        char32_t d = in[i + 1];
        bool isLong = d == U'l' && i + 2 < in.size() && in[i + 2] == U'd';
        if (d == U'%') {
            out.push_back(U'%');
            ++i;
            continue;
        }
        bool wantsText = d == U's';
        bool wantsNumber = d == U'u' || d == U'd' || d == U'X' || isLong;
        // On a mismatch only the percent sign is written. The following character is copied by the
        // next iteration, and the argument stays for a later directive.
        if ((!wantsText && !wantsNumber) || next == end || next->isText() != wantsText) {
            out.push_back(c);
            continue;
        }
        if (wantsText) {
            // A text argument is a C string: it ends at its first NUL.
            appendUtf8(out, std::string(next->text().c_str()));
        } else {
            // Each directive casts to its own width: -1 under %u becomes 4294967295, and
            // 4294967296 under %d becomes 0.
            long long value = next->number();
            if (d == U'u') {
                std::snprintf(number, sizeof number, "%u", static_cast<std::uint32_t>(value));
            } else if (d == U'd') {
                std::snprintf(number, sizeof number, "%d", static_cast<std::int32_t>(value));
            } else if (d == U'X') {
                std::snprintf(number, sizeof number, "%X", static_cast<std::uint32_t>(value));
            } else {
                std::snprintf(number, sizeof number, "%ld", static_cast<long>(value));
            }
            appendAscii(out, number);
        }
        ++next;
        // Skips the directive letter, or both letters of "ld", that follow the percent sign.
        i += isLong ? 2 : 1;
    }

    std::string result;
    utf8::utf32to8(out.begin(), out.end(), std::back_inserter(result));
    return result;
}

std::string formatSystemError(int errnum) {
    std::string text = oxlen::platform::errnoText(errnum);
    // Only trailing CR and LF characters are removed; for example "text\r\n" becomes "text".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

} // namespace Morvenic_QvWallet
