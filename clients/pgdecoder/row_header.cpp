#include "clients/pgdecoder/row_header.h"

#include "clients/pgdecoder/wire_reader.h"

namespace oxlen {
namespace pgdecoder {

namespace {

constexpr uint64_t kMinColumnEntrySize = 19;

} // namespace

bool RowHeader::initialize(const String& rowDescription) {
    if (rowDescription.empty()) return false;
    WireReader reader(rowDescription.data(), rowDescription.size());
    int16 count = 0;
    if (!reader.readInt16(count) || count <= 0) return false;
    if (typeMap_ == nullptr) return false;
    // Each entry takes at least its name's NUL and 18 bytes of numbers: a
    // count the body cannot hold is refused before it sizes anything.
    if (reader.remaining() / kMinColumnEntrySize < static_cast<uint64_t>(count)) return false;
    Ptr<Vector<Ptr<ColumnInfo>>> columns(new Vector<Ptr<ColumnInfo>>());
    columns->reserve(static_cast<size_t>(count));
    for (int16 i = 0; i < count; ++i) {
        const char* name = nullptr;
        uint64_t nameLength = 0;
        int32 tableOid = 0, typeOid = 0, typeModifier = 0;
        int16 attributeNumber = 0, typeLength = 0, formatCode = 0;
        if (!reader.readNulTerminated(name, nameLength) || !reader.readInt32(tableOid) ||
            !reader.readInt16(attributeNumber) || !reader.readInt32(typeOid) ||
            !reader.readInt16(typeLength) || !reader.readInt32(typeModifier) ||
            !reader.readInt16(formatCode)) {
            return false;
        }
        // Only the text format is decoded; a binary column would be read as
        // text and give wrong values, so the whole description is refused.
        if (formatCode != 0) return false;
        String typeName("varchar");
        TypeMap::const_iterator found = typeMap_->find(typeOid);
        if (found != typeMap_->end()) typeName = found->second->name();
        columns->push_back(new ColumnInfo(String(name, static_cast<uint32>(nameLength)), tableOid,
                                          attributeNumber, typeOid, typeName, typeLength,
                                          typeModifier, formatCode));
    }
    if (!reader.atEnd()) return false;
    numColumns_ = count;
    columns_ = columns;
    return true;
}

} // namespace pgdecoder
} // namespace oxlen
