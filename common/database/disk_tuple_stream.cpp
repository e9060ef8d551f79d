/*
 * Holds the base constructor and the descriptor release of tuple streams. The descriptor is kept
 * in status_, so the stream and its Boost device see the same value.
 */
#include "common/database/disk_tuple_stream.h"

#include "common/platform/file_descriptor.h"

namespace oxlen {
namespace db {

const String STDOUT_STREAM_NAME("--stdout--");
const String STDIN_STREAM_NAME("--stdin--");

DiskTupleStream::DiskTupleStream(const String& fileName, int fd, int openMode, int compression)
    : fileName_(fileName), openMode_(openMode), compression_(compression) {
    status_.fd = fd;
}

int DiskTupleStream::releaseDescriptor() {
    const int fd = status_.fd;
    status_.fd = -1;
    // Descriptors 0, 1 and 2 report success without being closed; fd() is -1 afterwards in every
    // case.
    if (fd < 3) return 0; // standard input, output and error stay open
    int error = 0;
    return platform::closeDescriptor(fd, error) == 0 ? 0 : error;
}

} // namespace db
} // namespace oxlen
