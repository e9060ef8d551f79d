// libFuzzer entry: arbitrary bytes as a RowDescription body.
//
// RowHeader::initialize reads the body into a header that already describes
// the columns of an earlier result (two text columns). Nothing may crash or
// trip an assertion, and:
//   - a refused body leaves the header as it was;
//   - an accepted body is described whole: its columns, written back in the
//     wire layout, give the body byte for byte, each column is in the text
//     format, and its type name is the type map's, or "varchar" for a type
//     the map does not know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/pgdecoder/row_header.h"
#include "tests/fuzz/type_map_of.h"

namespace {

using namespace oxlen;
using oxlen::pgdecoder::ColumnInfo;
using oxlen::pgdecoder::RowHeader;
using oxlen::pgdecoder::TypeMap;

void put16(std::string& out, int16 v) {
    out += static_cast<char>(static_cast<uint16_t>(v) >> 8);
    out += static_cast<char>(v);
}

void put32(std::string& out, int32 v) {
    const uint32_t u = static_cast<uint32_t>(v);
    out += static_cast<char>(u >> 24);
    out += static_cast<char>(u >> 16);
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u);
}

std::string column(const char* name, int32 typeOid, int16 typeLength) {
    std::string out(name);
    out += '\0';
    put32(out, 16384);
    put16(out, 1);
    put32(out, typeOid);
    put16(out, typeLength);
    put32(out, -1);
    put16(out, 0);
    return out;
}

const std::string& earlierDescription() {
    static const std::string body = [] {
        std::string out;
        put16(out, 2);
        return out + column("id", 23, 4) + column("note", 25, -1);
    }();
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ptr<TypeMap> map = fuzz::typeMapOf({{"int4", 23, 4}, {"text", 25, -1}});
    Ptr<RowHeader> header(new RowHeader());
    header->typeMapIs(map);
    const std::string& earlier = earlierDescription();
    if (!header->initialize(String(earlier.data(), static_cast<uint32>(earlier.size()))))
        std::abort();
    const Ptr<Vector<Ptr<ColumnInfo>>> before = header->columns();

    const String body(reinterpret_cast<const char*>(data), static_cast<uint32>(size));
    if (!header->initialize(body)) {
        if (header->numColumns() != 2 || header->columns() != before || before->size() != 2)
            std::abort();
        return 0;
    }
    const Ptr<Vector<Ptr<ColumnInfo>>>& columns = header->columns();
    if (!columns || header->numColumns() <= 0 ||
        columns->size() != static_cast<size_t>(header->numColumns())) {
        std::abort();
    }
    std::string again;
    put16(again, header->numColumns());
    for (const Ptr<ColumnInfo>& info : *columns) {
        if (info->formatCode() != 0) std::abort();
        TypeMap::const_iterator known = map->find(info->typeOid());
        const String expected = known != map->end() ? known->second->name() : String("varchar");
        if (info->typeName() != expected) std::abort();
        again.append(info->name().data(), info->name().size());
        again += '\0';
        put32(again, info->tableOid());
        put16(again, info->attributeNumber());
        put32(again, info->typeOid());
        put16(again, info->typeLength());
        put32(again, info->typeModifier());
        put16(again, info->formatCode());
    }
    if (again.size() != size || again.compare(0, size, body.data(), size) != 0) std::abort();
    return 0;
}
