// Entry point of every test program.
#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A peer that closes while we write must show up as an error code, not
    // kill the process: OpenSSL's socket writes do not pass MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
