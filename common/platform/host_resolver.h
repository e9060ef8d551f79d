// Host-name resolution for IPv4: what the tool asks of the platform when it
// compares a forced loader with the server host.
#ifndef OXLEN_COMMON_PLATFORM_HOST_RESOLVER_H
#define OXLEN_COMMON_PLATFORM_HOST_RESOLVER_H

#include <string>

namespace oxlen {
namespace platform {

// The first IPv4 address that the resolver gives for `host` (getaddrinfo with
// AF_INET), as dotted-decimal text; a dotted address resolves to itself.
// Returns false, leaving `dotted` unchanged, when there is no such address.
bool resolveIpv4(const std::string& host, std::string& dotted);

} // namespace platform
} // namespace oxlen

#endif // OXLEN_COMMON_PLATFORM_HOST_RESOLVER_H
