// The one test of a COPY OUT header, at the edges of the 32-bit length
// field: the length counts itself, so a body is the field less 4, and a
// CopyData carries a row of 1 to 2^30 bytes; everything else (an empty body,
// a field below 4 that would wrap, one past the cap, past 2^31 or 2^32 - 1,
// another type) is left to the reader's other road.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/mule/copy_msg_util.h"

namespace oxlen {
namespace mule {
namespace {

TEST(CopyRowLength, LengthFieldAtItsEdges) {
    const uint32_t k2To30 = uint32_t(1) << 30;
    const uint32_t k2To31 = uint32_t(1) << 31;
    const struct {
        char type;
        uint32_t field;
        uint32_t body; // 0: not a row
    } cases[] = {
        {'d', 5, 1},           {'d', 4 + k2To30, k2To30},
        {'d', 5 + k2To30, 0},  {'d', k2To31 - 1, 0},
        {'d', k2To31, 0},      {'d', k2To31 + 4, 0},
        {'d', 0xffffffffu, 0}, {'d', 4, 0},
        {'d', 3, 0},           {'d', 0, 0},
        {'c', 5, 0},           {'f', 4 + k2To30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.field));
        const uint8_t header[5] = {
            static_cast<uint8_t>(c.type), static_cast<uint8_t>(c.field >> 24),
            static_cast<uint8_t>(c.field >> 16), static_cast<uint8_t>(c.field >> 8),
            static_cast<uint8_t>(c.field)};
        EXPECT_EQ(c.body, CopyMsgUtil::rowLength(header));
    }
}

} // namespace
} // namespace mule
} // namespace oxlen
