// The whole numbers that a numeric setting accepts, and the reading of one
// from an option's text. The command line and the map file refuse a value
// outside a setting's range with the same closing words, requirement(), so
// that a user sees one rule per setting whichever source gave the value.
#ifndef OXLEN_COMMON_CLIENTUTILS_WHOLE_NUMBER_H
#define OXLEN_COMMON_CLIENTUTILS_WHOLE_NUMBER_H

#include "common/base/maybe.h"
#include "common/base/string.h"

namespace oxlen {
namespace clientutils {

// The whole numbers from `least` to `most`, both included.
struct WholeNumberRange {
    uint32 least;
    uint32 most;

    bool holds(uint64 number) const { return number >= least && number <= most; }
    // "it must be a whole number from <least> to <most>.": the end of every
    // refusal of a value outside the range.
    String requirement() const;
};

// `text` read as a decimal number within `range`: ASCII digits only, with
// white space (as trimWhiteSpace takes it) allowed before and after them.
// Absent for an empty text, a sign, a fraction, any other character, and a
// number outside the range, however many digits it has. Settings::getInt
// reads every accepted text as the same number.
Maybe<uint32> readWholeNumber(const String& text, const WholeNumberRange& range);

} // namespace clientutils
} // namespace oxlen

#endif // OXLEN_COMMON_CLIENTUTILS_WHOLE_NUMBER_H
