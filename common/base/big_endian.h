// Integers stored most significant byte first, as the wire formats and the
// serialized strings carry them, read from raw bytes. The caller has checked
// that the bytes are there.
#ifndef OXLEN_COMMON_BASE_BIG_ENDIAN_H
#define OXLEN_COMMON_BASE_BIG_ENDIAN_H

#include <cstdint>

namespace oxlen {

inline std::uint16_t readBigEndian16(const void* bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    return static_cast<std::uint16_t>((unsigned(p[0]) << 8) | unsigned(p[1]));
}

inline std::uint32_t readBigEndian32(const void* bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

} // namespace oxlen

#endif
