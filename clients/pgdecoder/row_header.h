// The columns of one result, read from a RowDescription body (field count,
// then per column its name up to a NUL, table OID, attribute number, type
// OID, type length, type modifier and format code; big-endian).
//
// Created empty; the creator hands it the connection's type map, then calls
// initialize once. A header is shared by the query result and the connection
// that made it.
#ifndef OXLEN_CLIENTS_PGDECODER_ROW_HEADER_H
#define OXLEN_CLIENTS_PGDECODER_ROW_HEADER_H

#include "clients/pgdecoder/column_info.h"
#include "clients/pgdecoder/type_info.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"

namespace oxlen {
namespace pgdecoder {

class RowHeader : public PtrInterface<RowHeader> {
public:
    RowHeader() : numColumns_(0) {}

    void typeMapIs(const Ptr<TypeMap>& typeMap) { typeMap_ = typeMap; }

    // Reads a RowDescription body. True when the header now describes its
    // columns; false, with the header unchanged, when the body is empty, its
    // field count is 0 or below, a column entry is cut short, bytes follow the
    // last entry, a column is not in the text format (format code other than
    // 0), or no type map was set.
    bool initialize(const String& rowDescription);

    int16 numColumns() const { return numColumns_; }
    // Null until the first successful initialize.
    const Ptr<Vector<Ptr<ColumnInfo>>>& columns() const { return columns_; }
    const Ptr<TypeMap>& typeMap() const { return typeMap_; }

private:
    int16 numColumns_;
    Ptr<Vector<Ptr<ColumnInfo>>> columns_;
    Ptr<TypeMap> typeMap_;
};

} // namespace pgdecoder
} // namespace oxlen

#endif // OXLEN_CLIENTS_PGDECODER_ROW_HEADER_H
