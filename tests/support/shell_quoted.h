// Quoting for the command lines that tests hand to /bin/sh (std::system,
// popen).
#ifndef OXLEN_TESTS_SUPPORT_SHELL_QUOTED_H
#define OXLEN_TESTS_SUPPORT_SHELL_QUOTED_H

#include <string>

namespace oxlen {
namespace testsupport {

// The text in single quotes for /bin/sh, each embedded quote written as
// '\'' so that the shell reads back exactly `text`, whatever it holds.
inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace testsupport
} // namespace oxlen

#endif // OXLEN_TESTS_SUPPORT_SHELL_QUOTED_H
