// mule::MuleInterface: one client session with one server node.
//
// The session owns the TCP connection to the node (through one SocketHandle,
// which alone closes the socket), the HTTP client, RPC client and client stub
// that carry the client service's RPCs over it, the COPY helper that reads
// and writes the COPY sub-protocol on the same socket, the background result
// fetcher when one runs, and what the login learned about the server.
//
// Results. No operation throws for a failure of the server, the network or
// the input: each returns error information, and an absent error state or an
// empty SQL state means success (hasError). Client-side SQL states: "08006"
// connection and login failures, "XX000" other RPC outcomes and internal
// errors, "QWERR" (severity "ERROR") a wallet reference in a statement that
// cannot be resolved. The COPY data operations are the exception: they throw
// MuleCopyException or the connection's ConnectionClosed, NetworkException
// or LogicException.
//
// Lifecycle. Created unconnected; authenticate() opens the connection and
// logs in (the only way a session connects); disconnect() closes it; a later
// authenticate() connects and logs in again. Every failed login after the
// socket was opened leaves the session disconnected. Owners call
// disconnect() before dropping the session; the destructor stops a
// background fetcher all the same.
//
// Threads. One thread drives a session. A threaded fetch of 1000 rows or
// more starts a background fetcher that uses the connection from its own
// thread; every statement, catalog, cancel and disconnect operation stops it
// first, and a plain fetch requires that none runs. The two-argument
// cancelQuery only reads settings and saved credentials and uses a session of
// its own, so it may run on another thread.
//
// Secrets. The password of the last login is kept for the cancel road in a
// buffer that is wiped on disconnect and destruction; the encoded login
// requests, and under TLS their staging block, are cleared once sent; no log
// line carries it, and statements are logged before wallet substitution.
#ifndef OXLEN_COMMON_MULE_MULE_INTERFACE_H
#define OXLEN_COMMON_MULE_MULE_INTERFACE_H

#include <cstdint>
#include <string>

#include "common/base/hash_map.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"
#include "common/mule/clients_rpc_service.h"
#include "common/mule/copy_buffer.h"
#include "common/mule/copy_msg_util.h"
#include "common/mule/cpp/clients.h"
#include "common/mule/feature_bit_vector.h"
#include "common/mule/fetch_result.h"
#include "common/mule/mule_copy_exception.h"
#include "common/mule/mule_logger.h"
#include "common/mule/result_fetcher.h"
#include "common/mule/row_backing_buffer.h"
#include "common/mule/ssl_client_context.h"
#include "common/mule/sso_client_context.h"
#include "common/networking/socket_handle.h"
#include "common/wallet/secret_string.h"

namespace oxlen {

namespace net {
class RpcClient;
} // namespace net

namespace mule {

class MuleInterface : public PtrInterface<MuleInterface> {
public:
    // What a statement starts: nothing, a COPY IN (the client sends data) or
    // a COPY OUT (the server sends data).
    enum CopyMode { NoCopy = 0, CopyIn = 1, CopyOut = 2 };

    // Session states.
    enum State { Idle = 0, InTransaction = 1, Disconnected = 2 };

    // Nothing is connected yet.
    static Ptr<MuleInterface> create(const String& host, uint16 port, Ptr<SslClientContext> ssl,
                                     Ptr<SsoClientContext> sso, bool useTokenAuth,
                                     Ptr<MuleLogger> logger);
    ~MuleInterface() override;

    // ---- Connection ----
    // Opens the connection: TLS file checks, socket, resolve (first IPv4
    // address only), connect, the "Z" byte, TLS handshake, COPY helper, RPC
    // client and stub. Called by authenticate when not connected.
    Ptr<const queen::ClientsErrorInfo> connectToDataSource();
    // True while the connection is open. The connection's socket handle is
    // the one record of that: whoever finds the stream unusable (the HTTP
    // client, the RPC client after a reply it cannot unframe, a failed COPY
    // read, disconnect) closes it, and from then on every operation, this
    // query and state() see a closed session. A pure query, safe also while a
    // background fetcher uses the connection on its own thread.
    bool isConnected() const { return socket_ && socket_->isOpen(); }
    // Stops a background fetcher, closes the socket, wipes the saved password,
    // state 2. Harmless when repeated.
    void disconnect();

    // Seconds that connecting, the TLS handshake and each login RPC may wait
    // for the server; 0 (the default) waits without limit. Statements and
    // COPY data are never bounded.
    uint32 timeoutSecs() const { return timeoutSecs_; }
    void timeoutSecsIs(uint32 seconds) { timeoutSecs_ = seconds; }
    // Applies the connection deadline (timeoutSecs_) or removes it. The
    // database connection keeps it on after the login for the rest of its
    // connecting (the type catalogue), then switches it off.
    void applyDeadline(bool on);

    // ---- Accessors ----
    std::string serverType() const { return serverType_; }
    std::string versionString() const { return versionString_; }
    std::string serverRelease() const { return serverRelease_; }
    // Features negotiated at login; null before the first login reply.
    const Ptr<queen::FeatureBitVector>& featureVector() const { return featureVector_; }
    // The RPC client of the current connection; null before the first one.
    const Ptr<net::RpcClient>& rpcClient() const { return rpcClient_; }
    // Idle or InTransaction while connected; Disconnected once the
    // connection is closed, whoever closed it.
    int32 state() const { return isConnected() ? state_ : int32(Disconnected); }
    const String& host() const { return host_; }
    uint16 port() const { return port_; }
    void setFetcherFlag() { fetcherFlag_ = true; }
    bool fetcherFlag() const { return fetcherFlag_; }
    // How the last execute or prepare ended at the wallet's rewrite. When it
    // failed, the statement was not sent and its error information
    // (walletFailureState) holds the rewrite's own message. A server may send
    // any SQL state, that one too: only this tells the two apart.
    enum class WalletFailure {
        None,
        // The message names a reference that is one literal.
        Reference,
        // A reference of the statement holds a quote: it ends at the first
        // ")'" that blanks and a ")" follow, so it has run on into the rest
        // of the statement, and a message naming it may quote any of that
        // (walletReferenceHoldsQuote).
        RunOnReference,
    };
    WalletFailure walletFailure() const { return walletFailure_; }
    void loggerIs(Ptr<MuleLogger> logger) { logger_ = logger; }
    const Ptr<MuleLogger>& logger() const { return logger_; }
    // True while a background fetcher exists.
    bool resultFetcherActive() const { return resultFetcher_ != nullptr; }
    // The running background fetcher, null when none.
    const Ptr<ResultFetcher>& resultFetcher() const { return resultFetcher_; }

    // ---- COPY forwarders: only during a COPY started by execute ----
    // An exception from any of them leaves the connection's place in the
    // message stream unknown: the session closes the connection (state 2)
    // before passing it on, so no later call reads COPY bytes as a reply.
    // Except ConnectionClosed from a COPY IN write: the server's
    // ErrorResponse then waits for getCopyResult.
    int32 getCopyData(Ptr<CopyBuffer>& buffer) {
        // Inline: once per row.
        try {
            return copyUtil_->getCopyData(buffer);
        } catch (...) {
            copyFailed();
            throw;
        }
    }
    // The export's road: rows handed to `sink` straight from the inbound
    // buffer, as CopyMsgUtil::getCopyRows says; -1 and -2 as getCopyData.
    template <class Sink>
    int32 getCopyRows(Sink& sink) {
        try {
            return copyUtil_->getCopyRows(sink);
        } catch (...) {
            copyFailed();
            throw;
        }
    }
    void putCopyData(const char* data, int32 length);
    void putCopyEnd(bool success);
    void getCopyResult(String& text);

    // False when the file system has nothing of that name; with
    // mustBeDirectory true only for a directory.
    static bool pathExists(const String& path, bool mustBeDirectory);

    // ---- Results and versions ----
    // The SQL state of a statement not sent because a wallet reference in it
    // cannot be resolved; the error text is the wallet's. "QWERR"
    static const char walletFailureState[];
    static Ptr<queen::ClientsErrorInfo> makeErrorInfo(const String& errorMsg,
                                                      const String& sqlStateCode,
                                                      const String& severity, const String& detail);
    static bool hasError(const Ptr<const queen::ClientsErrorInfo>& errInfo);
    static FetchResult fetchErrorResult(const Ptr<const queen::ClientsErrorInfo>& errInfo);
    static bool validateProtocolVersion(const Ptr<queen::ClientsAuthMsg>& request,
                                        const Ptr<queen::ClientsAuthRet>& reply);
    void setClientVersionInfo(Ptr<queen::ClientsAuthMsg>& request);
    void recordVersionStrings(const Ptr<queen::ClientsAuthMsg>& request,
                              const Ptr<queen::ClientsAuthRet>& reply);
    static void initReleaseNumbers();
    Ptr<const queen::ClientsErrorInfo> discardFetchResults();

    // ---- Authentication ----
    // Connects when not connected, then logs in by token (useTokenAuth), by
    // single sign-on (an SsoClientContext) or by password (a wallet reference
    // is resolved first). On a connected session: success at once.
    Ptr<const queen::ClientsErrorInfo> authenticate(const String& database, const String& user,
                                                    const String& password);

    // ---- Statements ----
    // Runs a statement (wallet references in PASSWORD clauses resolved
    // first). A COPY statement leaves the connection at the first data
    // message (COPY OUT) or waiting for data (COPY IN); the outcome then comes
    // from one fetch. `params` non-null (even empty): a parameterised
    // execution, not classified.
    Ptr<const queen::ClientsErrorInfo> execute(const String& statement,
                                               Ptr<Vector<String>> params = nullptr);
    Ptr<const queen::ClientsErrorInfo> prepare(const String& planName, const String& statement);
    static CopyMode detectCopyMode(String statement);

    // ---- Fetching ----
    // Requires that no background fetcher runs.
    FetchResult fetch(uint32 rows);
    // The fetch RPC itself (also run on the fetcher's thread).
    FetchResult fetchImpl(uint32 rows);
    // 1000 rows or more: served by a background fetcher from then on.
    FetchResult threadedFetch(uint32 rows);
    // Executes in describe mode and fetches one row.
    FetchResult describe(const String& statement, bool withType);

    // ---- Catalog and metadata ----
    Ptr<const queen::ClientsErrorInfo> connectionAttributes(
        Ptr<queen::ClientsConnectionAttrMsg> attributes);
    Ptr<const queen::ClientsErrorInfo> catalogs(const String& catalogName);
    Ptr<const queen::ClientsErrorInfo> schemas(const String& catalogName, const String& schemaName);
    Ptr<const queen::ClientsErrorInfo> tableTypes();
    Ptr<const queen::ClientsErrorInfo> relations(
        const String& catalogName, const String& schemaName, const String& relationName,
        Ptr<Vector<queen::ClientsRelationMsg::RelationType>> types);
    Ptr<const queen::ClientsErrorInfo> relationPrivileges(const String& catalogName,
                                                          const String& schemaName,
                                                          const String& relationName);
    Ptr<const queen::ClientsErrorInfo> columns(const String& catalogName, const String& schemaName,
                                               const String& relationName,
                                               const String& columnName);
    Ptr<const queen::ClientsErrorInfo> columnPrivileges(const String& catalogName,
                                                        const String& schemaName,
                                                        const String& relationName,
                                                        const String& columnName);
    Ptr<const queen::ClientsErrorInfo> indexes(const String& catalogName, const String& schemaName,
                                               const String& relationName);
    Ptr<const queen::ClientsErrorInfo> primaryKeys(const String& catalogName,
                                                   const String& schemaName,
                                                   const String& relationName,
                                                   const String& constraintName);
    Ptr<const queen::ClientsErrorInfo> procedures(const String& catalogName,
                                                  const String& schemaName,
                                                  const String& procedureName);
    Ptr<const queen::ClientsErrorInfo> procedureColumns(const String& catalogName,
                                                        const String& schemaName,
                                                        const String& procedureName,
                                                        const String& procedureColumn);
    Ptr<const queen::ClientsErrorInfo> dataTypes();
    Ptr<const queen::ClientsErrorInfo> nodeInfo();
    Ptr<const queen::ClientsQueenStatementInfo> currentStatementInfo();
    Ptr<const queen::ClientsSystemInfo> systemInfo();
    Ptr<const queen::ClientsDescribeParams> describeParams(const String& planName);

    // ---- Cancel ----
    // Cancels a server statement through a second, short-lived session made
    // with this session's settings and saved credentials.
    Ptr<const queen::ClientsErrorInfo> cancelQuery(int64 statementId, uint64 queenProcessId);
    // Stops the background fetcher; nothing is sent.
    void cancelQuery();
    // The cancelQuery RPC on this session's own connection.
    Ptr<const queen::ClientsErrorInfo> cancelQueryInternal(int64 statementId,
                                                           uint64 queenProcessId);

    // Stops and drops a background fetcher, if one exists.
    void terminateResultFetcherIfActive();

    // The process-wide client release numbers (7, 0, 0, 63672 once a session
    // exists).
    static int64 releaseMajor();
    static int64 releaseMinor();
    static int64 releaseSubMinor();
    static int64 releaseRevision();

private:
    MuleInterface(const String& host, uint16 port, Ptr<SslClientContext> ssl,
                  Ptr<SsoClientContext> sso, bool useTokenAuth, Ptr<MuleLogger> logger);

    Ptr<const queen::ClientsErrorInfo> authenticatePasswd(const String& database,
                                                          const String& user,
                                                          const String& password);
    Ptr<const queen::ClientsErrorInfo> authenticateWithToken(const String& database,
                                                             const String& user,
                                                             const String& token);
    Ptr<const queen::ClientsErrorInfo> authenticateSso(const String& database);
    Ptr<const queen::ClientsErrorInfo> authenticateRoad(int road, const String& database,
                                                        const String& user,
                                                        const String& credential);
    Ptr<const queen::ClientsErrorInfo> ssoExchange();

    // The statement text with wallet references substituted; false with the
    // failure's message in `text` otherwise. `resolved` tells whether the
    // text had references to substitute (a secret then, when it succeeded).
    static bool substituteWallet(String& text, bool& resolved);
    // The outcome of `statement`, whose wallet rewrite failed with the
    // message `text`; sets walletFailure.
    Ptr<const queen::ClientsErrorInfo> walletFailed(const String& text, const String& statement);
    // Closes the socket and forgets it (one owner: the SocketHandle).
    void closeSocket();
    // After a failed COPY read or write: the socket closed, state 2.
    void copyFailed();
    // "Transport disconnected" result of an operation on a closed session.
    Ptr<const queen::ClientsErrorInfo> transportDisconnected(const char* function, int line);
    void wipePassword();

    Ptr<net::SocketHandle> socket_;
    String host_;
    uint16 port_;
    Ptr<SslClientContext> sslContext_;
    Ptr<SsoClientContext> ssoContext_;
    bool useTokenAuth_;
    Ptr<MuleLogger> logger_;
    Ptr<net::RpcClient> rpcClient_;
    Ptr<queen::ClientsRpcService> stub_;
    // Idle or InTransaction of the current connection; state() reports
    // Disconnected whenever the connection is closed.
    int32 state_ = Disconnected;
    Ptr<ResultFetcher> resultFetcher_;
    bool fetcherFlag_ = false;
    WalletFailure walletFailure_ = WalletFailure::None;
    Ptr<CopyMsgUtil> copyUtil_;
    Ptr<HashMap<String, CopyMode>> preparedCopyModes_;
    Ptr<queen::FeatureBitVector> featureVector_;
    std::string versionString_;
    std::string serverType_;
    std::string serverRelease_;
    String dbName_;
    String userName_;
    SecretString password_;
    uint32 timeoutSecs_ = 0;
};

} // namespace mule
} // namespace oxlen

#endif
