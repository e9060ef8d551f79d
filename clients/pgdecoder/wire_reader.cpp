/*
 * Carries out WireReader's bounded reads. Each read checks remaining() first and only then decodes
 * and moves pos_, so a false return leaves the position where it was.
 */
#include "clients/pgdecoder/wire_reader.h"

#include <cstring>

#include "common/base/big_endian.h"

namespace oxlen {
namespace pgdecoder {

bool WireReader::readInt16(int16_t& value) {
    if (remaining() < 2) return false;
    value = static_cast<int16_t>(readBigEndian16(data_ + pos_));
    pos_ += 2;
    return true;
}

bool WireReader::readInt32(int32_t& value) {
    if (remaining() < 4) return false;
    // Bytes FF FF FF FF read as -1, the length that DataRow uses for NULL.
    value = static_cast<int32_t>(readBigEndian32(data_ + pos_));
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
    // The search covers only the remaining bytes, so a name without a NUL fails instead of running
    // on.
    const void* nul = std::memchr(data_ + pos_, '\0', remaining());
    if (nul == nullptr) return false;
    bytes = data_ + pos_;
    count = static_cast<uint64_t>(static_cast<const char*>(nul) - bytes);
    // The +1 consumes the NUL, which count leaves out: "id" followed by NUL gives count 2 and
    // moves the position by 3.
    pos_ += count + 1;
    return true;
}

} // namespace pgdecoder
} // namespace oxlen
