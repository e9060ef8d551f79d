// IPv4 address values: the text as given and the 32-bit number in network
// byte order, as the socket calls take it.
#ifndef OXLEN_COMMON_NETWORKING_IP_ADDRESS_H
#define OXLEN_COMMON_NETWORKING_IP_ADDRESS_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "common/base/serializable.h"
#include "common/base/string.h"

namespace oxlen {

class IpAddress : public Serializable<IpAddress> {
public:
    // 0.0.0.0.
    IpAddress();
    // From a network-order number; the text is its canonical dotted form.
    explicit IpAddress(uint32_t address);

    // Parses dotted text with the classic inet_addr rules (decimal, octal
    // with a leading 0, hex with 0x) and requires exactly three dots. Throws
    // InvalidArgument "IpAddress:55" for text the conversion refuses (also
    // 255.255.255.255) and "IpAddress:64" for another number of parts; the
    // object keeps its value then. The text is stored exactly as given.
    void textIs(const String& text);
    // One whitespace-delimited word from the stream, through textIs.
    void readText(std::istream& in);

    // Canonical dotted decimal of a network-order address.
    static String dottedText(uint32_t address);

    const String& text() const { return text_; }
    uint32_t address() const { return address_; }

    // Text form: the text bytes. Binary form: the 4 address bytes in network
    // order. None of the three checks the stream state.
    void writeText(std::ostream& out) const override;
    void writeBinary(std::ostream& out) const override;
    void read(std::istream& in) override;

private:
    String text_;
    uint32_t address_;
};

} // namespace oxlen

#endif
