/*
 * Implements String's conversions, stream forms, UTF-8 substring, diagnostic printing and word
 * reading. writeBinary frames the bytes between two markers and a big-endian length, and read
 * undoes that framing in the same order, so a change to either needs the same change to the other.
 */
#include "common/base/string.h"

#include <algorithm>
#include <array>

#include "common/base/big_endian.h"
#include "common/base/exceptions.h"

namespace oxlen {

namespace {

// read checks these in the order writeBinary writes them, and a mismatch is InvalidInput.
const unsigned char kStartMarker = 0xFC;
const unsigned char kVersion = 0x01;
const unsigned char kEndMarker = 0xFD;

// The text moves through one fixed buffer of this size.
const uint32 kChunkSize = 10240;

// The announced length is untrusted: reserve at most this much up front and
// let the text grow as chunks actually arrive.
const uint32 kMaxReserve = 1U << 20;

} // namespace

// Delegates to toString<int64>, so for example -42 becomes "-42".
String::String(int64 value) : String(toString<int64>(value)) {}

void conversionFailureHook() {}

int32 String::toInt32() const { return fromString<int32>(*this); }

void String::writeText(std::ostream& os) const {
    // Any set bit, end of file included, refuses before a byte is written.
    if (os.rdstate() != std::ios::goodbit) {
        OXLEN_THROW(IoException, "String", 106);
    }
    // Writing byte by byte stops at the first failing byte, and the bytes before it stay written.
    for (char c : static_cast<const std::string&>(*this)) {
        os << c;
        if (os.fail()) {
            OXLEN_THROW(IoException, "String", 115);
        }
    }
}

void String::writeBinary(std::ostream& os) const {
    if (os.rdstate() != std::ios::goodbit) {
        OXLEN_THROW(IoException, "String", 137);
    }
    // The length field is 32 bits: refuse before writing anything rather than
    // write a length that does not match the bytes that follow.
    if (size() > std::numeric_limits<uint32>::max()) {
        OXLEN_THROW(InvalidArgument, "String", __LINE__);
    }
    const uint32 len = static_cast<uint32>(size());
    // The length goes most significant byte first: a length of 300 (0x0000012C) gives the bytes 00
    // 00 01 2C.
    const char head[6] = {
        static_cast<char>(kStartMarker),       static_cast<char>(kVersion),
        static_cast<char>((len >> 24) & 0xFF), static_cast<char>((len >> 16) & 0xFF),
        static_cast<char>((len >> 8) & 0xFF),  static_cast<char>(len & 0xFF),
    };
    os.write(head, sizeof head);
    if (os.rdstate() != std::ios::goodbit) {
        OXLEN_THROW(IoException, "String", 151);
    }
    for (char c : static_cast<const std::string&>(*this)) {
        os.put(c);
        if (os.fail()) {
            OXLEN_THROW(IoException, "String", 162);
        }
    }
    os.put(static_cast<char>(kEndMarker));
}

void String::read(std::istream& is) {
    if (is.rdstate() != std::ios::goodbit) {
        OXLEN_THROW(IoException, "String", 176);
    }
    // get() returns EOF at the end of the stream, which never equals 0xFC, so an empty stream is
    // InvalidInput here and not IoException.
    if (is.get() != kStartMarker) {
        OXLEN_THROW(InvalidInput, "String", 184);
    }
    if (is.get() != kVersion) {
        OXLEN_THROW(InvalidInput, "String", 192);
    }
    unsigned char lenBytes[4];
    is.read(reinterpret_cast<char*>(lenBytes), sizeof lenBytes);
    if (is.rdstate() != std::ios::goodbit) {
        OXLEN_THROW(IoException, "String", 202);
    }
    uint32 remaining = readBigEndian32(lenBytes);

    clear();
    // A forged length of 4 GiB reserves only 1 MiB, and memory then grows only as real bytes
    // arrive.
    reserve(std::min(remaining, kMaxReserve));
    std::array<char, kChunkSize> chunk;
    while (remaining > 0) {
        // For example, a length of 25000 reads 10240, then 10240, then 4520.
        const uint32 n = std::min(remaining, kChunkSize);
        is.read(chunk.data(), n);
        // A short read sets eof and fail, so a partial chunk is never appended.
        if (is.rdstate() != std::ios::goodbit) {
            OXLEN_THROW(IoException, "String", 232);
        }
        append(chunk.data(), n);
        remaining -= n;
    }
    if (is.get() != kEndMarker) {
        OXLEN_THROW(InvalidInput, "String", 245);
    }
}

String String::utf8Substring(uint64 start, uint64 count) const {
    const bool toEnd = count == std::numeric_limits<uint64>::max();
    String result;
    // Index of the character the current byte belongs to; bytes before the
    // first lead byte belong to none.
    int64 index = -1;
    for (char c : static_cast<const std::string&>(*this)) {
        if (c == '\0') break;
        // Only continuation bytes have the top bits 10. In "aé" (61 C3 A9), 61 is character 0, and
        // both C3 and A9 are character 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++index;
        if (index < 0 || static_cast<uint64>(index) < start) continue;
        // Here index >= start, so the subtraction cannot wrap, and the scan ends once index
        // reaches start + count.
        if (!toEnd && static_cast<uint64>(index) - start >= count) break;
        result.push_back(c);
    }
    return result;
}

void PrintTo(const String& s, std::ostream* os) {
    static const char hex[] = "0123456789abcdef";
    *os << '"';
    for (char c : static_cast<const std::string&>(s)) {
        const unsigned char b = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped so they cannot be mistaken for the delimiting quotes.
        if (b == '"' || b == '\\') {
            *os << '\\' << c;
        } else if (b >= 0x20 && b < 0x7F) {
            *os << c;
        } else {
            *os << "\\x" << hex[b >> 4] << hex[b & 0xF];
        }
    }
    *os << '"';
}

void String::readWord(std::istream& is) {
    // When the stream is not good or holds only white space, extraction leaves the string
    // untouched, so this clear is what guarantees it is empty.
    clear();
    is >> static_cast<std::string&>(*this);
}

} // namespace oxlen
