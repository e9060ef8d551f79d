/*
 * Checks how RpcClient::sendRpcRequest frames a call and decodes the reply: a 4-byte big-endian
 * header-part length, a format byte and the encoded header, then the message part (its own format
 * byte and message) and an optional payload. Most tests go through FakeTransport, which captures
 * the body and returns a scripted HttpResponse or transport status, then check the call's status,
 * error text, rpc ids and dropConnection count. The last tests run RpcClientOnSyncHttp over a
 * loopback socket to a ScriptedServer and compare the exact HTTP bytes. Secret calls must have
 * their encoded message zeroed in the buffers handed over.
 */
#include "common/networking/rpc_client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/networking/inbound_reader.h"
#include "common/networking/socket_handle.h"
#include "common/platform/socket.h"
#include "tests/networking/codec_test_util.h"
#include "tests/networking/cpp/test_messages.h"
#include "tests/networking/loopback_test_util.h"
#include "tests/support/secret_stretches.h"

namespace oxlen {
namespace net {
namespace {

using testmsg::Empty;
using testmsg::Sample;

using testutil::bytes;
using testutil::contents;
using testutil::slicedBuffer;

using EmptyRpc = Rpc<Empty, Empty>;
using SampleRpc = Rpc<Empty, Sample>;

// A plain HTTP client on a connected socket, which it then owns.
Ptr<SyncHttpClient> plainHttpOver(int sock) {
    return SyncHttpClient::create(InboundReader::create(SocketHandle::adopt(sock)),
                                  Ptr<const SyncHttpClient::SslGlobals>());
}

// Only the service name is used by these tests, as the URI segment and FakeTransport::serviceName;
// the two overrides below do nothing.
class TestService : public RpcService {
public:
    TestService() : RpcService(String("ClientsRpcService")) {}
    Ptr<RpcBase> createRpc(int, bool) override { return Ptr<RpcBase>(); }
    void handleRequest(Ptr<RpcBase>) override {}
};

// A transport that records the body it is given and answers with a scripted
// response (or a scripted failure status).
class FakeTransport : public RpcClient {
public:
    bool propertyFlag() const override { return false; }
    void retryOnInterruptIs(bool) override {}
    // sent copies the bytes at hand-over time, while sentBody keeps the buffer itself, so a later
    // wipe by the client shows up only in sentBody.
    Ptr<HttpResponse> sendHttpRequest(Ptr<RpcService> service, Ptr<IOBuffer> body,
                                      int32* status) override {
        serviceName = service->name();
        sent = contents(body);
        sentBody = body;
        secretSent = sendingSecret();
        *status = transportStatus;
        // A non-zero status stands for a transport failure and comes with no response, which is
        // how the failure tests reach the client's own error path.
        if (transportStatus != 0) return Ptr<HttpResponse>();
        return reply;
    }
    // Only counted, so tests can assert whether the client gave up the connection after a reply.
    void dropConnection() override { ++drops; }

    // A reply with this code and these body slices.
    void replyWith(int code, const std::vector<std::string>& slices) {
        // The status line sets the code; Content-Length 0 only completes the head, because the
        // body is then set directly from the slices.
        reply = new HttpResponse(nullptr, Ptr<const TcpEndpointPair>(), 1,
                                 Maybe<HttpResponse::SendFunction>());
        std::string head = "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\n\r\n";
        ASSERT_TRUE(reply->parseHeaders(head.data(), static_cast<int64>(head.size())));
        reply->bodyIs(slicedBuffer(slices));
    }

    String serviceName;
    std::string sent;        // the body's bytes as they were handed over
    Ptr<IOBuffer> sentBody;  // the body itself, as a transport would keep it
    bool secretSent = false; // sendingSecret() during the hand-over
    int32 transportStatus = 0;
    Ptr<HttpResponse> reply;
    int drops = 0; // dropConnection calls
};

// Each call built here has an empty request message, so its message part is the 5 bytes of
// kEmptyMessagePart and requestSize is 5.
Ptr<EmptyRpc> newCall(int32 methodTag) {
    Ptr<EmptyRpc> rpc(new EmptyRpc(true));
    rpc->requestIs(Empty::create());
    rpc->requestHeader()->methodTagIs(methodTag);
    return rpc;
}

// The response header of the worked example: rpcId 0, responseSize 5.
const std::string kWorkedResponse =
    bytes({0x00, 0x00, 0x00, 0x1D, 0x01, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00,
           0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0x05, 0x00, 0x04,
           0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});

// A response body: header part (format byte + the encoded header), message
// part and payload.
std::string responseBody(const Ptr<RpcResponseHeader>& header, const std::string& messagePart,
                         const std::string& payload = std::string()) {
    // The header part is the format byte 0x01 followed by the encoded header; the length word
    // counts this whole part, m, not just the encoded header.
    std::string headerPart("\x01", 1);
    String encoded;
    {
        ProtocolMessage::OutputBuffer out(&encoded);
        header->serialize(out);
    }
    headerPart += encoded;
    // m goes out big-endian, unlike the little-endian words inside messages: a 28-byte encoded
    // header gives m = 29, the word 00 00 00 1D, as in kWorkedResponse.
    uint32 m = static_cast<uint32>(headerPart.size());
    std::string body = bytes({static_cast<int>(m >> 24), static_cast<int>((m >> 16) & 0xff),
                              static_cast<int>((m >> 8) & 0xff), static_cast<int>(m & 0xff)});
    return body + headerPart + messagePart + payload;
}

Ptr<RpcResponseHeader> header(int32 status, int32 responseSize,
                              Maybe<int32> payloadSize = Maybe<int32>(),
                              const char* reason = nullptr) {
    Ptr<RpcResponseHeader> h = RpcResponseHeader::create();
    // rpcId 77 differs from every id the tests give the client, so responseRpcId shows whose id
    // was kept.
    h->rpcIdIs(77);
    // A status of 0 is left absent rather than written.
    if (status != 0) h->statusIs(status);
    if (reason) h->errorReasonIs(String(reason));
    h->responseSizeIs(responseSize);
    if (payloadSize.hasValue()) h->payloadSizeIs(payloadSize.value());
    return h;
}

// A format byte and an empty message (four zero bytes): 5 bytes, matching the responseSize 5 and
// requestSize 5 used throughout.
const std::string kEmptyMessagePart = bytes({0x01, 0x00, 0x00, 0x00, 0x00});

// The worked request: method tag 6, rpcId 0, an empty request message.
const std::string kWorkedRequest =
    bytes({0x00, 0x00, 0x00, 0x27, 0x01, 0x22, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08,
           0x00, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0x02,
           0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04,
           0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});

TEST(RpcClientTest, WorkedRequestIsFortyEightBytes) {
    Ptr<FakeTransport> client(new FakeTransport());
    client->replyWith(200, {kWorkedResponse});
    Ptr<EmptyRpc> rpc = newCall(6);
    client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);

    // Worked sizes: header-part length 0x27 = 39 = format byte + a 38-byte header (body 0x22 = 34:
    // the rpcId field 14 bytes, then 5 and 6 as int32 fields of 10 each); then the 5-byte message
    // part; 4 + 39 + 5 = 48.
    const std::string& expected = kWorkedRequest;
    ASSERT_EQ(expected.size(), 48u);
    EXPECT_EQ(client->sent, expected);
    EXPECT_EQ(client->serviceName, "ClientsRpcService");
    EXPECT_EQ(rpc->requestHeader()->requestSize(), 5);
    EXPECT_FALSE(rpc->requestHeader()->payloadSizePresent());
    // Sending links the call to its client; the cancel test further down shows the link going null
    // once the client's last Ptr is gone.
    EXPECT_EQ(rpc->rpcClient(), client.ptr());

    // The worked 38-byte response is accepted and decoded.
    EXPECT_EQ(client->drops, 0);
    EXPECT_EQ(rpc->status(), 0);
    EXPECT_EQ(rpc->errorReason(), "");
    // The 38-byte reply is 4 + 29 (format byte and 28-byte header) + the 5-byte message part.
    EXPECT_EQ(rpc->responseHeader()->responseSize(), 5);
    EXPECT_TRUE(rpc->response());
    EXPECT_FALSE(rpc->responsePayload());
}

TEST(RpcClientTest, RpcIdsCountUpAndWrapToZero) {
    Ptr<FakeTransport> client(new FakeTransport());
    client->replyWith(200, {kWorkedResponse});
    Ptr<RpcService> service(new TestService());
    std::vector<int64> ids;
    for (int i = 0; i < 2; ++i) {
        Ptr<EmptyRpc> rpc = newCall(1);
        client->sendRpcRequest(service, rpc);
        ids.push_back(rpc->requestRpcId());
    }
    for (int64 start : {INT64_MAX, int64(-5)}) {
        // Worked ids: from INT64_MAX the call gets INT64_MAX, and the next sum wraps negative, so
        // the next call gets 0; from -5 the call gets -5 itself, and -4, being negative, becomes
        // 0.
        client->nextRpcIdIs(start);
        for (int i = 0; i < 2; ++i) {
            Ptr<EmptyRpc> rpc = newCall(1);
            client->sendRpcRequest(service, rpc);
            ids.push_back(rpc->requestRpcId());
        }
    }
    // A sum that is negative gives 0.
    EXPECT_EQ(ids, (std::vector<int64>{0, 1, INT64_MAX, 0, -5, 0}));
}

TEST(RpcClientTest, RequestPayloadFollowsTheMessage) {
    Ptr<FakeTransport> client(new FakeTransport());
    client->replyWith(200, {kWorkedResponse});
    Ptr<RpcService> service(new TestService());

    Ptr<EmptyRpc> none = newCall(3);
    client->sendRpcRequest(service, none);

    Ptr<EmptyRpc> empty = newCall(3);
    // An empty payload still counts: payloadSize is written as 0 and requestSize stays 5, unlike
    // the call without a payload, which writes no payloadSize.
    empty->requestPayloadIs(Ptr<IOBuffer>(new IOBuffer()));
    client->sendRpcRequest(service, empty);
    EXPECT_TRUE(empty->requestHeader()->payloadSizePresent());
    EXPECT_EQ(empty->requestHeader()->payloadSize(), 0);
    EXPECT_EQ(empty->requestHeader()->requestSize(), 5);

    Ptr<EmptyRpc> three = newCall(3);
    // The payload is appended whole across its two slices: payloadSize 3 and requestSize 8 = 5
    // message bytes + 3.
    three->requestPayloadIs(slicedBuffer({"ab", "c"}));
    client->sendRpcRequest(service, three);
    EXPECT_EQ(three->requestHeader()->payloadSize(), 3);
    EXPECT_EQ(three->requestHeader()->requestSize(), 8);
    const std::string& body = client->sent;
    EXPECT_EQ(body.substr(body.size() - 8), kEmptyMessagePart + "abc");
    // The header part length matches what precedes the message part.
    uint32 l = (static_cast<uint8>(body[0]) << 24) | (static_cast<uint8>(body[1]) << 16) |
               (static_cast<uint8>(body[2]) << 8) | static_cast<uint8>(body[3]);
    EXPECT_EQ(4 + l + 8, body.size());
    // The byte right after the length word is the header part's format byte.
    EXPECT_EQ(body[4], '\x01');
}

TEST(RpcClientTest, TransportFailuresAreRecordedInTheCall) {
    struct Case {
        int32 transportStatus;
        int32 status;
        const char* reason;
    } cases[] = {
        {1, 3, "Http Timeout"},
        {2, 4, "Http transport error: 2"},
        {3, 4, "Http transport error: 3"},
        {4, 4, "Http transport error: 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transportStatus);
        Ptr<FakeTransport> client(new FakeTransport());
        client->nextRpcIdIs(41);
        // transportStatus 1 maps to status 3 with "Http Timeout"; 2, 3 and 4 map to status 4 with
        // the number in the text.
        client->transportStatus = c.transportStatus;
        Ptr<EmptyRpc> rpc = newCall(2);
        client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);
        EXPECT_EQ(rpc->status(), c.status);
        EXPECT_EQ(rpc->errorReason(), c.reason);
        // With no reply to read, the response id is the request's own id, 41.
        EXPECT_EQ(rpc->responseRpcId(), 41);
        // The failure status is written into the response header, so it reads as present.
        EXPECT_TRUE(rpc->responseHeader()->statusPresent());
        EXPECT_TRUE(rpc->response()) << "the response message is left as it was";
        EXPECT_EQ(client->drops, 0) << "the transport ended its connection itself";
    }
}

TEST(RpcClientTest, ResponseChecksFailWithTheirTexts) {
    const std::string ok = responseBody(header(0, 5), kEmptyMessagePart);
    // Dropping the 4-byte length word at the front and the 5-byte message part at the end leaves
    // the format byte plus header: ok.size() - 9 bytes, m in all.
    const std::string okHeaderPart = ok.substr(4, ok.size() - 9);
    const int32 m = static_cast<int32>(okHeaderPart.size());
    // Puts any chosen big-endian length before any rest, so the length word can disagree with what
    // follows it.
    auto withLength = [](uint32 len, const std::string& rest) {
        return bytes({static_cast<int>(len >> 24), static_cast<int>((len >> 16) & 0xff),
                      static_cast<int>((len >> 8) & 0xff), static_cast<int>(len & 0xff)}) +
               rest;
    };
    struct Case {
        const char* name;
        int code;
        std::vector<std::string> slices;
        std::string reason;
    } cases[] = {
        {"http 500 with a valid body", 500, {ok}, "Received unexpected HTTP response code 500"},
        {"empty body", 200, {}, "Invalid response buffer size 0"},
        {"three bytes", 200, {std::string(3, '\0')}, "Invalid response buffer size 3"},
        {"header length one too long",
         200,
         {withLength(m + 1 + 5 + 1, okHeaderPart + kEmptyMessagePart)},
         "Incompatible header and rpc buffer sizes - headerSize: " + std::to_string(m + 7) +
             ", overall size: " + std::to_string(4 + m + 5)},
        {"negative header length",
         200,
         {withLength(0xFFFFFFFFu, okHeaderPart)},
         "Incompatible header and rpc buffer sizes - headerSize: -1, overall size: " +
             std::to_string(4 + m)},
        // 4 + M wraps in 32 bits; it must still be refused.
        {"header length near the int32 limit",
         200,
         {withLength(0x7FFFFFFEu, okHeaderPart)},
         "Incompatible header and rpc buffer sizes - headerSize: 2147483646, overall size: " +
             std::to_string(4 + m)},
        {"empty header part",
         200,
         {withLength(0, kEmptyMessagePart)},
         "Unable to deSerialize response RPC header"},
        {"byte after the header",
         200,
         {withLength(m + 1, okHeaderPart + "x" + kEmptyMessagePart)},
         "Unable to deSerialize response RPC header"},
        {"responseSize one short",
         200,
         {responseBody(header(0, 4), kEmptyMessagePart)},
         "Incompatible response size in header - responseSize: 4, available size: 5"},
        {"payloadSize above responseSize",
         200,
         {responseBody(header(0, 5, 6), kEmptyMessagePart)},
         "Invalid payload size in header - responseSize: 5, payload size: 6"},
        {"negative payloadSize",
         200,
         {responseBody(header(0, 5, -1), kEmptyMessagePart)},
         "Invalid payload size in header - responseSize: 5, payload size: -1"},
        {"status 0 without a message",
         200,
         {responseBody(header(0, 0), "")},
         "Unable to deSerialize the response protomsg"},
        {"message with a byte left over",
         200,
         {responseBody(header(0, 6), kEmptyMessagePart + "z")},
         "Unable to deSerialize the response protomsg"},
    };
    // Every case must end with status 4, the request's own rpcId 9 and no payload, whatever the
    // check that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<FakeTransport> client(new FakeTransport());
        client->nextRpcIdIs(9);
        client->replyWith(c.code, c.slices);
        Ptr<EmptyRpc> rpc = newCall(4);
        client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);
        EXPECT_EQ(rpc->status(), 4);
        // The texts print the length word as a signed int32, so 0xFFFFFFFF reads -1, beside the
        // whole body's size; the last two cases show that status 0 needs a message part that
        // decodes and is used up exactly.
        EXPECT_EQ(rpc->errorReason(), c.reason);
        EXPECT_EQ(rpc->responseRpcId(), 9);
        EXPECT_FALSE(rpc->responsePayload());
        // Where this reply ends is unknown: the next call must not read on.
        EXPECT_EQ(client->drops, 1);
    }
}

TEST(RpcClientTest, AcceptedResponseShapes) {
    Ptr<RpcService> service(new TestService());
    // A Sample message with number 5 (tag 1, int64).
    const std::string sample = bytes({0x01, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                                      0x00, 0x05, 0, 0, 0, 0, 0, 0, 0});
    {
        SCOPED_TRACE("message and payload, every byte its own slice, odd format bytes");
        // responseSize 23 = the 19-byte message part + 4 payload bytes; payloadSize 4 marks where
        // the message ends.
        std::string body =
            responseBody(header(0, static_cast<int32>(sample.size()) + 4, 4), sample, "PAYL");
        // This is the header part's format byte, and the index below is the message part's; the
        // call still succeeds with them set to 0x7F and 0x00.
        body[4] = 0x7F;
        body[body.size() - 4 - sample.size()] = 0x00;
        Ptr<FakeTransport> client(new FakeTransport());
        client->reply = nullptr;
        // With no slices this builds just the 200 head; the body is then replaced by a
        // byte-per-slice buffer so every field spans slices.
        client->replyWith(200, {});
        Ptr<IOBuffer> sliced = testutil::bytePerSlice(body);
        client->reply->bodyIs(sliced);
        Ptr<SampleRpc> rpc(new SampleRpc(true));
        rpc->requestIs(Empty::create());
        rpc->requestHeader()->methodTagIs(5);
        client->sendRpcRequest(service, rpc);
        EXPECT_EQ(rpc->status(), 0) << rpc->errorReason();
        ASSERT_TRUE(rpc->response());
        EXPECT_EQ(rpc->response()->number(), 5);
        ASSERT_TRUE(rpc->responsePayload());
        EXPECT_EQ(contents(rpc->responsePayload()), "PAYL");
        EXPECT_EQ(rpc->responseRpcId(), 77) << "the server's rpcId is kept as it came";
    }
    {
        SCOPED_TRACE("server status without a message");
        Ptr<FakeTransport> client(new FakeTransport());
        // Status 2 with responseSize 0: a non-zero status needs no message part, and the reason
        // text is passed through as sent.
        client->replyWith(200, {responseBody(header(2, 0, Maybe<int32>(), "no such method"), "")});
        Ptr<EmptyRpc> rpc = newCall(30);
        client->sendRpcRequest(service, rpc);
        EXPECT_EQ(rpc->status(), 2);
        EXPECT_EQ(rpc->errorReason(), "no such method");
        EXPECT_FALSE(rpc->response());
        EXPECT_FALSE(rpc->responseProto());
    }
    {
        SCOPED_TRACE("header taking the whole body");
        Ptr<FakeTransport> client(new FakeTransport());
        // header(3, 0) sets no reason, so errorReason stays empty instead of getting a generated
        // text.
        client->replyWith(200, {responseBody(header(3, 0), "")});
        Ptr<EmptyRpc> rpc = newCall(1);
        client->sendRpcRequest(service, rpc);
        EXPECT_EQ(rpc->status(), 3);
        EXPECT_EQ(rpc->errorReason(), "");
    }
}

TEST(RpcClientTest, CancelIsRefused) {
    Ptr<FakeTransport> client(new FakeTransport());
    client->replyWith(200, {kWorkedResponse});
    Ptr<EmptyRpc> rpc = newCall(1);
    // cancel() is false both before the call is sent and after it completes, and the completed
    // status stays 0.
    EXPECT_FALSE(rpc->cancel());
    client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);
    EXPECT_FALSE(rpc->cancel());
    EXPECT_EQ(rpc->status(), 0);
}

// A call that outlives its client: the link to the client is gone, and
// cancel() says so instead of following a dangling pointer.
TEST(RpcClientTest, CancelAfterTheClientIsGone) {
    Ptr<EmptyRpc> rpc = newCall(1);
    {
        Ptr<FakeTransport> client(new FakeTransport());
        client->replyWith(200, {kWorkedResponse});
        client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);
        EXPECT_EQ(rpc->rpcClient(), client.ptr());
    }
    EXPECT_EQ(rpc->rpcClient(), nullptr);
    EXPECT_FALSE(rpc->cancel());
}

// A message part that the client cannot decode fails the call with status 4
// and leaves the typed response exactly as it was before the call, whether
// or not the caller holds it; a good one reaches the object the caller holds.
TEST(RpcClientTest, AnUndecodableReplyLeavesTheResponseAsItWas) {
    // Sample: number 5 (tag 1), then a field of tag 9 whose length runs past
    // the message, so the decode fails after number was read.
    const std::string broken =
        bytes({0x01, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x05, 0,
               0,    0,    0,    0,    0,    0,    0x09, 0x00, 0x7F, 0x00, 0x00, 0x00});
    const std::string good = bytes({0x01, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                                    0x00, 0x05, 0, 0, 0, 0, 0, 0, 0});
    const Ptr<RpcService> service(new TestService());
    struct Case {
        const char* name;
        // A reference is enough: broken and good outlive the loop.
        const std::string& part;
        bool held;
        int32 status;
        int64 number;
    } cases[] = {
        {"undecodable, response held by the caller", broken, true, 4, 9},
        {"undecodable, response held by the call only", broken, false, 4, 9},
        {"decodable, response held by the caller", good, true, 0, 5},
        {"decodable, response held by the call only", good, false, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<FakeTransport> client(new FakeTransport());
        client->replyWith(200,
                          {responseBody(header(0, static_cast<int32>(c.part.size())), c.part)});
        Ptr<SampleRpc> rpc(new SampleRpc(true));
        rpc->requestIs(Empty::create());
        rpc->requestHeader()->methodTagIs(5);
        // The preset values show what a decode touched: number 9 and text "before" survive a
        // failed decode, while a good one sets number to 5 and clears text.
        rpc->response()->textIs(String("before"));
        rpc->response()->numberIs(9);
        // When held, the caller keeps its own Ptr to the response, so both the shared and the
        // unshared case are covered.
        Ptr<Sample> held = c.held ? rpc->response() : Ptr<Sample>();
        client->sendRpcRequest(service, rpc);
        EXPECT_EQ(rpc->status(), c.status) << rpc->errorReason();
        ASSERT_TRUE(rpc->response());
        if (c.held) {
            EXPECT_EQ(rpc->response(), held) << "decoded in the caller's object";
        }
        EXPECT_EQ(rpc->response()->number(), c.number);
        if (c.status != 0) {
            EXPECT_EQ(rpc->errorReason(), "Unable to deSerialize the response protomsg");
            EXPECT_TRUE(rpc->response()->textPresent());
            EXPECT_EQ(rpc->response()->text(), "before");
        } else {
            EXPECT_FALSE(rpc->response()->textPresent()) << "a decoded reply starts cleared";
        }
    }
}

// A call that carries a secret has its encoded message zeroed once sent,
// whatever the outcome, in the very blocks the transport was handed (and
// may keep); the caller's payload is left alone. Other calls keep theirs.
// A long message fills more than one block: the secret after the first one
// is zeroed as well. No stretch of the secret may be left
// (tests/support/secret_stretches.h).
TEST(RpcClientTest, TheEncodingOfASecretRequestIsWipedOnceSent) {
    using SecretRpc = Rpc<Sample, Empty>;
    const std::string secret = "pass-phrase-42";
    // Longer than the first block of an encoding (4096 bytes).
    const std::string filler(5000, '.');
    struct Case {
        const char* name;
        std::string text;
        bool secret;
        int32 transportStatus;
    } cases[] = {
        {"secret, answered", secret, true, 0},
        {"secret, transport failed", secret, true, 4},
        {"secret, past the first block", filler + secret, true, 0},
        {"ordinary call", secret, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<FakeTransport> client(new FakeTransport());
        client->replyWith(200, {kWorkedResponse});
        // Status 4 makes the call fail, yet the wipe is still expected.
        client->transportStatus = c.transportStatus;
        Ptr<SecretRpc> rpc(new SecretRpc(true));
        Ptr<Sample> request = Sample::create();
        request->textIs(String(c.text));
        rpc->requestIs(request);
        rpc->requestHeader()->methodTagIs(2);
        // The payload follows the message in the same body and must come out intact at the end of
        // sentBody.
        rpc->requestPayloadIs(slicedBuffer({"PAYLOAD"}));
        rpc->secretRequestIs(c.secret);
        client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);

        // sent was copied at hand-over, so finding the text there proves it went out before the
        // wipe.
        EXPECT_NE(client->sent.find(c.text), std::string::npos) << "it was sent";
        EXPECT_EQ(client->secretSent, c.secret);
        const std::string kept = contents(client->sentBody);
        // The size is unchanged: the wipe overwrites bytes in place instead of shortening the
        // buffer.
        EXPECT_EQ(kept.size(), client->sent.size());
        // sharesAStretch has to be false after a secret call and true for the ordinary one, whose
        // encoding is kept as sent.
        EXPECT_EQ(testsupport::sharesAStretch(secret, kept), !c.secret);
        EXPECT_EQ(kept.substr(kept.size() - 7), "PAYLOAD");
    }
}

// The whole road over a real loopback connection: the exact HTTP request an
// RPC becomes, and its answer.
TEST(RpcClientOverHttpTest, SendsTheWorkedRequestAsAPost) {
    std::string received;
    {
        // Reads until the head ends and 48 body bytes follow it, then answers with the 38-byte
        // worked response and waits for the client to close.
        testing_util::ScriptedServer server([&](int sock) {
            std::string got;
            char buf[4096];
            while (got.find("\r\n\r\n") == std::string::npos ||
                   got.size() < got.find("\r\n\r\n") + 4 + 48) {
                ssize_t n = ::recv(sock, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            received = got;
            testing_util::sendAll(
                sock, "HTTP/1.1 200 OK\r\nContent-Length: 38\r\n\r\n" + kWorkedResponse);
            testing_util::readToEnd(sock);
        });
        int sock = testing_util::connectLoopback(server.port());
        ASSERT_GE(sock, 0);
        // Released before the server: closing the connection ends its script.
        Ptr<InboundReader> reader = InboundReader::create(SocketHandle::adopt(sock));
        Ptr<SyncHttpClient> http =
            SyncHttpClient::create(reader, Ptr<const SyncHttpClient::SslGlobals>());
        Ptr<RpcClient> client = RpcClientOnSyncHttp::create(http);
        EXPECT_FALSE(client->propertyFlag());
        Ptr<EmptyRpc> rpc = newCall(6);
        // The counter shows that the head and the 48-byte body leave in a single send.
        const uint64_t sendsBefore = platform::socketCallCounts().sends;
        client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);
        EXPECT_EQ(platform::socketCallCounts().sends - sendsBefore, 1u) << "one send per request";
        EXPECT_EQ(rpc->status(), 0) << rpc->errorReason();
        // Nothing stays buffered: exactly the 38 announced bytes were consumed.
        EXPECT_EQ(reader->buffered(), 0);
    }

    // Content-Length 48 is the worked request; the URI is /rpc/, the service name and a closing /.
    const std::string head =
        "POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Type: application/x-oxlenrpc\r\n"
        "Content-Length: 48\r\nHost: www\r\n\r\n";
    // received is compared only after the block, once the server script has finished writing it.
    EXPECT_EQ(received, head + kWorkedRequest);
}

// Only a 200 answer is the RPC's answer. A server or a proxy on the way may
// answer with another code and a body that is a correctly framed RPC reply
// (here the worked one, which alone would be a success): the call fails with
// the code, whichever class it is of.
TEST(RpcClientOverHttpTest, OnlyAnAnswerOfCode200IsTheRpcsAnswer) {
    struct Case {
        int code;
        const char* statusLineAndHeaders; // after "HTTP/1.1 "
    } cases[] = {
        {200, "200 OK\r\n"},
        {202, "202 Accepted\r\n"},
        {204, "204 No Content\r\n"},
        {301, "301 Moved Permanently\r\nLocation: http://127.0.0.1/rpc/ClientsRpcService/\r\n"},
        {302, "302 Found\r\nLocation: http://127.0.0.1/login\r\n"},
        {304, "304 Not Modified\r\n"},
        {404, "404 Not Found\r\n"},
        {500, "500 Internal Server Error\r\n"},
        {503, "503 Service Unavailable\r\nRetry-After: 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string received;
        testing_util::ScriptedServer server([&](int sock) {
            received = testing_util::readRequest(sock);
            testing_util::sendAll(sock, std::string("HTTP/1.1 ") + c.statusLineAndHeaders +
                                            "Content-Length: 38\r\n\r\n" + kWorkedResponse);
            testing_util::readToEnd(sock);
        });
        int sock = testing_util::connectLoopback(server.port());
        ASSERT_GE(sock, 0);
        // Released before the server: closing the connection ends its script.
        Ptr<SyncHttpClient> http = plainHttpOver(sock);
        Ptr<RpcClient> client = RpcClientOnSyncHttp::create(http);
        // 12 differs from the worked response's rpcId 0, so responseRpcId tells which id the call
        // kept.
        client->nextRpcIdIs(12);
        Ptr<EmptyRpc> rpc = newCall(6);
        client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);
        if (c.code == 200) {
            EXPECT_EQ(rpc->status(), 0) << rpc->errorReason();
            EXPECT_EQ(rpc->responseRpcId(), 0) << "the server's rpcId";
            EXPECT_EQ(rpc->responseHeader()->responseSize(), 5);
        } else {
            EXPECT_EQ(rpc->status(), 4);
            EXPECT_EQ(rpc->errorReason(),
                      "Received unexpected HTTP response code " + std::to_string(c.code));
            EXPECT_EQ(rpc->responseRpcId(), 12) << "the request's rpcId";
        }
        // The first 29 characters are "POST ", the URI and the space after it, so every case's
        // request reached the server in the same form.
        EXPECT_EQ(received.substr(0, 29), "POST /rpc/ClientsRpcService/ ");
    }
}

// The HTTP client keeps the latest request until the next one: after a
// secret call it holds the zeroed body, and knows the body was secret.
TEST(RpcClientOverHttpTest, TheKeptRequestOfASecretCallHoldsNoSecret) {
    std::string received;
    {
        testing_util::ScriptedServer server([&](int sock) {
            char buf[4096];
            ssize_t n;
            while (received.find("pass-phrase-42") == std::string::npos &&
                   (n = ::recv(sock, buf, sizeof buf, 0)) > 0) {
                received.append(buf, static_cast<size_t>(n));
            }
            testing_util::sendAll(
                sock, "HTTP/1.1 200 OK\r\nContent-Length: 38\r\n\r\n" + kWorkedResponse);
            testing_util::readToEnd(sock);
        });
        int sock = testing_util::connectLoopback(server.port());
        ASSERT_GE(sock, 0);
        // Released before the server: closing the connection ends its script.
        Ptr<SyncHttpClient> http = plainHttpOver(sock);
        Ptr<RpcClient> client = RpcClientOnSyncHttp::create(http);
        Ptr<Rpc<Sample, Empty>> rpc(new Rpc<Sample, Empty>(true));
        Ptr<Sample> request = Sample::create();
        request->textIs(String("pass-phrase-42"));
        rpc->requestIs(request);
        rpc->requestHeader()->methodTagIs(2);
        rpc->secretRequestIs(true);
        client->sendRpcRequest(Ptr<RpcService>(new TestService()), rpc);
        EXPECT_EQ(rpc->status(), 0) << rpc->errorReason();
        // lastRequest is the request the HTTP client keeps after sending; it is marked secretBody,
        // and its body is still non-empty but no longer holds the secret.
        ASSERT_TRUE(http->lastRequest());
        EXPECT_TRUE(http->lastRequest()->secretBody());
        const std::string kept = contents(http->lastRequest()->body());
        EXPECT_FALSE(kept.empty());
        EXPECT_EQ(kept.find("pass-phrase-42"), std::string::npos);
    }
    EXPECT_NE(received.find("pass-phrase-42"), std::string::npos);
}

TEST(RpcClientOverHttpTest, MakesThePostRequest) {
    struct Case {
        const char* service;
        const char* uri;
    } cases[] = {{"ClientsRpcService", "/rpc/ClientsRpcService/"}, {"", "/rpc//"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        Ptr<IOBuffer> body = slicedBuffer({"xy"});
        // Called through the class, with no connection or client needed.
        Ptr<HttpRequest> request = RpcClientOnSyncHttp::makeHttpRequest(String(c.service), body);
        EXPECT_EQ(request->requestType(), HttpRequest::Post);
        // An empty service name leaves the two slashes next to each other: "/rpc//".
        EXPECT_EQ(request->uri(), c.uri);
        EXPECT_EQ(request->httpVersion(), "1.1");
        EXPECT_EQ(request->body(), body) << "the body is shared, not copied";
        // Looked up under the lower-case name, although the wire in the loopback test shows
        // Content-Type.
        auto found = request->headers()->find(String("content-type"));
        ASSERT_TRUE(found != request->headers()->end());
        EXPECT_EQ(found->second, "application/x-oxlenrpc");
        // Only the content type is set here; the Content-Length and Host seen on the wire earlier
        // are not among these headers.
        EXPECT_EQ(request->headers()->size(), 1u);
    }
}

} // namespace
} // namespace net
} // namespace oxlen
