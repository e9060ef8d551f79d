// One data type of the server's type catalogue, and the type map that a
// database connection builds once from that catalogue: type OID to TypeInfo.
// The map is shared read-only by every row header of the connection.
#ifndef OXLEN_CLIENTS_PGDECODER_TYPE_INFO_H
#define OXLEN_CLIENTS_PGDECODER_TYPE_INFO_H

#include <functional>

#include "common/base/hash_map.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace pgdecoder {

class TypeInfo : public PtrInterface<TypeInfo> {
public:
    static Ptr<TypeInfo> create(const String& name, int32 oid, int32 length);

    const String& name() const { return name_; }
    int32 oid() const { return oid_; }
    int32 length() const { return length_; }

private:
    TypeInfo(const String& name, int32 oid, int32 length)
        : name_(name), oid_(oid), length_(length) {}

    String name_;
    int32 oid_;
    int32 length_;
};

using TypeMap = HashMap<int, Ptr<TypeInfo>, Hash64<int>, std::equal_to<int>>;

} // namespace pgdecoder
} // namespace oxlen

#endif // OXLEN_CLIENTS_PGDECODER_TYPE_INFO_H
