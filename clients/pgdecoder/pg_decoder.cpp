/*
 * Turns PostgreSQL-shaped wire bodies into values. buildTypeMap reads catalogue rows into a
 * TypeMap. decodeRow and decodeRowPointers share walkRow, which checks a DataRow against the
 * header's column count and its exact length, then hands each value to a callback. All reading
 * goes through WireReader, so no count or length moves past the bytes given.
 */
#include "clients/pgdecoder/pg_decoder.h"

#include <utility>

#include "clients/pgdecoder/wire_reader.h"
#include "common/base/exceptions.h"

namespace oxlen {
namespace pgdecoder {

namespace {

// The first three values of a catalogue row; false when the row is cut
// short, has fewer values or a NULL among them.
bool readCatalogueValues(const String& row, String values[3]) {
    WireReader reader(row.data(), row.size());
    int16 count = 0;
    // Rows may carry more than three values; only the first three are read, and the rest are not
    // checked.
    if (!reader.readInt16(count) || count < 3) return false;
    for (int i = 0; i < 3; ++i) {
        int32 length = 0;
        const char* bytes = nullptr;
        // A NULL among the three (length -1) fails on length < 0.
        if (!reader.readInt32(length) || length < 0 ||
            !reader.readBytes(static_cast<uint64_t>(length), bytes)) {
            return false;
        }
        values[i] = String(bytes, static_cast<uint32>(length));
    }
    return true;
}

void addType(TypeMap& map, const String& name, int32 oid, int32 length) {
    // The count check keeps the first entry for an OID, and later rows with the same OID are
    // ignored.
    if (map.count(oid) == 0) map.insert(std::make_pair(oid, TypeInfo::create(name, oid, length)));
}

// Walks a DataRow body, handing each value (its length word's address and
// its length, -1 for NULL) to `visit`. False when the row does not match the
// header or its own size.
template <class Visit>
bool walkRow(const Ptr<RowHeader>& rowHeader, const char* row, uint64_t size, Visit visit) {
    if (rowHeader == nullptr) return false;
    WireReader reader(row, size);
    int16 count = 0;
    // For example, a header of 3 columns accepts only a row whose leading int16 is 3.
    if (!reader.readInt16(count) || count <= 0 || count != rowHeader->numColumns()) return false;
    for (int16 i = 0; i < count; ++i) {
        // The length word's address comes from the bytes used so far: after the 2-byte count, the
        // first value's word is at row + 2.
        const char* lengthWord = row + (size - reader.remaining());
        int32 length = 0;
        if (!reader.readInt32(length)) return false;
        const char* bytes = nullptr;
        if (length == -1) {
            visit(lengthWord, nullptr, -1);
        } else if (length < 0 || !reader.readBytes(static_cast<uint64_t>(length), bytes)) {
            return false;
        } else {
            visit(lengthWord, bytes, length);
        }
    }
    // Any bytes after the last value make the whole row invalid.
    return reader.atEnd();
}

} // namespace

Ptr<TypeMap> PgDecoder::buildTypeMap(const Ptr<Vector<String>>& rows) {
    Ptr<TypeMap> map = TypeMap::create();
    if (rows != nullptr) {
        for (const String& row : *rows) {
            String values[3];
            if (!readCatalogueValues(row, values)) {
                throw DatabaseException("Malformed data type catalogue row");
            }
            // Parsed as uint32 and then cast, so an OID above 2147483647 keeps its bits as a
            // negative key: 4294967295 becomes -1.
            const int32 oid = static_cast<int32>(fromString<uint32>(values[0]));
            const int32 length = fromString<int32>(values[2]);
            addType(*map, values[1], oid, length);
        }
    }
    // Added after the catalogue, so a catalogue entry for the same OID wins.
    addType(*map, "VARCHAR", 705, -1);
    addType(*map, "VARCHAR", 1015, -1);
    addType(*map, "INTERVAL", 1186, -1);
    return map;
}

Ptr<Vector<String>> PgDecoder::decodeRow(const String& row) const {
    Ptr<Vector<String>> values(new Vector<String>());
    const bool ok = walkRow(rowHeader_, row.data(), row.size(),
                            [&values](const char*, const char* bytes, int32 length) {
                                if (length < 0) {
                                    values->emplace_back();
                                } else {
                                    values->emplace_back(bytes, static_cast<uint32>(length));
                                }
                            });
    // A failed walk throws away the values already decoded and returns null.
    return ok ? values : Ptr<Vector<String>>();
}

Ptr<Vector<const char*>> PgDecoder::decodeRowPointers(const char* row, uint64_t size) const {
    return decodeRowPointers(rowHeader_, row, size);
}

Ptr<Vector<const char*>> PgDecoder::decodeRowPointers(const Ptr<RowHeader>& rowHeader,
                                                      const char* row, uint64_t size) {
    Ptr<Vector<const char*>> pointers(new Vector<const char*>());
    const bool ok = walkRow(rowHeader, row, size,
                            [&pointers](const char* lengthWord, const char*, int32 length) {
                                // Stores the address of the length word, not of the value bytes,
                                // so callers read the length themselves; a NULL gives nullptr.
                                pointers->push_back(length < 0 ? nullptr : lengthWord);
                            });
    return ok ? pointers : Ptr<Vector<const char*>>();
}

} // namespace pgdecoder
} // namespace oxlen
