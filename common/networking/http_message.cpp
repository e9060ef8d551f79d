/*
 * Implements the HTTP message types: case-blind header hashing, adoption of a body into an
 * IOBuffer, and head parsing. A request or response parser first checks its own first line,
 * stepping through the bytes with advanceHeaderPtr. It then hands the rest to the shared
 * parseHeaderLines, which stores each header and stops at the blank line. Each parser writes
 * fields such as the request type, URI, version and code as it goes. A response holds a send
 * function that send calls once, clearing it first.
 */
#include "common/networking/http_message.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/base/assertions.h"
#include "common/base/flags.h"

namespace oxlen {
namespace net {

namespace {

bool httpVerboseLogging = false;
// Binds the variable above to a boolean configuration flag of the same name, defaulting to false.
ConfigFlags httpVerboseLoggingFlag("bool", "httpVerboseLogging",
                                   "Whether or not to print out verbose logging message", __FILE__,
                                   "", &httpVerboseLogging);

// ASCII only, whatever the process locale says.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

uint64 HttpMessage::HeaderKeyHasher::operator()(const String& key) const {
    // Lower-casing here and upper-casing in the comparator agree because both map only ASCII
    // letters, so "Content-Type" and "content-type" hash alike and compare equal.
    String lower(key);
    for (char& c : lower) c = asciiLower(c);
    return Hash64<String>()(lower);
}

bool HttpMessage::HeaderKeyComparator::operator()(const String& a, const String& b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    }
    return true;
}

HttpMessage::HttpMessage(void* context)
    : headers_(new HeaderMap()), body_(new IOBuffer()), httpVersion_("1.1"), context_(context) {}

void HttpMessage::bodyIs(Ptr<IOBuffer>& body) {
    // A null argument still leaves a fresh empty IOBuffer, which keeps body_ non-null. The
    // caller's Ptr is cleared only after its value has been taken.
    body_ = body ? body : Ptr<IOBuffer>(new IOBuffer());
    body = nullptr;
}

void HttpMessage::bodyIs(Ptr<String>& body) {
    Ptr<IOBuffer> buffer(new IOBuffer());
    if (body) buffer->insert(0, body, 0);
    body = nullptr;
    body_ = buffer;
}

void HttpMessage::adoptBuffer(Ptr<ContiguousBuffer>& buffer) {
    Ptr<IOBuffer> iobuf(new IOBuffer());
    if (buffer) iobuf->insert(0, buffer, 0);
    buffer = nullptr;
    body_ = iobuf;
}

void HttpMessage::bodyData(const char*& data, int64& size, Ptr<String>& scratch) const {
    // The constructor and the bodyIs overloads keep body_ non-null; this branch still reports an
    // empty body if it were null.
    if (!body_) {
        data = nullptr;
        size = 0;
        return;
    }
    Ptr<IOBuffer::Accessor> accessor(new IOBuffer::Accessor(body_));
    size = body_->size();
    data = accessor->data(static_cast<int32>(size), scratch);
}

void HttpMessage::advanceHeaderPtr(const char** data, int64* dataSize, int32 incr) {
    OXLEN_ASSERT_GE(static_cast<int64>(*dataSize), static_cast<int64>(incr));
    *data += incr;
    *dataSize -= incr;
}

bool HttpMessage::parseHeaderLines(const char* data, int64 size) {
    for (;;) {
        // Running out of bytes before the blank line means the head is incomplete, so the parse
        // fails.
        if (size <= 0) return false;
        // The line runs to its first CR or LF; a CR must be followed by LF.
        int64 end = 0;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        if (end == size) return false;
        int64 lf = end;
        // A bare LF also ends a line, but a CR counts only with an LF right after it. Example:
        // "Host: a\r\n\r\n" gives end 7 and lf 8; the next pass sees CR LF at 0 and returns true.
        if (data[end] == '\r') {
            if (end + 1 >= size || data[end + 1] != '\n') return false;
            lf = end + 1;
        }
        if (end == 0) return true; // the blank line
        const char* colon =
            static_cast<const char*>(std::memchr(data, ':', static_cast<size_t>(end)));
        // A line without a colon fails the whole head.
        if (!colon) return false;
        int64 colonAt = colon - data;
        int64 nameStart = 0;
        while (nameStart < colonAt && isBlank(data[nameStart])) ++nameStart;
        int64 nameEnd = colonAt;
        while (nameEnd > nameStart && isBlank(data[nameEnd - 1])) --nameEnd;
        int64 valueStart = colonAt + 1;
        while (valueStart < end && isBlank(data[valueStart])) ++valueStart;
        int64 valueEnd = end;
        while (valueEnd > valueStart &&
               (isBlank(data[valueEnd - 1]) || data[valueEnd - 1] == '\r' ||
                data[valueEnd - 1] == '\n')) {
            --valueEnd;
        }
        String name(data + nameStart, static_cast<uint32>(nameEnd - nameStart));
        String value(data + valueStart, static_cast<uint32>(valueEnd - valueStart));
        (*headers_)[name] = value;
        advanceHeaderPtr(&data, &size, static_cast<int32>(lf + 1));
    }
}

HttpRequest::HttpRequest(void* context) : HttpMessage(context), requestType_(Get) {}

bool HttpRequest::parseHeaders(const char* data, int64 size) {
    // Input shorter than "GET " fails before any byte is compared.
    if (size < 4) return false;
    if (std::memcmp(data, "GET ", 4) == 0) {
        requestType_ = Get;
        advanceHeaderPtr(&data, &size, 4);
    } else if (size >= 5 && std::memcmp(data, "POST ", 5) == 0) {
        requestType_ = Post;
        advanceHeaderPtr(&data, &size, 5);
    } else {
        return false;
    }
    if (size <= 0) return false;
    while (size > 0 && isBlank(*data)) advanceHeaderPtr(&data, &size, 1);
    if (size <= 0 || *data != '/') return false;
    int64 uriLen = 0;
    while (uriLen < size && !isBlank(data[uriLen])) ++uriLen;
    // The URI must be followed by a blank, so a line that ends inside the URI fails. Example: "GET
    // /x HTTP/1.1\r\n" gives uriLen 2 and uri_ "/x".
    if (uriLen == size) return false;
    uri_ = String(data, static_cast<uint32>(uriLen));
    advanceHeaderPtr(&data, &size, static_cast<int32>(uriLen));
    while (size > 0 && isBlank(*data)) advanceHeaderPtr(&data, &size, 1);
    // Nine bytes are needed: the eight of the version and at least one for the line end.
    if (size < 9) return false;
    if (std::memcmp(data, "HTTP/1.0", 8) != 0 && std::memcmp(data, "HTTP/1.1", 8) != 0)
        return false;
    // Offset 5 skips "HTTP/", leaving "1.0" or "1.1".
    httpVersion_ = String(data + 5, 3);
    advanceHeaderPtr(&data, &size, 8);
    if (size <= 0) return false;
    while (size > 0 && isBlank(*data)) advanceHeaderPtr(&data, &size, 1);
    // Trailing blanks and an optional CR are allowed, but an LF must end the request line.
    if (size > 0 && *data == '\r') advanceHeaderPtr(&data, &size, 1);
    if (size <= 0 || *data != '\n') return false;
    advanceHeaderPtr(&data, &size, 1);
    return parseHeaderLines(data, size);
}

HttpResponse::HttpResponse(void* context, const Ptr<const TcpEndpointPair>& endpoints, int64 tag,
                           const Maybe<SendFunction>& sendFunc)
    : HttpMessage(context),
      responseCode_(200),
      endpoints_(endpoints),
      tag_(tag),
      sendFunc_(sendFunc) {}

bool HttpResponse::parseHeaders(const char* data, int64 size) {
    // Requiring size above 8 makes data[8], the separator after the version, readable.
    if (size <= 8 || std::memcmp(data, "HTTP/1.", 7) != 0) return false;
    if (data[7] == '0') {
        httpVersion_ = "1.0";
    } else if (data[7] == '1') {
        httpVersion_ = "1.1";
    } else {
        return false;
    }
    if (!isBlank(data[8])) return false;
    advanceHeaderPtr(&data, &size, 9);
    if (size <= 0) return false;
    while (size > 0 && isBlank(*data)) advanceHeaderPtr(&data, &size, 1);
    if (size <= 0 || !isDigit(*data)) return false;
    int64 digits = 0;
    while (digits < size && isDigit(data[digits])) ++digits;
    // A separator must follow the code: a status line that ends right after
    // its digits is refused.
    if (digits >= size || !isBlank(data[digits])) return false;
    // The digit run is bounded by the blank after it, so strtoll stops there.
    // A code that does not fit the int32 field is no HTTP status.
    errno = 0;
    // Example: "HTTP/1.1 404 Not Found\r\n" leaves data at "404 Not Found". digits is 3, the blank
    // after it passes, and strtoll reads 404.
    long long code = std::strtoll(data, nullptr, 10);
    // Only digits are read, so the value is never negative. ERANGE or a value above INT32_MAX
    // refuses the head.
    if (errno == ERANGE || code > INT32_MAX) return false;
    responseCode_ = static_cast<int32>(code);
    advanceHeaderPtr(&data, &size, static_cast<int32>(digits));
    // The reason phrase is not kept: everything up to the first LF is skipped, and a missing LF
    // means an incomplete head.
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(size)));
    if (!lf) return false;
    int64 skip = lf - data + 1;
    advanceHeaderPtr(&data, &size, static_cast<int32>(skip));
    return parseHeaderLines(data, size);
}

void HttpResponse::send(const Maybe<int32>& responseCode) {
    if (responseCode.hasValue()) responseCode_ = responseCode.value();
    OXLEN_ASSERT(sendFunc_.hasValue());
    // The function is copied out and sendFunc_ cleared before the call. A second send, even one
    // made from inside the callback, therefore fails the assertion above.
    SendFunction func = sendFunc_.value();
    sendFunc_.clear();
    func(Ptr<HttpResponse>(this));
}

const char* HttpResponse::responseCodeString(int32 code) {
    switch (code) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 414: return "Too Large";
        case 500: return "Internal Error";
        // The empty string is what a caller gets if the assertion does not stop the program.
        default: OXLEN_ASSERT(0); return "";
    }
}

} // namespace net
} // namespace oxlen
