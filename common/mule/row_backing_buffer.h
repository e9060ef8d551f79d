// mule::RowBackingBuffer: the raw rows of a fetch in one contiguous block,
// indexed.
//
// Raw rows are records of a big-endian int32 body length (0 or more) and the
// body (one DataRow body), back to back, ending exactly after the last one.
// Raw rows that arrive as one slice are used in place; rows spread over
// several slices are copied once.
//
// The rows come from the peer, so their lengths are checked: create() gives
// null when the bytes are not whole records (a length field cut short, a
// negative length, or one that runs past the end); nothing past the data is
// ever read.
//
// Immutable after construction; may be read from any thread that holds a
// reference. Row i's body is rows()[i].size bytes at rows()[i].start + 4,
// valid as long as the buffer lives.
#ifndef OXLEN_COMMON_MULE_ROW_BACKING_BUFFER_H
#define OXLEN_COMMON_MULE_ROW_BACKING_BUFFER_H

#include <vector>

#include "common/base/iobuffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"

namespace oxlen {
namespace mule {

class RowBackingBuffer : public PtrInterface<RowBackingBuffer> {
public:
    struct RowEntry {
        const char* start; // the record's length field
        int64 size;        // the body's length
        const char* body() const { return start + 4; }
    };

    // Over raw rows received as a fetch attachment (not null). Null when the
    // bytes are not whole records.
    static Ptr<RowBackingBuffer> create(const Ptr<IOBuffer>& rawRows);
    // Over the rows field of fetch replies, each String one row body.
    static Ptr<RowBackingBuffer> create(const Vector<String>& rows);

    // Fills `entries` with one entry per whole record of data[0, size).
    // Returns false at the first record that is not whole (the entries
    // before it are kept); true when the data end exactly after a record.
    static bool findRowOffsets(const char* data, int64 size, std::vector<RowEntry>& entries);

    const std::vector<RowEntry>& rows() const { return rowEntries_; }
    int64 rowCount() const { return static_cast<int64>(rowEntries_.size()); }
    const char* data() const { return data_; }
    int64 dataSize() const { return dataSize_; }
    // Whether the bytes were copied (several slices) or used in place.
    bool copied() const { return flatRows_ != nullptr; }

private:
    explicit RowBackingBuffer(const Ptr<IOBuffer>& rawRows);

    Ptr<IOBuffer> rawRows_;
    Ptr<String> flatRows_;
    std::vector<RowEntry> rowEntries_;
    const char* data_ = nullptr;
    int64 dataSize_ = 0;
    bool wellFormed_ = false;
};

} // namespace mule
} // namespace oxlen

#endif
