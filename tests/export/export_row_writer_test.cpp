// The export's row sink against files in a temporary folder: rows that fill
// the output's 1 MiB buffer several times over, a per-file limit, and a
// failure to open the next file, which the sink keeps for the caller.
#include "clients/export/export_row_writer.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "common/database/disk_tuple_stream.h"

namespace oxlen {
namespace muleclient {
namespace {

class ExportRowWriterTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("oxrowwriter-%%%%%%%%");
        boost::filesystem::create_directories(dir_);
    }
    void TearDown() override { boost::filesystem::remove_all(dir_); }

    std::string path(int64 n) const { return (dir_ / ("out_" + std::to_string(n))).string(); }
    ExportRowWriter::Opener opener() {
        return [this](int64 n) {
            opened_.push_back(n);
            return db::OutputDiskTupleStream::create(String(path(n)), db::DiskTupleStream::Write,
                                                     db::DiskTupleStream::None);
        };
    }
    std::string contents(int64 n) const {
        std::ifstream in(path(n), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    boost::filesystem::path dir_;
    std::vector<int64> opened_;
};

// Rows of many sizes, 3 MB in all, NUL bytes among them: each file holds
// exactly its rows, in order, and a file opens only when a row arrives
// after the limit.
TEST_F(ExportRowWriterTest, RowsReachTheFilesWholeAndInOrder) {
    struct Case {
        const char* label;
        Maybe<int64> limit;
        int64 rows;
        std::vector<int64> files; // rows per file
    };
    const std::vector<Case> cases = {
        {"no limit", Maybe<int64>(), 20000, {20000}},
        {"limit of 7000", Maybe<int64>(7000), 20000, {7000, 7000, 6000}},
        {"limit met exactly", Maybe<int64>(10000), 20000, {10000, 10000}},
        {"limit 0", Maybe<int64>(0), 3, {0, 3}},
        {"negative limit", Maybe<int64>(-5), 3, {3}},
        {"no rows", Maybe<int64>(2), 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        opened_.clear();
        std::vector<std::string> rows;
        for (int64 i = 0; i < c.rows; ++i) {
            std::string row(static_cast<size_t>(1 + (i * 37) % 300),
                            static_cast<char>('a' + i % 26));
            row[row.size() / 2] = '\0';
            rows.push_back(row);
        }
        ExportRowWriter writer(opener(), c.limit);
        for (const std::string& row : rows) {
            ASSERT_TRUE(writer.row(reinterpret_cast<const uint8_t*>(row.data()),
                                   static_cast<uint32_t>(row.size())));
        }
        writer.finish();
        writer.rethrowFailure();
        ASSERT_EQ(opened_.size(), c.files.size());
        size_t next = 0;
        for (size_t f = 0; f < c.files.size(); ++f) {
            std::string expected;
            for (int64 k = 0; k < c.files[f]; ++k) expected += rows[next++];
            EXPECT_EQ(contents(static_cast<int64>(f)), expected) << "file " << f;
        }
    }
}

// The next file cannot be opened: the row is refused, every later one too,
// and the caller gets the opener's own exception.
TEST_F(ExportRowWriterTest, FailureToOpenTheNextFileIsKeptForTheCaller) {
    ExportRowWriter::Opener open = opener();
    ExportRowWriter writer(
        [&](int64 n) -> Ptr<db::OutputDiskTupleStream> {
            if (n == 1) throw IoException("no room for file 1");
            return open(n);
        },
        Maybe<int64>(1));
    const uint8_t row[] = {'r', '\n'};
    EXPECT_TRUE(writer.row(row, 2));
    EXPECT_FALSE(writer.row(row, 2));
    EXPECT_FALSE(writer.row(row, 2));
    try {
        writer.rethrowFailure();
        ADD_FAILURE() << "no exception";
    } catch (const IoException& e) {
        EXPECT_EQ(std::string(e.message()), "no room for file 1");
    }
    EXPECT_EQ(contents(0), "r\n");
}

} // namespace
} // namespace muleclient
} // namespace oxlen
