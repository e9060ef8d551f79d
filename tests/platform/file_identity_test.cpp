// Which regular file a name or descriptor reaches: one identity under every
// name of a file and through its descriptor, none for what is not a regular
// file, and another identity for a new file that takes over the inode of a
// deleted one.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/file_descriptor.h"
#include "common/platform/path_status.h"

namespace oxlen {
namespace platform {
namespace {

namespace fs = std::filesystem;

class FileIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed is 0 unless the tests are shuffled, and an address
        // may repeat in another process: a random name, checked to be new.
        std::random_device random;
        const fs::path dir =
            fs::temp_directory_path() /
            ("oxlen_identity_" + std::to_string(random()) + "_" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(dir)) << dir << " exists";
        dir_ = dir;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string make(const std::string& name) const {
        const fs::path path = dir_ / name;
        std::ofstream(path) << "rows\n";
        return path.string();
    }

    fs::path dir_;
};

TEST_F(FileIdentityTest, EveryNameAndTheDescriptorReachOneFile) {
    const std::string file = make("a");
    FileIdentity identity;
    ASSERT_TRUE(regularFileIdentity(file, identity));
    fs::create_hard_link(file, dir_ / "hard");
    fs::create_symlink(file, dir_ / "soft");
    for (const fs::path& other : {dir_ / "hard", dir_ / "soft", dir_ / "." / "a"}) {
        SCOPED_TRACE(other.string());
        FileIdentity same;
        ASSERT_TRUE(regularFileIdentity(other.string(), same));
        EXPECT_TRUE(same == identity);
    }
    int error = 0;
    const int fd = openForWriting(file, true, error);
    ASSERT_GE(fd, 0) << error;
    FileIdentity open;
    EXPECT_TRUE(regularFileIdentityOfDescriptor(fd, open));
    EXPECT_TRUE(open == identity);
    closeDescriptor(fd, error);

    FileIdentity second;
    ASSERT_TRUE(regularFileIdentity(make("b"), second));
    EXPECT_FALSE(second == identity);
    EXPECT_TRUE(second < identity || identity < second);
}

TEST_F(FileIdentityTest, OnlyRegularFilesHaveOne) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    const FileIdentity untouched;
    for (const std::string& path : {std::string("/dev/null"), dir_.string(), fifo,
                                    (dir_ / "missing").string(), std::string()}) {
        SCOPED_TRACE(path);
        FileIdentity identity;
        EXPECT_FALSE(regularFileIdentity(path, identity));
        EXPECT_TRUE(identity == untouched);
    }
    FileIdentity identity;
    EXPECT_FALSE(regularFileIdentityOfDescriptor(-1, identity));
}

// A consumer may delete a written file while a run goes on; the inode it
// frees can go to the next new file, which is still another file.
TEST_F(FileIdentityTest, ANewFileOnAReusedInodeIsAnotherFile) {
    const std::string file = make("gone");
    FileIdentity deleted;
    ASSERT_TRUE(regularFileIdentity(file, deleted));
    if (deleted.birthNanoseconds == 0) GTEST_SKIP() << "this file system records no birth time";
    // File times come from a coarse clock: wait until a new file is born
    // later than the deleted one, as any file of a later table is.
    for (;;) {
        FileIdentity probe;
        ASSERT_TRUE(regularFileIdentity(make("probe"), probe));
        fs::remove(dir_ / "probe");
        if (probe.birthNanoseconds != deleted.birthNanoseconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fs::remove(file);
    for (int i = 0; i < 64; ++i) {
        FileIdentity fresh;
        ASSERT_TRUE(regularFileIdentity(make("new" + std::to_string(i)), fresh));
        if (fresh.device == deleted.device && fresh.inode == deleted.inode) {
            EXPECT_FALSE(fresh == deleted);
            return;
        }
    }
    GTEST_SKIP() << "the file system gave the inode to none of 64 new files";
}

} // namespace
} // namespace platform
} // namespace oxlen
