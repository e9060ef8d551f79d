// A tuple stream: a named sink or source of row data on the local machine, a
// data file or one of the process's standard streams, optionally compressed
// with gzip or bzip2. OutputDiskTupleStream and InputDiskTupleStream are the
// two directions.
//
// The name STDOUT_STREAM_NAME ("--stdout--") makes an output stream write to
// standard output, STDIN_STREAM_NAME ("--stdin--") makes an input stream read
// standard input (exact comparison). Standard streams are never closed by a
// stream.
#ifndef OXLEN_COMMON_DATABASE_DISK_TUPLE_STREAM_H
#define OXLEN_COMMON_DATABASE_DISK_TUPLE_STREAM_H

#include <exception>

#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/database/descriptor_status.h"

namespace oxlen {
namespace db {

extern const String STDOUT_STREAM_NAME; // "--stdout--"
extern const String STDIN_STREAM_NAME;  // "--stdin--"

class DiskTupleStream : public PtrInterface<DiskTupleStream> {
public:
    enum OpenMode { Append = 1, Write = 2 };
    // Any other value is treated as None.
    enum Compression { None = 0, Gzip = 1, Bzip2 = 2 };

    // Ends the stream's data; see the two directions.
    virtual void close() = 0;
    // True from a successful create until the object is destroyed: a stream
    // exists only once create succeeded, and close() ends its data, not it.
    bool isOpen() const { return true; }

    // The name as the caller gave it (a path or a standard-stream name).
    const String& fileName() const { return fileName_; }
    int fd() const { return status_.fd; }
    int openMode() const { return openMode_; }
    int compression() const { return compression_; }

protected:
    DiskTupleStream(const String& fileName, int fd, int openMode, int compression);

    // Closes the descriptor unless it is a standard stream; returns 0 or the
    // error number of a failed close. Afterwards fd() is -1.
    int releaseDescriptor();

    // Closes every element of a Boost filter chain, then empties it (a
    // compressor writes its remaining data and its trailer). Returns false
    // when a step failed; the chain is empty either way.
    template <class Chain>
    static bool endChain(Chain& chain) {
        bool ok = true;
        try {
            chain.reset();
        } catch (const std::exception&) {
            // The failed close leaves the chain closed but not yet emptied.
            ok = false;
            try {
                chain.reset();
            } catch (const std::exception&) {}
        }
        return ok;
    }

    String fileName_;
    // Shared with the Boost device of the stream.
    DescriptorStatus status_;
    int openMode_;
    int compression_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_DISK_TUPLE_STREAM_H
