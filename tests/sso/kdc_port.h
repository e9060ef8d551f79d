// One loopback port for a stand-in KDC: the Kerberos library sends to a
// KDC over UDP and falls back to TCP on the same port, so a stand-in needs
// both sockets on one port number.
#ifndef OXLEN_TESTS_SSO_KDC_PORT_H
#define OXLEN_TESTS_SSO_KDC_PORT_H

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oxlen {
namespace test {

// A TCP listener on a free port of 127.0.0.1, then a UDP socket bound to the
// same port; a port whose UDP side is taken is given up and another one
// tried. On success the caller owns both descriptors; false when the
// sockets could not be made.
inline bool bindLoopbackKdcPort(int& tcp, int& udp, uint16_t& port) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener < 0) return false;
        socklen_t length = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            return false;
        }
        int datagrams = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (datagrams < 0) {
            ::close(listener);
            return false;
        }
        if (::bind(datagrams, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(datagrams);
            ::close(listener);
            continue;
        }
        tcp = listener;
        udp = datagrams;
        port = ntohs(address.sin_port);
        return true;
    }
    return false;
}

} // namespace test
} // namespace oxlen

#endif // OXLEN_TESTS_SSO_KDC_PORT_H
