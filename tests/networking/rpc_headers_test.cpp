// The RPC request and response headers: their wire bytes, their fixed check
// texts and their dumps.
#include "common/networking/cpp/rpc_headers.h"

#include <string>

#include <gtest/gtest.h>

#include "common/networking/html_table.h"
#include "tests/networking/codec_test_util.h"

namespace oxlen {
namespace net {
namespace {

using testutil::bytes;
using testutil::invalidInputText;

std::string encode(const ProtocolMessage& message) {
    String text;
    ProtocolMessage::OutputBuffer out(&text);
    message.serialize(out);
    return text;
}

// Runs parse over the wire bytes inside invalidInputText, so the result is "(no exception)" when
// parsing succeeds and otherwise the check text of whatever invalid-input failure stopped it.
std::string parseText(ProtocolMessage& message, const std::string& wire) {
    return invalidInputText([&] {
        ProtocolMessage::InputBuffer in(wire.data(), static_cast<int32>(wire.size()));
        message.parse(in);
    });
}

// A field as the wire carries it: tag, int32 length, little-endian value.
std::string field32(int tag, int32 value) {
    // The value goes through uint32 so the shifts are defined for negative numbers, e.g. -7
    // becomes 0xFFFFFFF9 and is written as f9 ff ff ff; the whole field is 2 + 4 + 4 = 10 bytes.
    const uint32 v = static_cast<uint32>(value);
    return bytes({tag, 0, 4, 0, 0, 0, static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff),
                  static_cast<int>((v >> 16) & 0xff), static_cast<int>(v >> 24)});
}
// Same layout with length 8 and eight value bytes, lowest first, for 2 + 4 + 8 = 14 bytes.
std::string field64(int tag, int64 value) {
    std::string s = bytes({tag, 0, 8, 0, 0, 0});
    const uint64 v = static_cast<uint64>(value);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
// Prefixes the body with its own length as four little-endian bytes, putting the size in the first
// byte only, which holds for the short bodies built here.
std::string message(const std::string& body) {
    return bytes({static_cast<int>(body.size()), 0, 0, 0}) + body;
}

// Each header is a four-byte body length followed by its fields in tag order; an absent optional
// field adds no bytes at all.
TEST(RpcHeadersTest, RequestHeaderAsSentIs38Bytes) {
    Ptr<RpcRequestHeader> header = RpcRequestHeader::create();
    header->rpcIdIs(0x0102030405060708);
    header->requestSizeIs(300);
    header->methodTagIs(4);
    const std::string expected =
        bytes({0x22, 0, 0, 0}) + field64(1, 0x0102030405060708) + field32(2, 300) + field32(6, 4);
    // 38 = 4 prefix + 14 (rpcId) + 10 (requestSize) + 10 (methodTag), and the prefix 0x22 = 34
    // counts the body alone.
    ASSERT_EQ(expected.size(), 38u);
    EXPECT_EQ(encode(*header), expected);

    // With a payload, payloadSize sits between requestSize and methodTag.
    header->payloadSizeIs(9);
    // One more 10-byte field grows the body from 34 to 44.
    EXPECT_EQ(encode(*header), bytes({44, 0, 0, 0}) + field64(1, 0x0102030405060708) +
                                   field32(2, 300) + field32(3, 9) + field32(6, 4));

    Ptr<RpcRequestHeader> back = RpcRequestHeader::create();
    EXPECT_EQ(parseText(*back, encode(*header)), "(no exception)");
    EXPECT_EQ(back->rpcId(), 0x0102030405060708);
    EXPECT_EQ(back->payloadSize(), 9);
    // rcid was never set, so the round trip brings back no rcid either.
    EXPECT_FALSE(back->rcidPresent());
}

// A response carrying only rpcId is the 4-byte prefix plus one 14-byte field.
TEST(RpcHeadersTest, ResponseHeaderWithOnlyRpcIdIs18Bytes) {
    Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    header->rpcIdIs(1);
    const std::string wire = encode(*header);
    EXPECT_EQ(wire, bytes({14, 0, 0, 0}) + field64(1, 1));

    // Read as a blob, it leaves status Ok and no error text.
    Ptr<RpcResponseHeader> back = RpcResponseHeader::create();
    // Status and errorReason are filled beforehand so the expectations below show that the blob
    // read resets them.
    back->statusIs(4);
    back->errorReasonIs(String("stale"));
    // The blob has one extra leading byte ahead of the 18-byte message, and the expected 19 is the
    // blob's whole length.
    const std::string blob = "\x01" + wire;
    ProtocolMessage::InputBuffer in(blob.data(), static_cast<int32>(blob.size()));
    EXPECT_EQ(back->deSerializeInternal(in, true), 19);
    EXPECT_EQ(back->status(), 0);
    EXPECT_FALSE(back->statusPresent());
    EXPECT_EQ(back->errorReason(), "");
}

// Required fields are checked from the lowest tag up, so the text names the first one missing
// rather than all of them.
TEST(RpcHeadersTest, WritingChecksRequiredFieldsInTagOrder) {
    Ptr<RpcRequestHeader> request = RpcRequestHeader::create();
    EXPECT_EQ(invalidInputText([&] { encode(*request); }), "RpcHeaders.pm:80");
    request->methodTagIs(1);
    // Setting methodTag alone changes nothing, because rpcId is checked first and is still absent.
    EXPECT_EQ(invalidInputText([&] { encode(*request); }), "RpcHeaders.pm:80");
    request->rpcIdIs(1);
    EXPECT_EQ(invalidInputText([&] { encode(*request); }), "RpcHeaders.pm:85");
    request->requestSizeIs(1);
    // Marking methodTag absent leaves it as the only failing required field, which shows that its
    // check runs last.
    request->methodTagPresentIs(false);
    EXPECT_EQ(invalidInputText([&] { encode(*request); }), "RpcHeaders.pm:108");

    // A response with nothing set fails its own first check, which is separate from any request
    // check.
    EXPECT_EQ(invalidInputText([&] { encode(*RpcResponseHeader::create()); }), "RpcHeaders.pm:262");
}

// clear puts rcid back to -1 with its presence flag off.
TEST(RpcHeadersTest, RcidDefaultsToMinusOneButIsNotSent) {
    Ptr<RpcRequestHeader> header = RpcRequestHeader::create();
    header->rcidIs(5);
    header->clear();
    EXPECT_EQ(header->rcid(), -1);
    EXPECT_FALSE(header->rcidPresent());
    header->rpcIdIs(0);
    header->requestSizeIs(0);
    header->methodTagIs(0);
    // 38 bytes is the size of the three required fields alone, so the cleared rcid is not written.
    EXPECT_EQ(encode(*header).size(), 38u);
}

TEST(RpcHeadersTest, ReadChecksOfBothHeaders) {
    // The pieces are 14 + 10 + 10 bytes, so a valid request body is 34 bytes.
    const std::string id = field64(1, 7);
    const std::string size = field32(2, 0);
    const std::string tag = field32(6, 3);
    struct Case {
        const char* name;
        bool request;
        std::string wire;
        const char* error;
    };
    // Prefix 35 claims one byte more than is there; prefix 33 stops the body one byte before the
    // last field ends; tag 9 is unknown to both headers, and its length of -1 or of 9 with nothing
    // after it is rejected. A repeated methodTag does not make up for the missing requestSize. Tag
    // 7 of three bytes in a response passes, while in a request tag 7 with length 5 over one byte
    // fails at the ProtocolMessage level. The last response case has only four bytes where a
    // 14-byte field should be.
    const Case cases[] = {
        {"request valid", true, message(id + size + tag), "(no exception)"},
        {"request body beyond input", true, bytes({35, 0, 0, 0}) + id + size + tag,
         "RpcHeaders.pm:25"},
        {"request unknown negative length", true, message(bytes({9, 0, 0xff, 0xff, 0xff, 0xff})),
         "RpcHeaders.pm:62"},
        {"request unknown beyond input", true, message(bytes({9, 0, 9, 0, 0, 0})),
         "RpcHeaders.pm:62"},
        {"request body too short", true, bytes({33, 0, 0, 0}) + id + size + tag,
         "RpcHeaders.pm:69"},
        {"request without methodTag", true, message(id + size), "RpcHeaders.pm:70"},
        {"request methodTag twice, requestSize missing", true, message(id + tag + tag),
         "RpcHeaders.pm:70"},
        {"clusterIncarnation with length 8", true, message(id + size + tag + field64(8, 1)),
         "ProtocolMessage:426"},
        {"serviceName beyond input", true, message(bytes({7, 0, 5, 0, 0, 0, 'a'})),
         "ProtocolMessage:523"},
        {"response valid", false, message(id), "(no exception)"},
        {"response tag 7 of 3 bytes ignored", false,
         message(id + bytes({7, 0, 3, 0, 0, 0, 1, 2, 3})), "(no exception)"},
        {"response body beyond input", false, bytes({15, 0, 0, 0}) + id, "RpcHeaders.pm:215"},
        {"response unknown negative length", false,
         message(id + bytes({9, 0, 0xff, 0xff, 0xff, 0xff})), "RpcHeaders.pm:244"},
        {"response body too short", false, bytes({13, 0, 0, 0}) + id + bytes({0}),
         "RpcHeaders.pm:251"},
        {"response without rpcId", false, message(field32(2, 1)), "RpcHeaders.pm:252"},
        {"response rpcId cut short", false, message(bytes({1, 0, 8, 0})), "ProtocolMessage:430"},
    };
    // SCOPED_TRACE puts the case name on any failure, and holding the header as ProtocolMessage
    // lets both kinds go through the same parseText.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<ProtocolMessage> header;
        if (c.request) {
            header = RpcRequestHeader::create();
        } else {
            header = RpcResponseHeader::create();
        }
        EXPECT_EQ(parseText(*header, c.wire), c.error);
    }
}

// A negative status read from the wire is kept as it is, with no range check on the value.
TEST(RpcHeadersTest, StatusKeepsAnyNumber) {
    Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    EXPECT_EQ(parseText(*header, message(field64(1, 1) + field32(2, -7) + field32(5, 12))),
              "(no exception)");
    EXPECT_EQ(header->status(), -7);
    EXPECT_EQ(header->responseSize(), 12);
    EXPECT_FALSE(header->payloadSizePresent());
}

// Every dump opens with this exact table tag, with its attributes in the order the renderer writes
// them.
const char kDumpHead[] =
    "<p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" "
    "cellspacing=\"0\" "
    "frame=\"border\" border=\"1\" >\n";

// Each field becomes one row of name and value, or of a marker when the field is absent.
std::string row(const char* name, const char* value) {
    return std::string("<tr >\n<td>") + name + "</td><td>" + value + "</td></tr>\n";
}

// A cleared request dumps every field, with required ones marked differently from optional ones
// and the rows in field order.
TEST(RpcHeadersTest, DumpOfAClearedRequestHeader) {
    String html;
    RpcRequestHeader::create()->toHtml()->render(html);
    const char* required = "--Required value not present!--";
    const char* optional = "--Optional value not present--";
    EXPECT_EQ(std::string(html), kDumpHead + row("rpcId", required) + row("requestSize", required) +
                                     row("payloadSize", optional) + row("deadlineUsecs", optional) +
                                     row("rcid", optional) + row("methodTag", required) +
                                     row("serviceName", optional) +
                                     row("clusterIncarnation", optional) + "</table></p>\n");
}

// rpcId -1 is printed as a signed number, and set texts are shown as they are.
TEST(RpcHeadersTest, DumpShowsSignedNumbersAndTexts) {
    Ptr<RpcResponseHeader> header = RpcResponseHeader::create();
    header->rpcIdIs(-1);
    header->statusIs(3);
    header->errorReasonIs(String("Http Timeout"));
    String html;
    header->toHtml()->render(html);
    const char* optional = "--Optional value not present--";
    EXPECT_EQ(std::string(html),
              kDumpHead + row("rpcId", "-1") + row("status", "3") + row("appStatus", optional) +
                  row("errorReason", "Http Timeout") + row("responseSize", optional) +
                  row("payloadSize", optional) + "</table></p>\n");
}

} // namespace
} // namespace net
} // namespace oxlen
