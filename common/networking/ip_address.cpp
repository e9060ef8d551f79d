/*
 * Holds an IPv4 address as both its text and its network-order number and keeps the two in step:
 * textIs validates the text before storing either field, while the number-based paths (the
 * constructor and the binary read) derive the text from the number.
 */
#include "common/networking/ip_address.h"

#include <algorithm>

#include "common/base/exceptions.h"
#include "common/platform/socket.h"

namespace oxlen {

IpAddress::IpAddress() : text_("0.0.0.0"), address_(0) {}

IpAddress::IpAddress(uint32_t address) : text_(dottedText(address)), address_(address) {}

void IpAddress::textIs(const String& text) {
    uint32_t address = 0;
    // Both checks run before either field is assigned, so a throw leaves the object as it was;
    // text the parser accepts but with other than three dots still fails with 64.
    if (!platform::parseIpv4(text.c_str(), address)) OXLEN_THROW(InvalidArgument, "IpAddress", 55);
    if (std::count(text.begin(), text.end(), '.') != 3)
        OXLEN_THROW(InvalidArgument, "IpAddress", 64);
    text_ = text;
    address_ = address;
}

void IpAddress::readText(std::istream& in) {
    std::string word;
    in >> word;
    textIs(String(word.c_str(), static_cast<uint32_t>(word.size())));
}

String IpAddress::dottedText(uint32_t address) {
    std::string text = platform::dottedIpv4(address);
    return String(text.c_str(), static_cast<uint32_t>(text.size()));
}

void IpAddress::writeText(std::ostream& out) const {
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
}

void IpAddress::writeBinary(std::ostream& out) const {
    out.write(reinterpret_cast<const char*>(&address_), 4);
}

void IpAddress::read(std::istream& in) {
    uint32_t address = 0;
    in.read(reinterpret_cast<char*>(&address), 4);
    address_ = address;
    text_ = dottedText(address_);
}

} // namespace oxlen
