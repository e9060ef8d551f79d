/*
 * Builds fixed COPY formats and checks in the constructor which optional strings each mode allows.
 * The factories fill in absent strings for their mode, and the quote and escape getters refuse
 * every mode but Csv.
 */
#include "common/database/copy_format.h"

#include "common/base/exceptions.h"

namespace oxlen {
namespace db {

CopyFormat::CopyFormat(int32 mode, const Maybe<String>& delimiter, const Maybe<String>& null,
                       const Maybe<String>& quote, const Maybe<String>& escape)
    : mode_(mode), delimiter_(delimiter), null_(null), quote_(quote), escape_(escape) {
    // isValid reads the members, so it runs only after they are all set; no rejected format is
    // ever handed out.
    if (!isValid()) OXLEN_THROW(InvalidArgument, "CopyFormat", 70);
}

Ptr<CopyFormat> CopyFormat::text(const Maybe<String>& delimiter, const Maybe<String>& null) {
    return new CopyFormat(Text, delimiter, null, Maybe<String>(), Maybe<String>());
}

Ptr<CopyFormat> CopyFormat::csv(const Maybe<String>& delimiter, const Maybe<String>& null,
                                const Maybe<String>& quote, const Maybe<String>& escape) {
    return new CopyFormat(Csv, delimiter, null, quote, escape);
}

Ptr<CopyFormat> CopyFormat::binary() {
    return new CopyFormat(Binary, Maybe<String>(), Maybe<String>(), Maybe<String>(),
                          Maybe<String>());
}

bool CopyFormat::isValid() const {
    switch (mode_) {
        case Text: return !quote_.hasValue() && !escape_.hasValue();
        case Binary:
            return !delimiter_.hasValue() && !null_.hasValue() && !quote_.hasValue() &&
                   !escape_.hasValue();
        // Csv and any unknown mode value accept every combination of present and absent strings.
        default: return true;
    }
}

Maybe<String> CopyFormat::quote() const {
    // A Text format is built without a quote or an escape, yet asking it for them still throws.
    if (mode_ != Csv) OXLEN_THROW(LogicException, "CopyFormat", 86);
    return quote_;
}

Maybe<String> CopyFormat::escape() const {
    if (mode_ != Csv) OXLEN_THROW(LogicException, "CopyFormat", 102);
    return escape_;
}

} // namespace db
} // namespace oxlen
