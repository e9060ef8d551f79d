/*
 * Implements the first open, the final close and row()'s slow path, which changes files at the
 * limit and keeps any failure instead of throwing.
 */
#include "clients/export/export_row_writer.h"

#include <utility>

namespace oxlen {
namespace muleclient {

ExportRowWriter::ExportRowWriter(Opener open, const Maybe<int64>& maxTuples, int64 firstFile,
                                 int64 rowsInFirstFile)
    : open_(std::move(open)),
      limit_(maxTuples.hasValue() ? maxTuples.value() : -1),
      fileNumber_(firstFile),
      rowsInFile_(rowsInFirstFile) {
    // Opened before any row, so a table with no rows still leaves file 0 behind.
    output_ = open_(fileNumber_);
}

bool ExportRowWriter::rowSlowly(const uint8_t* data, uint32_t n) noexcept {
    if (failure_) return false;
    try {
        // With a limit of 2, the third row finds 2 rows counted, closes file 0 and opens file 1.
        if (rowsInFile_ == limit_) {
            output_->close();
            ++fileNumber_;
            output_ = open_(fileNumber_);
            rowsInFile_ = 0;
        }
        // The length form: a row is written whole, NUL bytes included.
        output_->write(reinterpret_cast<const char*>(data), n);
    } catch (...) {
        failure_ = std::current_exception();
        return false;
    }
    // Counted only after the write succeeds.
    ++rowsInFile_;
    return true;
}

void ExportRowWriter::finish() {
    output_->close();
    output_ = Ptr<db::OutputDiskTupleStream>();
}

} // namespace muleclient
} // namespace oxlen
