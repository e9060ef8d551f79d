// One column of a RowDescription: the entry's fields as the server sent
// them, and the type name that the connection's type map gives its type OID
// ("varchar" when the map does not know it). Read-only after construction.
#ifndef OXLEN_CLIENTS_PGDECODER_COLUMN_INFO_H
#define OXLEN_CLIENTS_PGDECODER_COLUMN_INFO_H

#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace pgdecoder {

class ColumnInfo : public PtrInterface<ColumnInfo> {
public:
    ColumnInfo(const String& name, int32 tableOid, int16 attributeNumber, int32 typeOid,
               const String& typeName, int16 typeLength, int32 typeModifier, int16 formatCode)
        : name_(name),
          tableOid_(tableOid),
          attributeNumber_(attributeNumber),
          typeOid_(typeOid),
          typeName_(typeName),
          typeLength_(typeLength),
          typeModifier_(typeModifier),
          formatCode_(formatCode) {}

    const String& name() const { return name_; }
    int32 tableOid() const { return tableOid_; }
    int16 attributeNumber() const { return attributeNumber_; }
    int32 typeOid() const { return typeOid_; }
    const String& typeName() const { return typeName_; }
    int16 typeLength() const { return typeLength_; }
    int32 typeModifier() const { return typeModifier_; }
    int16 formatCode() const { return formatCode_; }

private:
    String name_;
    int32 tableOid_;
    int16 attributeNumber_;
    int32 typeOid_;
    String typeName_;
    int16 typeLength_;
    int32 typeModifier_;
    int16 formatCode_;
};

} // namespace pgdecoder
} // namespace oxlen

#endif // OXLEN_CLIENTS_PGDECODER_COLUMN_INFO_H
