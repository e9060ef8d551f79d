/*
 * Indexes a block of length-prefixed row records so that each row body can be reached directly.
 * Both create() overloads end in the private constructor. It takes one contiguous view of the
 * bytes and keeps the source IOBuffer, or a flattened copy, alive while the index points into it.
 * It then parses that view with findRowOffsets, and create() turns a failed parse into null. The
 * Vector overload first encodes each String into the same record format.
 */
#include "common/mule/row_backing_buffer.h"

#include "common/base/assertions.h"
#include "common/base/big_endian.h"

namespace oxlen {
namespace mule {

Ptr<RowBackingBuffer> RowBackingBuffer::create(const Ptr<IOBuffer>& rawRows) {
    Ptr<RowBackingBuffer> buffer(new RowBackingBuffer(rawRows));
    // The records come from the peer: a malformed payload is an error for
    // the caller to report, never an assertion.
    if (!buffer->wellFormed_) return nullptr;
    return buffer;
}

Ptr<RowBackingBuffer> RowBackingBuffer::create(const Vector<String>& rows) {
    Ptr<String> flat(new String());
    uint64 total = 0;
    // Each row needs a 4-byte length field plus its body, so rows of 3 and 0 bytes reserve 11
    // bytes.
    for (const String& row : rows) total += 4 + row.size();
    flat->reserve(total);
    for (const String& row : rows) {
        uint32 n = static_cast<uint32>(row.size());
        flat->push_back(static_cast<char>(n >> 24));
        flat->push_back(static_cast<char>(n >> 16));
        flat->push_back(static_cast<char>(n >> 8));
        flat->push_back(static_cast<char>(n));
        flat->append(row);
    }
    Ptr<IOBuffer> io(new IOBuffer());
    // With no rows nothing is inserted, so findRowOffsets sees zero bytes and succeeds with no
    // rows.
    if (!flat->empty()) io->insert(0, flat, 0);
    return create(io);
}

RowBackingBuffer::RowBackingBuffer(const Ptr<IOBuffer>& rawRows) {
    OXLEN_ASSERT(rawRows != nullptr);
    IOBuffer::Accessor accessor(rawRows);
    dataSize_ = rawRows->size();
    if (rawRows->sliceCount() == 1) {
        int32 firstBufferSize = 0;
        data_ = accessor.data(&firstBufferSize);
        OXLEN_ASSERT(firstBufferSize == rawRows->size());
        rawRows_ = rawRows;
    } else if (dataSize_ > 0) {
        Ptr<String> scratch;
        data_ = accessor.data(static_cast<int32>(dataSize_), scratch);
        // The accessor may return a view into the buffer or a copy in scratch; only a copy has to
        // be held in flatRows_, which also makes copied() true.
        if (scratch && data_ == scratch->data()) flatRows_ = scratch;
        rawRows_ = rawRows;
    }
    wellFormed_ = findRowOffsets(data_, dataSize_, rowEntries_);
}

bool RowBackingBuffer::findRowOffsets(const char* data, int64 size,
                                      std::vector<RowEntry>& entries) {
    entries.clear();
    int64 offset = 0;
    while (offset < size) {
        if (size - offset < 4) return false;
        int32 length = static_cast<int32>(readBigEndian32(data + offset));
        const char* start = data + offset;
        offset += 4;
        // Comparing with the bytes left avoids computing offset + length; with size 9 a length of
        // 5 fits exactly (5 <= 9 - 4), while 6 fails here.
        if (length < 0 || length > size - offset) return false;
        entries.push_back(RowEntry{start, length});
        offset += length;
    }
    return true;
}

} // namespace mule
} // namespace oxlen
