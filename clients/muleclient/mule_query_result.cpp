/*
 * Builds a statement's result from the gathered row bytes and answers reads of it. The constructor
 * deep-copies the error information and puts an empty row buffer in place of a null one.
 * materializeRows runs the PgDecoder over each row entry, and value reads the decoded text. The
 * three error classes all go through errorState, which gives the SQL state only when
 * MuleInterface::hasError reports an error.
 */
#include "clients/muleclient/mule_query_result.h"

#include <stdexcept>

#include "common/mule/mule_interface.h"

namespace oxlen {
namespace muleclient {

MuleQueryResult::MuleQueryResult(const Ptr<Vector<String>>& columnNames,
                                 const Ptr<Vector<String>>& columnTypes,
                                 const Ptr<mule::RowBackingBuffer>& rowBuffer,
                                 const Ptr<pgdecoder::RowHeader>& rowHeader,
                                 const String& commandStatus,
                                 const Ptr<const queen::ClientsErrorInfo>& errInfo)
    : columnNames_(columnNames),
      columnTypes_(columnTypes),
      rowBuffer_(rowBuffer),
      commandStatus_(commandStatus),
      decoder_(new pgdecoder::PgDecoder(rowHeader)) {
    // Because of the copy, later changes to the connection's error object do not reach this
    // result.
    if (errInfo != nullptr) {
        errInfo_ = queen::ClientsErrorInfo::create();
        errInfo_->copyFrom(Ptr<const net::ProtocolMessage>(errInfo));
    }
    // An empty buffer keeps numRows and materializeRows working for results that carry only an
    // error.
    if (rowBuffer_ == nullptr) rowBuffer_ = mule::RowBackingBuffer::create(Vector<String>());
}

Ptr<MuleQueryResult> MuleQueryResult::create(const String& commandStatus,
                                             const Ptr<const queen::ClientsErrorInfo>& errInfo) {
    return new MuleQueryResult(nullptr, nullptr, nullptr, nullptr, commandStatus, errInfo);
}

bool MuleQueryResult::materializeRows() {
    Ptr<Vector<Ptr<Vector<String>>>> rows(new Vector<Ptr<Vector<String>>>());
    // rows_ is set only after every row decodes, so a failure leaves it null and value throws.
    rows->reserve(rowBuffer_->rows().size());
    for (const mule::RowBackingBuffer::RowEntry& entry : rowBuffer_->rows()) {
        const String body(entry.body(), static_cast<uint32>(entry.size));
        Ptr<Vector<String>> values = decoder_->decodeRow(body);
        if (values == nullptr) return false;
        rows->push_back(values);
    }
    rows_ = rows;
    return true;
}

// Counts raw row entries, not decoded rows.
uint64 MuleQueryResult::numRows() const { return rowBuffer_->rows().size(); }

String MuleQueryResult::value(uint32 row, uint32 column) const {
    if (rows_ == nullptr) throw std::out_of_range("MuleQueryResult::value: no decoded rows");
    return rows_->at(row)->at(column);
}

bool MuleQueryResult::errorState(String& code) const {
    if (!mule::MuleInterface::hasError(errInfo_)) return false;
    code = errInfo_->errState()->sqlStateCode();
    return true;
}

bool MuleQueryResult::isDataError() const {
    String code;
    if (!errorState(code)) return false;
    // Classes 22 and 23 match by their first two characters and 42601 matches exactly: "23505" is
    // a data error, "42P01" is not.
    return code.compare(0, 2, "22") == 0 || code.compare(0, 2, "23") == 0 || code == "42601";
}

bool MuleQueryResult::isConnectionError() const {
    String code;
    return errorState(code) && code.compare(0, 2, "08") == 0;
}

// Calls errorState up to three times; true for any error state outside the data and connection
// classes.
bool MuleQueryResult::isOtherError() const {
    String code;
    return errorState(code) && !isDataError() && !isConnectionError();
}

} // namespace muleclient
} // namespace oxlen
