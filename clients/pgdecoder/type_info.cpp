/*
 * The only way to build a TypeInfo, since its constructor is private.
 */
#include "clients/pgdecoder/type_info.h"

namespace oxlen {
namespace pgdecoder {

Ptr<TypeInfo> TypeInfo::create(const String& name, int32 oid, int32 length) {
    return new TypeInfo(name, oid, length);
}

} // namespace pgdecoder
} // namespace oxlen
