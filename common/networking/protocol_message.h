// net::ProtocolMessage: the base of every encoded message (the RPC headers and
// the client-service messages, all generated from schemas), with the
// message-level codec that all of them share.
//
// A message is an int32 body length followed by its fields in ascending tag
// order, each a uint16 tag, an int32 length and that many value bytes (a
// nested message's own body length takes the place of the length). A
// "message blob" is one byte (0x01 when we write it, ignored when we read it)
// followed by a message; RPC bodies and in-memory copies carry blobs.
//
// Failures of malformed input are InvalidInput: the primitives' fixed texts
// (message_codec.h), "ProtocolMessage:624" for bytes left after a blob read
// with consumeAll, and each generated class's own texts for its body-length,
// unknown-field, leftover, missing-field and required-field checks.
#ifndef OXLEN_COMMON_NETWORKING_PROTOCOL_MESSAGE_H
#define OXLEN_COMMON_NETWORKING_PROTOCOL_MESSAGE_H

#include "common/base/iobuffer.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/message_codec.h"

namespace oxlen {
namespace net {

class HtmlTable;

class ProtocolMessage : public PtrInterface<ProtocolMessage> {
public:
    using OutputBuffer = MessageOutputBuffer;
    using InputBuffer = MessageInputBuffer;

    // Texts written in a dump for an absent field.
    static const String requiredValueNotPresent; // "--Required value not present!--"
    static const String optionalValueNotPresent; // "--Optional value not present--"
    // The style sheet of a message page (renderHtmlPage).
    static const String htmlStyleSheet;

    ~ProtocolMessage() override {}

    // Every field back to its default and no field present. Repeated fields
    // get new empty vectors, so other holders of the old ones keep them.
    virtual void clear() = 0;

    // A diagnostic table with one row per field (createHtmlTable layout).
    virtual Ptr<HtmlTable> toHtml() const = 0;

    // Appends the message to `out`. Throws InvalidInput with the class's text
    // when a required field is absent; the output then keeps what was
    // appended so far and is to be discarded.
    virtual void serialize(OutputBuffer& out) const = 0;

    // Reads one message from `in` into the fields, without clearing first:
    // fields the input does not carry keep their values and repeated fields
    // grow. Throws InvalidInput on malformed input; the message then keeps
    // what was read before the failure.
    virtual void parse(InputBuffer& in) = 0;

    // Clears the message, then reads a blob (one ignored byte and a message)
    // from `in`. With `consumeAll`, bytes left after it are refused
    // ("ProtocolMessage:624", after the fields were read). Returns the bytes
    // consumed, the leading byte included.
    int32 deSerializeInternal(InputBuffer& in, bool consumeAll);

    // deSerializeInternal over the whole of `buffer`, consumeAll set.
    int32 deSerialize(const Ptr<IOBuffer>& buffer);

    // Makes this message a copy of `source`, which must be of the same class
    // (asserted), through one encode and decode. When `source` lacks a
    // required field the encode throws and this message is left unchanged.
    // Takes a const source (reading it only serialises it), so that copies of
    // messages held as Ptr<const ...> compile as well; `source` may be this
    // message itself.
    void copyFrom(const Ptr<const ProtocolMessage>& source);

    // The table every dump starts from: a new HtmlTable with id="protomsg",
    // border="1", cellspacing="0", cellpadding="4" and no row alignment.
    static Ptr<HtmlTable> createHtmlTable();

    // Replaces `out` with a whole HTML page: the style sheet, then the dump of
    // `message`. Returns `out`.
    static String& renderHtmlPage(const Ptr<const ProtocolMessage>& message, String& out);

    // The codec primitives (message_codec.h).
    template <class T>
    static void serializeBasicType(const T& value, bool hasLength, OutputBuffer& out) {
        codec::serializeBasicType<T>(value, hasLength, out);
    }
    template <class T>
    static void parseBasicType(InputBuffer& in, T* value, bool hasLength) {
        codec::parseBasicType<T>(in, value, hasLength);
    }

protected:
    ProtocolMessage() {}

    // Helpers of the generated classes.

    // Appends the four-byte placeholder of a body length; returns where it is.
    static int32 beginMessage(OutputBuffer& out);
    // Overwrites the placeholder at `start` with the count of bytes after it.
    static void endMessage(OutputBuffer& out, int32 start);
    // Reads a body length (an int32 without prefix).
    static int32 parseBodyLength(InputBuffer& in);
    // Skips a field of an unknown tag: reads its int32 length and moves past
    // that many bytes. Returns false, having consumed only the length, when
    // the length is negative or larger than the bytes left; the caller throws
    // its unknown-field text then.
    static bool skipUnknownField(InputBuffer& in);

    // Dump texts of basic values: decimal numbers, bools as 1 or 0, Strings
    // as they are.
    static String htmlText(bool value);
    static String htmlText(int32 value);
    static String htmlText(uint32 value);
    static String htmlText(int64 value);
    static String htmlText(uint64 value);
    static const String& htmlText(const String& value) { return value; }
    // The table of a repeated field: header row "index", "value".
    static Ptr<HtmlTable> createRepeatedHtmlTable();
    // Stores a text or a nested table in a cell.
    static void htmlCellIs(HtmlTable& table, int row, int col, const String& text);
    static void htmlCellIs(HtmlTable& table, int row, int col, const Ptr<HtmlTable>& nested);
};

} // namespace net
} // namespace oxlen

#endif // OXLEN_COMMON_NETWORKING_PROTOCOL_MESSAGE_H
