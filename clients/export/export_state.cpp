#include "clients/export/export_state.h"

namespace oxlen {

void setDefaultSettings(clientutils::Settings& settings) {
    static const char* const kDefaults[][2] = {
        {"hostname", "localhost"},
        {"port", "2406"},
        {"loader-port", "1711"},
        {"dbname", "dunmere"},
        {"username", "dunmere"},
        {"password", "dunmere"},
        {"password-prompt", "False"},
        {"loader", ""},
        {"force-loader", "False"},
        {"timeout", "30"},
        {"csv", "False"},
        {"null-backslash-escapes", "False"},
        {"map-file", ""},
        {"enable-ssl", "False"},
        {"ssl-encrypt-reads", "False"},
        {"ssl-self-signed-peer", "False"},
        {"ssl-cert-filetype", "1"},
        // The account of the loader query: settings (map-file keys of the same
        // names) rather than a value fixed in the program.
        {"internal-user", "_dun_internal"},
        {"internal-password", "_kop_vastremu"},
    };
    for (const auto& entry : kDefaults)
        settings.set(entry[0], entry[1], clientutils::kDefaultPriority);
}

} // namespace oxlen
