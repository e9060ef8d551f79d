// The data format of a COPY statement: CSV, the server's text format or its
// binary format, with the optional column delimiter, null string, quote and
// escape.
//
// A format is fixed at construction and shared read-only through
// Ptr<CopyFormat>. The strings are kept exactly as given (no length check, no
// escaping: the caller prepares them); a present empty string is present.
// Which strings a mode allows:
//   Csv     delimiter, null, quote, escape
//   Text    delimiter, null
//   Binary  none
// Any other mode value is held to the Csv rule.
#ifndef OXLEN_COMMON_DATABASE_COPY_FORMAT_H
#define OXLEN_COMMON_DATABASE_COPY_FORMAT_H

#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace db {

class CopyFormat : public PtrInterface<CopyFormat> {
public:
    enum Mode { Csv = 0, Text = 1, Binary = 2 };

    // Throws InvalidArgument "CopyFormat:70" when the strings break the rule
    // of the mode.
    CopyFormat(int32 mode, const Maybe<String>& delimiter, const Maybe<String>& null,
               const Maybe<String>& quote, const Maybe<String>& escape);

    static Ptr<CopyFormat> text(const Maybe<String>& delimiter, const Maybe<String>& null);
    static Ptr<CopyFormat> csv(const Maybe<String>& delimiter, const Maybe<String>& null,
                               const Maybe<String>& quote, const Maybe<String>& escape);
    static Ptr<CopyFormat> binary();

    bool isValid() const;

    int32 mode() const { return mode_; }
    Maybe<String> delimiter() const { return delimiter_; }
    Maybe<String> null() const { return null_; }
    // Only a Csv format has a quote and an escape: asking any other format is
    // a programming error, LogicException "CopyFormat:86" and "CopyFormat:102".
    Maybe<String> quote() const;
    Maybe<String> escape() const;

private:
    int32 mode_;
    Maybe<String> delimiter_;
    Maybe<String> null_;
    Maybe<String> quote_;
    Maybe<String> escape_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_COPY_FORMAT_H
