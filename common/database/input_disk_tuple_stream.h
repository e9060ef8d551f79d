// An input tuple stream: row data read line by line from a data file or from
// standard input, optionally gzip- or bzip2-decompressed on the way.
//
// read() gives one line at a time, with its line feed when it had one (a
// last line without one comes without). When nothing more could be read the
// line is empty and endOfInput() is true.
#ifndef OXLEN_COMMON_DATABASE_INPUT_DISK_TUPLE_STREAM_H
#define OXLEN_COMMON_DATABASE_INPUT_DISK_TUPLE_STREAM_H

#include <cstdint>

#include <boost/iostreams/filtering_stream.hpp>

#include "common/database/disk_tuple_stream.h"

namespace oxlen {
namespace db {

class InputDiskTupleStream : public DiskTupleStream {
public:
    // Standard input for STDIN_STREAM_NAME, else the file opened read-only.
    // Throws IoException "Could not open file <name> for reading, error is:
    // <system text>" when the open fails, IoException "DiskTupleStream:214"
    // when the stream cannot be set up.
    static Ptr<InputDiskTupleStream> create(const String& fileName, int compression);

    ~InputDiskTupleStream() override;

    // Replaces `line` with the next line. Throws IoException "Error occurred
    // while reading from stream for file <name> (error is: <text>)" when the
    // read or the decompression fails.
    InputDiskTupleStream& read(String& line);

    // The descriptor's offset when the stream reads a regular file, else 0.
    int64_t position() const;

    // Ends the stream and closes the file (standard input stays open); a
    // failure is IoException "DiskTupleStream:443".
    void close() override;

    bool endOfInput() const { return endOfInput_; }
    // The size of a regular file at creation; 0 for anything else.
    int64_t fileSize() const { return fileSize_; }

private:
    InputDiskTupleStream(const String& fileName, int fd, int compression);

    boost::iostreams::filtering_istream filterStream_;
    bool closed_;
    bool endOfInput_;
    int64_t fileSize_;
};

} // namespace db
} // namespace oxlen

#endif // OXLEN_COMMON_DATABASE_INPUT_DISK_TUPLE_STREAM_H
