// Statements and queries of MuleConnection: execution, the fetch loop that
// gathers and decodes a result's rows, and commands whose result is not
// needed.
#include "clients/muleclient/mule_connection.h"

#include "common/base/exceptions.h"
#include "common/base/iobuffer.h"
#include "common/mule/row_backing_buffer.h"

namespace oxlen {
namespace muleclient {

// Same path as executeQuery: checkConnected runs before anything is sent, then the statement is
// run and its whole result is fetched.
Ptr<MuleQueryResult> MuleConnection::execute(const String& statement) {
    checkConnected();
    return executeInternal(statement);
}

Ptr<MuleQueryResult> MuleConnection::executeQuery(const String& statement) {
    checkConnected();
    return executeInternal(statement);
}

// Used by execute, executeQuery and executeCommand. The session's wallet failure is read after
// execute returns and is set on the result whether or not the statement failed.
Ptr<MuleQueryResult> MuleConnection::executeInternal(const String& statement) {
    Ptr<MuleQueryResult> result = statementResult(session_->execute(statement));
    result->walletFailureIs(session_->walletFailure());
    return result;
}

Ptr<MuleQueryResult> MuleConnection::nodeInfo() {
    checkConnected();
    return statementResult(session_->nodeInfo());
}

// An error from sending the statement gives a result with no columns or rows and the status
// "execute failure". Otherwise rows are fetched kRowsPerQueryFetch at a time. A null from
// makeQueryResult (a refused row description, or a row that cannot be decoded) becomes a
// DatabaseException.
Ptr<MuleQueryResult> MuleConnection::statementResult(
    const Ptr<const queen::ClientsErrorInfo>& errInfo) {
    if (hasError(errInfo)) return MuleQueryResult::create("execute failure", errInfo);
    Ptr<MuleQueryResult> result = makeQueryResult(kRowsPerQueryFetch);
    if (result == nullptr) throw DatabaseException("Make query result failed");
    return result;
}

// Fetches replies until one marks the end of data. Each earlier reply's attachment is appended to
// one buffer. The last reply supplies the result's command status and error information.
Ptr<MuleQueryResult> MuleConnection::makeQueryResult(uint32 rowsPerFetch) {
    mule::FetchResult reply = session_->fetch(rowsPerFetch);
    if (hasError(reply.response->errInfo())) {
        return MuleQueryResult::create(reply.response->commandStatus(), reply.response->errInfo());
    }
    if (reply.response->rowDescPresent()) {
        Ptr<pgdecoder::RowHeader> header(new pgdecoder::RowHeader());
        header->typeMapIs(typeMap_);
        // A description that RowHeader refuses leaves rowHeader_ as it was and makes the whole
        // result null.
        if (!header->initialize(reply.response->rowDesc())) return nullptr;
        rowHeader_ = header;
    }
    // Without a row description of its own, the result takes the header of
    // the last result that had one.
    Ptr<Vector<String>> columnNames(new Vector<String>());
    Ptr<Vector<String>> columnTypes(new Vector<String>());
    if (rowHeader_ != nullptr && rowHeader_->columns() != nullptr) {
        for (const Ptr<pgdecoder::ColumnInfo>& column : *rowHeader_->columns()) {
            columnNames->push_back(column->name());
            columnTypes->push_back(column->typeName());
        }
    }

    // Rows come only from replies that do not end the data.
    Ptr<IOBuffer> gathered(new IOBuffer());
    bool anyRows = false;
    // The reply that ends the data never has its attachment appended, because the loop stops
    // before reading it. An error in a later fetch drops every row gathered so far.
    while (!reply.response->endOfData()) {
        if (reply.attachment != nullptr) {
            gathered->append(reply.attachment);
            anyRows = true;
        }
        reply = session_->fetch(rowsPerFetch);
        if (hasError(reply.response->errInfo())) {
            return MuleQueryResult::create(reply.response->commandStatus(),
                                           reply.response->errInfo());
        }
    }
    // With no attachment at all, an empty row list backs the result, so numRows is 0.
    Ptr<mule::RowBackingBuffer> rowBuffer = anyRows
                                                ? mule::RowBackingBuffer::create(gathered)
                                                : mule::RowBackingBuffer::create(Vector<String>());
    if (rowBuffer == nullptr) return nullptr;
    Ptr<MuleQueryResult> result(new MuleQueryResult(columnNames, columnTypes, rowBuffer, rowHeader_,
                                                    reply.response->commandStatus(),
                                                    reply.response->errInfo()));
    // Decoding happens here, once; one row that does not match rowHeader_ makes the result null.
    if (!result->materializeRows()) return nullptr;
    return result;
}

// On success the result is discarded. On error it throws DatabaseException, for example "Unable to
// execute cmd BEGIN;, error is :..." when the server message is not empty, or just "Unable to
// execute cmd BEGIN;" when it is.
void MuleConnection::executeCommand(const String& command) {
    checkConnected();
    Ptr<MuleQueryResult> result = executeInternal(command);
    if (!hasError(result->errInfo())) return;
    const String message = result->errInfo()->errState()->errorMsg();
    String text = "Unable to execute cmd " + command;
    if (!message.empty()) text += ", error is :" + message;
    throw DatabaseException(text);
}

// Transaction control goes through executeCommand, so a failure throws instead of returning a
// result.
void MuleConnection::begin() { executeCommand("BEGIN;"); }

void MuleConnection::abort() { executeCommand("ABORT;"); }

void MuleConnection::commit() { executeCommand("COMMIT;"); }

} // namespace muleclient
} // namespace oxlen
