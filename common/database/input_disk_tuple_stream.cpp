/*
 * Reads row data line by line through a boost::iostreams chain: an optional gzip or bzip2
 * decompressor in front of a DescriptorSource that reads the descriptor. create opens the
 * descriptor, the constructor builds the chain, read pulls lines from it, and close ends the chain
 * and releases the descriptor. status_ is shared with the DescriptorSource, so the system error of
 * a failed read can reach the exception text. Only the first close does any work; later calls, the
 * destructor's included, return at once.
 */
#include "common/database/input_disk_tuple_stream.h"

#include <exception>
#include <ios>
#include <istream>
#include <string>

#include <boost/iostreams/filter/bzip2.hpp>
#include <boost/iostreams/filter/gzip.hpp>

#include "common/base/exceptions.h"
#include "common/database/descriptor_source.h"
#include "common/platform/errno_text.h"
#include "common/platform/file_descriptor.h"

namespace oxlen {
namespace db {

namespace {

// Serves both as the decompressor's buffer and as the buffer of the descriptor source.
constexpr std::streamsize kBufferSize = 4096;
constexpr std::streamsize kPutBackSize = 4;

} // namespace

Ptr<InputDiskTupleStream> InputDiskTupleStream::create(const String& fileName, int compression) {
    int fd = platform::kStandardInput;
    if (fileName != STDIN_STREAM_NAME) {
        int error = 0;
        fd = platform::openForReading(fileName, error);
        if (fd < 0) {
            throw IoException("Could not open file " + fileName +
                              " for reading, error is: " + String(platform::errnoText(error)));
        }
    }
    // A failure while building the chain closes the descriptor here, unless it is standard input.
    // A stream setup failure becomes DiskTupleStream:214; any other exception passes on unchanged.
    try {
        return new InputDiskTupleStream(fileName, fd, compression);
    } catch (const std::ios_base::failure&) {
        int ignored = 0;
        if (fd != platform::kStandardInput) platform::closeDescriptor(fd, ignored);
        OXLEN_THROW(IoException, "DiskTupleStream", 214);
    } catch (...) {
        int ignored = 0;
        if (fd != platform::kStandardInput) platform::closeDescriptor(fd, ignored);
        throw;
    }
}

InputDiskTupleStream::InputDiskTupleStream(const String& fileName, int fd, int compression)
    : DiskTupleStream(fileName, fd, 0, compression),
      closed_(false),
      endOfInput_(false),
      fileSize_(platform::regularFileSize(fd)) {
    namespace io = boost::iostreams;
    if (compression == Gzip) {
        filterStream_.push(io::gzip_decompressor(io::gzip::default_window_bits, kBufferSize));
    } else if (compression == Bzip2) {
        filterStream_.push(io::bzip2_decompressor(false, kBufferSize));
    }
    filterStream_.push(DescriptorSource(&status_), kBufferSize, kPutBackSize);
    // Only badbit throws. Reaching the end sets failbit, which read() tests for instead of
    // catching.
    filterStream_.exceptions(std::ios_base::badbit);
}

InputDiskTupleStream::~InputDiskTupleStream() {
    try {
        close();
    } catch (...) {}
}

InputDiskTupleStream& InputDiskTupleStream::read(String& line) {
    line.clear();
    if (closed_) {
        endOfInput_ = true;
        return *this;
    }
    try {
        std::getline(filterStream_, static_cast<std::string&>(line));
        // End of data shows as failbit with nothing extracted. Example: for the data "a\nb", reads
        // give "a\n", then "b" (eofbit without failbit, so no line feed is added), then an empty
        // line with endOfInput set.
        if (filterStream_.fail()) {
            // Nothing could be read: the end of the data.
            endOfInput_ = true;
            // Clearing the flags keeps the stream readable, so a further read again finds the end
            // and returns an empty line.
            filterStream_.clear();
        } else if (!filterStream_.eof()) {
            // getline stopped at a line feed, which it consumed.
            line.push_back('\n');
        }
    } catch (const std::exception& e) {
        // status_ is filled by the DescriptorSource, so a system error there is preferred over the
        // library's message.
        const String text =
            status_.error != 0 ? String(platform::errnoText(status_.error)) : String(e.what());
        throw IoException("Error occurred while reading from stream for file " + fileName_ +
                          " (error is: " + text + ")");
    }
    return *this;
}

int64_t InputDiskTupleStream::position() const {
    // fileSize_ is 0 for standard input and for non-regular files, and a negative fd means the
    // descriptor was released. The offset counts bytes taken from the descriptor, which are
    // compressed bytes when decompressing. It can run ahead of the lines returned by the amount
    // still buffered.
    if (fileSize_ == 0 || status_.fd < 0) return 0;
    return platform::currentOffset(status_.fd);
}

void InputDiskTupleStream::close() {
    if (closed_) return;
    // Set before anything can throw, so that a repeated call, or the destructor after a throwing
    // close, does nothing.
    closed_ = true;
    const bool chainFailed = !endChain(filterStream_);
    // Runs even when ending the chain failed, so the descriptor is released either way.
    const int closeError = releaseDescriptor();
    if (chainFailed || closeError != 0) OXLEN_THROW(IoException, "DiskTupleStream", 443);
}

} // namespace db
} // namespace oxlen
