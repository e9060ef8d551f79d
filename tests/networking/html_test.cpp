// HTML tables, pages and message dumps, checked byte for byte.
#include <string>

#include <gtest/gtest.h>

#include "common/networking/html_page.h"
#include "common/networking/html_table.h"
#include "common/networking/protocol_message.h"
#include "tests/networking/cpp/test_messages.h"

namespace oxlen {
namespace net {
namespace {

// Checks HtmlTable, HtmlPage and the message dumps from ProtocolMessage::toHtml by rendering each
// into a String and comparing the text byte for byte, or, for the largest dump, searching it for
// the expected cells. The render helper turns any HtmlPage::Component into a std::string so one
// comparison style serves tables, nested tables and dumps alike. A table grows to fit the highest
// row and column stored, writes every cell of that grid, and wraps itself in a paragraph. A page
// writes a fixed head, its components in the order added, then a fixed tail.
std::string render(const HtmlPage::Component& component) {
    String out;
    component.render(out);
    return out;
}

// Default table attributes in the walk order of their map.
const char kTableHead[] =
    "<p><table bgcolor=\"#eeeeee\" cellpadding=\"2\" rules=\"all\" frame=\"border\" >\n";
// Every dump table starts with this head, including the tables nested for sub-messages and
// repeated fields, so later expectations splice it in wherever a nested dump appears.
const char kDumpHead[] =
    "<p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" "
    "cellspacing=\"0\" "
    "frame=\"border\" border=\"1\" >\n";

TEST(HtmlTableTest, EmptyTable) {
    HtmlTable table;
    EXPECT_EQ(render(table), std::string(kTableHead) + "</table></p>\n");
}

TEST(HtmlTableTest, OneCellFixesRowsAndColumnsOfTheWholeGrid) {
    HtmlTable table;
    table.cellIs(2, 3, String("x"));
    // Storing only (2, 3) makes a grid of 3 rows by 4 columns; every other cell is written as an
    // empty pair of td tags.
    const std::string emptyRow =
        "<tr align=\"center\" >\n<td></td><td></td><td></td><td></td></tr>\n";
    EXPECT_EQ(render(table),
              std::string(kTableHead) + emptyRow + emptyRow +
                  "<tr align=\"center\" >\n<td></td><td></td><td></td><td>x</td></tr>\n"
                  "</table></p>\n");
}

TEST(HtmlTableTest, HeaderRowsAttributesAndReplacedCells) {
    Ptr<HtmlTable> table(new HtmlTable());
    table->headerRowIs(0);
    // Row 0 becomes the header, so its cells are written as th and its row takes the grey bgcolor.
    table->headerRowIs(5); // beyond the rows: no effect
    table->cellIs(0, 0, String("h"));
    // A later store replaces the whole content, in both directions.
    Ptr<HtmlTable> nested(new HtmlTable());
    table->cellIs(1, 0, Ptr<HtmlPage::Component>(nested));
    // The text goes into the output as is, with no escaping, as the expected row shows.
    table->cellIs(1, 0, String("<&\">"));
    table->cellIs(1, 1, String("gone"));
    // An empty HtmlText replaces "gone", so that cell renders empty.
    table->cellIs(1, 1, Ptr<HtmlPage::Component>(new HtmlText(String(""))));
    // Case-insensitive names keep their first spelling.
    table->tableAttributeIs("BGCOLOR", "red");
    // The return value counts the removed attributes: 1 the first time, 0 once it is gone. Body
    // rows then open as "<tr >", while the header row still writes its own align.
    EXPECT_EQ(table->removeRowAttribute("ALIGN"), 1);
    EXPECT_EQ(table->removeRowAttribute("align"), 0);
    EXPECT_EQ(render(*table),
              "<p><table bgcolor=\"red\" cellpadding=\"2\" rules=\"all\" frame=\"border\" >\n"
              "<tr bgcolor=\"#cccccc\" align=\"center\" >\n<th>h</th><th></th></tr>\n"
              "<tr >\n<td><&\"></td><td></td></tr>\n"
              "</table></p>\n");
}

// A negative row still raises the column count to 2 but not the row count, and a negative column
// raises only the row count; rendering writes neither cell, leaving one empty row of two cells.
TEST(HtmlTableTest, NegativePositionsAreStoredButNeverWritten) {
    HtmlTable table;
    table.cellIs(-1, 1, String("a"));
    EXPECT_EQ(table.rows(), 0);
    EXPECT_EQ(table.cols(), 2);
    table.cellIs(0, -1, String("b"));
    EXPECT_EQ(table.rows(), 1);
    EXPECT_EQ(table.cols(), 2);
    EXPECT_EQ(render(table), std::string(kTableHead) +
                                 "<tr align=\"center\" >\n<td></td><td></td></tr>\n" +
                                 "</table></p>\n");
}

TEST(HtmlTableTest, SpansSuppressCoveredCells) {
    struct Case {
        const char* colspan;
        const char* rowspan;
        std::string rows; // the cells of rows 0..2, one line each
    };
    // A colspan of 2 hides b, and " 2px" is read as 2 as well; "1", "0" and "two" hide nothing. A
    // rowspan of 3 hides d and g, an oversized rowspan is clipped to the three rows, and an
    // oversized colspan hides the rest of row 0.
    const Case cases[] = {
        {"2", nullptr,
         "<td colspan=\"2\" >A</td><td>c</td>|<td>d</td><td>e</td><td>f</td>|"
         "<td>g</td><td>h</td><td>i</td>"},
        {" 2px", nullptr,
         "<td colspan=\" 2px\" >A</td><td>c</td>|<td>d</td><td>e</td><td>f</td>|"
         "<td>g</td><td>h</td><td>i</td>"},
        {"1", nullptr,
         "<td colspan=\"1\" >A</td><td>b</td><td>c</td>|<td>d</td><td>e</td><td>f</td>|"
         "<td>g</td><td>h</td><td>i</td>"},
        {"0", nullptr,
         "<td colspan=\"0\" >A</td><td>b</td><td>c</td>|<td>d</td><td>e</td><td>f</td>|"
         "<td>g</td><td>h</td><td>i</td>"},
        {"two", nullptr,
         "<td colspan=\"two\" >A</td><td>b</td><td>c</td>|<td>d</td><td>e</td><td>f</td>|"
         "<td>g</td><td>h</td><td>i</td>"},
        {nullptr, "3",
         "<td rowspan=\"3\" >A</td><td>b</td><td>c</td>|<td>e</td><td>f</td>|<td>h</td><td>i</td>"},
        {nullptr, "99999999999",
         "<td rowspan=\"99999999999\" >A</td><td>b</td><td>c</td>|<td>e</td><td>f</td>|"
         "<td>h</td><td>i</td>"},
        {"999999999999", nullptr,
         "<td colspan=\"999999999999\" >A</td>|<td>d</td><td>e</td><td>f</td>|"
         "<td>g</td><td>h</td><td>i</td>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colspan ? c.colspan : c.rowspan);
        HtmlTable table;
        // Without the default align, every row opens as "<tr >", which the expected text below
        // relies on.
        table.removeRowAttribute("align");
        const char* texts = "Abcdefghi";
        // Fills the 3 by 3 grid row by row: i = 5 gives row 1, column 2, text 'f'.
        for (int i = 0; i < 9; ++i) table.cellIs(i / 3, i % 3, String(std::string(1, texts[i])));
        if (c.colspan) table.cellAttributeIs(0, 0, "colspan", c.colspan);
        if (c.rowspan) table.cellAttributeIs(0, 0, "rowspan", c.rowspan);
        std::string expected = kTableHead;
        std::string rows = c.rows;
        // Splits the case text at each '|' into one tr per piece. The start <= size test lets the
        // piece after the last bar be written: for "X|Y", X is written and start becomes 2; no bar
        // is found, so Y is written and start becomes 4, which ends the loop.
        size_t start = 0;
        for (size_t bar;
             (bar = rows.find('|', start)) != std::string::npos || start <= rows.size();) {
            if (bar == std::string::npos) bar = rows.size();
            expected += "<tr >\n" + rows.substr(start, bar - start) + "</tr>\n";
            start = bar + 1;
        }
        expected += "</table></p>\n";
        EXPECT_EQ(render(table), expected);
    }
}

TEST(HtmlTableTest, CellAttributesOverrideColumnAttributes) {
    HtmlTable table;
    table.removeRowAttribute("align");
    // The cell attribute below has the same name in another case, so it replaces this value but
    // the column's spelling "Align" is kept; the column 1 id still reaches cell (0, 1).
    table.columnAttributeIs(0, "Align", "left");
    table.columnAttributeIs(1, "id", "c1");
    table.cellAttributeIs(0, 0, "ALIGN", "right");
    table.cellIs(0, 1, String("v"));
    EXPECT_EQ(render(table),
              std::string(kTableHead) +
                  "<tr >\n<td Align=\"right\" ></td><td id=\"c1\" >v</td></tr>\n</table></p>\n");
}

TEST(HtmlTableTest, NestedTableIsWrittenInsideItsCell) {
    HtmlTable outer;
    Ptr<HtmlTable> inner(new HtmlTable());
    outer.cellIs(0, 0, Ptr<HtmlPage::Component>(inner));
    // The inner table is written whole inside the outer cell, paragraph tags included.
    EXPECT_EQ(render(outer), std::string(kTableHead) + "<tr align=\"center\" >\n<td>" + kTableHead +
                                 "</table></p>\n</td></tr>\n</table></p>\n");
}

TEST(HtmlDumpTest, MessageWithAnAbsentRequiredField) {
    Ptr<testmsg::UserInfo> info = testmsg::UserInfo::create();
    info->userNameIs(String("abc"));
    // An unset required field still gets its row, holding the required-absent marker.
    EXPECT_EQ(render(*info->toHtml()),
              std::string(kDumpHead) +
                  "<tr >\n"
                  "<td>userName</td><td>abc</td></tr>\n"
                  "<tr >\n"
                  "<td>dbName</td><td>--Required value not present!--</td></tr>\n"
                  "</table></p>\n");
}

TEST(HtmlDumpTest, RepeatedFieldIsANestedTable) {
    Ptr<testmsg::Params> params = testmsg::Params::create();
    // An empty repeated field is a nested table with only its index and value header row.
    EXPECT_EQ(render(*params->toHtml()), std::string(kDumpHead) + "<tr >\n<td>params</td><td>" +
                                             kDumpHead +
                                             "<tr bgcolor=\"#cccccc\" align=\"center\" >\n"
                                             "<th>index</th><th>value</th></tr>\n"
                                             "</table></p>\n</td></tr>\n</table></p>\n");
    // Each element adds a row with its index and value under that header.
    params->params()->push_back(String("x"));
    EXPECT_EQ(render(*params->toHtml()), std::string(kDumpHead) + "<tr >\n<td>params</td><td>" +
                                             kDumpHead +
                                             "<tr bgcolor=\"#cccccc\" align=\"center\" >\n"
                                             "<th>index</th><th>value</th></tr>\n"
                                             "<tr >\n"
                                             "<td>0</td><td>x</td></tr>\n"
                                             "</table></p>\n"
                                             "</td></tr>\n"
                                             "</table></p>\n");
}

TEST(HtmlDumpTest, EveryKindOfField) {
    using testmsg::Everything;
    Ptr<Everything> e = Everything::create();
    e->flagIs(true);
    // The largest uint32 must come out in full, not as a negative number.
    e->u32Is(4294967295u);
    e->i64Is(-9);
    e->nameIs(String("a<b&c"));
    e->mutableChild()->idIs(1);
    e->children()->push_back(Everything::Child::create());
    // An out-of-range enum value of -1 is written as 4294967295, the same bits read as unsigned
    // 32-bit.
    e->colorIs(static_cast<testmsg::Color>(-1));
    const Ptr<HtmlTable> table = e->toHtml();
    // 14 fields, rows 0..13 with no gap for the missing tag 8.
    EXPECT_EQ(table->rows(), 14);
    const std::string html = render(*table);
    const char* optional = "--Optional value not present--";
    // Each fragment is looked up somewhere in the dump rather than at a fixed place; a true flag
    // is written as 1 and the name keeps its < and & unescaped.
    for (const std::string& cell : {
             std::string("<td>flag</td><td>1</td>"),
             std::string("<td>i32</td><td>") + optional + "</td>",
             std::string("<td>u32</td><td>4294967295</td>"),
             std::string("<td>i64</td><td>-9</td>"),
             std::string("<td>name</td><td>a<b&c</td>"),
             std::string("<td>child</td><td>") + kDumpHead + "<tr >\n<td>id</td><td>1</td></tr>\n",
             std::string("<td>held</td><td>") + optional + "</td>",
             // The element's own table, whose required id is absent.
             std::string("<td>0</td><td>") + kDumpHead +
                 "<tr >\n<td>id</td><td>--Required value not present!--</td></tr>\n",
             std::string("<td>color</td><td>4294967295</td>"),
         }) {
        EXPECT_NE(html.find(cell), std::string::npos) << cell;
    }
}

TEST(HtmlDumpTest, MessageWithoutFields) {
    // With no fields, the dump is the table head followed at once by its closing tags.
    EXPECT_EQ(render(*testmsg::Empty::create()->toHtml()),
              std::string(kDumpHead) + "</table></p>\n");
}

// Six lines that open every page, with the default title; the tail below adds two more.
const char kPageHead[] =
    "<html>\n<head>\n<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n"
    "<title>Untitled</title>\n</head>\n<body text=\"black\" bgcolor=\"white\">\n";
const char kPageTail[] = "</body>\n</html>\n";

TEST(HtmlPageTest, EmptyPageIsEightLinesAndReplacesTheOutput) {
    HtmlPage page;
    String out("old text");
    // render replaces whatever the String held, as "old text" disappears, while renderHead and
    // renderTail below append to the existing text.
    page.render(out);
    EXPECT_EQ(std::string(out), std::string(kPageHead) + kPageTail);

    String head("x");
    page.renderHead(head);
    EXPECT_EQ(std::string(head), std::string("x") + kPageHead);
    String tail("y");
    page.renderTail(tail);
    EXPECT_EQ(std::string(tail), std::string("y") + kPageTail);
}

TEST(HtmlPageTest, ComponentsAreWrittenInOrder) {
    HtmlPage page;
    Ptr<String> taken(new String("taken"));
    String copied("copied");
    Ptr<const HtmlPage::Component> twice(new HtmlText(String("2")));
    // Text passed as a String is copied, while text passed as a Ptr<String> is taken, leaving that
    // string empty as checked below.
    page.addText(copied);
    page.addText(taken);
    // The same component added twice is written twice, giving "22".
    page.addComponent(twice);
    page.addComponent(twice);
    // The banner is written as its own full-width table in the given text and background colors.
    page.addBanner("Hi", "red", "blue");
    EXPECT_TRUE(taken->empty());
    EXPECT_EQ(copied, "copied");
    String out;
    page.render(out);
    EXPECT_EQ(std::string(out), std::string(kPageHead) + "copiedtaken22" +
                                    "<p><table text=\"red\" bgcolor=\"blue\" width=\"100%\">\n"
                                    "<tr align=center>\n"
                                    "<td><font size=\"+2\">Hi</font></td>\n"
                                    "</tr>\n"
                                    "</table></p>\n" +
                                    kPageTail);
}

TEST(HtmlPageTest, MessagePageCarriesTheStyleSheet) {
    // The style sheet must stay 544 bytes long; a change to it fails here first.
    EXPECT_EQ(ProtocolMessage::htmlStyleSheet.size(), 544u);
    Ptr<testmsg::UserInfo> info = testmsg::UserInfo::create();
    info->userNameIs(String("u"));
    info->dbNameIs(String("d"));
    String out("old");
    // The page replaces "old" and places the style sheet, wrapped in style tags, between the page
    // head and the dump.
    ProtocolMessage::renderHtmlPage(Ptr<const ProtocolMessage>(info), out);
    EXPECT_EQ(std::string(out),
              std::string(kPageHead) + "<style>" + std::string(ProtocolMessage::htmlStyleSheet) +
                  "</style>" + kDumpHead + "<tr >\n<td>userName</td><td>u</td></tr>\n" +
                  "<tr >\n<td>dbName</td><td>d</td></tr>\n</table></p>\n" + kPageTail);
}

} // namespace
} // namespace net
} // namespace oxlen
