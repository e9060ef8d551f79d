#include "clients/muleclient/mule_connection.h"

#include "clients/pgdecoder/pg_decoder.h"
#include "common/base/exceptions.h"
#include "common/mule/row_backing_buffer.h"
#include "common/wallet/secret_string.h"

namespace oxlen {
namespace muleclient {

namespace {

// The error text of a refused login or catalogue call.
String errorText(const Ptr<const queen::ClientsErrorInfo>& errInfo) {
    String text;
    if (errInfo != nullptr && errInfo->errState() != nullptr)
        text = errInfo->errState()->errorMsg();
    return text.empty() ? String("Connection error") : text;
}

} // namespace

MuleConnection::MuleConnection(const String& host, uint16 port, const String& dbName,
                               const String& userName, const String& password,
                               const Ptr<mule::SslClientContext>& sslContext,
                               const Ptr<mule::SsoClientContext>& ssoContext)
    : state_(Initial),
      host_(host),
      port_(port),
      dbName_(dbName),
      userName_(userName),
      password_(password),
      sslContext_(sslContext),
      ssoContext_(ssoContext),
      authFailed_(false),
      timeoutSecs_(0) {}

Ptr<MuleConnection> MuleConnection::create(const String& host, uint16 port, const String& dbName,
                                           const String& userName, const String& password,
                                           const Ptr<mule::SslClientContext>& sslContext,
                                           const Ptr<mule::SsoClientContext>& ssoContext) {
    return new MuleConnection(host, port, dbName, userName, password, sslContext, ssoContext);
}

MuleConnection::~MuleConnection() {
    disconnect();
    // The password given at creation goes back to the heap cleared.
    SecretString::wipe(password_);
}

void MuleConnection::stateIs(int32 newState) {
    if (newState == state_) return;
    if (newState != Initial && newState != Connected && newState != Closed) {
        OXLEN_THROW(InvalidArgument, "MuleConnection", 174);
    }
    if (newState == Initial) OXLEN_THROW(InvalidArgument, "MuleConnection", 166);
    if (state_ == Initial) {
        if (newState == Closed) OXLEN_THROW(InvalidArgument, "MuleConnection", 157);
        connect();
        state_ = Connected;
    } else if (state_ == Connected) {
        disconnect();
        state_ = Closed;
    } else {
        OXLEN_THROW(InvalidArgument, "MuleConnection", 143);
    }
}

void MuleConnection::checkConnected() const {
    if (state_ != Connected) OXLEN_THROW(LogicException, "MuleConnection", 110);
}

bool MuleConnection::hasError(const Ptr<const queen::ClientsErrorInfo>& errInfo) {
    return mule::MuleInterface::hasError(errInfo);
}

void MuleConnection::connect() {
    // The session of an earlier failed attempt may still hold a socket.
    if (session_ != nullptr) session_->disconnect();
    session_ = mule::MuleInterface::create(host_, port_, sslContext_, ssoContext_, false, nullptr);
    session_->setFetcherFlag();
    session_->timeoutSecsIs(timeoutSecs_);

    Ptr<const queen::ClientsErrorInfo> errInfo =
        session_->authenticate(dbName_, userName_, password_);
    if (hasError(errInfo)) {
        const String text = errInfo->errState()->errorMsg();
        authFailed_ = text.find("invalid user name and/or password") != String::npos;
        throw ConnectionEstablishmentException(errorText(errInfo));
    }
    // The login switched the session's deadline off; the catalogue load is
    // part of connecting and is bounded the same way.
    session_->applyDeadline(true);
    try {
        loadTypeMap();
    } catch (...) {
        session_->disconnect();
        throw;
    }
    session_->applyDeadline(false);
}

void MuleConnection::disconnect() {
    if (session_ == nullptr) return;
    session_->disconnect();
    session_ = nullptr;
}

void MuleConnection::checkCatalogueReply(const Ptr<const queen::ClientsErrorInfo>& errInfo) {
    if (!hasError(errInfo)) return;
    // An error reply need not end the data: waiting for the end would loop
    // for ever. The caller treats this like a refused login.
    authFailed_ = false;
    throw ConnectionEstablishmentException(errorText(errInfo));
}

void MuleConnection::loadTypeMap() {
    checkCatalogueReply(session_->dataTypes());
    Ptr<Vector<String>> rows(new Vector<String>());
    for (;;) {
        // Every reply's rows count, those of the reply that ends the data too.
        mule::FetchResult reply = session_->fetch(kRowsPerCatalogueFetch);
        checkCatalogueReply(reply.response->errInfo());
        if (!appendRawRows(reply, rows)) {
            throw DatabaseException("Malformed data type catalogue row");
        }
        if (reply.response->endOfData()) break;
    }
    typeMap_ = pgdecoder::PgDecoder::buildTypeMap(rows);
}

bool MuleConnection::appendRawRows(const mule::FetchResult& reply,
                                   const Ptr<Vector<String>>& rows) {
    if (reply.attachment == nullptr) return true;
    Ptr<mule::RowBackingBuffer> buffer = mule::RowBackingBuffer::create(reply.attachment);
    if (buffer == nullptr) return false;
    for (const mule::RowBackingBuffer::RowEntry& entry : buffer->rows()) {
        rows->push_back(String(entry.body(), static_cast<uint32>(entry.size)));
    }
    return true;
}

} // namespace muleclient
} // namespace oxlen
