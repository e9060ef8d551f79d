// A TCP endpoint (IPv4 address and port) and the endpoint pair of one
// connection.
#ifndef OXLEN_COMMON_NETWORKING_TCP_ENDPOINT_H
#define OXLEN_COMMON_NETWORKING_TCP_ENDPOINT_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "common/base/ptr.h"
#include "common/base/serializable.h"
#include "common/base/string.h"
#include "common/networking/ip_address.h"

namespace oxlen {

class TcpEndpoint : public Serializable<TcpEndpoint> {
public:
    TcpEndpoint(const IpAddress& address, uint16_t port);
    // Reads the binary form; throws IoException "Serializable:41" when the
    // stream runs short.
    explicit TcpEndpoint(std::istream& in);

    const IpAddress& address() const { return address_; }
    uint16_t port() const { return port_; }
    // "address:port".
    String text() const;

    // There is no text form: throws NotImplemented "TcpEndpoint:74".
    void writeText(std::ostream& out) const override;
    // 4 address bytes (network order), then the port as 2 bytes in host order.
    void writeBinary(std::ostream& out) const override;
    void read(std::istream& in) override;

private:
    IpAddress address_;
    uint16_t port_;
};

namespace net {

// The local and peer endpoints of one connection; built once, then only read.
class TcpEndpointPair : public PtrInterface<TcpEndpointPair> {
public:
    TcpEndpointPair(const IpAddress& localAddress, uint16_t localPort, const IpAddress& peerAddress,
                    uint16_t peerPort);

    const TcpEndpoint& local() const { return local_; }
    const TcpEndpoint& peer() const { return peer_; }

private:
    TcpEndpoint local_;
    TcpEndpoint peer_;
};

} // namespace net
} // namespace oxlen

#endif
