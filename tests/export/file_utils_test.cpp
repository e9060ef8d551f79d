#include "common/clientutils/file_utils.h"

#include <algorithm>
#include <fstream>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "tests/support/thrown_message.h"

namespace oxlen {
namespace clientutils {
namespace {

using testsupport::thrownMessage;

class FileUtils : public testing::Test {
protected:
    void SetUp() override {
        dir_ = boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("oxfileutils-%%%%%%%%");
        boost::filesystem::create_directories(dir_);
    }
    void TearDown() override { boost::filesystem::remove_all(dir_); }

    String write(const std::string& name, const std::string& content) {
        boost::filesystem::path p = dir_ / name;
        std::ofstream(p.string(), std::ios::binary) << content;
        return String(p.string());
    }

    boost::filesystem::path dir_;
};

TEST_F(FileUtils, ReadLinesKeepsInnerBlankLinesAndTrims) {
    struct Case {
        const char* content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"select 1;\n   \nselect 2;\n", {"select 1;", "", "select 2;"}},
        {"last without feed", {"last without feed"}},
        {"one\n", {"one"}},
        {"one\n\n", {"one", ""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\t lead and trail \t\ninner  space", {"lead and trail", "inner  space"}},
        {"x\n  \t", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Ptr<Vector<String>> lines = readLines(write("script.sql", c.content));
        std::vector<std::string> got(lines->begin(), lines->end());
        EXPECT_EQ(c.lines, got);
    }
}

TEST_F(FileUtils, ReadLinesFailures) {
    EXPECT_TRUE(readLines("")->empty());
    const String missing((dir_ / "missing.sql").string());
    const String directory(dir_.string());
    // A name with a NUL would open the file named by the part before it.
    const String cut(write("one.sql", "SELECT 1;\n"));
    const String withNul(cut + String(std::string("\0.other", 7)));
    for (const String& name : {missing, directory, withNul}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("Error opening file: " + name,
                  thrownMessage<IoException>([&] { readLines(name); }));
    }
    // A source that never ends is refused at the limit, not read until
    // memory runs out.
    EXPECT_EQ(
        "Error reading file: /dev/zero (it is larger than 64 MiB, the most a script may "
        "hold)",
        thrownMessage<IoException>([&] { readLines("/dev/zero"); }));
}

TEST_F(FileUtils, ListFilesSkipsDirectories) {
    write("a", "1");
    write("b", "2");
    boost::filesystem::create_directory(dir_ / "c");
    Ptr<Vector<String>> names = listFiles(String(dir_.string()));
    std::vector<std::string> got(names->begin(), names->end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), got);

    Ptr<Vector<String>> one = listFiles(String((dir_ / "a").string()));
    ASSERT_EQ(1u, one->size());
    EXPECT_EQ(String("a"), (*one)[0]);
    Ptr<Vector<String>> missing = listFiles(String((dir_ / "nothing").string()));
    ASSERT_EQ(1u, missing->size());
    EXPECT_EQ(String("nothing"), (*missing)[0]);
    EXPECT_EQ(String("Error enumerating files in directory: nothing"),
              thrownMessage<IoException>([&] { listDirectory(dir_ / "nothing"); }));
}

} // namespace
} // namespace clientutils
} // namespace oxlen
