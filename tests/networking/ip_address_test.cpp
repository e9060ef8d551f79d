/*
 * Tests IpAddress parsing from text, its refusals and its binary and text round trips, plus the
 * binary form of TcpEndpoint. Addresses are compared by their bytes in memory, so the expectations
 * hold whatever the host's integer byte order. Refusals are checked by the exception message and
 * by the address keeping its previous value.
 */
#include "common/networking/ip_address.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "common/networking/tcp_endpoint.h"

namespace oxlen {
namespace {

// Copies the value's four bytes in memory order; address() holds network order, so the first byte
// is the first dotted part.
std::string memoryBytes(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// text() keeps the input exactly as written, while address() holds the parsed number.
TEST(IpAddressTest, TextIsKeepsTheTextAndStoresTheNumber) {
    struct Case {
        const char* text;
        const char* bytes; // the number as it lies in memory (network order)
    } cases[] = {
        {"10.0.0.1", "\x0a\x00\x00\x01"},
        {"010.0.0.1", "\x08\x00\x00\x01"}, // a leading 0 reads as octal
        {"0x7f.0.0.1", "\x7f\x00\x00\x01"},
        {"192.168.1.254", "\xc0\xa8\x01\xfe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IpAddress a;
        a.textIs(c.text);
        EXPECT_EQ(c.text, std::string(a.text()));
        EXPECT_EQ(std::string(c.bytes, 4), memoryBytes(a.address()));
    }
}

TEST(IpAddressTest, RefusedTextLeavesTheValueUnchanged) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"10.0.1", "IpAddress:64"},          {"10", "IpAddress:64"}, {"1.2.3.x", "IpAddress:55"},
        {"255.255.255.255", "IpAddress:55"}, {"", "IpAddress:55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IpAddress a;
        a.textIs("10.1.2.3");
        try {
            a.textIs(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(c.error, std::string(e.message()));
        }
        EXPECT_EQ("10.1.2.3", std::string(a.text()));
        EXPECT_EQ(std::string("\x0a\x01\x02\x03", 4), memoryBytes(a.address()));
    }
}

TEST(IpAddressTest, BinaryFormRoundTripsWithCanonicalText) {
    IpAddress a;
    a.textIs("010.0.0.1");
    std::stringstream s;
    a.writeBinary(s);
    EXPECT_EQ(std::string("\x08\x00\x00\x01", 4), s.str());
    IpAddress b;
    b.read(s);
    EXPECT_EQ("8.0.0.1", std::string(b.text()));
    EXPECT_EQ(a.address(), b.address());
    EXPECT_EQ("8.0.0.1", std::string(IpAddress(a.address()).text()));

    // readText skips leading whitespace and takes one word, so " rest" is left in the stream.
    std::istringstream words("  172.16.0.9 rest");
    IpAddress c;
    c.readText(words);
    EXPECT_EQ("172.16.0.9", std::string(c.text()));
}

TEST(TcpEndpointTest, BinaryFormIsAddressThenHostOrderPort) {
    IpAddress a;
    a.textIs("10.0.0.1");
    TcpEndpoint e(a, 5433);
    EXPECT_EQ("10.0.0.1:5433", std::string(e.text()));
    std::stringstream s;
    e.writeBinary(s);
    // The port 5433 is 0x1539, written low byte first as 0x39 0x15 after the four address bytes.
    EXPECT_EQ(std::string("\x0a\x00\x00\x01\x39\x15", 6), s.str()); // x86-64: little-endian port

    TcpEndpoint back(s);
    EXPECT_EQ(5433, back.port());
    EXPECT_EQ("10.0.0.1", std::string(back.address().text()));

    // One port byte is missing, so the constructor throws IoException instead of building a
    // partial endpoint.
    std::istringstream shortStream(std::string("\x0a\x00\x00\x01\x39", 5));
    try {
        TcpEndpoint broken(shortStream);
        ADD_FAILURE() << "a 5-byte endpoint was read";
    } catch (const IoException& ex) {
        EXPECT_EQ("Serializable:41", std::string(ex.message()));
    }
    // Running the loop twice shows writeText throws NotImplemented on every call, not only the
    // first.
    for (int i = 0; i < 2; ++i) {
        try {
            e.writeText(s);
            ADD_FAILURE() << "text form written";
        } catch (const NotImplemented& ex) {
            EXPECT_EQ("TcpEndpoint:74", std::string(ex.message()));
        }
    }
}

} // namespace
} // namespace oxlen
