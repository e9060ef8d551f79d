// Decoding of the result data that the server sends in the shape of the
// PostgreSQL protocol (version 3.0, text format only): the data-type
// catalogue into a type map, and DataRow bodies (field count, then per value
// an int32 length, -1 for NULL, and the bytes) into text values.
//
// A decoder is built over the row header of one result (possibly null: a
// result without a row description) and keeps it for its whole life. Every
// count and length is checked against the bytes given: a row that does not
// match its header or its own size is refused (null), never read past.
#ifndef OXLEN_CLIENTS_PGDECODER_PG_DECODER_H
#define OXLEN_CLIENTS_PGDECODER_PG_DECODER_H

#include <cstdint>

#include "clients/pgdecoder/row_header.h"
#include "clients/pgdecoder/type_info.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"

namespace oxlen {
namespace pgdecoder {

class PgDecoder : public PtrInterface<PgDecoder> {
public:
    explicit PgDecoder(const Ptr<RowHeader>& rowHeader) : rowHeader_(rowHeader) {}

    // The type map of a catalogue whose rows are DataRow bodies holding, in
    // their first three values, the type OID (decimal, read as an unsigned
    // 32-bit number and kept as that bit pattern), the type name and the type
    // length (decimal). The first row of an OID wins; then 705 and 1015
    // "VARCHAR" and 1186 "INTERVAL" (length -1) are added where absent.
    // Throws String::ConversionException when an OID or length is not a
    // number, DatabaseException "Malformed data type catalogue row" for a row
    // that is cut short or has fewer than three values or a NULL among them.
    static Ptr<TypeMap> buildTypeMap(const Ptr<Vector<String>>& rows);

    // One text value per column; a NULL and an empty value both give an empty
    // String. Null when there is no header, or the row's field count is 0 or
    // below or differs from the header's, or the row is not exactly as long
    // as its lengths say.
    Ptr<Vector<String>> decodeRow(const String& row) const;

    // The same walk without copying: per value the address of its 4-byte
    // length word inside `row`, or null for a NULL. The pointers refer into
    // `row`, which must outlive the vector. Null under the same conditions as
    // decodeRow.
    Ptr<Vector<const char*>> decodeRowPointers(const char* row, uint64_t size) const;
    static Ptr<Vector<const char*>> decodeRowPointers(const Ptr<RowHeader>& rowHeader,
                                                      const char* row, uint64_t size);

    const Ptr<RowHeader>& rowHeader() const { return rowHeader_; }

private:
    Ptr<RowHeader> rowHeader_;
};

} // namespace pgdecoder
} // namespace oxlen

#endif // OXLEN_CLIENTS_PGDECODER_PG_DECODER_H
