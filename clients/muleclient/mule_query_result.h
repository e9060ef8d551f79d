// muleclient::MuleQueryResult: the result of one statement or COPY step of a
// database connection: column names and type names, the rows as text
// values, the command status, its own copy of the error information, and
// the error classes by SQL state.
//
// Immutable once built (materializeRows runs once, while it is built). It
// keeps its own references to its rows, row header and decoder and its own
// copy of the error information, so it may be read after the connection
// has moved on.
//
// Error classes (each false without an error, i.e. when there is no error
// state or its SQL state is empty):
//   isDataError        class 22 or 23, or exactly 42601
//   isConnectionError  class 08
//   isOtherError       any other error
#ifndef OXLEN_CLIENTS_MULECLIENT_MULE_QUERY_RESULT_H
#define OXLEN_CLIENTS_MULECLIENT_MULE_QUERY_RESULT_H

#include "clients/pgdecoder/pg_decoder.h"
#include "clients/pgdecoder/row_header.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"
#include "common/mule/cpp/clients.h"
#include "common/mule/mule_interface.h"
#include "common/mule/row_backing_buffer.h"

namespace oxlen {
namespace muleclient {

class MuleQueryResult : public PtrInterface<MuleQueryResult> {
public:
    // Column names and types may be null; a null row buffer stands for no
    // rows; the error information is copied (deeply), never shared.
    MuleQueryResult(const Ptr<Vector<String>>& columnNames, const Ptr<Vector<String>>& columnTypes,
                    const Ptr<mule::RowBackingBuffer>& rowBuffer,
                    const Ptr<pgdecoder::RowHeader>& rowHeader, const String& commandStatus,
                    const Ptr<const queen::ClientsErrorInfo>& errInfo);

    // A result without columns and rows.
    static Ptr<MuleQueryResult> create(const String& commandStatus,
                                       const Ptr<const queen::ClientsErrorInfo>& errInfo);

    // Decodes every row of the row buffer into text values. False, with no
    // rows stored, when a row does not match the row header.
    bool materializeRows();

    uint64 numRows() const;
    // The text value at (row, column); NULL reads as an empty String. Throws
    // std::out_of_range for an index past the end, and for every index when
    // the result holds no decoded rows.
    String value(uint32 row, uint32 column) const;

    const Ptr<Vector<String>>& columnNames() const { return columnNames_; }
    const Ptr<Vector<String>>& columnTypes() const { return columnTypes_; }
    const String& commandStatus() const { return commandStatus_; }
    const Ptr<queen::ClientsErrorInfo>& errInfo() const { return errInfo_; }

    // Whether the statement was not sent because its wallet rewrite failed,
    // and how (MuleInterface::walletFailure): the error text is then the
    // tool's own, not the server's. Set by the connection that ran the
    // statement.
    mule::MuleInterface::WalletFailure walletFailure() const { return walletFailure_; }
    void walletFailureIs(mule::MuleInterface::WalletFailure failure) { walletFailure_ = failure; }

    bool isDataError() const;
    bool isConnectionError() const;
    bool isOtherError() const;

private:
    // The SQL state of an error; false when the result has none.
    bool errorState(String& code) const;

    Ptr<Vector<String>> columnNames_;
    Ptr<Vector<String>> columnTypes_;
    Ptr<mule::RowBackingBuffer> rowBuffer_;
    Ptr<Vector<Ptr<Vector<String>>>> rows_;
    String commandStatus_;
    Ptr<queen::ClientsErrorInfo> errInfo_;
    Ptr<pgdecoder::PgDecoder> decoder_;
    mule::MuleInterface::WalletFailure walletFailure_ = mule::MuleInterface::WalletFailure::None;
};

} // namespace muleclient
} // namespace oxlen

#endif // OXLEN_CLIENTS_MULECLIENT_MULE_QUERY_RESULT_H
