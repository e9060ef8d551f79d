// libFuzzer entry: arbitrary bytes as the rows of a fetch reply and the row
// description they are decoded against.
//
// Input: a 2-byte big-endian length L, L bytes of RowDescription body, one
// presentation byte (bits 0-3: 0 the rows arrive as one slice, else in slices
// of that many bytes; bit 7: the rows are also read as the data-type
// catalogue that makes the type map), then the raw rows of a fetch
// attachment (per row a big-endian int32 length and a DataRow body).
//
// The rows are indexed by RowBackingBuffer::create, as the fetch does, and
// every row is decoded both ways of PgDecoder. Nothing may crash or trip an
// assertion, and the parts must agree:
//   - create() refuses the rows exactly when findRowOffsets does on the same
//     bytes, and indexes the same rows however they were sliced;
//   - decodeRow and decodeRowPointers refuse the same rows, and give the
//     same values (a NULL and an empty value both read as empty);
//   - the catalogue either gives a type map holding the three types added
//     to every map, or throws its documented errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clients/pgdecoder/pg_decoder.h"
#include "clients/pgdecoder/row_header.h"
#include "common/base/exceptions.h"
#include "common/base/iobuffer.h"
#include "common/mule/row_backing_buffer.h"
#include "tests/fuzz/sliced_buffer.h"
#include "tests/fuzz/type_map_of.h"

namespace {

using namespace oxlen;
using oxlen::mule::RowBackingBuffer;
using oxlen::pgdecoder::PgDecoder;
using oxlen::pgdecoder::RowHeader;
using oxlen::pgdecoder::TypeMap;

uint32_t bigEndian32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

void checkCatalogue(const std::vector<RowBackingBuffer::RowEntry>& entries) {
    Ptr<Vector<String>> rows(new Vector<String>());
    for (const RowBackingBuffer::RowEntry& entry : entries)
        rows->push_back(String(entry.body(), static_cast<uint32>(entry.size)));
    try {
        Ptr<TypeMap> map = PgDecoder::buildTypeMap(rows);
        if (!map || map->find(705) == map->end() || map->find(1015) == map->end() ||
            map->find(1186) == map->end()) {
            std::abort();
        }
    } catch (const String::ConversionException&) {
    } catch (const DatabaseException&) {}
}

void checkRow(const PgDecoder& decoder, const char* body, int64 size) {
    Ptr<Vector<String>> values = decoder.decodeRow(String(body, static_cast<uint32>(size)));
    Ptr<Vector<const char*>> pointers =
        decoder.decodeRowPointers(body, static_cast<uint64_t>(size));
    if (!values != !pointers) std::abort();
    if (!values) return;
    if (values->size() != pointers->size() ||
        static_cast<int64>(values->size()) != decoder.rowHeader()->numColumns()) {
        std::abort();
    }
    for (size_t i = 0; i < values->size(); ++i) {
        const char* word = (*pointers)[i];
        const String& value = (*values)[i];
        if (word == nullptr) {
            if (!value.empty()) std::abort();
            continue;
        }
        // The length word and the value lie inside the row.
        if (word < body || word + 4 > body + size) std::abort();
        const uint32_t length = bigEndian32(word);
        if (length > static_cast<uint64_t>(body + size - (word + 4))) std::abort();
        if (value.size() != length || std::memcmp(value.data(), word + 4, length) != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t descLength = (size_t(data[0]) << 8) | data[1];
    if (size < 3 + descLength) return 0;
    const char* desc = reinterpret_cast<const char*>(data + 2);
    const uint8_t presentation = data[2 + descLength];
    const char* raw = desc + descLength + 1;
    const size_t rawSize = size - 3 - descLength;

    std::vector<RowBackingBuffer::RowEntry> flatEntries;
    const bool whole =
        RowBackingBuffer::findRowOffsets(raw, static_cast<int64>(rawSize), flatEntries);
    Ptr<RowBackingBuffer> rows =
        RowBackingBuffer::create(fuzz::slicedBuffer(raw, rawSize, presentation & 0x0f));
    if (whole != (rows != nullptr)) std::abort();
    if (presentation & 0x80) checkCatalogue(flatEntries);
    if (!rows) return 0;
    if (rows->rows().size() != flatEntries.size() ||
        rows->dataSize() != static_cast<int64>(rawSize)) {
        std::abort();
    }
    for (size_t i = 0; i < flatEntries.size(); ++i) {
        const RowBackingBuffer::RowEntry& entry = rows->rows()[i];
        if (entry.size != flatEntries[i].size ||
            entry.start - rows->data() != flatEntries[i].start - raw ||
            std::memcmp(entry.body(), flatEntries[i].body(), static_cast<size_t>(entry.size)) !=
                0) {
            std::abort();
        }
    }

    Ptr<RowHeader> header(new RowHeader());
    header->typeMapIs(fuzz::typeMapOf({{"int4", 23, 4}, {"text", 25, -1}, {"varchar", 1043, -1}}));
    if (!header->initialize(String(desc, static_cast<uint32>(descLength)))) header = nullptr;
    const PgDecoder decoder(header);
    for (const RowBackingBuffer::RowEntry& entry : rows->rows())
        checkRow(decoder, entry.body(), entry.size);
    return 0;
}
