#include "common/networking/sync_http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/base/assertions.h"
#include "common/base/iobuffer.h"
#include "common/networking/ip_address.h"
#include "common/platform/locked_memory.h"
#include "common/platform/socket.h"

namespace oxlen {
namespace net {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal number at the start of a Content-Length value: blanks skipped,
// an optional sign, at least one digit, whatever follows ignored. False when
// there is no number or it does not fit an int64.
bool parseLeadingInt64(const String& text, int64& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isAsciiSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= n || text[i] < '0' || text[i] > '9') return false;
    // Accumulate as a negative number so that INT64_MIN fits.
    int64 acc = 0;
    const int64 lowest = std::numeric_limits<int64>::min();
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (acc < (lowest + digit) / 10) return false;
        acc = acc * 10 - digit;
    }
    if (!negative) {
        if (acc == lowest) return false;
        acc = -acc;
    }
    value = acc;
    return true;
}

// Where the response head ends within the first `limit` bytes: after the
// first CR LF CR LF or LF LF; 0 when there is no complete terminator yet.
int64 findHeadEnd(const uint8* data, int64 limit) {
    for (int64 i = 0; i < limit; ++i) {
        if (data[i] == '\r') {
            if (limit - i >= 4 && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
                return i + 4;
        } else if (data[i] == '\n') {
            if (limit - i >= 2 && data[i + 1] == '\n') return i + 2;
        }
    }
    return 0;
}

} // namespace

Ptr<SyncHttpClient> SyncHttpClient::create(const Ptr<InboundReader>& reader,
                                           const Ptr<const SslGlobals>& sslGlobals) {
    return Ptr<SyncHttpClient>(new SyncHttpClient(String(), 0, reader, sslGlobals));
}

Ptr<SyncHttpClient> SyncHttpClient::create(const String& serverIp, uint16 port,
                                           const Ptr<const SslGlobals>& sslGlobals) {
    return Ptr<SyncHttpClient>(
        new SyncHttpClient(serverIp, port, Ptr<InboundReader>(), sslGlobals));
}

SyncHttpClient::SyncHttpClient(const String& serverIp, uint16 port,
                               const Ptr<InboundReader>& reader,
                               const Ptr<const SslGlobals>& sslGlobals)
    : serverIp_(serverIp), port_(port), reader_(reader), sslGlobals_(sslGlobals) {
    OXLEN_ASSERT(!reader || serverIp.empty());
    if (!reader_) return;
    socket_ = reader_->socket();
    if (!connected()) {
        // Handed a connection that is already gone: the first request fails.
        status_ = DataError;
        return;
    }
    setSocketOptions();
    if (!initializeTcpEndPointPair()) closeConnection(DataError);
}

SyncHttpClient::~SyncHttpClient() {
    if (connected()) socket_->close();
}

void SyncHttpClient::setSocketOptions() {
    OXLEN_ASSERT(connected());
    platform::setNoDelay(socket_->sock());
    platform::setKeepAlive(socket_->sock());
}

bool SyncHttpClient::initializeTcpEndPointPair() {
    uint32_t localAddr = 0;
    uint32_t peerAddr = 0;
    uint16_t localPort = 0;
    uint16_t peerPort = 0;
    const int sock = socket_->sock();
    const char* failed = nullptr;
    if (platform::localName(sock, localAddr, localPort) != 0) {
        failed = "getsockname";
    } else if (platform::peerName(sock, peerAddr, peerPort) != 0) {
        failed = "getpeername";
    }
    if (failed) {
        int err = errno;
        errorText_ = String(failed);
        errorText_ += " failed on socket ";
        errorText_ += String(static_cast<int64>(sock));
        errorText_ += " with errno = ";
        errorText_ += String(platform::errorText(err));
        return false;
    }
    tcpEndpointPair_ =
        new TcpEndpointPair(IpAddress(localAddr), localPort, IpAddress(peerAddr), peerPort);
    return true;
}

bool SyncHttpClient::attemptConnection() {
    int sock = platform::tcpSocket();
    if (sock < 0) {
        status_ = ConnRefused;
        return false;
    }
    socket_ = SocketHandle::adopt(sock);
    reader_ = InboundReader::create(socket_);
    tlsHeld_.clear();
    tlsBegin_ = 0;
    if (connectTimeoutMsecs_ > 0) socket_->timeoutMsecsIs(connectTimeoutMsecs_);
    setSocketOptions();
    uint32_t address = 0;
    if (!platform::parseIpv4(serverIp_.c_str(), address) ||
        platform::connectIpv4(sock, address, port_, connectTimeoutMsecs_) != 0) {
        int err = errno;
        socket_->close();
        status_ =
            (connectTimeoutMsecs_ > 0 && platform::isDeadlineExpired(err)) ? Timeout : ConnRefused;
        return false;
    }
    if (!initializeTcpEndPointPair()) {
        closeConnection(DataError);
        return false;
    }
    if (sslGlobals_ && (sslGlobals_->encryptReads || sslGlobals_->encryptWrites)) {
        return startTls() == 0;
    }
    return true;
}

int32 SyncHttpClient::setupSsl() {
    OXLEN_ASSERT(sslGlobals_);
    sslAllowSelfSigned = sslGlobals_->allowSelfSignedPeer;
    sslCertFileType = sslGlobals_->certFileType;
    sslTrustedCAFile = sslGlobals_->trustedCAFile;
    sslTrustedCADir = sslGlobals_->trustedCADir;
    sslCertFile = sslGlobals_->certFile;
    sslPrivateKeyFile = sslGlobals_->privateKeyFile;
    if (!sslGlobals_->encryptReads && !sslGlobals_->encryptWrites) return 0;
    // A connection that failed while the client was made cannot be secured.
    if (!connected()) return -1;
    return startTls();
}

int32 SyncHttpClient::startTls() {
    sslContext_ = SslContext::create(socket_, false, sslGlobals_->certFile,
                                     sslGlobals_->privateKeyFile, sslGlobals_->certFileType);
    sslSetupError_ = sslContext_->setupError();
    return runHandshake();
}

int32 SyncHttpClient::runHandshake() {
    for (;;) {
        int r = sslContext_->connect();
        if (r == SslContext::Retry ||
            (r != SslContext::Failed &&
             sslContext_->sslHandshakeStatus() == SslContext::HS_PENDING)) {
            continue;
        }
        if (r == SslContext::Done &&
            sslContext_->sslHandshakeStatus() >= SslContext::HS_SELFSIGNEDCERT)
            return 0;
        // Failed, Closed, or a completed handshake whose peer was not
        // accepted: the connection is unusable, and a later request must find
        // it closed with a failure status rather than reach TLS I/O.
        closeConnection(socket_->deadlineExpired() ? Timeout : DataError);
        return -1;
    }
}

bool SyncHttpClient::encryptedReads() const {
    return sslContext_ && sslGlobals_ && sslGlobals_->encryptReads;
}
bool SyncHttpClient::encryptedWrites() const {
    return sslContext_ && sslGlobals_ && sslGlobals_->encryptWrites;
}

Ptr<HttpResponse> SyncHttpClient::sendRequest(const Ptr<const HttpRequest>& request,
                                              int32& status) {
    status = Completed;
    try {
        return exchange(request, status);
    } catch (...) {
        // Memory ran out (std::bad_alloc, or a buffer's ResourceException):
        // the exchange is lost, the connection with it.
        closeConnection(DataError);
        status = DataError;
        return Ptr<HttpResponse>();
    }
}

Ptr<HttpResponse> SyncHttpClient::exchange(const Ptr<const HttpRequest>& request, int32& status) {
    if (!connected() && !serverIp_.empty()) {
        if (!attemptConnection()) {
            // Every failed attempt leaves a failure status.
            if (status_ == Completed) status_ = DataError;
            status = status_;
            return Ptr<HttpResponse>();
        }
    }
    // Each request of a connection made here gets the whole deadline again;
    // started at the connect, it would end every later request at once.
    if (connectTimeoutMsecs_ > 0 && !serverIp_.empty() && connected())
        socket_->timeoutMsecsIs(connectTimeoutMsecs_);
    writeMessage_ = request;
    prepareRequestHeaders();
    if (!writeData()) {
        status = status_;
        return Ptr<HttpResponse>();
    }
    Ptr<HttpResponse> response = readData();
    if (!response) status = status_;
    return response;
}

void SyncHttpClient::prepareRequestHeaders() {
    const Ptr<const HttpRequest>& writeMessage = writeMessage_;
    requestHead_.clear();
    if (writeMessage->requestType() == HttpRequest::Get) {
        requestHead_ += "GET ";
    } else {
        OXLEN_ASSERT(writeMessage->requestType() == HttpRequest::Post)
            << String(static_cast<int64>(writeMessage->requestType())) << " "
            << String(static_cast<int64>(1));
        requestHead_ += "POST ";
    }
    OXLEN_ASSERT(!writeMessage->uri().empty());
    requestHead_ += writeMessage->uri();
    requestHead_ += " HTTP/";
    OXLEN_ASSERT(writeMessage->httpVersion() == "1.0" || writeMessage->httpVersion() == "1.1");
    requestHead_ += writeMessage->httpVersion();
    requestHead_ += "\r\n";
    const Ptr<HttpMessage::HeaderMap>& headers = writeMessage->headers();
    for (const auto& entry : *headers) {
        requestHead_ += entry.first;
        requestHead_ += ": ";
        requestHead_ += entry.second;
        requestHead_ += "\r\n";
    }
    const Ptr<IOBuffer>& body = writeMessage->body();
    OXLEN_ASSERT(body->size() == 0 || writeMessage->requestType() == HttpRequest::Post);
    requestHead_ += "Content-Length: ";
    requestHead_ += String(static_cast<int64>(body->size()));
    requestHead_ += "\r\n";
    if (headers->find(String("Host")) == headers->end()) requestHead_ += "Host: www\r\n";
    requestHead_ += "\r\n";
}

// The request goes out in as few system calls as the road allows: on the
// plain road the head and every body slice in one gathered send, on the
// encrypted road one TLS record for a request of up to 16 KiB. The bytes are
// those of writing the head and then each slice; only the number of calls
// that carry them differs.
bool SyncHttpClient::writeData() {
    if (!connected()) {
        if (status_ == Completed) status_ = DataError;
        return false;
    }
    return encryptedWrites() ? writeEncrypted() : writeGathered();
}

void SyncHttpClient::appendBodySlices(std::vector<platform::ByteSpan>& slices) const {
    const Ptr<IOBuffer>& body = writeMessage_->body();
    const int32 size = body->size();
    if (size <= 0) return;
    Ptr<IOBuffer::Accessor> accessor(new IOBuffer::Accessor(body));
    int32 length = 0;
    const char* data = accessor->data(&length);
    int32 taken = 0;
    while (taken < size) {
        // An empty slice has nothing to send.
        if (length > 0) {
            slices.push_back(platform::ByteSpan{data, static_cast<size_t>(length)});
            taken += length;
            if (taken >= size) break;
        }
        accessor->peekNext(&data, &length);
        OXLEN_ASSERT(data != nullptr || length > 0) << "body ended before its size";
    }
}

bool SyncHttpClient::writeGathered() {
    std::vector<platform::ByteSpan> spans;
    spans.push_back(platform::ByteSpan{requestHead_.data(), requestHead_.size()});
    appendBodySlices(spans);
    const size_t headSize = requestHead_.size();
    size_t sent = 0;
    size_t first = 0;
    while (first < spans.size()) {
        ssize_t n = socket_->sendGathered(&spans[first], spans.size() - first);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            size_t left = static_cast<size_t>(n);
            while (left > 0) {
                platform::ByteSpan& span = spans[first];
                if (left >= span.len) {
                    left -= span.len;
                    ++first;
                } else {
                    span.data = static_cast<const char*>(span.data) + left;
                    span.len -= left;
                    left = 0;
                }
            }
            continue;
        }
        int err = n < 0 ? errno : 0;
        if (n < 0 && err == EINTR && (sent >= headSize || retryOnInterrupt_)) continue;
        failConnection(err);
        return false;
    }
    return true;
}

bool SyncHttpClient::writeEncrypted() {
    const int32 headSize = requestHead_.size();
    const int32 bodySize = writeMessage_->body()->size();
    std::vector<platform::ByteSpan> slices;
    appendBodySlices(slices);
    if (static_cast<int64>(headSize) + bodySize <= kOneRecord) {
        char block[kOneRecord];
        std::memcpy(block, requestHead_.data(), static_cast<size_t>(headSize));
        int32 length = headSize;
        for (const platform::ByteSpan& slice : slices) {
            std::memcpy(block + length, slice.data, slice.len);
            length += static_cast<int32>(slice.len);
        }
        const bool written = writeAll(block, length, headSize);
        // The stack frame would keep the credential until something happens
        // to overwrite it.
        if (writeMessage_->secretBody()) platform::secureZero(block, static_cast<size_t>(length));
        return written;
    }
    if (!writeAll(requestHead_.data(), headSize, headSize)) return false;
    for (const platform::ByteSpan& slice : slices) {
        if (!writeAll(static_cast<const char*>(slice.data), static_cast<int32>(slice.len), 0))
            return false;
    }
    return true;
}

bool SyncHttpClient::writeAll(const char* data, int32 length, int32 alwaysRetryFrom) {
    int32 done = 0;
    while (done < length) {
        int32 n = tlsWrite(data + done, length - done);
        if (n > 0) {
            done += n;
            continue;
        }
        int err = n < 0 ? errno : 0;
        if (n < 0 && err == EINTR && (done >= alwaysRetryFrom || retryOnInterrupt_)) continue;
        failConnection(err);
        return false;
    }
    return true;
}

// Turns a TLS step into the result of a plain send or recv: a count, 0 for a
// closed peer, or -1 with errno EINTR (try again), EAGAIN (deadline) or 0.
int64 SyncHttpClient::tlsStepResult(int step, int bytes) const {
    switch (step) {
        case SslContext::Done: return bytes;
        case SslContext::Closed: return 0;
        case SslContext::Retry: errno = EINTR; return -1;
        default: errno = socket_->deadlineExpired() ? EAGAIN : 0; return -1;
    }
}

int32 SyncHttpClient::tlsWrite(const char* data, int32 length) {
    // The context refuses transfers (Failed) unless its handshake was
    // accepted, so no request can reach an unverified peer.
    int bytes = 0;
    errno = 0;
    int r = sslContext_->write(data, length, bytes);
    return static_cast<int32>(tlsStepResult(r, bytes));
}

int64 SyncHttpClient::sockRead(uint8* buffer, int64 length) {
    if (encryptedReads()) {
        int bytes = 0;
        errno = 0;
        int want = static_cast<int>(std::min<int64>(length, INT32_MAX));
        int r = sslContext_->read(reinterpret_cast<char*>(buffer), want, bytes);
        return tlsStepResult(r, bytes);
    }
    return reader_->read(buffer, length);
}

const uint8* SyncHttpClient::heldData() const {
    if (encryptedReads()) return tlsHeld_.data() + tlsBegin_;
    return reader_->data();
}

int64 SyncHttpClient::held() const {
    if (encryptedReads()) return static_cast<int64>(tlsHeld_.size() - tlsBegin_);
    return reader_->buffered();
}

void SyncHttpClient::consumeHeld(int64 n) {
    if (encryptedReads()) {
        tlsBegin_ += static_cast<size_t>(n);
        if (tlsBegin_ == tlsHeld_.size()) {
            tlsHeld_.clear();
            tlsBegin_ = 0;
        }
        return;
    }
    reader_->consume(n);
}

int64 SyncHttpClient::fillHead() {
    if (!encryptedReads()) return reader_->fill();
    if (tlsBegin_ > 0) {
        tlsHeld_.erase(tlsHeld_.begin(), tlsHeld_.begin() + static_cast<std::ptrdiff_t>(tlsBegin_));
        tlsBegin_ = 0;
    }
    const size_t before = tlsHeld_.size();
    const size_t room = static_cast<size_t>(kHeadCapacity) + 1;
    tlsHeld_.resize(before + room);
    int64 n = sockRead(tlsHeld_.data() + before, static_cast<int64>(room));
    int err = errno;
    tlsHeld_.resize(before + static_cast<size_t>(n > 0 ? n : 0));
    errno = err;
    return n;
}

Ptr<HttpResponse> SyncHttpClient::readData() {
    readResponseState_ = 0;
    readState_ = ReadingHeader;
    bytesRead_ = 0;
    if (encryptedReads() && reader_ && reader_->buffered() > 0) {
        // Clear bytes that arrived ahead of an encrypted response belong to
        // no one: skipping them could hide a forged answer.
        closeConnection(DataError);
        return Ptr<HttpResponse>();
    }
    for (;;) {
        Ptr<HttpResponse> response = processReadData();
        if (response) {
            OXLEN_ASSERT(readResponseState_ == ReadDone);
            return response;
        }
        if (!connected()) return Ptr<HttpResponse>();
        int64 n;
        if (readState_ == ReadingHeader) {
            n = fillHead();
        } else {
            if (bytesRead_ == static_cast<int64>(readBody_->size())) growBody();
            n = sockRead(readBody_->data() + bytesRead_,
                         static_cast<int64>(readBody_->size()) - bytesRead_);
            if (n > 0) bytesRead_ += n;
        }
        if (n > 0) continue;
        int err = n < 0 ? errno : 0;
        if (n < 0 && err == EINTR && retryOnInterrupt_) continue;
        failConnection(err);
        return Ptr<HttpResponse>();
    }
}

Ptr<HttpResponse> SyncHttpClient::processReadData() {
    OXLEN_ASSERT(readState_ == ReadingHeader || readState_ == ReadingBody);
    if (readState_ == ReadingHeader) {
        const int64 have = held();
        const int64 limit = std::min<int64>(have, kHeadCapacity);
        const int64 headLength = have > 0 ? findHeadEnd(heldData(), limit) : 0;
        if (headLength == 0) {
            if (have >= kHeadCapacity) closeConnection(DataError);
            return Ptr<HttpResponse>();
        }
        readResponse_ = new HttpResponse(writeMessage_ ? writeMessage_->context() : nullptr,
                                         tcpEndpointPair_, 1, Maybe<HttpResponse::SendFunction>());
        if (!readResponse_->parseHeaders(reinterpret_cast<const char*>(heldData()), headLength)) {
            closeConnection(DataError);
            return Ptr<HttpResponse>();
        }
        const Ptr<HttpMessage::HeaderMap>& headers = readResponse_->headers();
        auto found = headers->find(String("Content-Length"));
        int64 contentLength = 0;
        // A body is held in one IOBuffer slice: a longer announcement than
        // the cap is refused before anything is allocated or read.
        if (found == headers->end() || !parseLeadingInt64(found->second, contentLength) ||
            contentLength > kMaxBodyLength) {
            closeConnection(DataError);
            return Ptr<HttpResponse>();
        }
        consumeHeld(headLength);
        readState_ = ReadingBody;
        OXLEN_ASSERT(!readBody_);
        bytesRead_ = 0;
        bodyLength_ = 0;
        if (contentLength > 0) {
            bodyLength_ = contentLength;
            // Body bytes that came with the head; anything after the body
            // stays held for the connection's next reader.
            const int64 take = std::min(held(), contentLength);
            readBody_ = FixedBuffer::create(
                static_cast<uint64>(std::min(contentLength, std::max(kFirstBodyBlock, take))));
            if (take > 0) {
                std::memcpy(readBody_->data(), heldData(), static_cast<size_t>(take));
                consumeHeld(take);
            }
            bytesRead_ = take;
        }
    }
    if (readBody_ && bytesRead_ < bodyLength_) return Ptr<HttpResponse>();
    return completeResponse();
}

void SyncHttpClient::growBody() {
    const int64 size = static_cast<int64>(readBody_->size());
    const int64 newSize = std::min(bodyLength_, size * 2); // sizes stay below 2^31
    Ptr<FixedBuffer> bigger = FixedBuffer::create(static_cast<uint64>(newSize));
    std::memcpy(bigger->data(), readBody_->data(), static_cast<size_t>(bytesRead_));
    readBody_ = bigger;
}

Ptr<HttpResponse> SyncHttpClient::completeResponse() {
    readState_ = ReadingHeader;
    Ptr<HttpResponse> response = readResponse_;
    readResponse_ = nullptr;
    if (readBody_) response->bodyIs(readBody_);
    readBody_ = nullptr;
    readResponseState_ = ReadDone;
    return response;
}

void SyncHttpClient::failConnection(int err) {
    int32 status = DataError;
    if (socket_ && socket_->deadlineExpired()) {
        status = Timeout;
    } else if (err != 0 && platform::isConnectionTimedOut(err)) {
        status = ConnTimedOut;
    } else if (err != 0 && platform::isConnectionRefused(err)) {
        status = ConnRefused;
    }
    closeConnection(status);
}

void SyncHttpClient::closeConnection(int32 status) {
    // The handle runs the TLS close notification before it closes the
    // descriptor, once, for every holder of the connection.
    if (socket_) socket_->close();
    readState_ = Idle;
    bytesRead_ = 0;
    readResponse_ = nullptr;
    readBody_ = nullptr;
    bodyLength_ = 0;
    tlsHeld_.clear();
    tlsBegin_ = 0;
    status_ = status;
}

String SyncHttpClient::statusName(int32 status) const {
    static const char* const names[] = {"Completed (",    "Timeout (",   "ConnRefused (",
                                        "ConnTimedOut (", "DataError (", "ServerClosedConnection (",
                                        "IdleTimeout ("};
    if (status < 0 || status > 6) return String();
    String text(names[status]);
    text += String(static_cast<int64>(status));
    text += ")";
    return text;
}

} // namespace net
} // namespace oxlen
