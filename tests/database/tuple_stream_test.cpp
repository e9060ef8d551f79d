// Tuple streams against real files, the standard streams and /dev/full (a
// device whose every write fails with ENOSPC). Compressed files are checked
// with the gzip and bzip2 programs, which know nothing of our code.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/exceptions.h"
#include "common/database/input_disk_tuple_stream.h"
#include "common/database/output_disk_tuple_stream.h"
#include "common/platform/file_descriptor.h"
#include "tests/e2e/node_session_util.h"

namespace oxlen {
namespace db {
namespace {

namespace fs = std::filesystem;
using e2e::commandOutput;

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class TupleStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("oxlen_tuple_stream_" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    String path(const char* name) const { return String((dir_ / name).string()); }

    fs::path dir_;
};

// Rows with every byte value, NUL and CR included, in sizes around the
// compressors' 4096-byte buffers.
std::vector<std::string> sampleRows() {
    std::vector<std::string> rows;
    for (int i = 0; i < 300; ++i) {
        std::string row;
        for (int j = 0; j < (i * 37) % 9000; ++j) row.push_back(static_cast<char>((i + j) % 256));
        for (char& c : row) {
            if (c == '\n') c = '\r';
        }
        rows.push_back(row + "\n");
    }
    rows.push_back(std::string("a\0b\tc\r\n", 7));
    return rows;
}

TEST_F(TupleStreamTest, WritesBytesUnchangedAndTruncatesOrAppends) {
    const String file = path("out.txt");
    writeFile(file, "old contents that are longer\n");
    {
        Ptr<OutputDiskTupleStream> out =
            OutputDiskTupleStream::create(file, DiskTupleStream::Write, DiskTupleStream::None);
        out->write("a\nb\n");
        out->write(String(std::string("c\0d\n", 4)));
        out->write("e\0f", 3);
        out->close();
    }
    EXPECT_EQ(fileBytes(file), std::string("a\nb\nc\0d\ne\0f", 11));

    Ptr<OutputDiskTupleStream> more =
        OutputDiskTupleStream::create(file, DiskTupleStream::Append, DiskTupleStream::None);
    more->write("g\n");
    more->close();
    EXPECT_EQ(fileBytes(file), std::string("a\nb\nc\0d\ne\0fg\n", 13));
}

TEST_F(TupleStreamTest, NewFileGetsUmaskedShellPermissions) {
    for (unsigned mask : {022u, 077u, 0u}) {
        SCOPED_TRACE(mask);
        const unsigned previous = platform::fileCreationMaskIs(mask);
        const String file = path(("perm" + std::to_string(mask)).c_str());
        OutputDiskTupleStream::create(file, DiskTupleStream::Write, DiskTupleStream::None)->close();
        platform::fileCreationMaskIs(previous);
        EXPECT_EQ(platform::filePermissions(file), static_cast<int>(0666 & ~mask));
    }
}

TEST_F(TupleStreamTest, OpenFailures) {
    const String file = path("never");
    try {
        OutputDiskTupleStream::create(file, 3, DiskTupleStream::None);
        ADD_FAILURE() << "mode 3 accepted";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(e.message(), "DiskTupleStream:304");
    }
    EXPECT_FALSE(fs::exists(file.c_str()));

    const String missing = path("no/such/dir");
    struct Case {
        int mode;
        const char* how;
    };
    for (const Case& c :
         {Case{DiskTupleStream::Write, "writing"}, Case{DiskTupleStream::Append, "appending"}}) {
        try {
            OutputDiskTupleStream::create(missing, c.mode, DiskTupleStream::None);
            ADD_FAILURE() << c.how;
        } catch (const IoException& e) {
            EXPECT_EQ(e.message(), "Could not open file " + missing + " for " + c.how +
                                       ", error is: No such file or directory");
        }
    }
    try {
        InputDiskTupleStream::create(missing, DiskTupleStream::None);
        ADD_FAILURE() << "reading";
    } catch (const IoException& e) {
        EXPECT_EQ(e.message(), "Could not open file " + missing +
                                   " for reading, error is: No such file or directory");
    }

    // A name holding a NUL is refused: the system would see only the part
    // before it, another file.
    const String cut = path("cut");
    const String withNul = cut + String(std::string("\0.rest", 6));
    try {
        OutputDiskTupleStream::create(withNul, DiskTupleStream::Write, DiskTupleStream::None);
        ADD_FAILURE() << "a name with a NUL was opened";
    } catch (const IoException& e) {
        EXPECT_EQ(e.message(),
                  "Could not open file " + withNul + " for writing, error is: Invalid argument");
    }
    EXPECT_FALSE(fs::exists(cut.c_str()));
    std::ofstream(cut.c_str()) << "row\n";
    EXPECT_THROW(InputDiskTupleStream::create(withNul, DiskTupleStream::None), IoException);
}

// A full disk: the small write is only buffered, so the loss shows at
// close(), which reports it as the write it is, naming the file and the
// reason; a write larger than the 1 MiB buffer fails at once, with the same
// text. Only a failure to end the chain itself keeps the fixed text.
// The message of the IoException that close() throws ("" after a failed
// check when it reports success).
std::string closeFailure(OutputDiskTupleStream& stream) {
    try {
        stream.close();
    } catch (const IoException& e) {
        return e.message();
    }
    ADD_FAILURE() << "close reported success";
    return "";
}

TEST_F(TupleStreamTest, FullDiskIsReportedByWriteAndClose) {
    const std::string expected =
        "Error occurred while writing to stream for file /dev/full (error is: No space left on "
        "device)";
    // What is still buffered fails when close() ends the chain.
    for (int compression : {DiskTupleStream::None, DiskTupleStream::Gzip, DiskTupleStream::Bzip2}) {
        SCOPED_TRACE(compression);
        Ptr<OutputDiskTupleStream> small =
            OutputDiskTupleStream::create("/dev/full", DiskTupleStream::Write, compression);
        small->write("one row\n");
        EXPECT_EQ(expected, closeFailure(*small));
    }
    Ptr<OutputDiskTupleStream> large =
        OutputDiskTupleStream::create("/dev/full", DiskTupleStream::Write, DiskTupleStream::None);
    try {
        large->write(std::string(2 << 20, 'x').c_str());
        ADD_FAILURE() << "write reported success";
    } catch (const IoException& e) {
        EXPECT_EQ(e.message(), expected);
    }
    EXPECT_EQ(expected, closeFailure(*large));

    // Nothing left to write, but the file's descriptor cannot be closed
    // (closed under the stream's feet here).
    Ptr<OutputDiskTupleStream> lost =
        OutputDiskTupleStream::create(path("lost"), DiskTupleStream::Write, DiskTupleStream::None);
    int error = 0;
    ASSERT_EQ(platform::closeDescriptor(lost->fd(), error), 0);
    EXPECT_EQ("DiskTupleStream:473", closeFailure(*lost));
}

// Standard output is written as any file (the open mode is not checked for
// it), and close() reports its failures too, while leaving descriptor 1 open.
TEST_F(TupleStreamTest, StandardOutputIsFlushedAndCheckedByClose) {
    std::fflush(stdout);
    int error = 0;
    const int savedStdout = platform::duplicateDescriptor(platform::kStandardOutput, error);
    ASSERT_GE(savedStdout, 0) << error;
    const String file = path("stdout.txt");
    auto redirectStdout = [&error](const char* target) {
        const int fd = platform::openForWriting(target, false, error);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(platform::replaceDescriptor(fd, platform::kStandardOutput, error),
                  platform::kStandardOutput);
        platform::closeDescriptor(fd, error);
    };

    redirectStdout(file.c_str());
    bool closeFailed = false;
    try {
        Ptr<OutputDiskTupleStream> out =
            OutputDiskTupleStream::create(STDOUT_STREAM_NAME, 7, DiskTupleStream::None);
        EXPECT_EQ(out->fd(), platform::kStandardOutput);
        out->write("to standard output\n");
        out->close();
        out->close(); // a second close does nothing
    } catch (const Exception&) {
        closeFailed = true;
    }
    EXPECT_FALSE(closeFailed);
    EXPECT_EQ(fileBytes(file.c_str()), "to standard output\n");

    redirectStdout("/dev/full");
    std::string failure;
    {
        Ptr<OutputDiskTupleStream> out = OutputDiskTupleStream::create(
            STDOUT_STREAM_NAME, DiskTupleStream::Write, DiskTupleStream::None);
        out->write("lost\n");
        try {
            out->close();
        } catch (const IoException& e) {
            failure = e.message();
        }
    }
    // Descriptor 1 is still open: it can be duplicated.
    const int probe = platform::duplicateDescriptor(platform::kStandardOutput, error);
    EXPECT_GE(probe, 0);
    if (probe >= 0) platform::closeDescriptor(probe, error);
    platform::replaceDescriptor(savedStdout, platform::kStandardOutput, error);
    platform::closeDescriptor(savedStdout, error);
    EXPECT_EQ(failure,
              "Error occurred while writing to stream for file --stdout-- (error is: No space "
              "left on device)");
}

// `trelvane_export ... | head`: once the reader is gone, the rows written to
// standard output are lost, and close() must say so (SIGPIPE is ignored by
// the program, as by the test runner, so the write fails with EPIPE).
TEST_F(TupleStreamTest, ClosedPipeOnStandardOutputIsReportedByClose) {
    std::fflush(stdout);
    int error = 0;
    const int savedStdout = platform::duplicateDescriptor(platform::kStandardOutput, error);
    ASSERT_GE(savedStdout, 0) << error;
    std::FILE* reader = popen("true", "w"); // a reader that leaves at once
    ASSERT_TRUE(reader != nullptr);
    ASSERT_EQ(platform::replaceDescriptor(fileno(reader), platform::kStandardOutput, error),
              platform::kStandardOutput);
    pclose(reader); // waits until the reader has gone; descriptor 1 still writes to the pipe

    std::string failure = "close reported success";
    {
        Ptr<OutputDiskTupleStream> out = OutputDiskTupleStream::create(
            STDOUT_STREAM_NAME, DiskTupleStream::Write, DiskTupleStream::None);
        try {
            out->write("lost\n");
            out->close();
        } catch (const IoException& e) {
            failure = e.message();
        }
    }
    platform::replaceDescriptor(savedStdout, platform::kStandardOutput, error);
    platform::closeDescriptor(savedStdout, error);
    EXPECT_EQ(failure,
              "Error occurred while writing to stream for file --stdout-- (error is: Broken pipe)");
}

TEST_F(TupleStreamTest, WriteAfterCloseAddsNothing) {
    const String file = path("closed.txt");
    Ptr<OutputDiskTupleStream> out =
        OutputDiskTupleStream::create(file, DiskTupleStream::Write, DiskTupleStream::Gzip);
    out->write("kept\n");
    out->close();
    EXPECT_TRUE(out->isOpen());
    const std::string closed = fileBytes(file.c_str());
    EXPECT_THROW(out->write("late\n"), IoException);
    out = nullptr;
    EXPECT_EQ(fileBytes(file.c_str()), closed);
}

// Compressed files pass the independent tools' own checks, decompress to the
// bytes written, and read back through an input stream line by line.
TEST_F(TupleStreamTest, CompressedFilesRoundTrip) {
    struct Case {
        int compression;
        const char* name;
        const char* test;
        const char* decompress;
        std::string header;
    };
    const Case cases[] = {
        {DiskTupleStream::Gzip, "rows.gz", "gzip -t ", "gzip -dc ",
         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10)},
        {DiskTupleStream::Bzip2, "rows.bz2", "bzip2 -t ", "bzip2 -dc ", "BZh9"},
        {DiskTupleStream::None, "rows.txt", "test -f ", "cat ", ""},
    };
    const std::vector<std::string> rows = sampleRows();
    std::string all;
    for (const std::string& row : rows) all += row;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String file = path(c.name);
        Ptr<OutputDiskTupleStream> out =
            OutputDiskTupleStream::create(file, DiskTupleStream::Write, c.compression);
        for (const std::string& row : rows) out->write(row.data(), row.size());
        out->close();

        EXPECT_EQ(fileBytes(file.c_str()).substr(0, c.header.size()), c.header);
        bool ok = false;
        commandOutput(std::string(c.test) + "'" + std::string(file) + "'", ok);
        EXPECT_TRUE(ok) << c.test;
        EXPECT_EQ(commandOutput(std::string(c.decompress) + "'" + std::string(file) + "'", ok),
                  all);
        EXPECT_TRUE(ok);

        Ptr<InputDiskTupleStream> in = InputDiskTupleStream::create(file, c.compression);
        std::vector<std::string> back;
        String line;
        while (!in->read(line).endOfInput()) back.push_back(line);
        EXPECT_EQ(line, "");
        EXPECT_TRUE(back == rows) << back.size() << " lines read back";
        in->close();
    }
}

TEST_F(TupleStreamTest, ReadKeepsLineFeedsAndSignalsTheEnd) {
    struct Case {
        std::string contents;
        std::vector<std::string> lines; // before the read that ends the input
    };
    const Case cases[] = {
        {"x\ny", {"x\n", "y"}},
        {"x\n", {"x\n"}},
        {"", {}},
        {"\n\n", {"\n", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.contents));
        const String file = path("in.txt");
        writeFile(file.c_str(), c.contents);
        Ptr<InputDiskTupleStream> in = InputDiskTupleStream::create(file, DiskTupleStream::None);
        EXPECT_EQ(in->fileSize(), static_cast<int64_t>(c.contents.size()));
        String line("stale");
        for (const std::string& expected : c.lines) {
            in->read(line);
            EXPECT_EQ(line, expected);
            EXPECT_FALSE(in->endOfInput());
        }
        in->read(line);
        EXPECT_EQ(line, "");
        EXPECT_TRUE(in->endOfInput());
        EXPECT_EQ(in->position(), static_cast<int64_t>(c.contents.size()));
    }
}

TEST_F(TupleStreamTest, StandardInputHasNoPosition) {
    Ptr<InputDiskTupleStream> in =
        InputDiskTupleStream::create(STDIN_STREAM_NAME, DiskTupleStream::None);
    EXPECT_EQ(in->fd(), platform::kStandardInput);
    EXPECT_EQ(in->position(), 0);
    in->close();
}

TEST_F(TupleStreamTest, CorruptCompressedInputIsAnIoException) {
    const String file = path("bad.gz");
    writeFile(file.c_str(), std::string("\x1f\x8b\x08\x00garbage that is not deflate", 32));
    Ptr<InputDiskTupleStream> in = InputDiskTupleStream::create(file, DiskTupleStream::Gzip);
    String line;
    try {
        in->read(line);
        ADD_FAILURE() << "read " << line;
    } catch (const IoException& e) {
        const std::string prefix =
            "Error occurred while reading from stream for file " + file + " (error is: ";
        EXPECT_EQ(e.message().compare(0, prefix.size(), prefix), 0) << e.message();
    }
}

} // namespace
} // namespace db
} // namespace oxlen
