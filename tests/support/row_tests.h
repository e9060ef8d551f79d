// The rows of a table of cases as tests of their own (TEST_P), so that a
// long table does not make one long test whose time grows with its rows: the
// parameter is the row's label, the test body keeps the table and takes its
// row by that label. gtest_discover_tests registers each row as a CTest test
// named after its label (see NO_PRETTY_VALUES in tests/export/CMakeLists.txt).
#ifndef OXLEN_TESTS_SUPPORT_ROW_TESTS_H
#define OXLEN_TESTS_SUPPORT_ROW_TESTS_H

#include <cctype>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace oxlen {
namespace testsupport {

// The test name of a row labelled `label`: each character that a test name
// may not hold (anything but letters, digits and '_') becomes '_'.
inline std::string rowTestName(const std::string& label) {
    std::string name = label;
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    return name;
}

// The label of a row that is its label; a row of another type has its
// rowLabel beside that type, where RowLabel finds it by argument-dependent
// lookup.
inline std::string rowLabel(const char* label) { return label; }

// For INSTANTIATE_TEST_SUITE_P: each row is named after its label.
struct RowLabel {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return rowTestName(rowLabel(info.param));
    }
};

// The row of `rows` whose member `label` is `wanted`; nullptr when there is
// none. `labels` are those the suite is instantiated with: a row whose
// label is not among them would run in no test, so each such row fails the
// test that asks.
template <typename Row, std::size_t N, std::size_t M>
const Row* rowLabelled(const Row (&rows)[N], const char* Row::*label,
                       const char* const (&labels)[M], const std::string& wanted) {
    const Row* found = nullptr;
    for (const Row& row : rows) {
        bool instantiated = false;
        for (const char* l : labels) instantiated = instantiated || row.*label == std::string(l);
        if (!instantiated) ADD_FAILURE() << "the row " << row.*label << " is no test of its own";
        if (wanted == row.*label) found = &row;
    }
    return found;
}

} // namespace testsupport
} // namespace oxlen

#endif // OXLEN_TESTS_SUPPORT_ROW_TESTS_H
