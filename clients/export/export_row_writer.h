// The per-table export's row sink: each COPY OUT row, handed over straight
// from the connection's inbound buffer, is copied once into the current
// output's buffer. With a per-file row limit the next output is opened only
// when a row arrives after the limit was reached, before that row is
// written, so no empty trailing file is made; a negative limit never matches.
//
// row() must not throw (the COPY reader calls it between its own steps): a
// failure to write or to change files is kept, row() returns false so that
// the reader stops, and rethrowFailure() passes it on unchanged.
#ifndef OXLEN_CLIENTS_EXPORT_EXPORT_ROW_WRITER_H
#define OXLEN_CLIENTS_EXPORT_EXPORT_ROW_WRITER_H

#include <cstdint>
#include <exception>
#include <functional>

#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/database/output_disk_tuple_stream.h"

namespace oxlen {
namespace muleclient {

class ExportRowWriter {
public:
    // Opens output number n (0, 1, ...); may throw.
    using Opener = std::function<Ptr<db::OutputDiskTupleStream>(int64 n)>;

    // Opens output `firstFile` at once (exceptions pass on) and counts on
    // from `rowsInFirstFile` rows in it. The export starts at 0 and 0; tests
    // start near the edge of the counters' range, which no number of rows
    // that a test can send would reach.
    ExportRowWriter(Opener open, const Maybe<int64>& maxTuples, int64 firstFile = 0,
                    int64 rowsInFirstFile = 0);

    // One row of `n` bytes; false after a failure (see above).
    bool row(const uint8_t* data, uint32_t n) noexcept {
        if (rowsInFile_ != limit_ &&
            output_->appendInPlace(reinterpret_cast<const char*>(data), n)) {
            ++rowsInFile_;
            return true;
        }
        return rowSlowly(data, n);
    }

    // Throws the failure that row() kept, if any.
    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    // Closes the current output (reporting a failed final write) and lets
    // it go.
    void finish();

private:
    // row() when the file is full, the output's buffer has no room, or a
    // failure has been kept.
    bool rowSlowly(const uint8_t* data, uint32_t n) noexcept;

    Opener open_;
    int64 limit_;
    int64 fileNumber_;
    int64 rowsInFile_;
    Ptr<db::OutputDiskTupleStream> output_;
    std::exception_ptr failure_;
};

} // namespace muleclient
} // namespace oxlen

#endif // OXLEN_CLIENTS_EXPORT_EXPORT_ROW_WRITER_H
