#include "clients/export/scripts.h"

#include "common/base/exceptions.h"
#include "common/wallet/password_clause_mask.h"

namespace oxlen {

const String statementPrefix("/* NOVXL */");

void executeScript(const Ptr<Vector<String>>& lines,
                   const Ptr<muleclient::MuleConnection>& connection, const String& fileName) {
    for (size_t i = 0; i < lines->size(); ++i) {
        const String& line = (*lines)[i];
        Ptr<muleclient::MuleQueryResult> result = connection->execute(line);
        if (!muleclient::MuleConnection::hasError(result->errInfo())) continue;
        String message;
        if (!fileName.empty()) message = fileName + ":" + String(static_cast<uint64>(i + 1)) + ": ";
        // The line may set a password: its clause is not shown in clear.
        message += "Failed to execute command: '" + maskPasswordClauses(line) + "'";
        const String& serverText = result->errInfo()->errState()->errorMsg();
        if (!serverText.empty()) message += "\nERROR:  " + serverText + "\n";
        if (result->isOtherError()) throw DatabaseException(message);
        throw NetworkException(message);
    }
}

bool supportsNullBackslashEscapes(const Ptr<muleclient::MuleConnection>& connection) {
    Ptr<muleclient::MuleQueryResult> result =
        connection->executeQuery(statementPrefix + "SHOW enable_copy_null_backslash_escapes;");
    if (!muleclient::MuleConnection::hasError(result->errInfo())) return true;
    connection->abort();
    connection->begin();
    return false;
}

} // namespace oxlen
