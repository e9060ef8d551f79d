// muleclient::MuleConnection: the database connection that tools use.
//
// It holds the parameters of one server node and one login, owns at most one
// session (mule::MuleInterface), and moves through three states, changed
// only by stateIs:
//   Initial --stateIs(Connected): login and type catalogue--> Connected
//   Connected --stateIs(Closed)--> Closed
// A failed login or catalogue load keeps Initial (a later stateIs(Connected)
// starts again with a new session, the old one disconnected first); a closed
// connection cannot be opened again. Nothing is sent before
// stateIs(Connected). Statements, queries and COPY operations need
// Connected; otherwise they throw LogicException "MuleConnection:110".
//
// Logging in also loads the server's data-type catalogue into the type map
// that names the column types of every query result. The session's time-out
// setting (timeoutSecsIs, 0 = none) covers the whole of that: connecting,
// the login and the catalogue; statements and COPY data are not bounded.
//
// Errors of statements and queries come back inside the result, not as
// exceptions (MuleQueryResult's error classes sort them); the exceptions are
// named with each operation. One thread uses a connection at a time.
#ifndef OXLEN_CLIENTS_MULECLIENT_MULE_CONNECTION_H
#define OXLEN_CLIENTS_MULECLIENT_MULE_CONNECTION_H

#include "clients/muleclient/mule_query_result.h"
#include "clients/pgdecoder/row_header.h"
#include "clients/pgdecoder/type_info.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"
#include "common/database/copy_format.h"
#include "common/database/error_logging_info.h"
#include "common/mule/copy_buffer.h"
#include "common/mule/fetch_result.h"
#include "common/mule/mule_interface.h"
#include "common/mule/ssl_client_context.h"
#include "common/mule/sso_client_context.h"

namespace oxlen {
namespace muleclient {

class MuleConnection : public PtrInterface<MuleConnection> {
public:
    enum State { Initial = 0, Connected = 1, Closed = 2 };

    // Rows asked for per fetch call: queries, and the type catalogue.
    static constexpr uint32 kRowsPerQueryFetch = 10240;
    static constexpr uint32 kRowsPerCatalogueFetch = 1000;

    // `password` as supplied: a wallet reference is resolved by the session.
    // Null contexts mean no TLS and password login.
    MuleConnection(const String& host, uint16 port, const String& dbName, const String& userName,
                   const String& password, const Ptr<mule::SslClientContext>& sslContext,
                   const Ptr<mule::SsoClientContext>& ssoContext);
    static Ptr<MuleConnection> create(const String& host, uint16 port, const String& dbName,
                                      const String& userName, const String& password,
                                      const Ptr<mule::SslClientContext>& sslContext,
                                      const Ptr<mule::SsoClientContext>& ssoContext);
    // Disconnects the session.
    ~MuleConnection() override;

    // ---- State and login ----
    // Opens (Connected) or closes (Closed) the connection. Throws
    // InvalidArgument "MuleConnection:157" (Initial to Closed), ":166" (back
    // to Initial), ":143" (Closed to Connected), ":174" (no such state).
    // Opening throws ConnectionEstablishmentException with the server's text
    // ("Connection error" when it has none) when the login or the catalogue
    // call is refused; isAuthFailure() then tells a wrong user name or
    // password. A catalogue value that is not a number throws
    // String::ConversionException, a malformed catalogue row
    // DatabaseException; both leave the state Initial and the session
    // disconnected.
    void stateIs(int32 newState);
    int32 state() const { return state_; }
    bool isAuthFailure() const { return authFailed_; }
    // Throws LogicException "MuleConnection:110" unless Connected.
    void checkConnected() const;

    // Seconds connecting, logging in and loading the catalogue may wait for
    // the server; 0 (the default) waits without limit.
    void timeoutSecsIs(uint32 seconds) { timeoutSecs_ = seconds; }
    uint32 timeoutSecs() const { return timeoutSecs_; }

    // The session (null before the first login), for reading what the login
    // negotiated; callers hold it only for the duration of a read.
    Ptr<mule::MuleInterface> session() const { return session_; }
    const Ptr<pgdecoder::TypeMap>& typeMap() const { return typeMap_; }
    const Ptr<pgdecoder::RowHeader>& rowHeader() const { return rowHeader_; }

    // True when the error information carries an error state with a
    // non-empty SQL state.
    static bool hasError(const Ptr<const queen::ClientsErrorInfo>& errInfo);

    // ---- COPY statements (text only; nothing is quoted or escaped) ----
    // "COPY <table> [(<columns>) ]TO STDOUT [WITH <options>];"
    String copyOutCommandString(const Ptr<db::CopyFormat>& format, const String& table,
                                const String& columns) const;
    // "COPY ( <query without one trailing ;> ) TO STDOUT [WITH <options>];".
    // A Binary format is a programming error (assertion); an empty query
    // throws std::out_of_range.
    String copyOutCommandString(const Ptr<db::CopyFormat>& format, String query) const;
    // "COPY <table> [(<columns>) ]FROM STDIN [WITH <options>];"; not Binary.
    String copyInCommandString(const Ptr<db::CopyFormat>& format, const String& table,
                               const String& columns, const Ptr<db::ErrorLoggingInfo>& errorLogging,
                               bool autoPartition) const;
    // The clauses after "WITH ", each ending in a blank; empty for none.
    String copyOutOptionString(const Ptr<db::CopyFormat>& format) const;
    String copyInOptionString(const Ptr<db::CopyFormat>& format,
                              const Ptr<db::ErrorLoggingInfo>& errorLogging,
                              bool autoPartition) const;

    // ---- COPY data ----
    // Starts COPY OUT of a table. A refused statement is a result with an
    // error (nothing to read then); otherwise read with copyData until -1,
    // then finishCopyOut.
    Ptr<MuleQueryResult> copyOut(const Ptr<db::CopyFormat>& format, const String& table,
                                 const String& columns);
    // The byte count of the next data message, now in `buffer`; -1 at the
    // end of the data. Throws NetworkException "Getting data from the network
    // failed;" when the server fails the COPY, and passes the session's COPY
    // exceptions on.
    int32 copyData(Ptr<mule::CopyBuffer>& buffer);
    // The export's road: the next rows, each handed to `sink` straight from
    // the connection's inbound buffer (mule::CopyMsgUtil::getCopyRows says
    // how); their number, or -1 at the end of the data. Fails as copyData.
    template <class Sink>
    int32 copyRows(Sink& sink) {
        checkConnected();
        return copyOutcome(session_->getCopyRows(sink));
    }
    // The outcome of the finished COPY OUT; its command status is "COPY <n>".
    Ptr<MuleQueryResult> finishCopyOut();
    Ptr<MuleQueryResult> copyIn(const Ptr<db::CopyFormat>& format, const String& table,
                                const String& columns,
                                const Ptr<db::ErrorLoggingInfo>& errorLogging, bool autoPartition);
    // Throws NetworkException "Sending data over the network failed", or
    // "Unexpected exception while loading data over the network" for a
    // failure that is not a network one.
    void sendCopyData(const char* data, int32 length);
    // CopyFail when `failed`, else CopyDone; then the outcome.
    Ptr<MuleQueryResult> endCopyIn(bool failed);

    // ---- Statements and queries ----
    // A failed statement is a result with command status "execute failure".
    // A reply that cannot be decoded (row description, raw rows or a row)
    // throws DatabaseException "Make query result failed".
    Ptr<MuleQueryResult> execute(const String& statement);
    Ptr<MuleQueryResult> executeQuery(const String& statement);
    Ptr<MuleQueryResult> executeInternal(const String& statement);
    Ptr<MuleQueryResult> nodeInfo();
    // Fetches a whole result; null when it cannot be decoded.
    Ptr<MuleQueryResult> makeQueryResult(uint32 rowsPerFetch);
    // Throws DatabaseException "Unable to execute cmd <command>[, error
    // is :<message>]" on any error.
    void executeCommand(const String& command);
    void begin();
    void abort();
    void commit();

private:
    void connect();
    void disconnect();
    void loadTypeMap();
    // Appends the DataRow bodies of the reply's raw rows; false when they are
    // not whole records.
    static bool appendRawRows(const mule::FetchResult& reply, const Ptr<Vector<String>>& rows);
    // Throws ConnectionEstablishmentException for an error of the catalogue
    // load.
    void checkCatalogueReply(const Ptr<const queen::ClientsErrorInfo>& errInfo);
    // The result of a statement whose execution returned `errInfo`.
    Ptr<MuleQueryResult> statementResult(const Ptr<const queen::ClientsErrorInfo>& errInfo);
    // The result of a COPY statement whose execution returned `errInfo`.
    Ptr<MuleQueryResult> copyStartResult(const Ptr<const queen::ClientsErrorInfo>& errInfo,
                                         const char* failureText);
    // copyData's and copyRows's answer for the session's `n`: itself for a
    // row count or -1; -2 throws NetworkException.
    static int32 copyOutcome(int32 n);

    int32 state_;
    String host_;
    uint16 port_;
    String dbName_;
    String userName_;
    String password_;
    Ptr<mule::SslClientContext> sslContext_;
    Ptr<mule::SsoClientContext> ssoContext_;
    bool authFailed_;
    Ptr<mule::MuleInterface> session_;
    Ptr<pgdecoder::TypeMap> typeMap_;
    Ptr<pgdecoder::RowHeader> rowHeader_;
    uint32 timeoutSecs_;
};

} // namespace muleclient
} // namespace oxlen

#endif // OXLEN_CLIENTS_MULECLIENT_MULE_CONNECTION_H
