// What is shown of an SQL text, row by row from the table of cases that the
// test node's log is checked against too (tests/support/sql_text_mask_cases.json).
#include "common/wallet/sql_text_mask.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace oxlen {
namespace {

struct Case {
    std::string name;
    std::string text;
    std::string shown;
};

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A row's `field`, or its `field`_hex decoded.
std::string bytesOf(const Json::Value& row, const std::string& field) {
    if (row.isMember(field + "_hex")) return fromHex(row[field + "_hex"].asString());
    return row[field].asString();
}

std::vector<Case> casesFromTable() {
    std::ifstream in(OXLEN_SQL_TEXT_MASK_CASES, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::istringstream source(content.str());
    if (!Json::parseFromStream(builder, source, &root, &errors)) {
        ADD_FAILURE() << OXLEN_SQL_TEXT_MASK_CASES << ": " << errors;
        return {};
    }
    std::vector<Case> cases;
    for (const Json::Value& row : root["cases"]) {
        cases.push_back({row["name"].asString(), bytesOf(row, "text"), bytesOf(row, "shown")});
    }
    return cases;
}

TEST(SqlTextMaskTest, EachTextIsShownAsItsRowSays) {
    const std::vector<Case> cases = casesFromTable();
    ASSERT_FALSE(cases.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown, maskSqlText(c.text));
        EXPECT_EQ(c.shown != c.text, sqlTextIsHidden(c.text));
    }
}

} // namespace
} // namespace oxlen
