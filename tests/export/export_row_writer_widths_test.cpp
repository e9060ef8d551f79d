// The export's row sink at the edges of its counters' range: the rows of the
// current file, the per-file limit and the file number each go past 2^31 and
// 2^32, where a 32-bit counter would wrap or a 32-bit limit would read as
// another number. The writer starts its count near the edge, so that a
// handful of rows crosses it.
#include "clients/export/export_mule_connection.h"
#include "clients/export/export_row_writer.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include "common/database/disk_tuple_stream.h"

namespace oxlen {
namespace muleclient {
namespace {

constexpr int64 k2To31 = int64(1) << 31;
constexpr int64 k2To32 = int64(1) << 32;
constexpr int64 kInt64Max = std::numeric_limits<int64>::max();

TEST(ExportRowWriterWidths, CountersCrossThirtyTwoBitsWhereTheLimitSays) {
    struct Case {
        const char* label;
        int64 limit;
        int64 firstFile;
        int64 rowsInFirstFile; // before the test's rows
        int rows;
        std::vector<int64> opened;   // in order
        std::vector<int> rowsInFile; // of the test's rows, per file opened
    };
    const Case cases[] = {
        // A 32-bit signed count wraps to -2^31 after 2^31 - 1 and never
        // meets the limit; a 32-bit limit reads 2^31 + 1 as negative: none.
        {"limit 2^31 + 1, from 2^31 - 2", k2To31 + 1, 0, k2To31 - 2, 5, {0, 1}, {3, 2}},
        {"limit 2^31, from 2^31 - 1", k2To31, 0, k2To31 - 1, 3, {0, 1}, {1, 2}},
        // An unsigned 32-bit count wraps to 0 at 2^32.
        {"limit 2^32 + 1, from 2^32 - 1", k2To32 + 1, 0, k2To32 - 1, 4, {0, 1}, {2, 2}},
        // A 32-bit limit reads 2^32 + 1 as 1 and 2^32 as 0.
        {"limit 2^32 + 1, from 0", k2To32 + 1, 0, 0, 3, {0}, {3}},
        {"limit 2^32, from 0", k2To32, 0, 0, 3, {0}, {3}},
        {"largest limit, from one below it", kInt64Max, 0, kInt64Max - 1, 3, {0, 1}, {1, 2}},
        // The file number goes on past 2^31 and 2^32.
        {"file number past 2^31",
         1,
         k2To31 - 2,
         1,
         3,
         {k2To31 - 2, k2To31 - 1, k2To31, k2To31 + 1},
         {0, 1, 1, 1}},
        {"file number past 2^32", 2, k2To32 - 1, 2, 3, {k2To32 - 1, k2To32, k2To32 + 1}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const boost::filesystem::path dir = boost::filesystem::temp_directory_path() /
                                            boost::filesystem::unique_path("oxrowwidths-%%%%%%%%");
        boost::filesystem::create_directories(dir);
        const auto path = [&dir](int64 n) { return (dir / ("out_" + std::to_string(n))).string(); };
        std::vector<int64> opened;
        {
            ExportRowWriter writer(
                [&](int64 n) {
                    opened.push_back(n);
                    return db::OutputDiskTupleStream::create(
                        String(path(n)), db::DiskTupleStream::Write, db::DiskTupleStream::None);
                },
                Maybe<int64>(c.limit), c.firstFile, c.rowsInFirstFile);
            for (int i = 0; i < c.rows; ++i) {
                const std::string row = "row " + std::to_string(i) + "\n";
                ASSERT_TRUE(writer.row(reinterpret_cast<const uint8_t*>(row.data()),
                                       static_cast<uint32_t>(row.size())));
            }
            writer.finish();
            writer.rethrowFailure();
        }
        EXPECT_EQ(c.opened, opened);
        int next = 0;
        for (size_t f = 0; f < c.opened.size() && f < c.rowsInFile.size(); ++f) {
            std::string expected;
            for (int k = 0; k < c.rowsInFile[f]; ++k)
                expected += "row " + std::to_string(next++) + "\n";
            std::ifstream in(path(c.opened[f]), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            EXPECT_EQ(expected, content.str()) << "file " << c.opened[f];
        }
        boost::filesystem::remove_all(dir);
    }
}

// The names of a series' files past the same edges: the number is written
// whole, never as its 32-bit remainder or a negative number.
TEST(ExportRowWriterWidths, SeriesFileNamesPastThirtyTwoBits) {
    struct Case {
        int64 n;
        const char* name;
    };
    const Case cases[] = {
        {0, "t_0"},
        {k2To31 - 1, "t_2147483647"},
        {k2To31, "t_2147483648"},
        {k2To32 - 1, "t_4294967295"},
        {k2To32, "t_4294967296"},
        {k2To32 + 1, "t_4294967297"},
        {kInt64Max, "t_9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(String(c.name), outputName("t", Maybe<int64>(int64(5)), c.n));
        EXPECT_EQ(String("t"), outputName("t", Maybe<int64>(), c.n));
    }
}

} // namespace
} // namespace muleclient
} // namespace oxlen
