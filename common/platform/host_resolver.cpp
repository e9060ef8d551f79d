/*
 * Looks up `host` with getaddrinfo restricted to IPv4 stream addresses and returns the first
 * answer that converts to dotted text.
 */
#include "common/platform/host_resolver.h"

#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/platform/system_text.h"

namespace oxlen {
namespace platform {

bool resolveIpv4(const std::string& host, std::string& dotted) {
    // When holdsNul reports true, no lookup is made and false comes back.
    if (holdsNul(host)) return false;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* answer = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
    bool found = false;
    // `found` ends the loop at the first printable IPv4 entry; `dotted` is assigned only there, so
    // it stays unchanged on false.
    for (struct addrinfo* a = answer; a != nullptr && !found; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(a->ai_addr);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            dotted = text;
            found = true;
        }
    }
    freeaddrinfo(answer);
    return found;
}

} // namespace platform
} // namespace oxlen
