/*
 * Tests the HTTP message parser and its neighbours: parseHeaders on response status lines, request
 * lines and header lines, header keys that ignore case, body adoption through bodyIs, the one-shot
 * send callback, reason phrases, endpoint accessors and the registration of the verbose-logging
 * flag. The table-driven tests build a fresh message for every case, so one parse leaves no state
 * behind for the next. Three helpers cover the repeated steps: newResponse constructs a response,
 * header looks up a header value, and parse feeds a head string to parseHeaders.
 */
#include "common/networking/http_message.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "common/base/flags.h"

namespace oxlen {
namespace net {
namespace {

// Builds a response with no owner, an empty endpoint pair, 1 as the third argument and no send
// function, which is enough for tests that only parse.
Ptr<HttpResponse> newResponse() {
    return Ptr<HttpResponse>(new HttpResponse(nullptr, Ptr<const TcpEndpointPair>(), 1,
                                              Maybe<HttpResponse::SendFunction>()));
}

std::string header(const Ptr<HttpMessage>& m, const char* name) {
    auto it = m->headers()->find(String(name));
    return it == m->headers()->end() ? std::string("<none>") : std::string(it->second);
}

// The head is passed with an explicit byte count, so the parser works from the size rather than
// from a terminator.
bool parse(const Ptr<HttpMessage>& m, const std::string& head) {
    return m->parseHeaders(head.data(), static_cast<int64>(head.size()));
}

// Accepted: CRLF or bare LF line ends, tabs or runs of spaces between fields, and an empty reason
// after the code's trailing space. Refused: nothing after the code, versions other than 1.0 and
// 1.1, a lowercase protocol name, a non-numeric or oversized code, a missing blank line, a CR
// without LF and a truncated head.
TEST(HttpResponseTest, StatusLines) {
    struct Case {
        std::string head;
        bool ok;
        int code;
        const char* version;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, 200, "1.1"},
        {"HTTP/1.1 200 OK\nContent-Length: 5\n\n", true, 200, "1.1"},
        {"HTTP/1.0\t404\tNot Found\n\n", true, 404, "1.0"},
        {"HTTP/1.1     500 Internal Error\r\n\r\n", true, 500, "1.1"},
        {"HTTP/1.1 200 \r\n\r\n", true, 200, "1.1"},
        {"HTTP/1.1 200\r\n\r\n", false, 0, ""}, // nothing after the code
        {"HTTP/1.2 200 OK\r\n\r\n", false, 0, ""},
        {"HTTP/2 200 OK\r\n\r\n", false, 0, ""},
        {"http/1.1 200 OK\r\n\r\n", false, 0, ""},
        {"HTTP/1.1 abc OK\r\n\r\n", false, 0, ""},
        {"HTTP/1.1 99999999999 Big\r\n\r\n", false, 0, ""},         // does not fit the code
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false, 0, ""}, // no blank line
        {"HTTP/1.1 200 OK\r\nX: 1\rY\r\n\r\n", false, 0, ""},       // CR without LF
        {"HTTP/1.1 200 OK", false, 0, ""},
        {"HTTP/1.1", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        Ptr<HttpResponse> r = newResponse();
        EXPECT_EQ(c.ok, parse(r, c.head));
        // Code and version are only checked on success, because the test promises nothing about
        // them after a refused parse.
        if (c.ok) {
            EXPECT_EQ(c.code, r->responseCode());
            EXPECT_EQ(c.version, std::string(r->httpVersion()));
        }
    }
}

// Name and value lose surrounding spaces and tabs but keep inner whitespace ("v  w"). The line
// splits at its first colon, so "a:b" stays whole as the value. An empty name is accepted. A line
// with no colon, a line of blanks only, and a folded continuation line that starts with a space
// are refused.
TEST(HttpResponseTest, HeaderLines) {
    struct Case {
        std::string lines;
        bool ok;
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Length :  42  \r\n\r\n", true, "Content-Length", "42"},
        {"X-Empty:\r\n\r\n", true, "X-Empty", ""},
        {"Host: a:b\r\n\r\n", true, "Host", "a:b"},
        {"  Spaced Name\t: v  w\t\r\n\r\n", true, "Spaced Name", "v  w"},
        {": anonymous\r\n\r\n", true, "", "anonymous"},
        {"NoColon\r\n\r\n", false, nullptr, nullptr},
        {"   \r\n\r\n", false, nullptr, nullptr},
        {"X: 1\r\n folded\r\n\r\n", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Ptr<HttpResponse> r = newResponse();
        // A valid status line is prepended, so only the header lines decide the result.
        EXPECT_EQ(c.ok, parse(r, "HTTP/1.1 200 OK\r\n" + c.lines));
        if (c.ok) {
            EXPECT_EQ(c.value, header(r, c.name));
        }
    }
}

// Names compare by ASCII rules whatever the locale; the first spelling is
// kept as the key, the last value wins.
TEST(HttpResponseTest, HeaderNamesIgnoreAsciiCase) {
    // A non-default locale is set while parsing so that any locale-dependent case folding would
    // show up. It is reset to "C" before the checks so later tests run in the default locale.
    std::setlocale(LC_ALL, "tr_TR.UTF-8"); // harmless when the locale is missing
    Ptr<HttpResponse> r = newResponse();
    // Both lines name one header, so the map keeps a single entry under the first spelling with
    // the second value, 7.
    ASSERT_TRUE(parse(r, "HTTP/1.1 200 OK\r\ncontent-length: 3\r\nContent-Length: 7\r\n\r\n"));
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(1U, r->headers()->size());
    EXPECT_EQ("content-length", std::string(r->headers()->begin()->first));
    EXPECT_EQ("7", header(r, "CONTENT-LENGTH"));
    EXPECT_EQ("7", header(r, "content-LENGTH"));
    // A prefix of the name does not match: keys must agree over their whole length.
    EXPECT_EQ("<none>", header(r, "Content-Lengt"));
    // The hasher must give equal hashes for names that compare equal, here "HOST" and "host", or
    // case-insensitive lookups would land in the wrong bucket. The hash of the empty string is
    // pinned at 5381.
    HttpMessage::HeaderKeyHasher hash;
    EXPECT_EQ(hash(String("HOST")), hash(String("host")));
    EXPECT_EQ(5381U, hash(String("")));
}

// Only GET and POST in uppercase are accepted. Extra spaces between fields and a trailing space
// are tolerated. A URI not starting with "/", version 1.9, a head without a line end and an extra
// token after the version are refused. The type column is not read in refused cases.
TEST(HttpRequestTest, RequestLines) {
    struct Case {
        std::string head;
        bool ok;
        HttpRequest::RequestType type;
        const char* uri;
        const char* version;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, HttpRequest::Get, "/", "1.1"},
        {"POST  /x?y=1  HTTP/1.0 \r\n\r\n", true, HttpRequest::Post, "/x?y=1", "1.0"},
        {"POST /rpc/ClientsRpcService/ HTTP/1.1\nContent-Type: application/x-oxlenrpc\n\n", true,
         HttpRequest::Post, "/rpc/ClientsRpcService/", "1.1"},
        {"get / HTTP/1.1\r\n\r\n", false, HttpRequest::Get, "", ""},
        {"PUT / HTTP/1.1\r\n\r\n", false, HttpRequest::Get, "", ""},
        {"GET x HTTP/1.1\r\n\r\n", false, HttpRequest::Get, "", ""},
        {"GET / HTTP/1.9\r\n\r\n", false, HttpRequest::Get, "", ""},
        {"GET /no-blank-after", false, HttpRequest::Get, "", ""},
        {"GET / HTTP/1.1 x\r\n\r\n", false, HttpRequest::Get, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        Ptr<HttpRequest> r(new HttpRequest(nullptr));
        EXPECT_EQ(c.ok, parse(r, c.head));
        if (c.ok) {
            EXPECT_EQ(c.type, r->requestType());
            EXPECT_EQ(c.uri, std::string(r->uri()));
            EXPECT_EQ(c.version, std::string(r->httpVersion()));
        }
    }
}

TEST(HttpMessageTest, BodyIsAdoptsWithoutCopyAndNullsTheCallersPointer) {
    Ptr<HttpRequest> r(new HttpRequest(nullptr));
    Ptr<FixedBuffer> block(new FixedBuffer(3));
    uint8_t* raw = block->data();
    raw[0] = 'a', raw[1] = 'b', raw[2] = 'c';
    r->bodyIs(block);
    // bodyIs empties the caller's Ptr, so afterwards the message is the only holder of the block.
    EXPECT_FALSE(block);
    const char* data = nullptr;
    int64 size = -1;
    Ptr<String> scratch;
    r->bodyData(data, size, scratch);
    EXPECT_EQ(3, size);
    // The returned pointer is the block's own storage, which shows the bytes were adopted rather
    // than copied.
    EXPECT_EQ(reinterpret_cast<const char*>(raw), data);

    Ptr<String> text(new String("xyz"));
    // A String body is adopted the same way, and the caller's pointer is emptied too.
    r->bodyIs(text);
    EXPECT_FALSE(text);
    EXPECT_EQ(3, r->body()->size());

    Ptr<IOBuffer> none;
    // A null body leaves body() non-null and empty, so callers can read its size without a null
    // check.
    r->bodyIs(none);
    ASSERT_TRUE(r->body());
    EXPECT_EQ(0, r->body()->size());
}

TEST(HttpResponseTest, SendCallsTheFunctionOnceWithTheCode) {
    int calls = 0;
    int32 seenCode = 0;
    // The callback receives the response itself, so seenCode shows the code passed to send was
    // stored before the callback ran.
    Maybe<HttpResponse::SendFunction> f(HttpResponse::SendFunction([&](Ptr<HttpResponse> r) {
        ++calls;
        seenCode = r->responseCode();
    }));
    Ptr<HttpResponse> r(new HttpResponse(nullptr, Ptr<const TcpEndpointPair>(), 1, f));
    r->send(Maybe<int32>(404));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(404, seenCode);
    // A second send aborts the process, so send may be called only once per response.
    EXPECT_DEATH(r->send(Maybe<int32>()), "");
}

TEST(HttpResponseTest, ReasonPhrases) {
    // Only some codes have phrases: 414 and 500 do, while asking for 302 aborts.
    EXPECT_STREQ("Too Large", HttpResponse::responseCodeString(414));
    EXPECT_STREQ("Internal Error", HttpResponse::responseCodeString(500));
    EXPECT_DEATH(HttpResponse::responseCodeString(302), "");
}

TEST(HttpResponseTest, EndpointAccessorsViewThePair) {
    IpAddress local, peer;
    local.textIs("127.0.0.1");
    peer.textIs("10.0.0.1");
    Ptr<const TcpEndpointPair> pair(new TcpEndpointPair(local, 40000, peer, 5433));
    Ptr<HttpResponse> r(new HttpResponse(nullptr, pair, 1, Maybe<HttpResponse::SendFunction>()));
    // The peer accessors read the pair's second address and port, and the local accessors read its
    // first.
    EXPECT_EQ("10.0.0.1", std::string(r->peerIp()));
    EXPECT_EQ(5433, r->peerPort());
    EXPECT_EQ(40000, r->localPort());
    // localIp returns the same object on every call, a reference into the pair rather than a fresh
    // copy.
    EXPECT_EQ(&r->localIp(), &r->localIp());
}

TEST(HttpMessageTest, RegistersTheVerboseLoggingFlag) {
    // The flag is looked up by name in the global flag registry; its type, description, default
    // "false" and lack of aliases are all pinned.
    Ptr<ConfigFlags::FlagInfo> info = FlagManager::getFlagInfo("httpVerboseLogging");
    ASSERT_TRUE(info);
    EXPECT_EQ("bool", std::string(info->type()));
    EXPECT_EQ("Whether or not to print out verbose logging message",
              std::string(info->description()));
    EXPECT_EQ("false", std::string(info->value()));
    EXPECT_FALSE(info->aliases());
}

} // namespace
} // namespace net
} // namespace oxlen
