// Bounds-checked reading of the big-endian integers and byte runs of the
// PostgreSQL wire format (RowDescription and DataRow bodies).
//
// Every read first checks that the bytes are there: a read that would run
// past the end returns false and leaves the position unchanged, so a body
// whose counts or lengths do not match its size is refused, never read past.
// The reader does not own the bytes; they must outlive it.
#ifndef OXLEN_CLIENTS_PGDECODER_WIRE_READER_H
#define OXLEN_CLIENTS_PGDECODER_WIRE_READER_H

#include <cstdint>

namespace oxlen {
namespace pgdecoder {

class WireReader {
public:
    WireReader(const char* data, uint64_t size) : data_(data), size_(size), pos_(0) {}

    bool readInt16(int16_t& value);
    bool readInt32(int32_t& value);
    // A view of the next `count` bytes, which are consumed.
    bool readBytes(uint64_t count, const char*& bytes);
    // A view of the bytes up to the next NUL; the NUL is consumed too.
    bool readNulTerminated(const char*& bytes, uint64_t& count);

    uint64_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }

private:
    const char* data_;
    uint64_t size_;
    uint64_t pos_;
};

} // namespace pgdecoder
} // namespace oxlen

#endif // OXLEN_CLIENTS_PGDECODER_WIRE_READER_H
