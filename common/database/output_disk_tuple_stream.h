// An output tuple stream: row data written to a data file or to standard
// output, optionally gzip- or bzip2-compressed on the way.
//
// Calling order: create, any number of write, close, release. Bytes are
// buffered (1 MiB at the descriptor, written in blocks of that size) and
// reach the file unchanged: no newline translation, NUL bytes included with
// the length forms.
//
// close() is the only way to learn that all data arrived: it flushes and ends
// the chain (a compressor writes its trailer), closes the file, and reports
// any failure on the way as IoException: a failed write of buffered data (a
// full disk, a closed pipe) with the same text as a failed write(), a
// failure of ending the chain or of closing the file as
// "DiskTupleStream:473". This holds for standard output as well, which is
// flushed but not closed. A closed stream takes no more data. The destructor closes a stream that
// is still open but cannot report anything.
//
// A file that is created gets the permissions 0666 less the umask, as a
// shell redirection would give it.
#ifndef OXLEN_COMMON_DATABASE_OUTPUT_DISK_TUPLE_STREAM_H
#define OXLEN_COMMON_DATABASE_OUTPUT_DISK_TUPLE_STREAM_H

#include <cstdint>
#include <cstring>
#include <streambuf>

#include <boost/iostreams/filtering_stream.hpp>

#include "common/database/disk_tuple_stream.h"

namespace oxlen {
namespace db {

class OutputDiskTupleStream : public DiskTupleStream {
public:
    // Opens the sink: standard output for STDOUT_STREAM_NAME (the open mode is
    // not checked then), else the file in mode Append or Write. Throws
    // InvalidArgument "DiskTupleStream:304" for another mode (nothing is
    // opened), IoException "Could not open file <name> for appending|writing,
    // error is: <system text>" when the open fails, IoException
    // "DiskTupleStream:394" when the stream cannot be set up.
    static Ptr<OutputDiskTupleStream> create(const String& fileName, int openMode, int compression);

    ~OutputDiskTupleStream() override;

    // Writes exactly `length` bytes.
    OutputDiskTupleStream& write(const char* data, uint64_t length);
    // Writes all bytes of the text, NUL bytes included.
    OutputDiskTupleStream& write(const String& text);
    // Writes a NUL-terminated text without its NUL.
    OutputDiskTupleStream& write(const char* text);
    // The row road, once per row: copies the bytes straight into the chain's
    // buffer when they fit its free room, without a call into the chain, and
    // returns true. False, with nothing written, otherwise and for a stream
    // that is closed or has failed: the caller then uses write(), which
    // makes room or reports the failure.
    bool appendInPlace(const char* data, uint64_t length) noexcept {
        if (closed_ || status_.error != 0 || !filterStream_.good() || length == 0) return false;
        return PutArea::put(*front_, data, length);
    }

    void close() override;

private:
    OutputDiskTupleStream(const String& fileName, int fd, int openMode, int compression);

    [[noreturn]] void throwWriteFailure(const String& failureText) const;

    // A stream buffer's put area as sputc uses it: the room between its next
    // and its end pointer, open to derived classes only.
    struct PutArea : std::streambuf {
        static bool put(std::streambuf& buffer, const char* data, uint64_t length) {
            char* next = (buffer.*&PutArea::pptr)();
            if (static_cast<uint64_t>((buffer.*&PutArea::epptr)() - next) < length) return false;
            std::memcpy(next, data, length);
            (buffer.*&PutArea::pbump)(static_cast<int>(length));
            return true;
        }
    };

    boost::iostreams::filtering_ostream filterStream_;
    // The chain's first buffer, where write() puts the bytes; the chain
    // keeps it until close() ends the chain.
    std::streambuf* front_;
    bool closed_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_OUTPUT_DISK_TUPLE_STREAM_H
