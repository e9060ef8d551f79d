#include "common/clientutils/whole_number.h"

#include "common/clientutils/identifiers.h"

namespace oxlen {
namespace clientutils {

String WholeNumberRange::requirement() const {
    return "it must be a whole number from " + String(least) + " to " + String(most) + ".";
}

Maybe<uint32> readWholeNumber(const String& text, const WholeNumberRange& range) {
    const String digits = trimWhiteSpace(text);
    if (digits.empty()) return Maybe<uint32>();
    uint64 number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return Maybe<uint32>();
        number = number * 10 + static_cast<uint64>(c - '0');
        // A number past the upper bound only grows with more digits; leaving
        // here keeps it far inside 64 bits.
        if (number > range.most) return Maybe<uint32>();
    }
    if (!range.holds(number)) return Maybe<uint32>();
    return Maybe<uint32>(static_cast<uint32>(number));
}

} // namespace clientutils
} // namespace oxlen
