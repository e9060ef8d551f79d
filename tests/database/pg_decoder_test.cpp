// Row decoding over hand-built protocol bodies; every byte is written here
// from the PostgreSQL 3.0 layouts (DataRow: int16 count, per value int32
// length or -1, bytes; RowDescription: int16 count, per column name NUL and
// 18 bytes of numbers). Real server bodies are decoded in the end-to-end
// tests.
#include "clients/pgdecoder/pg_decoder.h"

#include <initializer_list>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"

namespace oxlen {
namespace pgdecoder {
namespace {

// Big-endian bytes of the low 16 bits, so be16(-1) gives ff ff, which the protocol reads as -1.
std::string be16(int v) {
    return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}
// The cast to uint32 makes negatives wrap: be32(-1) is ff ff ff ff, the NULL length marker. The
// int64 0x80000000 becomes 80 00 00 00, which is negative as an int32.
std::string be32(int64_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xff),
                       static_cast<char>((u >> 8) & 0xff), static_cast<char>(u & 0xff)};
}

// A value: its text, or NULL when `isNull`.
struct V {
    std::string text;
    bool isNull = false;
};
const V kNull{"", true};

// Builds a DataRow body. A count of 0 or more replaces the count word so that it can disagree with
// the values, and the default -1 uses the number of values. For example, dataRow({{"ab"}, kNull})
// is 00 02, 00 00 00 02 'a' 'b', ff ff ff ff.
String dataRow(std::initializer_list<V> values, int count = -1) {
    std::string body = be16(count >= 0 ? count : static_cast<int>(values.size()));
    for (const V& v : values) {
        body += v.isNull ? be32(-1) : be32(static_cast<int64_t>(v.text.size())) + v.text;
    }
    return String(body);
}

// One RowDescription entry: the name and its NUL, table OID 16384, attribute number 2, the type
// OID, type length -1, modifier -1 and the format code (1 means binary). That is 4+2+4+2+4+2 = 18
// bytes after the NUL.
std::string column(const std::string& name, int typeOid, int format = 0) {
    return name + std::string(1, '\0') + be32(16384) + be16(2) + be32(typeOid) + be16(-1) +
           be32(-1) + be16(format);
}

String rowDescription(std::initializer_list<std::string> columns) {
    std::string body = be16(static_cast<int>(columns.size()));
    for (const std::string& c : columns) body += c;
    return String(body);
}

Ptr<Vector<String>> catalogue(std::initializer_list<String> rows) {
    Ptr<Vector<String>> v(new Vector<String>());
    for (const String& r : rows) v->push_back(r);
    return v;
}

// Returns null for an absent OID, so tests can assert that it is present instead of dereferencing
// end().
Ptr<TypeInfo> lookup(const Ptr<TypeMap>& map, int oid) {
    TypeMap::const_iterator it = map->find(oid);
    return it == map->end() ? Ptr<TypeInfo>() : it->second;
}

// An empty catalogue still gives three fixed entries: 705 and 1015 as VARCHAR and 1186 as
// INTERVAL, each with length -1.
TEST(PgDecoderTypeMap, FixedEntriesAddedOnlyWhereAbsent) {
    Ptr<TypeMap> empty = PgDecoder::buildTypeMap(catalogue({}));
    EXPECT_EQ(empty->size(), 3u);
    for (int oid : {705, 1015, 1186}) {
        SCOPED_TRACE(oid);
        Ptr<TypeInfo> info = lookup(empty, oid);
        ASSERT_TRUE(info != nullptr);
        EXPECT_EQ(info->name(), oid == 1186 ? "INTERVAL" : "VARCHAR");
        EXPECT_EQ(info->length(), -1);
    }

    // A row is read as OID, name and length, and any values after the third are ignored. Leading
    // spaces in the OID are accepted, and a repeated OID keeps the first row. The row for 1186
    // replaces the fixed entry. 4294967295 is stored under key -1. The size of 5 counts 1186, 23
    // and -1 plus the fixed 705 and 1015.
    Ptr<TypeMap> map = PgDecoder::buildTypeMap(catalogue({
        dataRow({{"1186"}, {"interval"}, {"16"}, {"ignored"}}),
        dataRow({{"  23"}, {"int4"}, {"4"}}),
        dataRow({{"23"}, {"second int4"}, {"8"}}),
        dataRow({{"4294967295"}, {"max"}, {"-1"}}),
    }));
    EXPECT_EQ(map->size(), 5u);
    EXPECT_EQ(lookup(map, 1186)->name(), "interval");
    EXPECT_EQ(lookup(map, 1186)->length(), 16);
    EXPECT_EQ(lookup(map, 23)->name(), "int4");
    EXPECT_EQ(lookup(map, 23)->length(), 4);
    EXPECT_EQ(lookup(map, -1)->name(), "max");
}

// A bad number (non-numeric OID or empty length) throws ConversionException. Structural faults
// throw DatabaseException: a missing value, a NULL name, the row cut to 20 of its 21 bytes, or an
// empty body.
TEST(PgDecoderTypeMap, BadRowsAreRefused) {
    EXPECT_THROW(PgDecoder::buildTypeMap(catalogue({dataRow({{"x23"}, {"int4"}, {"4"}})})),
                 String::ConversionException);
    EXPECT_THROW(PgDecoder::buildTypeMap(catalogue({dataRow({{"23"}, {"int4"}, {""}})})),
                 String::ConversionException);
    const String malformed[] = {
        dataRow({{"23"}, {"int4"}}),
        dataRow({{"23"}, kNull, {"4"}}),
        String(dataRow({{"23"}, {"int4"}, {"4"}}).substr(0, 20)),
        String(""),
    };
    for (const String& row : malformed) {
        SCOPED_TRACE(testing::PrintToString(row));
        try {
            PgDecoder::buildTypeMap(catalogue({row}));
            ADD_FAILURE() << "accepted";
        } catch (const DatabaseException& e) {
            EXPECT_EQ(e.message(), "Malformed data type catalogue row");
        }
    }
}

class RowHeaderTest : public ::testing::Test {
protected:
    // The map holds int4 for OID 23 plus the fixed entries. It is set before initialize, which
    // refuses any description without a map (see withoutMap below).
    RowHeaderTest()
        : map_(PgDecoder::buildTypeMap(catalogue({dataRow({{"23"}, {"int4"}, {"4"}})}))),
          header_(new RowHeader()) {
        header_->typeMapIs(map_);
    }

    Ptr<TypeMap> map_;
    Ptr<RowHeader> header_;
};

// Type names come from the map, but the length and modifier come from the description bytes (-1),
// not from the map length of 4. OID 25 is not in the map and is named "varchar" in lower case.
TEST_F(RowHeaderTest, NamesColumnsFromTheTypeMap) {
    ASSERT_TRUE(header_->initialize(rowDescription({column("id", 23), column("note", 25)})));
    EXPECT_EQ(header_->numColumns(), 2);
    ASSERT_EQ(header_->columns()->size(), 2u);
    const ColumnInfo& id = *header_->columns()->at(0);
    EXPECT_EQ(id.name(), "id");
    EXPECT_EQ(id.typeName(), "int4");
    EXPECT_EQ(id.typeOid(), 23);
    EXPECT_EQ(id.tableOid(), 16384);
    EXPECT_EQ(id.attributeNumber(), 2);
    EXPECT_EQ(id.typeLength(), -1);
    EXPECT_EQ(id.typeModifier(), -1);
    EXPECT_EQ(header_->columns()->at(1)->typeName(), "varchar");
}

// Each refused body returns false and keeps the earlier one-column header. The refused bodies are:
// empty, zero columns, negative count, truncated entry, count too large, trailing bytes, name
// without its NUL, and a binary-format column.
TEST_F(RowHeaderTest, RefusedDescriptionsLeaveTheHeaderUnchanged) {
    ASSERT_TRUE(header_->initialize(rowDescription({column("kept", 23)})));
    const std::string good = rowDescription({column("a", 23), column("b", 25)});
    const String refused[] = {
        String(""),
        rowDescription({}),
        String(be16(-1) + column("a", 23)),
        String(good.substr(0, good.size() - 1)),    // last column cut short
        String(be16(2) + column("a", 23)),          // count beyond the entries
        String(good + "x"),                         // bytes after the last column
        String(be16(1) + std::string("no-nul", 6)), // name without its NUL
        rowDescription({column("bin", 23, 1)}),     // binary format column
    };
    for (const String& body : refused) {
        SCOPED_TRACE(testing::PrintToString(body));
        EXPECT_FALSE(header_->initialize(body));
        EXPECT_EQ(header_->numColumns(), 1);
        EXPECT_EQ(header_->columns()->at(0)->name(), "kept");
    }
    // A header that never got a type map refuses even a good description, and its columns stay
    // null.
    Ptr<RowHeader> withoutMap(new RowHeader());
    EXPECT_FALSE(withoutMap->initialize(good));
    EXPECT_TRUE(withoutMap->columns() == nullptr);
}

TEST_F(RowHeaderTest, DecodesValuesAndRefusesMismatchedRows) {
    ASSERT_TRUE(
        header_->initialize(rowDescription({column("a", 25), column("b", 25), column("c", 25)})));
    PgDecoder decoder(header_);
    // Holds the values "abc", NULL and a present empty string.
    const String row = dataRow({{"abc"}, kNull, {""}});
    Ptr<Vector<String>> values = decoder.decodeRow(row);
    ASSERT_TRUE(values != nullptr);
    // decodeRow turns NULL into an empty string, the same as the present empty value.
    EXPECT_EQ(*values, std::vector<String>({"abc", "", ""}));

    // Each pointer points at a value's 4-byte length word, with null for NULL. Bytes 0-1 are the
    // count, 2-5 the length 3, 6-8 "abc" and 9-12 the NULL marker, so the third pointer is 2+4+3+4
    // = 13.
    Ptr<Vector<const char*>> pointers = decoder.decodeRowPointers(row.data(), row.size());
    ASSERT_TRUE(pointers != nullptr);
    ASSERT_EQ(pointers->size(), 3u);
    EXPECT_EQ(pointers->at(0), row.data() + 2);
    EXPECT_EQ(pointers->at(1), nullptr);
    EXPECT_EQ(pointers->at(2), row.data() + 2 + 4 + 3 + 4);

    const std::string good = row;
    // Both decoders must refuse every one of these: too few, too many or zero values, a row short
    // by one byte, a trailing byte, length -2, a length of 0x7fffffff with only three bytes, and
    // an empty body.
    const String refused[] = {
        dataRow({{"a"}, {"b"}}),
        dataRow({{"a"}, {"b"}, {"c"}, {"d"}}),
        dataRow({}),
        String(good.substr(0, good.size() - 1)),
        String(good + "x"),
        String(be16(3) + be32(-2) + be32(0) + be32(0)),
        String(be16(3) + be32(0x7fffffff) + "abc"),
        String(""),
    };
    for (const String& body : refused) {
        SCOPED_TRACE(testing::PrintToString(body));
        EXPECT_TRUE(decoder.decodeRow(body) == nullptr);
        EXPECT_TRUE(decoder.decodeRowPointers(body.data(), body.size()) == nullptr);
    }
    // A decoder built without a header refuses even a well-formed row.
    EXPECT_TRUE(PgDecoder(Ptr<RowHeader>()).decodeRow(row) == nullptr);
}

// Seeded mutations of well-formed bodies (flipped, dropped and inserted
// bytes, length words replaced by hostile values): a body is decoded
// consistently or refused, and nothing is read outside it (run under the
// sanitizers to see the latter).
TEST(PgDecoderMutations, DecodedOrRefusedNeverReadPast) {
    // The fixed seed makes any failure reproducible. The hostile lengths include the NULL marker
    // -1, values just below and at the int32 maximum, and 0x80000000, which be32 writes as a
    // negative int32.
    std::mt19937 random(20240611);
    const int64_t hostile[] = {-1, -2, 0, 1, 3, 100, 0x7ffffffc, 0x7fffffff, 0x80000000};
    Ptr<TypeMap> map = PgDecoder::buildTypeMap(catalogue({dataRow({{"23"}, {"int4"}, {"4"}})}));
    // Applies 0 to 2 edits to the body. Erase removes 1 to 3 bytes, clamped at the end, and a
    // hostile length word is written only where 4 bytes fit.
    auto mutate = [&](std::string& body) {
        for (int n = static_cast<int>(random() % 3); n > 0 && !body.empty(); --n) {
            const size_t at = random() % body.size();
            switch (random() % 4) {
                case 0: body[at] = static_cast<char>(random()); break;
                case 1: body.erase(at, 1 + random() % 3); break;
                case 2: body.insert(at, 1, static_cast<char>(random())); break;
                default:
                    if (at + 4 <= body.size()) body.replace(at, 4, be32(hostile[random() % 9]));
            }
        }
    };
    int decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        const int columns = 1 + static_cast<int>(random() % 4);
        // The description and the row start out consistent, with 1 to 4 int4 columns each, and are
        // then mutated independently of each other.
        std::string description = be16(columns), row = be16(columns);
        for (int c = 0; c < columns; ++c) {
            description += column("c" + std::to_string(c), 23);
            const std::string text(random() % 5, 'v');
            // About one value in four is NULL.
            row += random() % 4 == 0 ? be32(-1) : be32(static_cast<int64_t>(text.size())) + text;
        }
        mutate(description);
        mutate(row);
        Ptr<RowHeader> header(new RowHeader());
        header->typeMapIs(map);
        // A refused description leaves the header uninitialized, and the decoder must then refuse
        // the row.
        if (header->initialize(String(description))) {
            ASSERT_EQ(header->columns()->size(), static_cast<size_t>(header->numColumns()));
        }
        const String body(row);
        PgDecoder decoder(header);
        Ptr<Vector<String>> values = decoder.decodeRow(body);
        Ptr<Vector<const char*>> pointers = decoder.decodeRowPointers(body.data(), body.size());
        // Both decoders must agree on whether to accept or refuse the same body.
        ASSERT_EQ(values == nullptr, pointers == nullptr);
        if (values != nullptr) {
            ++decoded;
            ASSERT_EQ(values->size(), static_cast<size_t>(header->numColumns()));
            ASSERT_EQ(pointers->size(), values->size());
        }
        // The mutated row is also read as a catalogue row. Only the two exception types above may
        // come out, and any other exception fails the test.
        try {
            PgDecoder::buildTypeMap(catalogue({body}));
        } catch (const String::ConversionException&) {
        } catch (const DatabaseException&) {}
    }
    EXPECT_GT(decoded, 1000); // the mutations leave enough rows whole to decode
}

} // namespace
} // namespace pgdecoder
} // namespace oxlen
