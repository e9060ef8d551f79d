/*
 * Supplies the shared, hand-written half of message encoding: reading a blob around a generated
 * parse, copying through one encode and decode, patching body lengths, skipping unknown fields and
 * the HTML dump helpers. Generated serializers call beginMessage before writing their fields and
 * endMessage after, passing the offset the first returned. Their parse works on the InputBuffer
 * cursor that deSerializeInternal has moved past the format byte.
 */
#include "common/networking/protocol_message.h"

#include <typeinfo>

#include "common/base/assertions.h"
#include "common/base/exceptions.h"
#include "common/networking/html_page.h"
#include "common/networking/html_table.h"

namespace oxlen {
namespace net {

const String ProtocolMessage::requiredValueNotPresent("--Required value not present!--");
const String ProtocolMessage::optionalValueNotPresent("--Optional value not present--");
const String ProtocolMessage::htmlStyleSheet(
    "#protomsg{   font-family:'Lucida Sans Unicode', 'Lucida Grande', Sans-Serif;   font-size:12px;"
    "   text-align:left;   border-collapse:collapse;   margin:5px;}"
    "#protomsg th{  font-size:12px;  font-weight:normal;  background:#b9c9fe;  color:#039;"
    "  border-top:1px solid #b9c9fe;  border-left:1px solid #b9c9fe;  border-right:1px solid "
    "#b9c9fe;"
    "  padding:8px;}"
    "#protomsg td{  background:#e8edff;  color:#669;  border-right:1px solid #b9b9fe;"
    "  border-left:1px solid #b9c9fe;  border-bottom:1px solid #b9c9fe;  border-top:1px solid "
    "#b9c9fe;"
    "  padding:8px;}");

int32 ProtocolMessage::deSerializeInternal(InputBuffer& in, bool consumeAll) {
    // Clearing first is what makes a blob read replace the message, since parse on its own only
    // adds to the fields.
    clear();
    const int32 first = in.available();
    // An empty input fails with the same text as a short fixed-width read.
    if (first < 1) {
        OXLEN_THROW(InvalidInput, "ProtocolMessage", 430);
    }
    // The format byte: written as 0x01, never looked at.
    in.advance(1);
    parse(in);
    OXLEN_ASSERT(in.available() >= 0);
    if (consumeAll && in.available() > 0) {
        OXLEN_THROW(InvalidInput, "ProtocolMessage", 624);
    }
    // The count includes the format byte: with 10 bytes available at the start and 3 left after
    // parse, 7 is returned.
    return first - in.available();
}

int32 ProtocolMessage::deSerialize(const Ptr<IOBuffer>& buffer) {
    // Because consumeAll is set, any bytes after the blob make the whole read fail.
    InputBuffer in(Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(buffer)));
    return deSerializeInternal(in, true);
}

void ProtocolMessage::copyFrom(const Ptr<const ProtocolMessage>& source) {
    OXLEN_ASSERT(source != nullptr);
    const ProtocolMessage& sourceMessage = *source;
    OXLEN_ASSERT(typeid(sourceMessage) == typeid(*this));
    // Encoding into a local String first means a throw from serialize comes before clear runs,
    // which leaves this message unchanged and also lets source be this message.
    String encoded;
    {
        OutputBuffer out(&encoded);
        // The format byte is written by hand because serialize emits only the message, while
        // deSerializeInternal always skips one leading byte.
        const char blobByte = 0x01;
        out.append(&blobByte, 1);
        source->serialize(out);
    }
    InputBuffer in(encoded.data(), static_cast<int32>(encoded.size()));
    deSerializeInternal(in, true);
}

Ptr<HtmlTable> ProtocolMessage::createHtmlTable() {
    Ptr<HtmlTable> table(new HtmlTable());
    table->tableAttributeIs("id", "protomsg");
    table->tableAttributeIs("border", "1");
    table->tableAttributeIs("cellspacing", "0");
    table->tableAttributeIs("cellpadding", "4");
    table->removeRowAttribute("align");
    return table;
}

String& ProtocolMessage::renderHtmlPage(const Ptr<const ProtocolMessage>& message, String& out) {
    Ptr<HtmlPage> page(new HtmlPage());
    page->addText(String("<style>"));
    page->addText(htmlStyleSheet);
    page->addText(String("</style>"));
    page->addComponent(Ptr<const HtmlPage::Component>(message->toHtml()));
    page->render(out);
    return out;
}

int32 ProtocolMessage::beginMessage(OutputBuffer& out) {
    const int32 start = out.size();
    // Zero bytes hold the place until endMessage knows the body length.
    const unsigned char placeholder[4] = {0, 0, 0, 0};
    out.append(placeholder, 4);
    return start;
}

void ProtocolMessage::endMessage(OutputBuffer& out, int32 start) {
    // The length leaves out the four placeholder bytes: with start 10 and a size of 30 afterwards,
    // 16 is written, as the bytes 10 00 00 00.
    const int32 length = out.size() - start - 4;
    OXLEN_ASSERT_GE(length, 0);
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        // Written little-endian to match the codec's integers.
        bytes[i] = static_cast<unsigned char>((static_cast<uint32>(length) >> (8 * i)) & 0xffu);
    }
    out.replace(start, bytes, 4);
}

int32 ProtocolMessage::parseBodyLength(InputBuffer& in) {
    int32 length = 0;
    parseBasicType<int32>(in, &length, false);
    return length;
}

bool ProtocolMessage::skipUnknownField(InputBuffer& in) {
    int32 length = 0;
    // Read without a prefix because this int32 is itself the field's length; a short input throws
    // here.
    parseBasicType<int32>(in, &length, false);
    // A length beyond the input is refused here rather than skipped: moving
    // past the end of the input would break the cursor.
    if (length < 0 || length > in.available()) {
        return false;
    }
    in.advance(length);
    return true;
}

// A bool shows as 1 or 0, the same as its wire byte.
String ProtocolMessage::htmlText(bool value) { return toString<int32>(value ? 1 : 0); }
String ProtocolMessage::htmlText(int32 value) { return toString<int32>(value); }
String ProtocolMessage::htmlText(uint32 value) { return toString<uint32>(value); }
String ProtocolMessage::htmlText(int64 value) { return toString<int64>(value); }
String ProtocolMessage::htmlText(uint64 value) { return toString<uint64>(value); }

Ptr<HtmlTable> ProtocolMessage::createRepeatedHtmlTable() {
    Ptr<HtmlTable> table = createHtmlTable();
    table->headerRowIs(0);
    table->cellIs(0, 0, String("index"));
    table->cellIs(0, 1, String("value"));
    return table;
}

void ProtocolMessage::htmlCellIs(HtmlTable& table, int row, int col, const String& text) {
    table.cellIs(row, col, text);
}

void ProtocolMessage::htmlCellIs(HtmlTable& table, int row, int col, const Ptr<HtmlTable>& nested) {
    table.cellIs(row, col, Ptr<HtmlPage::Component>(nested));
}

} // namespace net
} // namespace oxlen
