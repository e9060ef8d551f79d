#include "common/networking/sync_http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "common/networking/rpc_client.h"
#include "common/platform/socket.h"
#include "tests/networking/codec_test_util.h"
#include "tests/networking/cpp/test_messages.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/networking/openssl_server_session.h"
#include "tests/support/interrupting_signal.h"
#include "tests/support/stopwatch.h"

// The staging block of an encrypted write lives on the stack, so the test
// watches it through the calls made on it: SSL_write and the wiping routine
// are wrapped at link time (tests/networking/CMakeLists.txt). Each wrapper
// notes where the marker stood in the bytes it was handed, at that moment.
namespace {

struct MarkerWatch {
    std::mutex mutex;
    std::string marker;
    std::vector<uintptr_t> written; // marker addresses in SSL_write buffers
    std::vector<uintptr_t> wiped;   // marker addresses in wiped ranges

    void note(std::vector<uintptr_t>& where, const void* data, size_t length) {
        std::lock_guard<std::mutex> lock(mutex);
        if (marker.empty() || data == nullptr) return;
        const std::string bytes(static_cast<const char*>(data), length);
        for (size_t at = bytes.find(marker); at != std::string::npos;
             at = bytes.find(marker, at + 1)) {
            where.push_back(reinterpret_cast<uintptr_t>(data) + at);
        }
    }
};

MarkerWatch markerWatch;

} // namespace

extern "C" int __real_SSL_write(SSL* ssl, const void* buffer, int length);
extern "C" int __wrap_SSL_write(SSL* ssl, const void* buffer, int length) {
    if (length > 0) markerWatch.note(markerWatch.written, buffer, static_cast<size_t>(length));
    return __real_SSL_write(ssl, buffer, length);
}

// oxlen::platform::secureZero(void*, std::size_t)
extern "C" void __real__ZN5oxlen8platform10secureZeroEPvm(void* address, size_t length);
extern "C" void __wrap__ZN5oxlen8platform10secureZeroEPvm(void* address, size_t length) {
    markerWatch.note(markerWatch.wiped, address, length);
    __real__ZN5oxlen8platform10secureZeroEPvm(address, length);
}

namespace oxlen {
namespace net {
namespace {

using testing_util::connectLoopback;
using testing_util::OpensslServerSession;
using testing_util::readRequest;
using testing_util::readToEnd;
using testing_util::ScriptedServer;
using testing_util::sendAll;
using testutil::contents;
using testutil::slicedBuffer;

using Globals = SyncHttpClient::SslGlobals;

Ptr<HttpRequest> postRequest(const Ptr<IOBuffer>& body) {
    Ptr<HttpRequest> request(new HttpRequest(nullptr));
    request->requestTypeIs(HttpRequest::Post);
    request->uriIs(String("/rpc/ClientsRpcService/"));
    (*request->headers())[String("Content-Type")] = String("application/x-oxlenrpc");
    Ptr<IOBuffer> copy = body;
    request->bodyIs(copy);
    return request;
}

// A client over a fresh loopback connection to `port`, with its reader.
struct Connection {
    Ptr<InboundReader> reader;
    Ptr<SyncHttpClient> client;

    explicit Connection(uint16_t port, const Ptr<const Globals>& globals = Ptr<const Globals>()) {
        int sock = connectLoopback(port);
        reader = InboundReader::create(SocketHandle::adopt(sock));
        client = SyncHttpClient::create(reader, globals);
    }

    Ptr<HttpResponse> send(const Ptr<HttpRequest>& request, int32& status) {
        return client->sendRequest(Ptr<const HttpRequest>(request), status);
    }
};

std::string buffered(const Ptr<InboundReader>& reader) {
    return std::string(reinterpret_cast<const char*>(reader->data()),
                       static_cast<size_t>(reader->buffered()));
}

// A bound that only ends a test which would otherwise hang; no passing run
// comes near it.
constexpr int kHangGuardMsecs = 60000;

// Waits until the first `n` bytes of the peer's answer are buffered in the
// connection's reader, where the client's exchange will find them, then
// gives the connection the deadline `msecs`. A short deadline then bounds
// only what the exchange waits for after those bytes, never the server
// thread's getting to send them.
::testing::AssertionResult answerBufferedThenDeadline(const Connection& conn, size_t n, int msecs) {
    if (conn.reader->socket()->timeoutMsecsIs(kHangGuardMsecs) != 0 ||
        conn.reader->require(static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
        return ::testing::AssertionFailure() << "the server's first " << n << " bytes never came";
    }
    if (conn.reader->socket()->timeoutMsecsIs(msecs) != 0)
        return ::testing::AssertionFailure() << "the socket refused the deadline";
    return ::testing::AssertionSuccess();
}

TEST(SyncHttpClientTest, WritesTheRequestHeadAndBody) {
    struct Case {
        const char* name;
        HttpRequest::RequestType type;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> body;
        std::string head;
    } cases[] = {
        {"rpc post",
         HttpRequest::Post,
         {{"Content-Type", "application/x-oxlenrpc"}},
         {"ab", "", "cde"},
         "POST /x/ HTTP/1.1\r\nContent-Type: application/x-oxlenrpc\r\nContent-Length: 5\r\nHost: "
         "www\r\n\r\n"},
        {"get without headers",
         HttpRequest::Get,
         {},
         {},
         "GET /x/ HTTP/1.1\r\nContent-Length: 0\r\nHost: www\r\n\r\n"},
        {"own host header in lower case",
         HttpRequest::Get,
         {{"host", "db1"}},
         {},
         "GET /x/ HTTP/1.1\r\nhost: db1\r\nContent-Length: 0\r\n\r\n"},
        {"a Content-Length entry of the caller",
         HttpRequest::Post,
         {{"Content-Length", "7"}},
         {"z"},
         "POST /x/ HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 1\r\nHost: www\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string received;
        std::string bodyBytes;
        for (const std::string& s : c.body) bodyBytes += s;
        {
            ScriptedServer server([&](int sock) {
                received = readRequest(sock);
                sendAll(sock, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                readToEnd(sock);
            });
            Connection conn(server.port());
            Ptr<HttpRequest> request(new HttpRequest(nullptr));
            request->requestTypeIs(c.type);
            request->uriIs(String("/x/"));
            for (const auto& h : c.headers)
                (*request->headers())[String(h.first)] = String(h.second);
            Ptr<IOBuffer> body = slicedBuffer(c.body);
            request->bodyIs(body);
            int32 status = -1;
            const uint64_t sendsBefore = platform::socketCallCounts().sends;
            Ptr<HttpResponse> response = conn.send(request, status);
            EXPECT_EQ(platform::socketCallCounts().sends - sendsBefore, 1u)
                << "head and body slices in one gathered send";
            EXPECT_EQ(status, SyncHttpClient::Completed);
            EXPECT_TRUE(response);
            EXPECT_EQ(std::string(conn.client->requestHead()), c.head);
        } // the client closes first, then the server ends
        // On the wire: the head, then the body slices, nothing else.
        EXPECT_EQ(received, c.head + bodyBytes);
    }
}

// A body of more slices than one gathered send may carry (the system's
// IOV_MAX, 1024 on Linux) goes out in several sends that continue where the
// last one stopped: the bytes are those of the head and the slices in order.
TEST(SyncHttpClientTest, ABodyOfManySlicesGoesOutWhole) {
    std::vector<std::string> slices;
    std::string body;
    for (int i = 0; i < 2500; ++i) {
        slices.push_back(std::string(1 + i % 7, static_cast<char>('a' + i % 26)));
        body += slices.back();
    }
    std::string received;
    uint64_t sends = 0;
    {
        ScriptedServer server([&](int sock) {
            received = readRequest(sock);
            sendAll(sock, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            readToEnd(sock);
        });
        Connection conn(server.port());
        // A guard: bytes left unsent would leave both ends waiting.
        ASSERT_EQ(conn.reader->socket()->timeoutMsecsIs(kHangGuardMsecs), 0);
        int32 status = -1;
        const uint64_t sendsBefore = platform::socketCallCounts().sends;
        EXPECT_TRUE(conn.send(postRequest(slicedBuffer(slices)), status));
        sends = platform::socketCallCounts().sends - sendsBefore;
        EXPECT_EQ(status, SyncHttpClient::Completed);
    }
    EXPECT_GT(sends, 1u);
    const std::string head =
        "POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Type: application/x-oxlenrpc\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nHost: www\r\n\r\n";
    EXPECT_TRUE(received == head + body) << "received " << received.size() << " bytes";
}

TEST(SyncHttpClientTest, ReadsScriptedResponses) {
    const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    std::vector<std::string> oneBytePerWrite;
    for (char ch : okHead) oneBytePerWrite.push_back(std::string(1, ch));
    oneBytePerWrite.push_back("hel");
    oneBytePerWrite.push_back("lo");
    std::string pad4095 = "HTTP/1.1 200 OK\r\nX: ";
    const std::string tail = "\r\nContent-Length: 0\r\n\r\n";
    pad4095 += std::string(4095 - pad4095.size() - tail.size(), 'p');
    pad4095 += tail;
    std::string pad4096 = pad4095;
    pad4096.insert(20, "p");

    struct Case {
        const char* name;
        std::vector<std::string> writes; // each written on its own; then the server closes
        int32 status;
        int code;
        std::string body;
        std::string leftover; // still buffered in the connection's reader
    } cases[] = {
        {"head split one byte per write", oneBytePerWrite, SyncHttpClient::Completed, 200, "hello",
         ""},
        {"head, body and following bytes in one write",
         {okHead + "helloNEXT"},
         SyncHttpClient::Completed,
         200,
         "hello",
         "NEXT"},
        {"terminator split between writes",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\nhi"},
         SyncHttpClient::Completed,
         200,
         "hi",
         ""},
        {"head ending in CR LF LF",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\nhi"},
         SyncHttpClient::Completed,
         200,
         "hi",
         ""},
        {"http 500 with a body",
         {"HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nabc"},
         SyncHttpClient::Completed,
         500,
         "abc",
         ""},
        {"content-length in lower case with blank and trailing letters",
         {"HTTP/1.1 200 OK\r\ncontent-length:  12abc\r\n\r\n0123456789ab"},
         SyncHttpClient::Completed,
         200,
         "0123456789ab",
         ""},
        {"negative content length",
         {"HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nxyz"},
         SyncHttpClient::Completed,
         200,
         "",
         "xyz"},
        {"head of exactly 4095 bytes", {pad4095}, SyncHttpClient::Completed, 200, "", ""},
        {"head of 4096 bytes", {pad4096}, SyncHttpClient::DataError, 0, "", ""},
        {"no content length",
         {"HTTP/1.1 200 OK\r\n\r\nhello"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"content length not a number",
         {"HTTP/1.1 200 OK\r\nContent-Length: x5\r\n\r\n"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"status line without a blank after the code",
         {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"not http", {"SSH-2.0-x\r\n\r\n"}, SyncHttpClient::DataError, 0, "", ""},
        {"close in the middle of the head",
         {"HTTP/1.1 200 OK\r\nContent-Le"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"close in the middle of the body", {okHead + "hel"}, SyncHttpClient::DataError, 0, "", ""},
        {"content length of the int32 limit, above the body cap",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nabc"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"content length one above the 1 GiB body cap",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1073741825\r\n\r\nabc"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"content length above the int32 limit",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        // Refused before anything is allocated for it.
        {"content length of the int64 limit",
         {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"huge content length",
         {"HTTP/1.1 200 OK\r\nContent-Length: 999999999999999999999999\r\n\r\nabc"},
         SyncHttpClient::DataError,
         0,
         "",
         ""},
        {"peer closes at once", {}, SyncHttpClient::DataError, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int sock) {
            int on = 1;
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            readRequest(sock);
            for (const std::string& w : c.writes) sendAll(sock, w);
        });
        Connection conn(server.port());
        int32 status = -1;
        Ptr<HttpResponse> response = conn.send(postRequest(slicedBuffer({"req"})), status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(conn.client->status(), c.status);
        if (c.status == SyncHttpClient::Completed) {
            ASSERT_TRUE(response);
            EXPECT_EQ(response->responseCode(), c.code);
            EXPECT_EQ(contents(response->body()), c.body);
            EXPECT_EQ(response->body()->sliceCount(), c.body.empty() ? 0 : 1)
                << "one slice, no copy";
            // The server closes after its writes; a byte that arrives after
            // the response belongs to the next reader and is kept.
            EXPECT_EQ(conn.reader->require(static_cast<int64_t>(c.leftover.size()) + 1), 0);
            EXPECT_EQ(buffered(conn.reader), c.leftover);
            EXPECT_TRUE(conn.client->connected());
        } else {
            EXPECT_FALSE(response);
            EXPECT_FALSE(conn.client->connected()) << "a failure closes the connection";
        }
    }
}

TEST(SyncHttpClientTest, ReadsALargeBodyAndKeepsWhatFollows) {
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
    ScriptedServer server([&](int sock) {
        readRequest(sock);
        sendAll(sock, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                          "\r\n\r\n" + big.substr(0, 1000));
        sendAll(sock, big.substr(1000) + "COPYDATA");
    });
    Connection conn(server.port());
    int32 status = -1;
    Ptr<HttpResponse> response = conn.send(postRequest(slicedBuffer({"x"})), status);
    ASSERT_EQ(status, SyncHttpClient::Completed);
    EXPECT_TRUE(contents(response->body()) == big);
    EXPECT_EQ(conn.reader->require(8), 8);
    EXPECT_EQ(buffered(conn.reader).substr(0, 8), "COPYDATA");
}

// The status of one request in a child process whose address space is
// limited to 256 MiB above what it uses, against a server that sends `head`
// at once and runs `script` after reading the request. The head is buffered
// before the request goes out, so `deadlineMsecs` bounds only what the
// exchange waits for after it. An exception that escapes the client kills
// the child. (Unused under the address sanitizer, which cannot run under
// such a limit.)
[[maybe_unused]] int32 statusUnderMemoryLimit(const std::string& head,
                                              const std::function<void(int)>& script,
                                              int deadlineMsecs) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        int32 status = -1;
        {
            ScriptedServer server([&](int sock) {
                sendAll(sock, head);
                readRequest(sock);
                script(sock);
            });
            Connection conn(server.port());
            if (!answerBufferedThenDeadline(conn, head.size(), deadlineMsecs)) ::_exit(100);
            long pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(100);
            std::fclose(statm);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max =
                static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                (rlim_t(256) << 20);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(100);
            conn.send(postRequest(slicedBuffer({"x"})), status);
        }
        ::_exit(status);
    }
    int wstatus = 0;
    if (::waitpid(child, &wstatus, 0) != child) return -1;
    EXPECT_TRUE(WIFEXITED(wstatus)) << "the child died (signal " << WTERMSIG(wstatus) << ")";
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// A body is allocated as its bytes arrive: a peer that announces the largest
// accepted body (1 GiB) and sends three bytes costs no gigabyte. Where
// allocating ahead would fail at once (and could not escape as an
// exception), the client must instead get to wait for the next body bytes,
// which the silent peer ends with the deadline. A peer that does send more
// than memory holds makes the growing body fail: a data error, no exception.
TEST(SyncHttpClientTest, AnnouncedLengthIsNotAllocatedAhead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit";
#else
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
    EXPECT_EQ(statusUnderMemoryLimit(
                  head + "abc", [](int sock) { readToEnd(sock); }, 200),
              SyncHttpClient::Timeout);
    // Only the failing growth may end this one: a client that took the
    // whole gigabyte would complete.
    EXPECT_EQ(statusUnderMemoryLimit(
                  head,
                  [](int sock) {
                      const std::string block(1 << 20, 'z');
                      for (int i = 0; i < 1024; ++i) {
                          if (::send(sock, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
                      }
                  },
                  kHangGuardMsecs),
              SyncHttpClient::DataError);
#endif
}

// The body cap decides on the head alone: a peer that announces more than
// 1 GiB and then stays open is refused at once, before any body byte is
// waited for; 1 GiB itself is accepted, and the client waits for the body
// (here until the deadline, the only way this peer ends the wait). A closing
// peer could not tell the two apart: a body cut short is a data error too.
TEST(SyncHttpClientTest, BodyCapIsJudgedFromTheHeadAlone) {
    struct Case {
        const char* length;
        int32 status;
        int deadlineMsecs; // a refusal waits for nothing: only a guard
    } cases[] = {
        {"1073741824", SyncHttpClient::Timeout, 300},
        {"1073741825", SyncHttpClient::DataError, kHangGuardMsecs},
        {"2147483647", SyncHttpClient::DataError, kHangGuardMsecs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string head =
            std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.length + "\r\n\r\nabc";
        ScriptedServer server([&](int sock) {
            sendAll(sock, head);
            readToEnd(sock); // silent and open until the client closes
        });
        Connection conn(server.port());
        ASSERT_TRUE(answerBufferedThenDeadline(conn, head.size(), c.deadlineMsecs));
        int32 status = -1;
        EXPECT_FALSE(conn.send(postRequest(slicedBuffer({"x"})), status));
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(conn.client->connected());
    }
}

TEST(SyncHttpClientTest, SecondResponseOnTheSameConnection) {
    ScriptedServer server([&](int sock) {
        readRequest(sock);
        // Both answers at once: the second must wait in the reader.
        sendAll(sock,
                "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA"
                "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nB");
        readRequest(sock);
        readToEnd(sock);
    });
    Connection conn(server.port());
    int32 status = -1;
    Ptr<HttpResponse> first = conn.send(postRequest(slicedBuffer({"1"})), status);
    ASSERT_TRUE(first);
    Ptr<HttpResponse> second = conn.send(postRequest(slicedBuffer({"2"})), status);
    ASSERT_TRUE(second);
    EXPECT_EQ(contents(first->body()), "A");
    EXPECT_EQ(contents(second->body()), "B");
}

TEST(SyncHttpClientTest, AFailureIsFinalForAClientOnASocket) {
    std::atomic<int> accepted{0};
    ScriptedServer server([&](int sock) {
        ++accepted;
        readRequest(sock);
    });
    Connection conn(server.port());
    int32 status = -1;
    EXPECT_FALSE(conn.send(postRequest(slicedBuffer({"a"})), status));
    EXPECT_EQ(status, SyncHttpClient::DataError);
    // No network: the stored status comes back at once.
    EXPECT_FALSE(conn.send(postRequest(slicedBuffer({"b"})), status));
    EXPECT_EQ(status, SyncHttpClient::DataError);
    EXPECT_EQ(accepted.load(), 1);
}

TEST(SyncHttpClientTest, ASilentPeerTimesOutWithADeadline) {
    ScriptedServer server([&](int sock) {
        readRequest(sock);
        readToEnd(sock); // never answers; returns when the client gives up
    });
    Connection conn(server.port());
    ASSERT_EQ(conn.reader->socket()->timeoutMsecsIs(100), 0);
    Ptr<RpcClient> rpcClient = RpcClientOnSyncHttp::create(conn.client);

    class Service : public RpcService {
    public:
        Service() : RpcService(String("ClientsRpcService")) {}
        Ptr<RpcBase> createRpc(int, bool) override { return Ptr<RpcBase>(); }
        void handleRequest(Ptr<RpcBase>) override {}
    };
    Ptr<Rpc<testmsg::Empty, testmsg::Empty>> rpc(new Rpc<testmsg::Empty, testmsg::Empty>(true));
    rpc->requestIs(testmsg::Empty::create());
    rpc->requestHeader()->methodTagIs(1);
    rpcClient->sendRpcRequest(Ptr<RpcService>(new Service()), rpc);
    EXPECT_EQ(conn.client->status(), SyncHttpClient::Timeout);
    EXPECT_EQ(rpc->status(), RpcBase::Timeout);
    EXPECT_EQ(rpc->errorReason(), "Http Timeout");
    EXPECT_FALSE(conn.client->connected());
}

TEST(SyncHttpClientTest, APeerResetDuringTheWriteIsADataError) {
    ScriptedServer server([&](int sock) {
        linger lg{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        char b[16];
        ::recv(sock, b, sizeof b, 0); // the request has begun; close with a reset
    });
    Connection conn(server.port());
    Ptr<String> big(new String(std::string(32 * 1024 * 1024, 'b')));
    Ptr<IOBuffer> body(new IOBuffer());
    body->insert(0, big, 0);
    int32 status = -1;
    EXPECT_FALSE(conn.send(postRequest(body), status));
    EXPECT_EQ(status, SyncHttpClient::DataError);
}

TEST(SyncHttpClientTest, UnreadableSocketNamesFailTheFirstRequest) {
    // A socket that is not connected has no peer name.
    Ptr<SocketHandle> handle = SocketHandle::adopt(platform::tcpSocket());
    Ptr<InboundReader> reader = InboundReader::create(handle);
    Ptr<SyncHttpClient> client = SyncHttpClient::create(reader, Ptr<const Globals>());
    EXPECT_EQ(client->status(), SyncHttpClient::DataError);
    EXPECT_EQ(std::string(client->errorText()).rfind("getpeername failed on socket ", 0), 0u)
        << std::string(client->errorText());
    EXPECT_FALSE(handle->isOpen());
    int32 status = -1;
    EXPECT_FALSE(
        client->sendRequest(Ptr<const HttpRequest>(postRequest(slicedBuffer({"x"}))), status));
    EXPECT_EQ(status, SyncHttpClient::DataError);
}

TEST(SyncHttpClientTest, AClientWithAnAddressConnectsOnEveryRequest) {
    // A bound port with no listener refuses connections.
    int holder = platform::tcpSocket();
    ASSERT_EQ(platform::bindIpv4(holder, testing_util::loopbackAddress(), 0), 0);
    uint32_t addr = 0;
    uint16_t port = 0;
    ASSERT_EQ(platform::localName(holder, addr, port), 0);
    Ptr<SyncHttpClient> refused =
        SyncHttpClient::create(String("127.0.0.1"), port, Ptr<const Globals>());
    for (int i = 0; i < 2; ++i) {
        int32 status = -1;
        EXPECT_FALSE(
            refused->sendRequest(Ptr<const HttpRequest>(postRequest(slicedBuffer({"x"}))), status));
        EXPECT_EQ(status, SyncHttpClient::ConnRefused);
    }
    platform::closeSocket(holder);

    ScriptedServer server([&](int sock) {
        readRequest(sock);
        sendAll(sock, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    Ptr<SyncHttpClient> client =
        SyncHttpClient::create(String("127.0.0.1"), server.port(), Ptr<const Globals>());
    int32 status = -1;
    Ptr<HttpResponse> response =
        client->sendRequest(Ptr<const HttpRequest>(postRequest(slicedBuffer({"x"}))), status);
    ASSERT_TRUE(response);
    EXPECT_EQ(contents(response->body()), "ok");
    ASSERT_TRUE(client->tcpEndpointPair());
    EXPECT_EQ(client->tcpEndpointPair()->peer().port(), server.port());
    EXPECT_EQ(response->endpoints(), client->tcpEndpointPair());
}

// The deadline of a connection the client makes itself bounds the connect
// and then each request anew: a request made long after the connect still
// gets all of it.
TEST(SyncHttpClientTest, EachRequestOfAnAddressClientGetsTheWholeDeadline) {
    const int deadlineMsecs = 300;
    const std::string answers =
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1"
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2";
    const std::chrono::milliseconds deadline(deadlineMsecs);
    // Both answers go out in one write as soon as the connection is
    // accepted, so the second request waits for nothing. Still, each request
    // must get through its own steps within the deadline, which a busy
    // machine may hold this thread back past: a round in which a request
    // timed out shows nothing and is made again on a new connection. Only a
    // request that lasted its deadline can have been held back so; one that
    // timed out sooner fails the test at once. A client whose later requests
    // keep the deadline of the connect times the second one out at once. Two
    // rounds must get through, so that a fault of every other request
    // cannot hide behind the first round.
    int timedOut[2] = {0, 0};
    int clean = 0;
    for (int round = 0; round < 50 && clean < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScriptedServer server([&](int sock) {
            sendAll(sock, answers);
            readToEnd(sock);
        });
        Ptr<SyncHttpClient> client =
            SyncHttpClient::create(String("127.0.0.1"), server.port(), Ptr<const Globals>());
        client->connectTimeoutMsecsIs(deadlineMsecs);
        int32 status = -1;
        const testsupport::Stopwatch firstWatch;
        Ptr<HttpResponse> first =
            client->sendRequest(Ptr<const HttpRequest>(postRequest(slicedBuffer({"x"}))), status);
        if (!first && status == SyncHttpClient::Timeout) {
            ASSERT_TRUE(testsupport::lastedAtLeast(firstWatch.elapsed(), deadline))
                << "the first request, which timed out";
            ++timedOut[0];
            continue;
        }
        ASSERT_TRUE(first) << "status " << status;
        EXPECT_EQ(contents(first->body()), "1");
        // Longer than the deadline, counted from the connect.
        std::this_thread::sleep_for(std::chrono::milliseconds(deadlineMsecs + 100));
        const testsupport::Stopwatch secondWatch;
        Ptr<HttpResponse> second =
            client->sendRequest(Ptr<const HttpRequest>(postRequest(slicedBuffer({"y"}))), status);
        if (!second && status == SyncHttpClient::Timeout) {
            ASSERT_TRUE(testsupport::lastedAtLeast(secondWatch.elapsed(), deadline))
                << "the second request, which timed out";
            ++timedOut[1];
            continue;
        }
        ASSERT_TRUE(second) << "status " << status;
        EXPECT_EQ(contents(second->body()), "2");
        ++clean;
    }
    EXPECT_EQ(clean, 2) << "in the other rounds of 50 a request timed out after lasting at least "
                           "its deadline: "
                        << timedOut[0] << " at the first request, " << timedOut[1]
                        << " at the second";
}

TEST(SyncHttpClientTest, StatusNames) {
    Ptr<SyncHttpClient> client =
        SyncHttpClient::create(String("127.0.0.1"), 1, Ptr<const Globals>());
    const char* names[] = {"Completed (0)",    "Timeout (1)",   "ConnRefused (2)",
                           "ConnTimedOut (3)", "DataError (4)", "ServerClosedConnection (5)",
                           "IdleTimeout (6)"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(client->statusName(i), names[i]);
    EXPECT_EQ(client->statusName(7), "");
    EXPECT_EQ(client->statusName(-1), "");
}

// TLS on the connection, against a test server built on the server context.
class SyncHttpClientTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs_ = new testing_util::TestCertificates(); }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(certs_->ok()) << "the openssl command could not make test certificates";
    }
    void TearDown() override {
        sslTrustedCAFile = "";
        sslTrustedCADir = "";
        sslAllowSelfSigned = false;
    }
    static std::string file(const std::string& name) { return certs_->file(name); }

    // Answers one request with `reply`: through TLS, or in clear after
    // reading the request through TLS when `plainReply` is set.
    static ScriptedServer::Script tlsServer(const std::string& cert, const std::string& reply,
                                            bool plainReply, std::string* received) {
        return [=](int sock) {
            // Wait for the client hello, so that the client has written the
            // module-wide settings before this context reads them.
            char c;
            if (::recv(sock, &c, 1, MSG_PEEK) <= 0) return;
            Ptr<SocketHandle> handle = SocketHandle::adopt(::dup(sock));
            Ptr<SslContext> ctx = SslContext::create(handle, true, String(file(cert + ".crt")),
                                                     String(file(cert + ".key")), 1);
            int r;
            do {
                r = ctx->accept();
            } while (r == SslContext::Retry);
            if (r != SslContext::Done) return;
            *received = readRequest([&](char* b, int len) {
                int n = 0;
                return ctx->read(b, len, n) == SslContext::Done ? n : -1;
            });
            if (plainReply) {
                sendAll(sock, reply);
            } else {
                int w = 0;
                ctx->write(reply.data(), static_cast<int>(reply.size()), w);
            }
            char b[256];
            int n = 0;
            while (ctx->read(b, sizeof b, n) == SslContext::Done) {}
        };
    }

    static testing_util::TestCertificates* certs_;
};

testing_util::TestCertificates* SyncHttpClientTlsTest::certs_ = nullptr;

TEST_F(SyncHttpClientTlsTest, ExchangesThroughTls) {
    struct Case {
        const char* name;
        bool encryptReads;
        std::string reply;
    } cases[] = {
        {"both directions encrypted", true, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"},
        {"writes encrypted, reads in clear", false,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nclear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string received;
        {
            ScriptedServer server(tlsServer("self", c.reply, !c.encryptReads, &received));
            Ptr<Globals> globals(new Globals());
            globals->encryptReads = c.encryptReads;
            globals->allowSelfSignedPeer = true;
            Connection conn(server.port(), globals);
            ASSERT_EQ(conn.client->setupSsl(), 0);
            EXPECT_TRUE(sslAllowSelfSigned) << "the settings are copied into the TLS module";
            int32 status = -1;
            Ptr<HttpResponse> response =
                conn.send(postRequest(slicedBuffer({"pay", "load"})), status);
            ASSERT_EQ(status, SyncHttpClient::Completed);
            EXPECT_EQ(contents(response->body()), c.reply.substr(c.reply.find("\r\n\r\n") + 4));
        } // the client sends its close notification and closes; the server ends
        EXPECT_EQ(received.rfind("POST /rpc/ClientsRpcService/ HTTP/1.1\r\n", 0), 0u);
        ASSERT_GE(received.size(), 7u);
        EXPECT_EQ(received.substr(received.size() - 7), "payload");
    }
}

TEST_F(SyncHttpClientTlsTest, RefusedPeersEndTheConnection) {
    struct Case {
        const char* name;
        const char* cert;
        bool allowSelfSigned;
        bool trustCa;
        int32 result;
    } cases[] = {
        {"self-signed refused by default", "self", false, false, -1},
        {"CA-issued for a DNS name only, reached by IP", "dns", false, true, 0},
        {"CA-issued, IP entry", "ip", false, true, 0},
        {"issued by another CA", "foreign", true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string received;
        ScriptedServer server(
            tlsServer(c.cert, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, &received));
        Ptr<Globals> globals(new Globals());
        globals->encryptReads = true;
        globals->allowSelfSignedPeer = c.allowSelfSigned;
        if (c.trustCa) globals->trustedCAFile = String(file("ca.crt"));
        Connection conn(server.port(), globals);
        EXPECT_EQ(conn.client->setupSsl(), c.result);
        int32 status = -1;
        Ptr<HttpResponse> response = conn.send(postRequest(slicedBuffer({"x"})), status);
        if (c.result == 0) {
            EXPECT_EQ(status, SyncHttpClient::Completed);
            EXPECT_TRUE(response);
        } else {
            // No request reaches a peer that was not accepted.
            EXPECT_FALSE(response);
            EXPECT_EQ(status, SyncHttpClient::DataError);
            EXPECT_FALSE(conn.client->connected());
        }
    }
}

// A request of up to 16 KiB (head and body) goes out as one TLS record; a
// larger one as the head's record, then each slice's records. The server
// counts the application-data records it receives and checks the bytes.
TEST_F(SyncHttpClientTlsTest, ARequestOfUpTo16KiBIsOneRecord) {
    const std::string head =
        "POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Type: application/x-oxlenrpc\r\n"
        "Content-Length: ";
    struct Case {
        const char* name;
        std::vector<size_t> slices; // body slice sizes
        int records;                // expected when the whole request fits one record
    } cases[] = {
        {"small body in two slices", {3, 4}, 1},
        {"head and body of exactly 16 KiB", {100, 0}, 1}, // second size filled in below
        {"larger body: head, then each slice", {20000, 10}, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> slices;
        size_t bodySize = 0;
        for (size_t n : c.slices) bodySize += n;
        if (c.records == 1 && c.slices[1] == 0) {
            // Fill the body up so that head + body is 16384 bytes.
            const std::string fullHead = head + "16xxx\r\nHost: www\r\n\r\n";
            c.slices[1] = 16384 - fullHead.size() - c.slices[0];
            bodySize = c.slices[0] + c.slices[1];
            ASSERT_EQ(std::to_string(bodySize).size(), 5u);
        }
        std::string body;
        for (size_t i = 0; i < c.slices.size(); ++i) {
            slices.push_back(std::string(c.slices[i], static_cast<char>('a' + i)));
            body += slices.back();
        }
        const std::string cert = file("self.crt"), key = file("self.key");
        std::atomic<int> records{0};
        std::string received;
        {
            ScriptedServer server([&](int sock) {
                OpensslServerSession tls(sock, cert, key);
                SSL* ssl = tls.ssl();
                SSL_set_msg_callback_arg(ssl, &records);
                SSL_set_msg_callback(ssl, [](int writeP, int, int contentType, const void* buf,
                                             size_t len, SSL*, void* arg) {
                    if (!writeP && contentType == SSL3_RT_HEADER && len >= 1 &&
                        static_cast<const unsigned char*>(buf)[0] == SSL3_RT_APPLICATION_DATA)
                        ++*static_cast<std::atomic<int>*>(arg);
                });
                if (SSL_accept(ssl) == 1) {
                    received = readRequest([&](char* b, int len) { return SSL_read(ssl, b, len); });
                    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                }
                readToEnd(sock);
            });
            Ptr<Globals> globals(new Globals());
            globals->encryptReads = true;
            globals->allowSelfSignedPeer = true;
            Connection conn(server.port(), globals);
            ASSERT_EQ(conn.client->setupSsl(), 0);
            int32 status = -1;
            EXPECT_TRUE(conn.send(postRequest(slicedBuffer(slices)), status));
            EXPECT_EQ(status, SyncHttpClient::Completed);
        }
        const std::string fullHead = head + std::to_string(bodySize) + "\r\nHost: www\r\n\r\n";
        EXPECT_TRUE(received == fullHead + body) << "the bytes of head and slices, in order";
        int expected = c.records;
        if (expected == 0) {
            expected = 1; // the head
            for (size_t n : c.slices) expected += static_cast<int>((n + 16383) / 16384);
        }
        EXPECT_EQ(records.load(), expected);
    }
}

TEST_F(SyncHttpClientTlsTest, BadCertificateFilesFailSetupWithAReport) {
    std::string received;
    ScriptedServer server(tlsServer("self", "", false, &received));
    Ptr<Globals> globals(new Globals());
    globals->certFile = String(file("missing.crt"));
    globals->privateKeyFile = String(file("missing.key"));
    Connection conn(server.port(), globals);
    EXPECT_EQ(conn.client->setupSsl(), -1);
    EXPECT_FALSE(std::string(conn.client->sslSetupError()).empty());
    EXPECT_FALSE(conn.client->connected());
}

TEST_F(SyncHttpClientTlsTest, NoEncryptedDirectionMakesNoContext) {
    ScriptedServer server([](int sock) {
        readRequest(sock);
        sendAll(sock, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    Ptr<Globals> globals(new Globals());
    globals->encryptWrites = false;
    globals->allowSelfSignedPeer = true;
    globals->trustedCAFile = String("/some/ca.pem");
    Connection conn(server.port(), globals);
    EXPECT_EQ(conn.client->setupSsl(), 0);
    EXPECT_FALSE(conn.client->sslContext());
    EXPECT_EQ(std::string(sslTrustedCAFile), "/some/ca.pem");
    EXPECT_TRUE(sslAllowSelfSigned);
    int32 status = -1;
    EXPECT_TRUE(conn.send(postRequest(slicedBuffer({"x"})), status));
}

TEST_F(SyncHttpClientTlsTest, ClearBytesAheadOfAnEncryptedResponseAreADataError) {
    std::string received;
    ScriptedServer server([&](int sock) {
        sendAll(sock, "Z"); // in clear, before the handshake
        tlsServer("self", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, &received)(sock);
    });
    Ptr<Globals> globals(new Globals());
    globals->encryptReads = true;
    globals->allowSelfSignedPeer = true;
    Connection conn(server.port(), globals);
    // Someone reads in clear first and leaves the byte buffered.
    ASSERT_EQ(conn.reader->require(1), 1);
    ASSERT_EQ(conn.client->setupSsl(), 0);
    int32 status = -1;
    EXPECT_FALSE(conn.send(postRequest(slicedBuffer({"x"})), status));
    EXPECT_EQ(status, SyncHttpClient::DataError);
}

// A secret body leaves no copy in the staging block of an encrypted write:
// the very bytes handed to TLS are wiped once written. Other requests pay
// nothing for it.
TEST_F(SyncHttpClientTlsTest, TheStagedCopyOfASecretBodyIsWiped) {
    for (bool secret : {true, false}) {
        SCOPED_TRACE(secret ? "secret body" : "ordinary body");
        std::string received;
        {
            std::lock_guard<std::mutex> lock(markerWatch.mutex);
            markerWatch.marker = "staged-secret-5150";
            markerWatch.written.clear();
            markerWatch.wiped.clear();
        }
        {
            ScriptedServer server(tlsServer("self", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                                            false, &received));
            Ptr<Globals> globals(new Globals());
            globals->encryptReads = true;
            globals->allowSelfSignedPeer = true;
            Connection conn(server.port(), globals);
            ASSERT_EQ(conn.client->setupSsl(), 0);
            Ptr<HttpRequest> request = postRequest(slicedBuffer({"user=u;", "staged-secret-5150"}));
            request->secretBodyIs(secret);
            int32 status = -1;
            EXPECT_TRUE(conn.send(request, status));
            EXPECT_EQ(status, SyncHttpClient::Completed);
        }
        EXPECT_NE(received.find("staged-secret-5150"), std::string::npos);
        std::lock_guard<std::mutex> lock(markerWatch.mutex);
        ASSERT_EQ(markerWatch.written.size(), 1u) << "one record carried the request";
        const uintptr_t staged = markerWatch.written[0];
        const bool wiped = std::find(markerWatch.wiped.begin(), markerWatch.wiped.end(), staged) !=
                           markerWatch.wiped.end();
        EXPECT_EQ(wiped, secret);
        markerWatch.marker.clear();
    }
}

// Signals cannot stretch a wait past the connection's deadline. A signal
// ends a wait on a socket with a time-out early (EINTR, with SA_RESTART or
// without), the client goes on, and each wait after that gets what is left
// of the deadline, never the whole of it again: in the TLS handshake, and
// for a reply in clear or through TLS, each from a peer that never answers.
// A signal comes every 10 ms, far more often than the 300 ms of the
// deadline, until the client gives up; a client that started its deadline
// afresh after a signal would never give up while they come, and the half
// minute is only the guard that stops them.
TEST_F(SyncHttpClientTlsTest, SignalsDoNotStretchAWaitPastTheDeadline) {
    const testsupport::InterruptingSignal interrupting(SIGUSR1);
    ASSERT_TRUE(interrupting.installed());
    enum Wait { Handshake, ClearReply, TlsReply };
    const std::string cert = file("self.crt"), key = file("self.key");
    for (Wait wait : {Handshake, ClearReply, TlsReply}) {
        SCOPED_TRACE(wait == Handshake    ? "TLS handshake"
                     : wait == ClearReply ? "reply in clear"
                                          : "reply through TLS");
        ScriptedServer server([wait, cert, key](int sock) {
            if (wait == Handshake) {
                readToEnd(sock);
            } else if (wait == ClearReply) {
                readRequest(sock);
                readToEnd(sock);
            } else {
                // The client hello first, as in tlsServer.
                char c;
                if (::recv(sock, &c, 1, MSG_PEEK) <= 0) return;
                Ptr<SslContext> ctx = SslContext::create(SocketHandle::adopt(::dup(sock)), true,
                                                         cert.c_str(), key.c_str(), 1);
                int r;
                do {
                    r = ctx->accept();
                } while (r == SslContext::Retry);
                if (r != SslContext::Done) return;
                // Reads the request and what follows, and never answers.
                char b[256];
                int n = 0;
                while (ctx->read(b, sizeof b, n) == SslContext::Done) {}
            }
        });
        Ptr<Globals> globals;
        if (wait != ClearReply) {
            globals = new Globals();
            globals->encryptReads = true;
            globals->allowSelfSignedPeer = true;
        }
        Connection conn(server.port(), globals);
        if (wait == TlsReply) {
            ASSERT_EQ(conn.client->setupSsl(), 0);
        }
        ASSERT_EQ(conn.reader->socket()->timeoutMsecsIs(300), 0);
        std::atomic<bool> ended{false};
        int32 status = -1;
        std::thread client([&]() {
            if (wait == Handshake) {
                if (conn.client->setupSsl() != 0) status = conn.client->status();
            } else {
                conn.send(postRequest(slicedBuffer({"x"})), status);
            }
            ended = true;
        });
        const pthread_t thread = client.native_handle();
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && std::chrono::steady_clock::now() < guard) {
            ::pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool endedUnderSignals = ended;
        // A client still waiting gives up at its deadline once the signals
        // stop.
        client.join();
        EXPECT_TRUE(endedUnderSignals) << "the client waited through half a minute of signals";
        EXPECT_EQ(status, SyncHttpClient::Timeout);
        EXPECT_FALSE(conn.client->connected());
    }
}

} // namespace
} // namespace net
} // namespace oxlen
