// A grid of texts and nested page components written as HTML table text: the
// building block of the diagnostic dumps of protocol messages.
//
// The output is fixed byte for byte, attribute order included. Attributes
// live in the core library's chained hash maps, so they are written in those
// maps' walk order (bucket by bucket, newest first within a bucket), not in
// the order they were set. Nothing is escaped.
#ifndef OXLEN_COMMON_NETWORKING_HTML_TABLE_H
#define OXLEN_COMMON_NETWORKING_HTML_TABLE_H

#include <cstdint>
#include <functional>

#include "common/base/containers.h"
#include "common/base/maybe.h"
#include "common/base/ptr.h"
#include "common/base/string.h"
#include "common/networking/html_page.h"

namespace oxlen {
namespace net {

class HtmlTable : public HtmlPage::Component {
public:
    // Attribute names match without regard to ASCII letter case; an entry
    // keeps the spelling it was first made with.
    struct AttributeHasher {
        uint64 operator()(const String& name) const;
    };
    struct AttributeComparator {
        bool operator()(const String& a, const String& b) const;
    };
    // Hash of a cell key: ((row << 4) | col) in 32 bits, sign-extended.
    struct RowColKeyHasher {
        uint64 operator()(long long key) const;
    };

    using AttributeMap = HashMap<String, String, AttributeHasher, AttributeComparator>;

    // One cell: a text or a nested component, never both once stored.
    struct CellContent {
        Maybe<String> text;
        Maybe<Ptr<HtmlPage::Component>> component;
    };

    // (row << 32) | col, the column sign-extended first.
    static long long cellKey(int row, int col);
    static void splitCellKey(long long key, int* row, int* col);

    // An empty table with the default attributes: frame="border",
    // cellpadding="2", rules="all", bgcolor="#eeeeee" on the table;
    // bgcolor="#cccccc", align="center" on header rows; align="center" on
    // other rows.
    HtmlTable();

    // Each sets `name` to `value`, replacing the value of an entry whose name
    // matches. None of them changes the row or column count.
    void tableAttributeIs(const String& name, const String& value);
    void headerRowAttributeIs(const String& name, const String& value);
    void rowAttributeIs(const String& name, const String& value);
    void columnAttributeIs(int col, const String& name, const String& value);
    void cellAttributeIs(int row, int col, const String& name, const String& value);
    // Removes the row attribute whose name matches; returns 0 or 1.
    int removeRowAttribute(const String& name);

    // Marks `row` as a header row (<th> cells, header-row attributes).
    void headerRowIs(int row);

    // Store a cell's content, replacing what the cell held. The row and column
    // counts grow to include the cell; a negative row or column is stored but
    // never written.
    void cellIs(int row, int col, const String& text);
    void cellIs(int row, int col, const Ptr<HtmlPage::Component>& component);

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Appends the table's HTML text to `out`. Rendering does not change the
    // table.
    void render(String& out) const override;

private:
    using ColumnAttributes = HashMap<int, Ptr<AttributeMap>, Hash64<int>, std::equal_to<int>>;
    using CellAttributes =
        HashMap<long long, Ptr<AttributeMap>, RowColKeyHasher, std::equal_to<long long>>;
    using Cells = HashMap<long long, CellContent, RowColKeyHasher, std::equal_to<long long>>;
    using CoveredCells = HashSet<long long, RowColKeyHasher, std::equal_to<long long>>;

    void growTo(int row, int col);
    void renderRow(int row, CoveredCells* covered, String& out) const;

    HashSet<int32, Hash64<int>, std::equal_to<int>> headerRows_;
    Ptr<AttributeMap> tableAttributes_;
    Ptr<AttributeMap> headerRowAttributes_;
    Ptr<AttributeMap> rowAttributes_;
    Ptr<ColumnAttributes> columnAttributes_;
    Ptr<CellAttributes> cellAttributes_;
    Ptr<Cells> cells_;
    int32 rows_;
    int32 cols_;
};

} // namespace net
} // namespace oxlen

#endif // OXLEN_COMMON_NETWORKING_HTML_TABLE_H
