// The message-level codec, through message classes generated for the tests:
// encoding, the read loop and its checks, blobs, copies, clearing and the
// features of the schema language.
#include "common/networking/protocol_message.h"

#include <string>

#include <gtest/gtest.h>

#include "common/networking/html_table.h"
#include "tests/networking/codec_test_util.h"
#include "tests/networking/cpp/test_messages.h"

namespace oxlen {
namespace testmsg {
namespace {

using net::ProtocolMessage;
using testutil::bytes;
using testutil::contents;
using testutil::invalidInputText;

// Serializes into an OutputBuffer over a String, so the result is only the message: a 32-bit
// little-endian body length, then the fields, as kSampleWire lays them out.
std::string encode(const ProtocolMessage& message) {
    String text;
    ProtocolMessage::OutputBuffer out(&text);
    message.serialize(out);
    return text;
}

// Parses `wire` (a message, no blob byte) into `message`, one byte per slice
// so that every value spans slices. Returns the error text or "".
std::string parseSliced(ProtocolMessage& message, const std::string& wire, int32* left = nullptr) {
    // Every byte sits in its own slice, so each length word, tag and value has to be put together
    // across slice boundaries by the reader.
    Ptr<IOBuffer> buffer = testutil::bytePerSlice(wire);
    ProtocolMessage::InputBuffer in(Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(buffer)));
    std::string error;
    try {
        // Failures arrive as InvalidInput; its message() is the exact text the expectations below
        // compare against.
        message.parse(in);
    } catch (const InvalidInput& e) {
        error = e.message();
    }
    // The count is taken after a failure too, so a test can see how far the cursor got before the
    // throw.
    if (left) *left = in.available();
    return error;
}

// Worked layout: body length 0x17 = 23 = 27 - 4; tag 1 as a 16-bit word, value length 8, then
// int64 5 little-endian (14 bytes); tag 4, length 3, "abc" (9 bytes); 14 + 9 = 23.
const std::string kSampleWire =
    bytes({0x17, 0x00, 0x00, 0x00,                                             //
           0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x05, 0,    0,   0, 0, 0, 0, 0, //
           0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63});

TEST(ProtocolMessageTest, WorkedExampleOf27Bytes) {
    Ptr<Sample> sample = Sample::create();
    sample->numberIs(5);
    sample->textIs(String("abc"));
    ASSERT_EQ(kSampleWire.size(), 27u);
    EXPECT_EQ(encode(*sample), kSampleWire);

    // The IOBuffer target, behind bytes already written, back-patches the
    // length word in place.
    Ptr<IOBuffer> buffer(new IOBuffer());
    // The message starts at offset 1 in this buffer, so its length word has to land there; a write
    // at offset 0 would overwrite the 0x01 checked below.
    ProtocolMessage::OutputBuffer out(buffer);
    out.append("\x01", 1);
    sample->serialize(out);
    EXPECT_EQ(contents(buffer), "\x01" + kSampleWire);

    Ptr<Sample> back = Sample::create();
    // Reading the same 27 bytes back one byte per slice checks the decoder against the encoder's
    // output.
    EXPECT_EQ(parseSliced(*back, kSampleWire), "");
    EXPECT_TRUE(back->numberPresent());
    EXPECT_EQ(back->number(), 5);
    EXPECT_EQ(back->text(), "abc");
}

TEST(ProtocolMessageTest, MessageWithoutFieldsIsFourZeroBytes) {
    const std::string zero = bytes({0, 0, 0, 0});
    // Sample and Empty have different fields but encode alike when none is set: absent fields
    // write nothing, and only the zero body length remains.
    EXPECT_EQ(encode(*Sample::create()), zero);
    EXPECT_EQ(encode(*Empty::create()), zero);
    // Non-zero defaults are not sent unless set.
    EXPECT_EQ(encode(*Everything::create()), zero);

    Ptr<Everything> everything = Everything::create();
    // An empty body leaves every field absent, yet flag() still returns its non-zero default
    // rather than a stored value.
    EXPECT_EQ(parseSliced(*everything, zero), "");
    EXPECT_FALSE(everything->flagPresent());
    EXPECT_TRUE(everything->flag());
    // A class without fields also takes a body of unknown fields only.
    EXPECT_EQ(parseSliced(*Empty::create(), bytes({6, 0, 0, 0, 9, 0, 0, 0, 0, 0})), "");
}

TEST(ProtocolMessageTest, ReadLoopChecks) {
    struct Case {
        const char* name;
        std::string wire;
        const char* error;
    };
    // first = 7 (tag 1), second = "x" (tag 2): 10 + 7 = 17 bytes of body.
    const std::string first = bytes({1, 0, 4, 0, 0, 0, 7, 0, 0, 0});
    // Field layout is tag (2 bytes), value length (4 bytes), value; first is an int32 (4 bytes)
    // and second a String.
    const std::string second = bytes({2, 0, 1, 0, 0, 0, 'x'});
    // Body lengths follow from the parts: 25 = 17 + 8 for tag 9 with two bytes, 23 = 6 + 17 for
    // tag 0 with an empty value; 0xfffffffe as a body length reads as -2, and 0xffffffff as a
    // field length reads as -1.
    const Case cases[] = {
        {"valid", bytes({17, 0, 0, 0}) + first + second, ""},
        {"fields in reverse order", bytes({17, 0, 0, 0}) + second + first, ""},
        {"unknown tag skipped",
         bytes({25, 0, 0, 0}) + first + bytes({9, 0, 2, 0, 0, 0, 'z', 'z'}) + second, ""},
        {"unknown tag 0 with empty value",
         bytes({23, 0, 0, 0}) + bytes({0, 0, 0, 0, 0, 0}) + first + second, ""},
        {"body length beyond the input", bytes({18, 0, 0, 0}) + first + second,
         "TestMessages.pm:10"},
        {"body length word short", bytes({17, 0, 0}), "ProtocolMessage:430"},
        {"unknown field with negative length", bytes({6, 0, 0, 0, 9, 0, 0xff, 0xff, 0xff, 0xff}),
         "TestMessages.pm:11"},
        {"unknown field longer than the input",
         bytes({10, 0, 0, 0, 9, 0, 100, 0, 0, 0, 1, 2, 3, 4}), "TestMessages.pm:11"},
        {"body shorter than its fields", bytes({16, 0, 0, 0}) + first + second,
         "TestMessages.pm:12"},
        {"unknown field skipped past the body", bytes({8, 0, 0, 0, 9, 0, 4, 0, 0, 0, 1, 2, 3, 4}),
         "TestMessages.pm:12"},
        {"negative body length", bytes({0xfe, 0xff, 0xff, 0xff}) + first, "TestMessages.pm:12"},
        {"tag cut in half", bytes({1, 0, 0, 0, 1}), "ProtocolMessage:430"},
        {"required field missing", bytes({10, 0, 0, 0}) + first, "TestMessages.pm:13"},
        {"required field twice, other missing", bytes({20, 0, 0, 0}) + first + first,
         "TestMessages.pm:13"},
        {"int32 field with length 8",
         bytes({14, 0, 0, 0, 1, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), "ProtocolMessage:426"},
        {"String field beyond the input", bytes({7, 0, 0, 0, 2, 0, 9, 0, 0, 0, 'x'}),
         "ProtocolMessage:523"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<Strict> message = Strict::create();
        // Starting at -1 lets the EXPECT_GE below prove that parseSliced wrote the count on every
        // path, each failure included.
        int32 left = -1;
        EXPECT_EQ(parseSliced(*message, c.wire, &left), c.error);
        EXPECT_GE(left, 0);
        // Only successful cases check the values, and that the body used up the input exactly,
        // leaving 0 bytes.
        if (std::string(c.error).empty()) {
            EXPECT_EQ(message->first(), 7);
            EXPECT_EQ(message->second(), "x");
            EXPECT_EQ(left, 0);
        }
    }
}

TEST(ProtocolMessageTest, UnknownFieldBeyondTheInputDoesNotMoveTheCursor) {
    // The length word of the unknown field is consumed, its value is not.
    const std::string wire = bytes({10, 0, 0, 0, 9, 0, 100, 0, 0, 0, 1, 2, 3, 4});
    // Worked count: of 14 bytes, the body length (4), tag 9 (2) and the length 100 (4) are taken,
    // and the 4 value bytes stay, so left is 4.
    int32 left = -1;
    EXPECT_EQ(parseSliced(*Strict::create(), wire, &left), "TestMessages.pm:11");
    EXPECT_EQ(left, 4);
}

TEST(ProtocolMessageTest, FailedReadKeepsWhatWasReadAndSetsThePresenceFirst) {
    Ptr<Strict> message = Strict::create();
    // Body 17 = first (10) + tag 2, a length of 9 and the single byte 'x' (7); the String length 9
    // runs past the input after first was stored.
    const std::string wire =
        bytes({17, 0, 0, 0, 1, 0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 9, 0, 0, 0, 'x'});
    EXPECT_EQ(parseSliced(*message, wire), "ProtocolMessage:523");
    EXPECT_EQ(message->first(), 7);
    EXPECT_TRUE(message->secondPresent());
    // The value stays "" because the failed read stored nothing for second.
    EXPECT_EQ(message->second(), "");
}

TEST(ProtocolMessageTest, WritingWithoutARequiredFieldFails) {
    Ptr<Strict> message = Strict::create();
    // The encoder checks required fields, and first is the one missing here, so this text differs
    // from the later failure for second.
    EXPECT_EQ(invalidInputText([&] { encode(*message); }), "TestMessages.pm:20");
    message->firstIs(1);
    // The output keeps the placeholder and the fields written before the check.
    String text;
    ProtocolMessage::OutputBuffer out(&text);
    // serialize is called directly so that text, holding the partial output, can be examined after
    // the throw.
    EXPECT_EQ(invalidInputText([&] { message->serialize(out); }), "TestMessages.pm:21");
    // 14 bytes: the four-byte length placeholder, still zero because it was never patched, then
    // the 10 bytes of first.
    EXPECT_EQ(std::string(text), bytes({0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1, 0, 0, 0}));
    // A present flag is what counts, not the value.
    message->secondPresentIs(true);
    // Body 16 = first (10) + second as tag 2 with length 0 (6): an empty String is written once it
    // is marked present.
    EXPECT_EQ(encode(*message),
              bytes({16, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
}

TEST(ProtocolMessageTest, BlobsIgnoreTheirLeadingByte) {
    // The lead values cover zero, one and all bits set; none of them changes the result.
    for (int lead : {0x00, 0x01, 0xff}) {
        SCOPED_TRACE(lead);
        Ptr<Sample> message = Sample::create();
        message->numberIs(99); // cleared by the read
        const std::string wire = std::string(1, static_cast<char>(lead)) + kSampleWire;
        ProtocolMessage::InputBuffer in(wire.data(), static_cast<int32>(wire.size()));
        // With the blob flag one leading byte is skipped, and the return value counts it: 1 + 27 =
        // 28.
        EXPECT_EQ(message->deSerializeInternal(in, true), 28);
        EXPECT_EQ(message->number(), 5);
        EXPECT_EQ(message->text(), "abc");
    }
}

TEST(ProtocolMessageTest, BlobReadChecks) {
    Ptr<Sample> message = Sample::create();
    // Zero bytes cannot even supply the leading byte; the error text is the same as for a short
    // length word in ReadLoopChecks.
    ProtocolMessage::InputBuffer empty("", 0);
    EXPECT_EQ(invalidInputText([&] { message->deSerializeInternal(empty, true); }),
              "ProtocolMessage:430");

    // One byte too many: refused under consumeAll, but the fields are read.
    const std::string wire = "\x01" + kSampleWire + "!";
    ProtocolMessage::InputBuffer in(wire.data(), static_cast<int32>(wire.size()));
    // Under consumeAll the trailing '!' is refused only after the fields were stored, as the text
    // check below shows.
    EXPECT_EQ(invalidInputText([&] { message->deSerializeInternal(in, true); }),
              "ProtocolMessage:624");
    EXPECT_EQ(message->text(), "abc");

    ProtocolMessage::InputBuffer lenient(wire.data(), static_cast<int32>(wire.size()));
    // Without consumeAll the same 29 bytes give 28, and the 1 byte still available is the '!'.
    EXPECT_EQ(message->deSerializeInternal(lenient, false), 28);
    EXPECT_EQ(lenient.available(), 1);

    // deSerialize reads a whole IOBuffer.
    Ptr<IOBuffer> buffer = testutil::bytePerSlice("\x01" + kSampleWire);
    Ptr<Sample> fromBuffer = Sample::create();
    // deSerialize counts the leading byte as well, so it returns 28 here, even from a
    // byte-per-slice buffer.
    EXPECT_EQ(fromBuffer->deSerialize(buffer), 28);
    EXPECT_EQ(fromBuffer->number(), 5);
}

// Every field is moved off its default, with extremes such as INT64_MIN and 4294967295, an empty
// repeated element, markup characters in name and a Color cast from -1, so a field that a copy or
// the codec drops changes the encoding.
Ptr<Everything> fullEverything() {
    Ptr<Everything> e = Everything::create();
    e->flagIs(false);
    e->i32Is(-1);
    e->u32Is(4294967295u);
    e->i64Is(INT64_MIN);
    e->u64Is(42);
    e->modeIs(Everything::OFF);
    e->nameIs(String("n<&>"));
    e->mutableChild()->idIs(3);
    // child() already holds the object that mutableChild() made above, so mutableDeep() acts on
    // that same child.
    e->child()->mutableDeep()->textIs(String("deep"));
    e->mutableHeld()->idIs(4);
    e->params()->push_back(String("p0"));
    e->params()->push_back(String(""));
    e->words()->push_back(127);
    e->colors()->push_back(GREEN);
    Ptr<Everything::Child> child = Everything::Child::create();
    child->idIs(5);
    e->children()->push_back(child);
    // -1 lies outside the enumerators; the copy test expects it to come back as -1.
    e->colorIs(static_cast<Color>(-1));
    return e;
}

TEST(ProtocolMessageTest, NestedMessagesBackPatchTheirOwnLengths) {
    Ptr<Everything> e = Everything::create();
    e->mutableChild()->idIs(3);
    e->child()->mutableDeep()->textIs(String("ab"));
    // child: tag 9, then its body: id (10 bytes) and deep (tag 3, body of 8).
    const std::string deep = bytes({8, 0, 0, 0, 4, 0, 2, 0, 0, 0, 'a', 'b'});
    // Worked sizes: deep is its length word (8), then tag 4, length 2, "ab"; child's body is 24 =
    // id 10 + tag 3 (2) + deep 12; the outer body is 30 = tag 9 (2) + child 28. A message field
    // has no value length of its own: the nested length word follows the tag directly.
    const std::string child = bytes({24, 0, 0, 0, 1, 0, 4, 0, 0, 0, 3, 0, 0, 0, 3, 0}) + deep;
    EXPECT_EQ(encode(*e), bytes({30, 0, 0, 0, 9, 0}) + child);
}

TEST(ProtocolMessageTest, EverythingRoundTripsThroughCopyFrom) {
    Ptr<Everything> source = fullEverything();
    Ptr<Everything> copy = Everything::create();
    // The stale element shows that copyFrom replaces repeated fields instead of appending to them:
    // the size below is 2, not 3.
    copy->params()->push_back(String("stale"));
    copy->copyFrom(source);
    // Equal encodings cover every field at once; the checks after this one spot-check nested,
    // repeated and out-of-range values.
    EXPECT_EQ(encode(*copy), encode(*source));
    EXPECT_FALSE(copy->flag());
    EXPECT_EQ(copy->i64(), INT64_MIN);
    EXPECT_EQ(copy->child()->deep()->text(), "deep");
    ASSERT_EQ(copy->params()->size(), 2u);
    EXPECT_EQ(copy->params()->at(0), "p0");
    EXPECT_EQ(copy->colors()->at(0), GREEN);
    EXPECT_EQ(copy->children()->at(0)->id(), 5);
    EXPECT_EQ(static_cast<int32>(copy->color()), -1);
}

TEST(ProtocolMessageTest, CopyFromWithoutARequiredFieldLeavesTheTargetAlone) {
    Ptr<Strict> source = Strict::create();
    source->secondIs(String("s"));
    Ptr<Strict> target = Strict::create();
    target->firstIs(1);
    target->secondIs(String("t"));
    // The missing required field throws before anything changes: both values already set on target
    // survive.
    EXPECT_EQ(invalidInputText([&] { target->copyFrom(source); }), "TestMessages.pm:20");
    EXPECT_EQ(target->first(), 1);
    EXPECT_EQ(target->second(), "t");
}

TEST(ProtocolMessageTest, CopyFromTakesAConstSourceAndItself) {
    Ptr<const Everything> source = fullEverything();
    Ptr<Everything> copy = Everything::create();
    copy->copyFrom(source);
    EXPECT_EQ(encode(*copy), encode(*source));
    // Copying into itself has to leave the content intact, which the second encoding comparison
    // confirms.
    copy->copyFrom(copy);
    EXPECT_EQ(encode(*copy), encode(*source));
}

TEST(ProtocolMessageTest, MessageFieldMadePresentHoldsAClearedMessage) {
    // Before, the flag alone was set: the dump followed a null pointer and
    // writing stopped at an assertion.
    Ptr<Everything::Child> child = Everything::Child::create();
    child->idIs(7);
    // Marking a message field present creates an object for it, so deep() is non-null and both
    // toHtml and encoding have something to follow.
    child->deepPresentIs(true);
    ASSERT_NE(child->deep(), nullptr);
    EXPECT_TRUE(child->deepPresent());
    EXPECT_NE(child->toHtml(), nullptr);
    // id, then deep (tag 3) as an empty Sample.
    EXPECT_EQ(encode(*child), bytes({16, 0, 0, 0, 1, 0, 4, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0, 0}));

    // An object already held is kept, also when the flag goes off and on.
    Ptr<Sample> held = child->deep();
    held->numberIs(1);
    child->deepPresentIs(false);
    EXPECT_FALSE(child->deepPresent());
    child->deepPresentIs(true);
    // Pointer equality, not a value check, is what shows that no new object was made when the flag
    // came back on.
    EXPECT_EQ(child->deep(), held);

    // A cleared message that lacks a required field fails like any other.
    Ptr<Everything> e = Everything::create();
    e->childPresentIs(true);
    ASSERT_NE(e->child(), nullptr);
    // rfind at position 0 checks only that the text starts with the generated file's prefix,
    // whichever nested check raised it.
    EXPECT_EQ(invalidInputText([&] { encode(*e); }).rfind("TestMessages.pm:", 0), 0u);
}

TEST(ProtocolMessageTest, EveryCutOfAValidEncodingFailsCleanly) {
    const std::string wire = encode(*fullEverything());
    // n runs from 0, the empty input, to one byte short of the full encoding; each of these cuts
    // has to throw instead of parsing.
    for (size_t n = 0; n < wire.size(); ++n) {
        SCOPED_TRACE(n);
        Ptr<Everything> e = Everything::create();
        const std::string error = parseSliced(*e, wire.substr(0, n));
        EXPECT_NE(error, "");
    }
}

TEST(ProtocolMessageTest, ClearRestoresDefaultsAndGivesNewVectors) {
    Ptr<Everything> e = fullEverything();
    Ptr<Vector<String>> oldParams = e->params();
    e->clear();
    EXPECT_EQ(oldParams->size(), 2u); // another holder keeps its elements
    EXPECT_TRUE(e->params()->empty());
    // clear() installs a fresh vector instead of emptying the old one, which is why oldParams
    // still has its two elements.
    EXPECT_NE(e->params(), oldParams);
    EXPECT_FALSE(e->flagPresent());
    EXPECT_TRUE(e->flag());
    // clear() brings back the non-zero defaults -5, 4000000000, UINT64_MAX, ON and "1.1", and
    // child goes back to null.
    EXPECT_EQ(e->i32(), -5);
    EXPECT_EQ(e->u32(), 4000000000u);
    EXPECT_EQ(e->u64(), UINT64_MAX);
    EXPECT_EQ(e->mode(), Everything::ON);
    EXPECT_EQ(e->name(), "1.1");
    EXPECT_EQ(e->child(), nullptr);
    // The field with a "new" default holds a cleared message but is absent.
    ASSERT_NE(e->held(), nullptr);
    EXPECT_FALSE(e->heldPresent());
    EXPECT_FALSE(e->held()->idPresent());
}

TEST(ProtocolMessageTest, ParseMergesIntoWhatTheMessageHolds) {
    Ptr<Everything> e = Everything::create();
    e->params()->push_back(String("kept"));
    e->nameIs(String("kept"));
    Ptr<Everything> other = Everything::create();
    other->params()->push_back(String("new"));
    // other carries only params, so the read appends "new" after "kept" and leaves name, which
    // that wire does not contain, untouched.
    EXPECT_EQ(parseSliced(*e, encode(*other)), "");
    ASSERT_EQ(e->params()->size(), 2u);
    EXPECT_EQ(e->params()->at(1), "new");
    EXPECT_EQ(e->name(), "kept");

    // A field sent twice keeps the later value.
    const std::string twice =
        bytes({16, 0, 0, 0, 7, 0, 3, 0, 0, 0, 'a', 'b', 'c', 7, 0, 1, 0, 0, 0, 'd'});
    EXPECT_EQ(parseSliced(*e, twice), "");
    EXPECT_EQ(e->name(), "d");
}

TEST(ProtocolMessageTest, NestedRequiredFieldsAreChecked) {
    // child (tag 9) with an empty body: Child requires id.
    const std::string wire = bytes({6, 0, 0, 0, 9, 0, 0, 0, 0, 0});
    // Everything parses from an empty body in an earlier test, so this failure has to come from
    // the nested Child.
    const std::string error = parseSliced(*Everything::create(), wire);
    EXPECT_EQ(error.rfind("TestMessages.pm:", 0), 0u) << error;
}

} // namespace
} // namespace testmsg
} // namespace oxlen
