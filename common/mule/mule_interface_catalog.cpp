// Catalog and metadata calls: one RPC each, by one pattern.
#include "common/mule/mule_interface.h"
#include "common/mule/mule_interface_internal.h"

namespace oxlen {
namespace mule {

using detail::kStateInternal;

namespace {

// The pattern's steps 4 to 7 for a reply that is error information: send
// the request, then the RPC outcome rule with the family's log lines.
template <class Msg, class SendFn>
Ptr<const queen::ClientsErrorInfo> callForErrorInfo(const Ptr<MuleLogger>& logger,
                                                    Ptr<net::Rpc<Msg, queen::ClientsErrorInfo>> rpc,
                                                    Ptr<Msg> request, const char* rpcName,
                                                    SendFn send, const char* function, int line) {
    rpc->requestIs(request);
    if (logger) logger->log(3, detail::kLogFile, function, line, "Calling %s RPC", rpcName);
    send(rpc);
    // Built on each call because the outcome helper takes a C string; it lives until
    // errorInfoOutcome returns.
    std::string okLine = std::string(rpcName) + " RPC returned OK/App Error";
    // Status handling is left to errorInfoOutcome, with success lines logged at level 3 under the
    // calling method's name and line.
    return detail::errorInfoOutcome(logger, *rpc, rpcName, okLine.c_str(), 3, function, line);
}

// A reply of class Ret whose only field is the error information `error`.
template <class Ret>
Ptr<const Ret> typedError(const Ptr<const queen::ClientsErrorInfo>& error) {
    // Used both for a closed socket and for a failed RPC, so the caller of a typed method gets a
    // reply object whose error field explains the failure.
    Ptr<Ret> wrapped = Ret::create();
    wrapped->mutableErrInfo()->copyFrom(Ptr<const net::ProtocolMessage>(error));
    return wrapped;
}

// The same for the three typed replies: failures come back as a new reply
// of the class whose only field is the error information.
template <class Msg, class Ret, class SendFn>
Ptr<const Ret> callForTyped(const Ptr<MuleLogger>& logger, Ptr<net::Rpc<Msg, Ret>> rpc,
                            Ptr<Msg> request, const char* rpcName, SendFn send,
                            const char* function, int line) {
    rpc->requestIs(request);
    if (logger) logger->log(3, detail::kLogFile, function, line, "Calling %s RPC", rpcName);
    send(rpc);
    const int32 status = rpc->status();
    Ptr<const queen::ClientsErrorInfo> error;
    // Ok returns the server's reply untouched; AppError returns it only if it really carries an
    // error. For example, AppError with a reply whose error info holds no error, or either status
    // with no reply at all, becomes an unreported error in the internal state.
    if (status == net::RpcBase::Ok || status == net::RpcBase::AppError) {
        if (logger) {
            logger->log(3, detail::kLogFile, function, line, "%s RPC returned OK/App Error",
                        rpcName);
        }
        Ptr<Ret> reply = rpc->response();
        if (reply && (status == net::RpcBase::Ok || MuleInterface::hasError(reply->errInfo()))) {
            return reply;
        }
        error = detail::unreportedError(*rpc, kStateInternal);
    } else {
        // Timeouts, transport failures and other statuses are turned into error info by
        // failedRpcError, which also logs them.
        error = detail::failedRpcError(logger, *rpc, rpcName, kStateInternal, function, line);
    }
    // Failures come back as a reply object rather than null, so callers must test the reply's
    // error info, not the pointer.
    return typedError<Ret>(error);
}

} // namespace

// Steps 1 to 3 of the pattern: begin line, closed-socket refusal, and
// stopping a background fetch (all operations, catalogs and
// currentStatementInfo included: the fetch thread must never share the
// connection).
#define OXLEN_MULE_CATALOG_BEGIN(operation)                               \
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface " operation " - begin");    \
    if (!isConnected()) return transportDisconnected(__func__, __LINE__); \
    terminateResultFetcherIfActive()

// A generic lambda capturing this, so the templates can call the matching stub method without
// naming the RPC's type; the stub method's name is pasted in unchanged.
#define OXLEN_MULE_SEND(method) [this](const auto& rpc) { stub_->method(rpc); }

// The caller builds the attribute message, and it is sent as given with no fields added here.
Ptr<const queen::ClientsErrorInfo> MuleInterface::connectionAttributes(
    Ptr<queen::ClientsConnectionAttrMsg> attributes) {
    OXLEN_MULE_CATALOG_BEGIN("connectionAttributes");
    return callForErrorInfo(logger_, stub_->newConnectionAttrsRpc(), attributes, "connectionAttrs",
                            OXLEN_MULE_SEND(connectionAttrs), __func__, __LINE__);
}

// The closed-socket refusal and the stop of any background fetch happen before the request is
// built, so a refused call creates no message.
Ptr<const queen::ClientsErrorInfo> MuleInterface::catalogs(const String& catalogName) {
    OXLEN_MULE_CATALOG_BEGIN("catalogs");
    Ptr<queen::ClientsCatalogMsg> request = queen::ClientsCatalogMsg::create();
    request->catalogNameIs(catalogName);
    return callForErrorInfo(logger_, stub_->newCatalogsRpc(), request, "catalogs",
                            OXLEN_MULE_SEND(catalogs), __func__, __LINE__);
}

// Both names are passed through unchanged, empty strings included.
Ptr<const queen::ClientsErrorInfo> MuleInterface::schemas(const String& catalogName,
                                                          const String& schemaName) {
    OXLEN_MULE_CATALOG_BEGIN("schemas");
    Ptr<queen::ClientsSchemaMsg> request = queen::ClientsSchemaMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    return callForErrorInfo(logger_, stub_->newSchemasRpc(), request, "schemas",
                            OXLEN_MULE_SEND(schemas), __func__, __LINE__);
}

// The public name differs from the RPC: this sends a fresh, empty void message through
// relationTypes.
Ptr<const queen::ClientsErrorInfo> MuleInterface::tableTypes() {
    OXLEN_MULE_CATALOG_BEGIN("tableTypes");
    return callForErrorInfo(logger_, stub_->newRelationTypesRpc(), queen::ClientsVoidMsg::create(),
                            "relationTypes", OXLEN_MULE_SEND(relationTypes), __func__, __LINE__);
}

// A null types pointer and an empty vector send the same empty type list; each given type is
// appended in order, with duplicates kept.
Ptr<const queen::ClientsErrorInfo> MuleInterface::relations(
    const String& catalogName, const String& schemaName, const String& relationName,
    Ptr<Vector<queen::ClientsRelationMsg::RelationType>> types) {
    OXLEN_MULE_CATALOG_BEGIN("relations");
    Ptr<queen::ClientsRelationMsg> request = queen::ClientsRelationMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->relationNameIs(relationName);
    if (types) {
        for (queen::ClientsRelationMsg::RelationType type : *types) {
            request->types()->push_back(type);
        }
    }
    return callForErrorInfo(logger_, stub_->newRelationsRpc(), request, "relations",
                            OXLEN_MULE_SEND(relations), __func__, __LINE__);
}

// Reuses the relation message but never fills its type list.
Ptr<const queen::ClientsErrorInfo> MuleInterface::relationPrivileges(const String& catalogName,
                                                                     const String& schemaName,
                                                                     const String& relationName) {
    OXLEN_MULE_CATALOG_BEGIN("relationPrivileges");
    Ptr<queen::ClientsRelationMsg> request = queen::ClientsRelationMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->relationNameIs(relationName);
    return callForErrorInfo(logger_, stub_->newRelationPrivilegesRpc(), request,
                            "relationPrivileges", OXLEN_MULE_SEND(relationPrivileges), __func__,
                            __LINE__);
}

// All four names are passed through unchanged.
Ptr<const queen::ClientsErrorInfo> MuleInterface::columns(const String& catalogName,
                                                          const String& schemaName,
                                                          const String& relationName,
                                                          const String& columnName) {
    OXLEN_MULE_CATALOG_BEGIN("columns");
    Ptr<queen::ClientsColumnMsg> request = queen::ClientsColumnMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->relationNameIs(relationName);
    request->columnNameIs(columnName);
    return callForErrorInfo(logger_, stub_->newColumnsRpc(), request, "columns",
                            OXLEN_MULE_SEND(columns), __func__, __LINE__);
}

// Same request message as columns, sent through the columnPrivileges RPC instead.
Ptr<const queen::ClientsErrorInfo> MuleInterface::columnPrivileges(const String& catalogName,
                                                                   const String& schemaName,
                                                                   const String& relationName,
                                                                   const String& columnName) {
    OXLEN_MULE_CATALOG_BEGIN("columnPrivileges");
    Ptr<queen::ClientsColumnMsg> request = queen::ClientsColumnMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->relationNameIs(relationName);
    request->columnNameIs(columnName);
    return callForErrorInfo(logger_, stub_->newColumnPrivilegesRpc(), request, "columnPrivileges",
                            OXLEN_MULE_SEND(columnPrivileges), __func__, __LINE__);
}

// Sends only catalog, schema and relation names; this request has no field for an index name.
Ptr<const queen::ClientsErrorInfo> MuleInterface::indexes(const String& catalogName,
                                                          const String& schemaName,
                                                          const String& relationName) {
    OXLEN_MULE_CATALOG_BEGIN("indexes");
    Ptr<queen::ClientsIndexMsg> request = queen::ClientsIndexMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->relationNameIs(relationName);
    return callForErrorInfo(logger_, stub_->newIndexesRpc(), request, "indexes",
                            OXLEN_MULE_SEND(indexes), __func__, __LINE__);
}

// Goes through the general constraints RPC: besides the given names, the request always lists
// exactly one constraint type, the enum value 0.
Ptr<const queen::ClientsErrorInfo> MuleInterface::primaryKeys(const String& catalogName,
                                                              const String& schemaName,
                                                              const String& relationName,
                                                              const String& constraintName) {
    OXLEN_MULE_CATALOG_BEGIN("primaryKeys");
    Ptr<queen::ClientsConstraintMsg> request = queen::ClientsConstraintMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->relationNameIs(relationName);
    request->constraintNameIs(constraintName);
    request->constraintTypes()->push_back(
        static_cast<queen::ClientsConstraintMsg::ConstraintType>(0));
    return callForErrorInfo(logger_, stub_->newConstraintsRpc(), request, "constraints",
                            OXLEN_MULE_SEND(constraints), __func__, __LINE__);
}

// Catalog, schema and procedure names are the only fields sent.
Ptr<const queen::ClientsErrorInfo> MuleInterface::procedures(const String& catalogName,
                                                             const String& schemaName,
                                                             const String& procedureName) {
    OXLEN_MULE_CATALOG_BEGIN("procedures");
    Ptr<queen::ClientsProcedureMsg> request = queen::ClientsProcedureMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->procedureNameIs(procedureName);
    return callForErrorInfo(logger_, stub_->newProceduresRpc(), request, "procedures",
                            OXLEN_MULE_SEND(procedures), __func__, __LINE__);
}

// The column filter goes in procedureColumn, next to the three names used by procedures.
Ptr<const queen::ClientsErrorInfo> MuleInterface::procedureColumns(const String& catalogName,
                                                                   const String& schemaName,
                                                                   const String& procedureName,
                                                                   const String& procedureColumn) {
    OXLEN_MULE_CATALOG_BEGIN("procedureColumns");
    Ptr<queen::ClientsProcedureColumnMsg> request = queen::ClientsProcedureColumnMsg::create();
    request->catalogNameIs(catalogName);
    request->schemaNameIs(schemaName);
    request->procedureNameIs(procedureName);
    request->procedureColumnIs(procedureColumn);
    return callForErrorInfo(logger_, stub_->newProcedureColumnsRpc(), request, "procedureColumns",
                            OXLEN_MULE_SEND(procedureColumns), __func__, __LINE__);
}

// A fresh data type message is created on each call, and no fields are set on it.
Ptr<const queen::ClientsErrorInfo> MuleInterface::dataTypes() {
    OXLEN_MULE_CATALOG_BEGIN("dataTypes");
    return callForErrorInfo(logger_, stub_->newDataTypesRpc(), queen::ClientsDataTypeMsg::create(),
                            "dataTypes", OXLEN_MULE_SEND(dataTypes), __func__, __LINE__);
}

// As with dataTypes, an empty node info message is created on each call and sent as is.
Ptr<const queen::ClientsErrorInfo> MuleInterface::nodeInfo() {
    OXLEN_MULE_CATALOG_BEGIN("nodeInfo");
    return callForErrorInfo(logger_, stub_->newNodeInfoRpc(), queen::ClientsNodeInfoMsg::create(),
                            "nodeInfo", OXLEN_MULE_SEND(nodeInfo), __func__, __LINE__);
}

// Same three steps as the catalog begin macro, except that a closed socket is wrapped by
// typedError so the method can return its own reply type.
#define OXLEN_MULE_TYPED_BEGIN(operation, Ret)                                             \
    OXLEN_MULE_LOG(logger_, 3, "MuleInterface " operation " - begin");                     \
    if (!isConnected()) return typedError<Ret>(transportDisconnected(__func__, __LINE__)); \
    terminateResultFetcherIfActive()

// The request is an empty void message; on Ok the typed reply is returned exactly as the server
// sent it.
Ptr<const queen::ClientsQueenStatementInfo> MuleInterface::currentStatementInfo() {
    OXLEN_MULE_TYPED_BEGIN("currentStatementInfo", queen::ClientsQueenStatementInfo);
    return callForTyped(logger_, stub_->newStatementInfoRpc(), queen::ClientsVoidMsg::create(),
                        "statementInfo", OXLEN_MULE_SEND(statementInfo), __func__, __LINE__);
}

// Also a void request; a failure returns a new system info reply holding only the error.
Ptr<const queen::ClientsSystemInfo> MuleInterface::systemInfo() {
    OXLEN_MULE_TYPED_BEGIN("systemInfo", queen::ClientsSystemInfo);
    return callForTyped(logger_, stub_->newSystemInfoRpc(), queen::ClientsVoidMsg::create(),
                        "systemInfo", OXLEN_MULE_SEND(systemInfo), __func__, __LINE__);
}

// The plan name is the only field sent, through the RPC named describeParameters.
Ptr<const queen::ClientsDescribeParams> MuleInterface::describeParams(const String& planName) {
    OXLEN_MULE_TYPED_BEGIN("describeParams", queen::ClientsDescribeParams);
    Ptr<queen::ClientsPlanMsg> request = queen::ClientsPlanMsg::create();
    request->planNameIs(planName);
    return callForTyped(logger_, stub_->newDescribeParametersRpc(), request, "describeParameters",
                        OXLEN_MULE_SEND(describeParameters), __func__, __LINE__);
}

} // namespace mule
} // namespace oxlen
