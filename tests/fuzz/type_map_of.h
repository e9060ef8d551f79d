// The type map a decoder is given in the fuzzers of the row description and
// the fetched rows, written as a table of the types it knows.
#ifndef OXLEN_TESTS_FUZZ_TYPE_MAP_OF_H
#define OXLEN_TESTS_FUZZ_TYPE_MAP_OF_H

#include <initializer_list>

#include "clients/pgdecoder/type_info.h"
#include "common/base/ptr.h"

namespace oxlen {
namespace fuzz {

struct KnownType {
    const char* name;
    int32 oid;
    int32 length;
};

// A new map holding exactly `types`, keyed by OID.
inline Ptr<pgdecoder::TypeMap> typeMapOf(std::initializer_list<KnownType> types) {
    Ptr<pgdecoder::TypeMap> map(new pgdecoder::TypeMap());
    for (const KnownType& type : types)
        (*map)[type.oid] = pgdecoder::TypeInfo::create(type.name, type.oid, type.length);
    return map;
}

} // namespace fuzz
} // namespace oxlen

#endif // OXLEN_TESTS_FUZZ_TYPE_MAP_OF_H
