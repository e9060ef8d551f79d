// Helpers of the client-message tests: wire bytes written out by hand, the
// encode and decode calls, and a reader of the top level of a dump.
#ifndef OXLEN_TESTS_MULE_MESSAGE_TEST_UTIL_H
#define OXLEN_TESTS_MULE_MESSAGE_TEST_UTIL_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "common/base/iobuffer.h"
#include "common/networking/html_table.h"
#include "common/networking/protocol_message.h"
#include "tests/networking/codec_test_util.h"

namespace oxlen {
namespace muletest {

using net::ProtocolMessage;
using testutil::bytes;
using testutil::invalidInputText;

inline std::string le16(uint32 v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
inline std::string le32(uint32 v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
inline std::string le64(uint64 v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
// One field: tag, int32 length, the value bytes.
inline std::string field(uint32 tag, const std::string& value) {
    return le16(tag) + le32(static_cast<uint32>(value.size())) + value;
}
// A message: int32 body length, then the body.
inline std::string message(const std::string& body) {
    return le32(static_cast<uint32>(body.size())) + body;
}

inline std::string encode(const ProtocolMessage& m) {
    String text;
    ProtocolMessage::OutputBuffer out(&text);
    m.serialize(out);
    return text;
}

// Parses `wire` into `m` from a flat range, or from an IOBuffer with one byte
// per slice. Returns the InvalidInput text, or "" when the parse succeeded.
inline std::string parse(ProtocolMessage& m, const std::string& wire, bool sliced = false) {
    std::string error;
    try {
        if (sliced) {
            Ptr<IOBuffer> buffer = testutil::bytePerSlice(wire);
            ProtocolMessage::InputBuffer in(
                Ptr<IOBuffer::Accessor>(new IOBuffer::Accessor(buffer)));
            m.parse(in);
        } else {
            ProtocolMessage::InputBuffer in(wire.data(), static_cast<int32>(wire.size()));
            m.parse(in);
        }
    } catch (const InvalidInput& e) {
        error = e.message();
        if (error.empty()) error = "(empty InvalidInput)";
    }
    return error;
}

inline std::string render(const Ptr<net::HtmlTable>& table) {
    String out;
    table->render(out);
    return out;
}

// The cells of the outermost table of a dump, row by row; a cell that holds a
// nested table reads "[table]".
inline std::vector<std::vector<std::string>> topCells(const std::string& html) {
    std::vector<std::vector<std::string>> rows;
    int depth = 0;
    size_t cellStart = std::string::npos;
    size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string::npos) {
        const size_t end = html.find('>', pos);
        const std::string tag = html.substr(pos, end - pos + 1);
        if (tag.compare(0, 6, "<table") == 0) {
            ++depth;
        } else if (tag == "</table>") {
            --depth;
        } else if (depth == 1 && tag.compare(0, 3, "<tr") == 0) {
            rows.emplace_back();
        } else if (depth == 1 && (tag == "<td>" || tag == "<th>")) {
            cellStart = end + 1;
        } else if (depth == 1 && (tag == "</td>" || tag == "</th>")) {
            std::string cell = html.substr(cellStart, pos - cellStart);
            if (cell.find("<table") != std::string::npos) cell = "[table]";
            rows.back().push_back(cell);
        }
        pos = end + 1;
    }
    return rows;
}

inline std::vector<std::vector<std::string>> topCells(const ProtocolMessage& m) {
    return topCells(render(m.toHtml()));
}

const char kRequiredAbsent[] = "--Required value not present!--";
const char kOptionalAbsent[] = "--Optional value not present--";

} // namespace muletest
} // namespace oxlen

#endif // OXLEN_TESTS_MULE_MESSAGE_TEST_UTIL_H
