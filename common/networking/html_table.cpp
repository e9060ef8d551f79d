/*
 * Holds a sparse grid of cells keyed by packed (row, column) numbers, with attribute maps at the
 * table, header-row, ordinary-row, column and cell levels, and writes it as an HTML table. The
 * setters only fill the maps and stretch rows_ and cols_ to cover each stored cell. render then
 * walks every position from (0,0) to (rows_-1, cols_-1), so positions that were never set still
 * get empty cells. For each cell the column's attributes are overlaid by the cell's, and the
 * colspan and rowspan values in that result decide which following positions are skipped.
 */
#include "common/networking/html_table.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace oxlen {
namespace net {

namespace {

// The C locale's case mappings, whatever the process locale is.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Each pair is written as name="value" followed by a space, so a tag gets a space before its '>',
// as in <tr align="center" >.
void appendAttributes(const HtmlTable::AttributeMap& attributes, String& out) {
    for (const auto& entry : attributes) {
        out.append(entry.first).append("=\"").append(entry.second).append("\" ");
    }
}

// A span value read as sscanf's "%d" reads it: leading white space skipped,
// an optional sign, then digits; whatever follows is ignored. Returns false
// when no number starts the text. Values beyond int are clamped, which only
// matters for spans far larger than any table.
bool readSpan(const String& text, long long* value) {
    const char* p = text.c_str();
    char* end = nullptr;
    // Examples: " 3" gives 3, "2x" gives 2, and "x2" or "" give false. An out-of-range text makes
    // strtoll return its own limit, which is then clamped to INT_MIN or INT_MAX.
    const long long v = std::strtoll(p, &end, 10);
    if (end == p) {
        return false;
    }
    *value = v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v);
    return true;
}

} // namespace

uint64 HtmlTable::AttributeHasher::operator()(const String& name) const {
    // Lower-casing here and upper-casing in the comparator agree because both map only ASCII
    // letters. So "ColSpan" and "colspan" land in one bucket and compare equal.
    String lowered(name);
    for (char& c : lowered) {
        c = asciiLower(c);
    }
    return Hash64<String>()(lowered);
}

bool HtmlTable::AttributeComparator::operator()(const String& a, const String& b) const {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiUpper(a[i]) != asciiUpper(b[i])) {
            return false;
        }
    }
    return true;
}

uint64 HtmlTable::RowColKeyHasher::operator()(long long key) const {
    int row = 0;
    int col = 0;
    splitCellKey(key, &row, &col);
    // Row and column bits overlap: (1,0) and (0,16) both give 16. Such keys share a hash value and
    // are told apart by the std::equal_to check.
    const uint32 h = (static_cast<uint32>(row) << 4) | static_cast<uint32>(col);
    return static_cast<uint64>(static_cast<int64>(static_cast<int32>(h)));
}

long long HtmlTable::cellKey(int row, int col) {
    // Example: row 2, column 3 gives 0x0000000200000003. splitCellKey reads the high and low 32
    // bits back as signed ints.
    const uint64 high = static_cast<uint64>(static_cast<int64>(row)) << 32;
    const uint64 low = static_cast<uint64>(static_cast<int64>(col));
    return static_cast<long long>(high | low);
}

void HtmlTable::splitCellKey(long long key, int* row, int* col) {
    const uint64 bits = static_cast<uint64>(key);
    *row = static_cast<int>(static_cast<int32>(static_cast<uint32>(bits >> 32)));
    *col = static_cast<int>(static_cast<int32>(static_cast<uint32>(bits)));
}

HtmlTable::HtmlTable()
    : tableAttributes_(AttributeMap::create()),
      headerRowAttributes_(AttributeMap::create()),
      rowAttributes_(AttributeMap::create()),
      columnAttributes_(ColumnAttributes::create()),
      cellAttributes_(CellAttributes::create()),
      cells_(Cells::create()),
      rows_(0),
      cols_(0) {
    // The defaults go through the setters, so a later call with a matching name, in any letter
    // case, replaces a default rather than adding a second entry.
    tableAttributeIs("frame", "border");
    tableAttributeIs("cellpadding", "2");
    tableAttributeIs("rules", "all");
    tableAttributeIs("bgcolor", "#eeeeee");
    headerRowAttributeIs("bgcolor", "#cccccc");
    headerRowAttributeIs("align", "center");
    rowAttributeIs("align", "center");
}

void HtmlTable::tableAttributeIs(const String& name, const String& value) {
    (*tableAttributes_)[name] = value;
}

void HtmlTable::headerRowAttributeIs(const String& name, const String& value) {
    (*headerRowAttributes_)[name] = value;
}

void HtmlTable::rowAttributeIs(const String& name, const String& value) {
    (*rowAttributes_)[name] = value;
}

int HtmlTable::removeRowAttribute(const String& name) {
    return static_cast<int>(rowAttributes_->erase(name));
}

void HtmlTable::columnAttributeIs(int col, const String& name, const String& value) {
    // operator[] leaves a null entry for a new column, so a map is created only for columns that
    // are given an attribute; cellAttributeIs does the same per cell.
    Ptr<AttributeMap>& attributes = (*columnAttributes_)[col];
    if (attributes == nullptr) {
        attributes = AttributeMap::create();
    }
    (*attributes)[name] = value;
}

void HtmlTable::cellAttributeIs(int row, int col, const String& name, const String& value) {
    Ptr<AttributeMap>& attributes = (*cellAttributes_)[cellKey(row, col)];
    if (attributes == nullptr) {
        attributes = AttributeMap::create();
    }
    (*attributes)[name] = value;
}

void HtmlTable::headerRowIs(int row) { headerRows_.insert(row); }

void HtmlTable::growTo(int row, int col) {
    // The largest int cannot be counted past; such a cell is kept but, like
    // one at a negative position, never written.
    if (rows_ <= row && row < INT_MAX) {
        // Example: storing (4, 1) in an empty table makes rows_ 5 and cols_ 2. A later, smaller
        // position leaves both unchanged.
        rows_ = row + 1;
    }
    if (cols_ <= col && col < INT_MAX) {
        cols_ = col + 1;
    }
}

void HtmlTable::cellIs(int row, int col, const String& text) {
    growTo(row, col);
    // A fresh CellContent is assigned whole, so the Maybe not set here stays empty. A cell that
    // held a component now holds only text, and the other overload does the reverse.
    CellContent content;
    content.text = text;
    (*cells_)[cellKey(row, col)] = content;
}

void HtmlTable::cellIs(int row, int col, const Ptr<HtmlPage::Component>& component) {
    growTo(row, col);
    CellContent content;
    content.component = component;
    (*cells_)[cellKey(row, col)] = content;
}

void HtmlTable::render(String& out) const {
    out.append("<p><table ");
    appendAttributes(*tableAttributes_, out);
    out.append(">\n");
    // The set is made per call, so rowspan coverage never carries over between renders and render
    // can stay const.
    CoveredCells covered;
    for (int row = 0; row < rows_; ++row) {
        renderRow(row, &covered, out);
    }
    out.append("</table></p>\n");
}

void HtmlTable::renderRow(int row, CoveredCells* covered, String& out) const {
    const bool header = headerRows_.count(row) != 0;
    out.append("<tr ");
    appendAttributes(header ? *headerRowAttributes_ : *rowAttributes_, out);
    out.append(">\n");
    // 64 bits: a column span may carry the position past the largest int.
    for (int64 col = 0; col < cols_; ++col) {
        const int c = static_cast<int>(col);
        const long long key = cellKey(row, c);
        // A position covered by a rowspan from an earlier row is skipped entirely and produces no
        // tag.
        if (covered->count(key) != 0) {
            continue;
        }
        out.append(header ? "<th" : "<td");

        // Effective attributes: the column's, overridden by the cell's.
        Ptr<AttributeMap> effective;
        const auto colIt = columnAttributes_->find(c);
        const auto cellIt = cellAttributes_->find(key);
        const bool hasCol = colIt != columnAttributes_->end() && colIt->second != nullptr;
        const bool hasCell = cellIt != cellAttributes_->end() && cellIt->second != nullptr;
        // A new map is built only when both levels have attributes. Otherwise the stored map is
        // used as it is, since nothing is written through it.
        if (hasCol && hasCell) {
            effective = AttributeMap::create();
            // Column entries go in first, so cell entries with a matching name overwrite them.
            for (const auto& entry : *colIt->second) {
                (*effective)[entry.first] = entry.second;
            }
            for (const auto& entry : *cellIt->second) {
                (*effective)[entry.first] = entry.second;
            }
        } else if (hasCol) {
            effective = colIt->second;
        } else if (hasCell) {
            effective = cellIt->second;
        }
        if (effective != nullptr) {
            out.append(" ");
            appendAttributes(*effective, out);
        }
        out.append(">");

        const auto cellContent = cells_->find(key);
        if (cellContent != cells_->end()) {
            const CellContent& content = cellContent->second;
            if (content.text.hasValue()) {
                out.append(content.text.value());
            } else if (content.component.hasValue() && content.component.value() != nullptr) {
                // The component renders into its own empty string, which is then appended after
                // the table text written so far.
                String nested;
                content.component.value()->render(nested);
                out.append(nested);
            }
        }
        out.append(header ? "</th>" : "</td>");

        if (effective != nullptr) {
            long long span = 0;
            const auto colspan = effective->find("colspan");
            if (colspan != effective->end() && readSpan(colspan->second, &span) && span >= 2) {
                // Example: colspan "3" at column 1 moves col to 3, and the loop's ++ makes it 4,
                // so columns 2 and 3 of this row get no tag. Spans below 2 change nothing.
                col += span - 1;
            }
            const auto rowspan = effective->find("rowspan");
            if (rowspan != effective->end() && readSpan(rowspan->second, &span) && span >= 2) {
                // Only rows that are written can be covered, which keeps a
                // huge span from filling the set.
                const int64 last = std::min<int64>(static_cast<int64>(row) + span - 1, rows_ - 1);
                // After a colspan, col may exceed INT_MAX, so the column used for the covered keys
                // is clamped to fit an int.
                const int spanCol = static_cast<int>(col < INT_MAX ? col : INT_MAX);
                // Example: rowspan "2" at row 0 of a 3-row table gives last 1, so key (1, spanCol)
                // is covered and skipped when row 1 is written.
                for (int64 r = static_cast<int64>(row) + 1; r <= last; ++r) {
                    covered->insert(cellKey(static_cast<int>(r), spanCol));
                }
            }
        }
    }
    out.append("</tr>\n");
}

} // namespace net
} // namespace oxlen
