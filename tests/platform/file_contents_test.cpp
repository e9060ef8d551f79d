// Reading a whole file of a kind with a size limit: every byte up to the
// limit, one byte more refused, and on every failure nothing of what was read
// left behind. Sources that never end (/dev/zero, a FIFO whose writer goes
// on) are refused at the limit, not read until memory runs out.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/file_contents.h"

namespace oxlen {
namespace platform {
namespace {

namespace fs = std::filesystem;

class FileContentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("oxlen_contents_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path dir_;
};

// Bytes of every value, NUL and line ends included, over sizes around the
// first storage (4096) and the limit.
std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    return text;
}

TEST_F(FileContentsTest, WholeFileUpToTheLimitOneByteMoreRefused) {
    struct Case {
        size_t size;
        size_t limit;
        FileContentsResult::Step step;
    };
    const Case cases[] = {
        {0, 0, FileContentsResult::ok},
        {1, 0, FileContentsResult::tooLarge},
        {3, 100, FileContentsResult::ok},
        {4096, 4096, FileContentsResult::ok},
        {4097, 4096, FileContentsResult::tooLarge},
        {5000, 5000, FileContentsResult::ok},
        {5001, 5000, FileContentsResult::tooLarge},
        {70000, 1 << 20, FileContentsResult::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
        const std::string bytes = pattern(c.size);
        std::string content = "left from before";
        const FileContentsResult r = readFileContents(write("f", bytes), content, c.limit);
        EXPECT_EQ(c.step, r.step);
        if (c.step == FileContentsResult::ok) {
            EXPECT_EQ(0, r.error);
            EXPECT_EQ(bytes, content);
        } else {
            EXPECT_EQ(EFBIG, r.error);
            EXPECT_EQ("", content);
        }
    }
}

// A writer that never stops until its reader has gone.
void feedForever(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string block(65536, 'y');
    while (::write(fd, block.data(), block.size()) > 0) {}
    ::close(fd);
}

TEST_F(FileContentsTest, EndlessSourcesAreRefusedAtTheLimit) {
    std::string content = "left from before";
    FileContentsResult r = readFileContents("/dev/zero", content, 1 << 20);
    EXPECT_EQ(FileContentsResult::tooLarge, r.step);
    EXPECT_EQ("", content);

    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::thread writer(feedForever, fifo);
    r = readFileContents(fifo, content, 1 << 20);
    writer.join(); // the write after the reader's close fails (SIGPIPE is ignored in tests)
    EXPECT_EQ(FileContentsResult::tooLarge, r.step);
    EXPECT_EQ(EFBIG, r.error);
    EXPECT_EQ("", content);
}

// A FIFO whose writer gives its bytes in small pieces, each once the one
// before has been taken, is read in short reads: each is a part, only the
// writer's close ends the file.
TEST_F(FileContentsTest, ShortReadsFromAPipeAreJoined) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string bytes = pattern(10000);
    std::thread writer([&fifo, &bytes]() {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size(); at += 7) {
            if (::write(fd, bytes.data() + at, std::min<size_t>(7, bytes.size() - at)) <= 0) break;
            int queued = 0;
            while (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) std::this_thread::yield();
        }
        ::close(fd);
    });
    std::string content;
    const FileContentsResult r = readFileContents(fifo, content, 1 << 20);
    writer.join();
    EXPECT_EQ(FileContentsResult::ok, r.step);
    EXPECT_EQ(bytes, content);
}

TEST_F(FileContentsTest, OpenAndReadFailuresLeaveNothing) {
    struct Case {
        const char* label;
        std::string path;
        FileContentsResult::Step step;
        int error;
    };
    const std::string file = write("one", "text");
    const Case cases[] = {
        {"missing", (dir_ / "missing").string(), FileContentsResult::openFailed, ENOENT},
        {"a name with a NUL", file + std::string("\0x", 2), FileContentsResult::openFailed, EINVAL},
        {"a folder", dir_.string(), FileContentsResult::readFailed, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string content = "left from before";
        const FileContentsResult r = readFileContents(c.path, content, 1 << 20);
        EXPECT_EQ(c.step, r.step);
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ("", content);
    }
}

} // namespace
} // namespace platform
} // namespace oxlen
