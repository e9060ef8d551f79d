// queen::ClientsRpcService: the client service of a queen or loader node. It
// fixes the method table (24 methods, tags 1 to 24, each with its request and
// response classes), makes the call object of every method, and carries the
// server half: dispatch by method tag and a default answer for methods that
// a subclass does not implement.
//
// Client side, for every call: a typed creator (newExecuteRpc and so on),
// requestIs with a filled request on the call object, the method operation
// on the stub (clients_stub.h), then status() and response() of the call
// (clients_reply.h tells a reply from its absence).
//
// Three call classes serve two methods each (tags 6 and 11, 10 and 16, 13
// and 19): the class of a call object does not name its method, only the
// method tag written into its request header does.
#ifndef OXLEN_COMMON_MULE_CLIENTS_RPC_SERVICE_H
#define OXLEN_COMMON_MULE_CLIENTS_RPC_SERVICE_H

#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/mule/cpp/clients.h"
#include "common/networking/rpc.h"
#include "common/networking/rpc_service.h"

// The method table: X(tag, method, Name, request class, response class).
// Name gives the call type NameRpc, the creator newNameRpc and the tag
// constant kName.
#define OXLEN_QUEEN_CLIENTS_METHODS(X)                                                     \
    X(1, someVal, SomeVal, ClientsVoidMsg, ClientsSomeRet)                                 \
    X(2, authenticate, Authenticate, ClientsAuthMsg, ClientsAuthRet)                       \
    X(3, prepare, Prepare, ClientsPrepareMsg, ClientsErrorInfo)                            \
    X(4, execute, Execute, ClientsExecMsg, ClientsErrorInfo)                               \
    X(5, fetch, Fetch, ClientsFetchMsg, ClientsFetchRet)                                   \
    X(6, discardFetchResults, DiscardFetchResults, ClientsVoidMsg, ClientsErrorInfo)       \
    X(7, dataTypes, DataTypes, ClientsDataTypeMsg, ClientsErrorInfo)                       \
    X(8, constraints, Constraints, ClientsConstraintMsg, ClientsErrorInfo)                 \
    X(9, schemas, Schemas, ClientsSchemaMsg, ClientsErrorInfo)                             \
    X(10, columns, Columns, ClientsColumnMsg, ClientsErrorInfo)                            \
    X(11, relationTypes, RelationTypes, ClientsVoidMsg, ClientsErrorInfo)                  \
    X(12, catalogs, Catalogs, ClientsCatalogMsg, ClientsErrorInfo)                         \
    X(13, relations, Relations, ClientsRelationMsg, ClientsErrorInfo)                      \
    X(14, indexes, Indexes, ClientsIndexMsg, ClientsErrorInfo)                             \
    X(15, connectionAttrs, ConnectionAttrs, ClientsConnectionAttrMsg, ClientsErrorInfo)    \
    X(16, columnPrivileges, ColumnPrivileges, ClientsColumnMsg, ClientsErrorInfo)          \
    X(17, procedures, Procedures, ClientsProcedureMsg, ClientsErrorInfo)                   \
    X(18, procedureColumns, ProcedureColumns, ClientsProcedureColumnMsg, ClientsErrorInfo) \
    X(19, relationPrivileges, RelationPrivileges, ClientsRelationMsg, ClientsErrorInfo)    \
    X(20, describeParameters, DescribeParameters, ClientsPlanMsg, ClientsDescribeParams)   \
    X(21, systemInfo, SystemInfo, ClientsVoidMsg, ClientsSystemInfo)                       \
    X(22, nodeInfo, NodeInfo, ClientsNodeInfoMsg, ClientsErrorInfo)                        \
    X(23, cancelQuery, CancelQuery, CancelQueryMsg, ClientsErrorInfo)                      \
    X(24, statementInfo, StatementInfo, ClientsVoidMsg, ClientsQueenStatementInfo)

namespace oxlen {
namespace queen {

class ClientsRpcService : public net::RpcService {
public:
    // The name the server knows the service by; calls go to
    // "/rpc/ClientsRpcService/".
    static const char kServiceName[];

#define OXLEN_QUEEN_CLIENTS_DECLARE_TYPES(tag, method, Name, Msg, Ret) \
    using Name##Rpc = net::Rpc<Msg, Ret>;                              \
    static constexpr int32 k##Name = tag;
    OXLEN_QUEEN_CLIENTS_METHODS(OXLEN_QUEEN_CLIENTS_DECLARE_TYPES)
#undef OXLEN_QUEEN_CLIENTS_DECLARE_TYPES

    explicit ClientsRpcService(const String& name);
    ~ClientsRpcService() override;

    // The call object of `methodTag` for the client end (a cleared response,
    // no request) or the server end (a cleared request, no response), with
    // the tag's call options applied. Null for a tag outside 1 to 24,
    // negative tags included.
    Ptr<net::RpcBase> createRpc(int methodTag, bool isClient) override;

    // Server end: dispatches `rpc` by the methodTag of its request header
    // (which it must carry) to the method operation of that tag; answering
    // is then that operation's duty. Any other tag is answered at once with
    // status 2 and "Invalid method tag " and the tag in signed decimal. A call
    // object not made for its tag's request and response classes is a broken
    // invariant.
    void handleRequest(Ptr<net::RpcBase> rpc) override;

    // The typed creators: a new client call object of the method's classes
    // with a cleared response and no request; the tag's call options are
    // applied, the tag itself is written only when the call is sent. And the
    // method operations: here each answers status 2, "Method with tag N not
    // implemented" (server end); the stub sends the call instead.
#define OXLEN_QUEEN_CLIENTS_DECLARE_METHODS(tag, method, Name, Msg, Ret) \
    Ptr<Name##Rpc> new##Name##Rpc();                                     \
    virtual void method(Ptr<Name##Rpc> rpc);
    OXLEN_QUEEN_CLIENTS_METHODS(OXLEN_QUEEN_CLIENTS_DECLARE_METHODS)
#undef OXLEN_QUEEN_CLIENTS_DECLARE_METHODS

private:
    void answerNotImplemented(int32 tag, const Ptr<net::RpcBase>& rpc);
};

} // namespace queen
} // namespace oxlen

#endif // OXLEN_COMMON_MULE_CLIENTS_RPC_SERVICE_H
