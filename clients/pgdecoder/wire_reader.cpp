#include "clients/pgdecoder/wire_reader.h"

#include <cstring>

namespace oxlen {
namespace pgdecoder {

bool WireReader::readInt16(int16_t& value) {
    if (remaining() < 2) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_ + pos_);
    value = static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
    pos_ += 2;
    return true;
}

bool WireReader::readInt32(int32_t& value) {
    if (remaining() < 4) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_ + pos_);
    value = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                                 (static_cast<uint32_t>(p[1]) << 16) |
                                 (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
    pos_ += 4;
    return true;
}

bool WireReader::readBytes(uint64_t count, const char*& bytes) {
    if (count > remaining()) return false;
    bytes = data_ + pos_;
    pos_ += count;
    return true;
}

bool WireReader::readNulTerminated(const char*& bytes, uint64_t& count) {
    if (remaining() == 0) return false;
    const void* nul = std::memchr(data_ + pos_, '\0', remaining());
    if (nul == nullptr) return false;
    bytes = data_ + pos_;
    count = static_cast<uint64_t>(static_cast<const char*>(nul) - bytes);
    pos_ += count + 1;
    return true;
}

} // namespace pgdecoder
} // namespace oxlen
