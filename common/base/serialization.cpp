/*
 * Writes a bool in binary as the 32-bit integer 1 or 0 and reads it back, treating any nonzero
 * value as true.
 */
#include "common/base/serialization.h"

namespace oxlen {

void serializeBinary(std::ostream& os, bool value) {
    serializeBinary(os, static_cast<std::int32_t>(value ? 1 : 0));
}

// The unnamed bool parameter only selects this overload; its value is never read.
bool deserializeBinary(std::istream& is, bool) {
    return deserializeBinary(is, static_cast<std::int32_t>(0)) != 0;
}

} // namespace oxlen
