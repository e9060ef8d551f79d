"""Field lists of the RPC headers and of the client service's messages, and the
client service's method table."""

from codec import Field as F, Schema

# RPC headers.
REQUEST_HEADER = Schema("RpcRequestHeader", [
    F(1, "rpcId", "int64", True),
    F(2, "requestSize", "int32", True),
    F(3, "payloadSize", "int32"),
    F(4, "deadlineUsecs", "int64"),
    F(5, "rcid", "int64"),
    F(6, "methodTag", "int32", True),
    F(7, "serviceName", "string"),
    F(8, "clusterIncarnation", "uint32"),
])

RESPONSE_HEADER = Schema("RpcResponseHeader", [
    F(1, "rpcId", "int64", True),
    F(2, "status", "int32"),
    F(3, "appStatus", "int32"),
    F(4, "errorReason", "string"),
    F(5, "responseSize", "int32"),
    F(6, "payloadSize", "int32"),
])

# Error and session messages.
ERROR_STATE = Schema("ClientsErrorState", [
    F(1, "errorMsg", "string", True),
    F(2, "sqlStateCode", "string", True),
    F(3, "severity", "string"),
    F(4, "detail", "string"),
    F(5, "hint", "string"),
    F(6, "position", "string"),
])
ERROR_INFO = Schema("ClientsErrorInfo", [F(1, "errState", "message", schema=ERROR_STATE)])
VOID = Schema("ClientsVoidMsg", [])
NODE_INFO = Schema("ClientsNodeInfoMsg", [])
SOME_RET = Schema("ClientsSomeRet", [F(1, "someVal", "int32", True)])
CONNECTION_ATTR = Schema("ClientsConnectionAttrMsg", [
    F(1, "accessMode", "enum"),
    F(2, "asyncEnable", "bool"),
    F(3, "asyncDbcFuncEnable", "bool"),
    F(4, "autoCommit", "bool"),
    F(5, "currentCatalog", "string"),
    F(6, "packetSize", "uint32"),
    F(7, "transactionIsolation", "enum"),
])
SYSTEM_INFO = Schema("ClientsSystemInfo", [
    F(1, "errInfo", "message", schema=ERROR_INFO),
    F(2, "databaseName", "string", True),
    F(3, "databaseVersion", "string", True),
])

# Authentication messages.
USER_INFO = Schema("ClientsUserInfo", [
    F(1, "userName", "string", True),
    F(2, "dbName", "string", True),
])
AUTH_DATA = Schema("ClientsAuthData", [
    F(1, "userInfo", "message", schema=USER_INFO),
    F(2, "auxAuthInfo", "string"),
])
DRIVER_FUNC_PARENT = Schema("SqlZqDriverFuncParent", [
    F(1, "statementId", "int64", True),
    F(2, "sessionId", "int64", True),
    F(3, "txId", "int64", True),
    F(4, "retryNumber", "int32", True),
])
AUTH_MSG = Schema("ClientsAuthMsg", [
    F(1, "authMsgType", "enum"),
    F(2, "authData", "message", True, schema=AUTH_DATA),
    F(4, "muleProtocolVersion", "string"),
    F(5, "muleProtocolVersionMajor", "uint64"),
    F(6, "muleProtocolVersionMinor", "uint64"),
    F(7, "muleReleaseNumberMajor", "uint64"),
    F(8, "muleReleaseNumberMinor", "uint64"),
    F(9, "muleReleaseNumberSubMinor", "uint64"),
    F(10, "muleReleaseRevNumber", "uint64"),
    F(11, "muleFeatureVector", "uint32", repeated=True),
    F(12, "compressMessage", "bool"),
    F(13, "sqlZqDriverFuncParent", "message", schema=DRIVER_FUNC_PARENT),
])
AUTH_RET = Schema("ClientsAuthRet", [
    F(1, "expectedAuthType", "enum"),
    F(2, "auxAuthInfo", "string"),
    F(3, "authStatus", "enum"),
    F(4, "errInfo", "message", schema=ERROR_INFO),
    F(5, "muleProtocolVersion", "string"),
    F(6, "muleProtocolVersionMajor", "uint64"),
    F(7, "muleProtocolVersionMinor", "uint64"),
    F(8, "muleReleaseNumberMajor", "uint64"),
    F(9, "muleReleaseNumberMinor", "uint64"),
    F(10, "muleReleaseNumberSubMinor", "uint64"),
    F(11, "muleReleaseRevNumber", "uint64"),
    F(12, "muleFeatureVector", "uint32", repeated=True),
    F(13, "serverType", "string"),
    F(14, "gssMixedMode", "bool"),
])

# Statement messages.
EXEC_MSG = Schema("ClientsExecMsg", [
    F(1, "statement", "string", True),
    F(2, "type", "enum"),
    F(3, "params", "string", repeated=True),
    F(4, "execMode", "enum"),
])
PREPARE_MSG = Schema("ClientsPrepareMsg", [
    F(1, "statement", "string", True),
    F(2, "planName", "string", True),
])
PLAN_MSG = Schema("ClientsPlanMsg", [F(1, "planName", "string", True)])
PARAMETER = Schema("ClientsParameter", [
    F(1, "paramMode", "enum", True),
    F(2, "paramType", "uint32", True),
    F(3, "paramSize", "int32", True),
    F(4, "paramNullable", "bool", True),
    F(5, "paramPosition", "uint32", True),
    F(6, "paramName", "string"),
])
DESCRIBE_PARAMS = Schema("ClientsDescribeParams", [
    F(1, "errInfo", "message", schema=ERROR_INFO),
    F(2, "numParameters", "uint32"),
    F(3, "queryType", "string"),
    F(4, "params", "message", repeated=True, schema=PARAMETER),
])

# Fetch, cancel and statement information.
FETCH_MSG = Schema("ClientsFetchMsg", [
    F(1, "rows", "uint32"),
    F(2, "encType", "enum"),
])
FETCH_RET = Schema("ClientsFetchRet", [
    F(1, "errInfo", "message", schema=ERROR_INFO),
    F(2, "rows", "string", repeated=True),
    F(3, "endOfData", "bool"),
    F(4, "rowDesc", "string"),
    F(5, "commandStatus", "string"),
    F(6, "encType", "enum"),
    F(7, "isMsgCompressed", "bool"),
    F(8, "fetchMsgLength", "uint32"),
])
CANCEL_QUERY = Schema("CancelQueryMsg", [
    F(1, "curStatementId", "int64", True),
    F(2, "queenProcessId", "uint64", True),
])
STATEMENT_INFO = Schema("ClientsQueenStatementInfo", [
    F(1, "errInfo", "message", schema=ERROR_INFO),
    F(2, "statementId", "int64"),
    F(3, "queenProcessId", "uint64"),
])

# Catalog requests.
DATA_TYPE = Schema("ClientsDataTypeMsg", [F(1, "dataType", "int32")])
CATALOG = Schema("ClientsCatalogMsg", [F(1, "catalogName", "string")])
SCHEMA = Schema("ClientsSchemaMsg", [F(1, "catalogName", "string"), F(2, "schemaName", "string")])
COLUMN = Schema("ClientsColumnMsg", [
    F(1, "catalogName", "string"), F(2, "schemaName", "string"),
    F(3, "relationName", "string"), F(4, "columnName", "string"),
])
INDEX = Schema("ClientsIndexMsg", [
    F(1, "catalogName", "string"), F(2, "schemaName", "string"),
    F(3, "relationName", "string"), F(4, "indexName", "string"),
])
RELATION = Schema("ClientsRelationMsg", [
    F(1, "catalogName", "string"), F(2, "schemaName", "string"),
    F(3, "relationName", "string"), F(4, "types", "enum", repeated=True),
])
CONSTRAINT = Schema("ClientsConstraintMsg", [
    F(1, "catalogName", "string"), F(2, "schemaName", "string"),
    F(3, "relationName", "string"), F(4, "constraintName", "string"),
    F(5, "constraintTypes", "enum", repeated=True),
])
PROCEDURE = Schema("ClientsProcedureMsg", [
    F(1, "catalogName", "string"), F(2, "schemaName", "string"), F(3, "procedureName", "string"),
])
PROCEDURE_COLUMN = Schema("ClientsProcedureColumnMsg", [
    F(1, "catalogName", "string"), F(2, "schemaName", "string"),
    F(3, "procedureName", "string"), F(4, "procedureColumn", "string"),
])

# Method table: tag -> (method name, request schema, response schema).
METHODS = {
    1: ("someVal", VOID, SOME_RET),
    2: ("authenticate", AUTH_MSG, AUTH_RET),
    3: ("prepare", PREPARE_MSG, ERROR_INFO),
    4: ("execute", EXEC_MSG, ERROR_INFO),
    5: ("fetch", FETCH_MSG, FETCH_RET),
    6: ("discardFetchResults", VOID, ERROR_INFO),
    7: ("dataTypes", DATA_TYPE, ERROR_INFO),
    8: ("constraints", CONSTRAINT, ERROR_INFO),
    9: ("schemas", SCHEMA, ERROR_INFO),
    10: ("columns", COLUMN, ERROR_INFO),
    11: ("relationTypes", VOID, ERROR_INFO),
    12: ("catalogs", CATALOG, ERROR_INFO),
    13: ("relations", RELATION, ERROR_INFO),
    14: ("indexes", INDEX, ERROR_INFO),
    15: ("connectionAttrs", CONNECTION_ATTR, ERROR_INFO),
    16: ("columnPrivileges", COLUMN, ERROR_INFO),
    17: ("procedures", PROCEDURE, ERROR_INFO),
    18: ("procedureColumns", PROCEDURE_COLUMN, ERROR_INFO),
    19: ("relationPrivileges", RELATION, ERROR_INFO),
    20: ("describeParameters", PLAN_MSG, DESCRIBE_PARAMS),
    21: ("systemInfo", VOID, SYSTEM_INFO),
    22: ("nodeInfo", NODE_INFO, ERROR_INFO),
    23: ("cancelQuery", CANCEL_QUERY, ERROR_INFO),
    24: ("statementInfo", VOID, STATEMENT_INFO),
}

SERVICE_NAME = "ClientsRpcService"
RPC_PATH = "/rpc/" + SERVICE_NAME + "/"
CONTENT_TYPE = "application/x-oxlenrpc"

# RPC status values of the response header.
STATUS_OK = 0
STATUS_APP_ERROR = 1
STATUS_NO_SUCH_METHOD = 2
STATUS_TIMEOUT = 3
STATUS_TRANSPORT_ERROR = 4


def error_info(message, sqlstate, severity="ERROR", detail=None, hint=None, position=None):
    """A ClientsErrorInfo value carrying one error state."""
    state = {"errorMsg": message, "sqlStateCode": sqlstate}
    if severity is not None:
        state["severity"] = severity
    for key, value in (("detail", detail), ("hint", hint), ("position", position)):
        if value is not None:
            state["position" if key == "position" else key] = value
    return {"errState": state}
