#include "common/database/output_disk_tuple_stream.h"

#include <exception>
#include <ios>

#include <boost/iostreams/filter/bzip2.hpp>
#include <boost/iostreams/filter/gzip.hpp>

#include "common/base/exceptions.h"
#include "common/database/descriptor_sink.h"
#include "common/platform/errno_text.h"
#include "common/platform/file_descriptor.h"

namespace oxlen {
namespace db {

namespace {

// The compressors' own buffers.
constexpr std::streamsize kBufferSize = 4096;
// Rows reach the descriptor in blocks of this size: one write() per 4 KiB
// cost a gigabyte export about as much system time as the rest of the
// program did.
constexpr std::streamsize kDeviceBufferSize = 1 << 20;
constexpr int kBzip2BlockSize = 9;
constexpr int kBzip2WorkFactor = 30;

String errnoString(int error) { return String(platform::errnoText(error)); }

} // namespace

Ptr<OutputDiskTupleStream> OutputDiskTupleStream::create(const String& fileName, int openMode,
                                                         int compression) {
    int fd = platform::kStandardOutput;
    if (fileName != STDOUT_STREAM_NAME) {
        if (openMode != Append && openMode != Write) {
            OXLEN_THROW(InvalidArgument, "DiskTupleStream", 304);
        }
        int error = 0;
        fd = platform::openForWriting(fileName, openMode == Append, error);
        if (fd < 0) {
            throw IoException(
                "Could not open file " + fileName +
                (openMode == Append ? " for appending, error is: " : " for writing, error is: ") +
                errnoString(error));
        }
    }
    try {
        return new OutputDiskTupleStream(fileName, fd, openMode, compression);
    } catch (const std::ios_base::failure&) {
        int ignored = 0;
        if (fd >= 3) platform::closeDescriptor(fd, ignored);
        OXLEN_THROW(IoException, "DiskTupleStream", 394);
    } catch (...) {
        int ignored = 0;
        if (fd >= 3) platform::closeDescriptor(fd, ignored);
        throw;
    }
}

OutputDiskTupleStream::OutputDiskTupleStream(const String& fileName, int fd, int openMode,
                                             int compression)
    : DiskTupleStream(fileName, fd, openMode, compression), front_(nullptr), closed_(false) {
    namespace io = boost::iostreams;
    if (compression == Gzip) {
        filterStream_.push(io::gzip_compressor(io::gzip_params(), kBufferSize));
    } else if (compression == Bzip2) {
        filterStream_.push(
            io::bzip2_compressor(io::bzip2_params(kBzip2BlockSize, kBzip2WorkFactor), kBufferSize));
    }
    filterStream_.push(DescriptorSink(&status_), kDeviceBufferSize);
    filterStream_.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    front_ = filterStream_.rdbuf();
}

OutputDiskTupleStream::~OutputDiskTupleStream() {
    try {
        close();
    } catch (...) {
        // Only an explicit close() can report; see the header.
    }
}

void OutputDiskTupleStream::throwWriteFailure(const String& failureText) const {
    throw IoException("Error occurred while writing to stream for file " + fileName_ +
                      " (error is: " + failureText + ")");
}

OutputDiskTupleStream& OutputDiskTupleStream::write(const char* data, uint64_t length) {
    if (closed_) throwWriteFailure("the stream is closed");
    try {
        // Rows go straight to the chain's buffer: std::ostream::write would
        // build a sentry per row. Failures end as they would in write(): the
        // stream is marked bad (which throws, exceptions being on) and the
        // chain's own exception passes on.
        const std::streamsize n = static_cast<std::streamsize>(length);
        if (!filterStream_.good()) {
            filterStream_.write(data, n);
        } else {
            std::streamsize written = 0;
            try {
                written = filterStream_.rdbuf()->sputn(data, n);
            } catch (...) {
                try {
                    filterStream_.setstate(std::ios_base::badbit);
                } catch (const std::ios_base::failure&) {}
                throw;
            }
            if (written != n) filterStream_.setstate(std::ios_base::badbit);
        }
    } catch (const std::exception& e) {
        throwWriteFailure(status_.error != 0 ? errnoString(status_.error) : String(e.what()));
    }
    // The device's failure may have been swallowed on the way up.
    if (status_.error != 0) throwWriteFailure(errnoString(status_.error));
    return *this;
}

OutputDiskTupleStream& OutputDiskTupleStream::write(const String& text) {
    return write(text.data(), text.size());
}

OutputDiskTupleStream& OutputDiskTupleStream::write(const char* text) {
    if (text == nullptr) throwWriteFailure("null text");
    return write(text, std::char_traits<char>::length(text));
}

void OutputDiskTupleStream::close() {
    if (closed_) return;
    closed_ = true;
    bool chainFailed = false;
    try {
        filterStream_.flush();
    } catch (const std::exception&) {
        chainFailed = true;
    }
    if (!endChain(filterStream_)) chainFailed = true;
    const int closeError = releaseDescriptor();
    const bool failed = chainFailed || status_.error != 0 || closeError != 0;
    if (!failed) return;
    // A failed write of buffered rows is reported as the write it is, with
    // the file's name and the system's reason (a full disk, a closed pipe):
    // with a 1 MiB buffer most rows of a small file reach the descriptor only
    // here. Ending the chain itself (the compressor's end, the descriptor's
    // close) has its own fixed text.
    if (status_.error != 0) throwWriteFailure(errnoString(status_.error));
    OXLEN_THROW(IoException, "DiskTupleStream", 473);
}

} // namespace db
} // namespace oxlen
