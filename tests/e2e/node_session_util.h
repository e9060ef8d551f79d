// End-to-end helpers: a client connection to a test node built by hand from
// the transport pieces (socket, "Z" byte, shared inbound reader, HTTP client
// with optional TLS, RPC client, client-service stub), the login rounds, the
// statement and fetch calls, the COPY OUT stream read from the same inbound
// reader, and the reference bytes that psql prints for a COPY.
//
// Expected results come from PostgreSQL (psql on the fixture cluster) or the
// fixture's own data, never from the code under test.
#ifndef OXLEN_TESTS_E2E_NODE_SESSION_UTIL_H
#define OXLEN_TESTS_E2E_NODE_SESSION_UTIL_H

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/iobuffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/base/vector.h"
#include "common/mule/clients_reply.h"
#include "common/mule/clients_rpc_service.h"
#include "common/mule/clients_stub.h"
#include "common/networking/inbound_reader.h"
#include "common/networking/rpc_client.h"
#include "common/networking/socket_handle.h"
#include "common/networking/sync_connection.h"
#include "common/networking/sync_http_client.h"
#include "common/platform/socket.h"
#include "tests/support/env_file.h"

namespace oxlen {
namespace e2e {

// The account of every node of the default cluster (tests/node/default_cluster.json).
constexpr const char* kUser = "exporter";
constexpr const char* kPassword = "exporter-pass";
constexpr const char* kDatabase = "oxlen_test";

// A hang guard on a connection: everything a test does on it must end within
// this time (the deadline counts from the connect); the tests never measure
// time.
constexpr int kDeadlineMsecs = 120000;

using testsupport::readEnvFile;

inline std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

// The node of the "node" CTest fixture's default cluster.
struct FixtureNode {
    std::string address;
    uint16_t port = 0;
    std::string certificate; // the node's self-signed certificate (PEM)
};

inline bool fixtureNode(const std::string& name, FixtureNode& node) {
    const std::string dir = envOr("OXLEN_NODE_STATE_DIR", "");
    if (dir.empty()) return false;
    std::map<std::string, std::string> ready = readEnvFile(dir + "/ready.env");
    node.address = ready[name + ".address"];
    node.port = static_cast<uint16_t>(std::strtoul(ready[name + ".port"].c_str(), nullptr, 10));
    node.certificate = dir + "/node_cert.pem";
    return !node.address.empty() && node.port != 0;
}

// Runs `command` through /bin/sh and returns its standard output; `ok` false
// when it could not run or exited non-zero.
inline std::string commandOutput(const std::string& command, bool& ok) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ok = pipe != nullptr;
    if (!ok) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ok = ::pclose(pipe) == 0;
    return out;
}

// One value that psql prints unaligned for `query` on the fixture cluster,
// without its line end. `query` must hold no single quote.
inline std::string psqlValue(const std::string& query) {
    const std::string env = envOr("OXLEN_PG_ENV", "");
    bool ok = false;
    std::string out =
        commandOutput("set -a; . '" + env + "'; psql -X -A -t -c '" + query + "'", ok);
    EXPECT_TRUE(ok) << "psql failed for " << query;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// What psql prints for `statement` (a COPY ... TO STDOUT) on the fixture
// cluster named by $OXLEN_PG_ENV. `statement` must hold no single quote.
inline std::string psqlCopy(const std::string& statement) {
    const std::string env = envOr("OXLEN_PG_ENV", "");
    EXPECT_FALSE(env.empty()) << "OXLEN_PG_ENV is not set";
    EXPECT_EQ(statement.find('\''), std::string::npos);
    bool ok = false;
    std::string out = commandOutput(
        "set -a; . '" + env + "'; PGCLIENTENCODING=UTF8 psql -X -q -v ON_ERROR_STOP=1 -c '" +
            statement + "'",
        ok);
    EXPECT_TRUE(ok) << "psql failed for " << statement;
    return out;
}

// Every byte of an IOBuffer; "" for null.
inline std::string bytesOf(const Ptr<IOBuffer>& buffer) {
    if (buffer == nullptr || buffer->size() == 0) return std::string();
    IOBuffer::Accessor accessor(buffer);
    String scratch;
    const char* data = accessor.data(buffer->size(), &scratch);
    return std::string(data, static_cast<size_t>(buffer->size()));
}

inline uint32_t be32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}
inline uint16_t be16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return ntohs(v);
}

// One column of a RowDescription body.
struct ColumnDesc {
    std::string name;
    uint32_t typeOid = 0;
};

// Decodes a RowDescription body (int16 count; per column: name NUL, int32
// table OID, int16 attribute, int32 type OID, int16 size, int32 modifier,
// int16 format). Adds a failure and returns what it has on a malformed body.
inline std::vector<ColumnDesc> decodeRowDesc(const std::string& body) {
    std::vector<ColumnDesc> columns;
    if (body.size() < 2) {
        ADD_FAILURE() << "row description of " << body.size() << " bytes";
        return columns;
    }
    size_t pos = 2;
    const int count = static_cast<int16_t>(be16(body.data()));
    for (int i = 0; i < count; ++i) {
        size_t nul = body.find('\0', pos);
        if (nul == std::string::npos || body.size() - nul - 1 < 18) {
            ADD_FAILURE() << "row description cut in column " << i;
            return columns;
        }
        ColumnDesc column;
        column.name = body.substr(pos, nul - pos);
        column.typeOid = be32(body.data() + nul + 1 + 6);
        columns.push_back(column);
        pos = nul + 1 + 18;
    }
    EXPECT_EQ(pos, body.size()) << "bytes after the last column";
    return columns;
}

// A decoded row: one value per column, "\\N" standing for NULL.
using Row = std::vector<std::string>;

// Decodes raw row records (int32 length, then a DataRow body: int16 column
// count, per column int32 length or -1 and the bytes).
inline std::vector<Row> decodeRows(const std::string& raw) {
    std::vector<Row> rows;
    size_t pos = 0;
    while (pos < raw.size()) {
        if (raw.size() - pos < 4) {
            ADD_FAILURE() << "row record header cut at " << pos;
            return rows;
        }
        const uint32_t length = be32(raw.data() + pos);
        pos += 4;
        if (length > raw.size() - pos || length < 2) {
            ADD_FAILURE() << "row record of " << length << " bytes at " << pos;
            return rows;
        }
        const std::string body = raw.substr(pos, length);
        pos += length;
        Row row;
        size_t at = 2;
        const int columns = static_cast<int16_t>(be16(body.data()));
        for (int c = 0; c < columns; ++c) {
            if (body.size() - at < 4) {
                ADD_FAILURE() << "column " << c << " cut";
                return rows;
            }
            const int32_t n = static_cast<int32_t>(be32(body.data() + at));
            at += 4;
            if (n == -1) {
                row.push_back("\\N");
                continue;
            }
            if (n < 0 || static_cast<size_t>(n) > body.size() - at) {
                ADD_FAILURE() << "column " << c << " of length " << n;
                return rows;
            }
            row.push_back(body.substr(at, static_cast<size_t>(n)));
            at += static_cast<size_t>(n);
        }
        EXPECT_EQ(at, body.size()) << "bytes after the last column of a row";
        rows.push_back(row);
    }
    return rows;
}

// The error state of a reply as plain values; present false when none.
struct ErrorFacts {
    bool present = false;
    std::string sqlState;
    std::string message;
    std::string severity;
};

inline ErrorFacts errorFacts(const Ptr<queen::ClientsErrorInfo>& info) {
    ErrorFacts facts;
    if (info == nullptr || info->errState() == nullptr) return facts;
    facts.present = true;
    facts.sqlState = info->errState()->sqlStateCode();
    facts.message = info->errState()->errorMsg();
    facts.severity = info->errState()->severity();
    return facts;
}

// One client connection set up the way a session does it: TCP connect, the
// single "Z" byte, the shared socket handle and inbound reader, the HTTP
// client (TLS when settings are given), the RPC client and the stub.
class NodeConnection {
public:
    // Connects and sets the connection up, every step under the hang guard;
    // ok() tells whether every step worked (failure() says which did not).
    NodeConnection(const std::string& address, uint16_t port,
                   const Ptr<const net::SyncHttpClient::SslGlobals>& ssl = nullptr) {
        uint32_t ip = 0;
        if (!platform::parseIpv4(address.c_str(), ip)) {
            failure_ = "bad address " + address;
            return;
        }
        int sock = platform::tcpSocket();
        if (sock < 0 || platform::connectIpv4(sock, ip, port, kDeadlineMsecs) != 0) {
            if (sock >= 0) platform::closeSocket(sock);
            failure_ = "cannot connect to " + address + ":" + std::to_string(port);
            return;
        }
        socket_ = net::SocketHandle::adopt(sock);
        socket_->timeoutMsecsIs(kDeadlineMsecs);
        if (socket_->send("Z", 1) != 1) {
            failure_ = "cannot send the Z byte";
            return;
        }
        reader_ = net::InboundReader::create(socket_);
        http_ = net::SyncHttpClient::create(reader_, ssl);
        if (ssl != nullptr && http_->setupSsl() != 0) {
            // A handshake that fails on its deadline leaves no set-up error;
            // the client's status still tells a time-out from a refusal.
            std::string reason(http_->sslSetupError());
            if (reason.empty()) {
                reason = http_->status() == net::SyncHttpClient::Timeout
                             ? "the handshake ran out of time"
                             : "the handshake failed, " +
                                   std::string(http_->statusName(http_->status()));
            }
            failure_ = "TLS set-up failed: " + reason;
            return;
        }
        rpcClient_ = net::RpcClientOnSyncHttp::create(http_);
        stub_ = queen::ClientsRpcServiceClientStub::create(
            rpcClient_, String(queen::ClientsRpcService::kServiceName));
        ok_ = true;
    }

    // Replaces the hang guard with a deadline of `msecs` that starts now, for
    // a test whose next call must run out of time: set after the set-up, it
    // bounds that call's wait alone. False when the socket refused it.
    bool deadlineIs(int msecs) { return socket_ != nullptr && socket_->timeoutMsecsIs(msecs) == 0; }

    bool ok() const { return ok_; }
    const std::string& failure() const { return failure_; }
    const Ptr<net::SocketHandle>& socket() const { return socket_; }
    const Ptr<net::InboundReader>& reader() const { return reader_; }
    const Ptr<net::RpcClient>& rpcClient() const { return rpcClient_; }
    const Ptr<queen::ClientsRpcServiceClientStub>& stub() const { return stub_; }

    // First login round: user and database, the client's release and its
    // feature word 127, compressMessage false.
    Ptr<queen::ClientsRpcService::AuthenticateRpc> loginFirstRound(const std::string& user) {
        Ptr<queen::ClientsAuthMsg> msg = queen::ClientsAuthMsg::create();
        Ptr<queen::ClientsUserInfo> info = msg->mutableAuthData()->mutableUserInfo();
        info->userNameIs(String(user));
        info->dbNameIs(String(kDatabase));
        msg->muleReleaseNumberMajorIs(15);
        msg->muleReleaseNumberMinorIs(10);
        msg->muleReleaseNumberSubMinorIs(0);
        msg->muleReleaseRevNumberIs(0);
        Ptr<Vector<uint32_t>> features(new Vector<uint32_t>());
        features->push_back(127);
        msg->muleFeatureVectorIs(features);
        msg->compressMessageIs(false);
        Ptr<queen::ClientsRpcService::AuthenticateRpc> rpc = stub_->newAuthenticateRpc();
        rpc->requestIs(msg);
        stub_->authenticate(rpc);
        return rpc;
    }

    // Second login round: the password with authMsgType 1.
    Ptr<queen::ClientsRpcService::AuthenticateRpc> loginSecondRound(const std::string& password) {
        Ptr<queen::ClientsAuthMsg> msg = queen::ClientsAuthMsg::create();
        msg->authMsgTypeIs(queen::AUTH_TYPE_PASSWORD);
        msg->mutableAuthData()->auxAuthInfoIs(String(password));
        Ptr<queen::ClientsRpcService::AuthenticateRpc> rpc = stub_->newAuthenticateRpc();
        rpc->requestIs(msg);
        stub_->authenticate(rpc);
        return rpc;
    }

    // Both rounds with the default account; true when the second reply
    // carries no error state.
    bool login(const std::string& user = kUser, const std::string& password = kPassword) {
        Ptr<queen::ClientsRpcService::AuthenticateRpc> first = loginFirstRound(user);
        if (first->status() != net::RpcBase::Ok || first->response() == nullptr) return false;
        Ptr<queen::ClientsRpcService::AuthenticateRpc> second = loginSecondRound(password);
        return second->status() == net::RpcBase::Ok && second->response() != nullptr &&
               !errorFacts(second->response()->errInfo()).present;
    }

    Ptr<queen::ClientsRpcService::ExecuteRpc> execute(const std::string& statement) {
        Ptr<queen::ClientsExecMsg> msg = queen::ClientsExecMsg::create();
        msg->statementIs(String(statement));
        Ptr<queen::ClientsRpcService::ExecuteRpc> rpc = stub_->newExecuteRpc();
        rpc->requestIs(msg);
        stub_->execute(rpc);
        return rpc;
    }

    Ptr<queen::ClientsRpcService::FetchRpc> fetch(uint32_t rows) {
        Ptr<queen::ClientsFetchMsg> msg = queen::ClientsFetchMsg::create();
        msg->rowsIs(rows);
        Ptr<queen::ClientsRpcService::FetchRpc> rpc = stub_->newFetchRpc();
        rpc->requestIs(msg);
        stub_->fetch(rpc);
        return rpc;
    }

private:
    bool ok_ = false;
    std::string failure_;
    Ptr<net::SocketHandle> socket_;
    Ptr<net::InboundReader> reader_;
    Ptr<net::SyncHttpClient> http_;
    Ptr<net::RpcClient> rpcClient_;
    Ptr<queen::ClientsRpcServiceClientStub> stub_;
};

// Reads one COPY OUT stream from the connection's inbound reader, checking
// its framing ('H' with a body, 'd' messages, then 'c' and 'C' of length 4),
// and returns the concatenated 'd' bodies. Adds a failure on anything else.
inline std::string readCopyOut(NodeConnection& conn) {
    SyncConnection copy(conn.reader());
    std::string data;
    EXPECT_EQ(copy.peekMessageType(), 'H');
    int32_t headLength = copy.peekMessageHeader();
    EXPECT_GE(headLength, 3) << "CopyOutResponse body";
    std::vector<uint8_t> skip(5 + static_cast<size_t>(headLength));
    copy.readExact(skip.data(), skip.size());
    for (;;) {
        const char type = copy.peekMessageType();
        const int32_t length = copy.peekMessageHeader();
        if (type != 'd') {
            EXPECT_EQ(type, 'c');
            EXPECT_EQ(length, 0);
            break;
        }
        std::vector<uint8_t> message(5 + static_cast<size_t>(length));
        copy.readExact(message.data(), message.size());
        data.append(reinterpret_cast<const char*>(message.data()) + 5, static_cast<size_t>(length));
    }
    uint8_t done[5];
    copy.readExact(done, 5);
    EXPECT_EQ(copy.peekMessageType(), 'C');
    EXPECT_EQ(copy.peekMessageHeader(), 0) << "CommandComplete without a body on this road";
    copy.readExact(done, 5);
    return data;
}

// Fetches a result to its end with `batch` rows a call: the row description
// of the first reply, the rows of every payload, the final command status.
struct FetchedResult {
    bool ended = false;
    std::string rowDesc;
    std::vector<Row> rows;
    std::string commandStatus;
    int replies = 0;
};

inline FetchedResult fetchAll(NodeConnection& conn, uint32_t batch) {
    FetchedResult result;
    for (int guard = 0; guard < 100000 && !result.ended; ++guard) {
        Ptr<queen::ClientsRpcService::FetchRpc> rpc = conn.fetch(batch);
        if (rpc->status() != net::RpcBase::Ok || rpc->response() == nullptr) {
            ADD_FAILURE() << "fetch status " << rpc->status() << " " << rpc->errorReason();
            return result;
        }
        Ptr<queen::ClientsFetchRet> reply = rpc->response();
        ++result.replies;
        if (result.replies == 1) result.rowDesc = reply->rowDesc();
        std::vector<Row> rows = decodeRows(bytesOf(rpc->responsePayload()));
        EXPECT_LE(rows.size(), batch);
        result.rows.insert(result.rows.end(), rows.begin(), rows.end());
        if (reply->endOfData()) {
            result.ended = true;
            result.commandStatus = reply->commandStatus();
            EXPECT_TRUE(rows.empty()) << "the last reply of a result carries no rows";
        }
    }
    return result;
}

// Runs `statement` (a COPY ... TO STDOUT) on a logged-in connection and
// checks data and outcome against psql; `rows` is the expected count.
inline void copyMatchesPsql(NodeConnection& conn, const std::string& statement,
                            const std::string& rows) {
    SCOPED_TRACE(statement);
    Ptr<queen::ClientsRpcService::ExecuteRpc> exec = conn.execute(statement);
    ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
    ASSERT_EQ(queen::replyState(*exec), queen::ReplyState::kReply);
    EXPECT_FALSE(errorFacts(exec->response()).present);

    const std::string data = readCopyOut(conn);
    const std::string expected = psqlCopy(statement);
    EXPECT_EQ(data.size(), expected.size());
    EXPECT_TRUE(data == expected) << "COPY data differ from psql's output";

    Ptr<queen::ClientsRpcService::FetchRpc> fetch = conn.fetch(0);
    ASSERT_EQ(fetch->status(), net::RpcBase::Ok) << fetch->errorReason();
    ASSERT_NE(fetch->response(), nullptr);
    EXPECT_TRUE(fetch->response()->endOfData());
    EXPECT_EQ(std::string(fetch->response()->commandStatus()), "COPY " + rows);
    EXPECT_EQ(fetch->responsePayload() == nullptr ? 0 : fetch->responsePayload()->size(), 0);
}

// Large messages both ways on a logged-in connection: a statement of a few
// hundred kilobytes (many partial writes) and a fetch reply whose payload
// holds megabytes of row data (many reads, or many TLS records).
inline void largeExchangeWorks(NodeConnection& conn) {
    const std::string literal(300000, 'q');
    Ptr<queen::ClientsRpcService::ExecuteRpc> exec = conn.execute(
        "SELECT length('" + literal + "'), md5('" + literal + "') = md5(repeat('q', 300000))");
    ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
    FetchedResult sent = fetchAll(conn, 10);
    EXPECT_EQ(sent.rows, std::vector<Row>({{"300000", "t"}}));

    exec = conn.execute("SELECT id, value FROM big_values ORDER BY id");
    ASSERT_EQ(exec->status(), net::RpcBase::Ok) << exec->errorReason();
    FetchedResult result = fetchAll(conn, 100);
    ASSERT_EQ(result.rows.size(), 4u);
    std::string tabs, lines;
    for (int i = 0; i < 200000; ++i) tabs += "tab\there\\";
    for (int i = 0; i < 300000; ++i) lines += "line\n";
    const std::vector<Row> expected = {
        {"1", std::string(1048576, 'x')}, {"2", tabs}, {"3", "small"}, {"4", lines}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(result.rows[i] == expected[i])
            << "row differs; value of " << result.rows[i].back().size() << " bytes";
    }
    EXPECT_EQ(result.commandStatus, "SELECT 4");
}

} // namespace e2e
} // namespace oxlen

#endif // OXLEN_TESTS_E2E_NODE_SESSION_UTIL_H
