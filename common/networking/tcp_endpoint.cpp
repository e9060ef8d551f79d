/*
 * Converts a TCP endpoint to text ("address:port") and to and from its binary form, which is the
 * address's binary form followed by the port; read must take the fields in the same order that
 * writeBinary writes them.
 */
#include "common/networking/tcp_endpoint.h"

#include "common/base/exceptions.h"
#include "common/base/serialization.h"

namespace oxlen {

TcpEndpoint::TcpEndpoint(const IpAddress& address, uint16_t port)
    : address_(address), port_(port) {}

TcpEndpoint::TcpEndpoint(std::istream& in) : port_(0) {
    // Gives the address a value before read overwrites it from the stream.
    address_.textIs(String("0.0.0.0"));
    read(in);
}

String TcpEndpoint::text() const {
    String result(address_.text());
    result += ":";
    result += toString<uint32_t>(port_);
    return result;
}

void TcpEndpoint::writeText(std::ostream&) const { OXLEN_THROW(NotImplemented, "TcpEndpoint", 74); }

void TcpEndpoint::writeBinary(std::ostream& out) const {
    address_.writeBinary(out);
    serializeBinary(out, port_);
}

void TcpEndpoint::read(std::istream& in) {
    address_.read(in);
    port_ = deserializeBinary(in, uint16_t());
}

namespace net {

TcpEndpointPair::TcpEndpointPair(const IpAddress& localAddress, uint16_t localPort,
                                 const IpAddress& peerAddress, uint16_t peerPort)
    : local_(localAddress, localPort), peer_(peerAddress, peerPort) {}

} // namespace net
} // namespace oxlen
